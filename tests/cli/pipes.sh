#!/usr/bin/env bash
# '-' as the stream reads standard input, for both programs and both rule
# sets: a pipe gives the same pictures as the file read directly. -o - and
# -o -.y4m (or --y4m) write the pictures to standard output, byte for byte
# what -o writes to a file. -loop cannot rewind a pipe; MD5 lines have no
# room beside pictures on standard output. After a refusal by the decoder's
# own rules, one more line says when H.264's rules decode the stream.
set -u
dec=${CORVINA_DECODE:-$BUILD_DIR/corvina-decode}
view=${CORVINA:-$BUILD_DIR/corvina}
data=$SOURCE_DIR/tests/data
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

own=$SOURCE_DIR/streams/in.264        # decoded by both rule sets
x264=$data/traces/x264-baseline.264   # refused by the decoder's own rules

# STREAM RULES-OPTION: md5s, raw and y4m output through pipes equal the files'.
same_through_pipes() {
  local s=$1 rules=$2 name
  name="$(basename "$s") ${rules:-own rules}"
  "$dec" $rules --md5 "$s" >"$tmp/file.md5" 2>/dev/null || fail "$name: --md5 of the file"
  [ -s "$tmp/file.md5" ] || fail "$name: no MD5s"
  cat "$s" | "$dec" $rules --md5 - >"$tmp/pipe.md5" 2>/dev/null || fail "$name: --md5 of a pipe"
  cmp -s "$tmp/file.md5" "$tmp/pipe.md5" || fail "$name: MD5s of a pipe differ"
  "$dec" $rules --md5 - <"$s" >"$tmp/redirect.md5" 2>/dev/null || fail "$name: --md5 of a redirected file"
  cmp -s "$tmp/file.md5" "$tmp/redirect.md5" || fail "$name: MD5s of a redirected file differ"
  for out in yuv y4m; do
    "$dec" $rules -o "$tmp/file.$out" "$s" 2>/dev/null || fail "$name: -o file.$out"
  done
  "$dec" $rules -o - "$s" 2>/dev/null >"$tmp/stdout.yuv" || fail "$name: -o -"
  cmp -s "$tmp/file.yuv" "$tmp/stdout.yuv" || fail "$name: -o - differs from -o file.yuv"
  "$dec" $rules -o -.y4m "$s" 2>/dev/null >"$tmp/stdout.y4m" || fail "$name: -o -.y4m"
  cmp -s "$tmp/file.y4m" "$tmp/stdout.y4m" || fail "$name: -o -.y4m differs from -o file.y4m"
  cat "$s" | "$dec" $rules --y4m -o - - 2>/dev/null >"$tmp/both.y4m" || fail "$name: --y4m -o - -"
  cmp -s "$tmp/file.y4m" "$tmp/both.y4m" || fail "$name: a pipe to --y4m -o - differs from -o file.y4m"
  "$dec" $rules --y4m -o "$tmp/named.yuv" "$s" 2>/dev/null || fail "$name: --y4m -o named.yuv"
  cmp -s "$tmp/file.y4m" "$tmp/named.yuv" || fail "$name: --y4m does not write YUV4MPEG2"
}
same_through_pipes "$own" ""
same_through_pipes "$own" --standard
same_through_pipes "$x264" --standard

# The viewer: the same pictures from a pipe as from the file, by both rules.
for rules in "" -standard; do
  "$view" $rules -bench "$own" >"$tmp/file.out" 2>/dev/null || fail "viewer $rules: the file"
  cat "$own" | "$view" $rules -bench - >"$tmp/pipe.out" 2>/dev/null || fail "viewer $rules: a pipe"
  [ "$(grep -o 'Frame *[0-9]*: [A-Z]*-Slice' "$tmp/file.out")" = \
    "$(grep -o 'Frame *[0-9]*: [A-Z]*-Slice' "$tmp/pipe.out")" ] || fail "viewer $rules: a pipe gives other pictures"
  grep -q '50 frames decoded' "$tmp/pipe.out" || fail "viewer $rules: $(tail -c 200 "$tmp/pipe.out")"
  # -loop: a pipe cannot rewind; a redirected file can.
  cat "$own" | "$view" $rules -loop -bench - >/dev/null 2>"$tmp/err"
  rc=$?
  [ $rc -eq 1 ] || fail "viewer $rules -loop on a pipe: exit code $rc, expected 1"
  grep -qx "$view: -loop: standard input is a pipe, which cannot rewind" "$tmp/err" ||
    fail "viewer $rules -loop on a pipe: $(cat "$tmp/err")"
  "$view" $rules -loop -frames 60 -bench - <"$own" >/dev/null 2>&1 || fail "viewer $rules -loop on a redirected file"
done

# Bad command lines: MD5s and pictures on standard output at once.
for args in "--md5 -o -" "--framemd5 -o -.y4m" "-m --y4m -o -"; do
  "$dec" $args "$own" >"$tmp/out" 2>"$tmp/err"
  rc=$?
  [ $rc -eq 2 ] || fail "'$args': exit code $rc, expected 2"
  [ -s "$tmp/out" ] && fail "'$args': wrote to standard output"
  grep -q 'writes the pictures to standard output: no room for MD5s there' "$tmp/err" ||
    fail "'$args': $(head -1 "$tmp/err")"
done

# An empty pipe is refused as an empty file is.
: | "$dec" --md5 - >"$tmp/out" 2>"$tmp/err"
rc=$?
[ $rc -eq 1 ] && [ ! -s "$tmp/out" ] &&
  [ "$(cat "$tmp/err")" = "input_open: standard input: empty file
H.264 Error: Cannot open input file!" ] ||
  fail "an empty pipe: exit code $rc, $(cat "$tmp/err")"
: | "$view" -bench - >/dev/null 2>"$tmp/err"
[ $? -eq 1 ] && [ "$(cat "$tmp/err")" = "input_open: standard input: empty file
H.264 Error: Cannot open input file!" ] || fail "viewer, an empty pipe: $(cat "$tmp/err")"
# Messages name the file, with the system's reason or "empty file".
: >"$tmp/empty.264"
mkdir "$tmp/folder.264"
for rules in "" --standard; do
  for f in empty.264:"empty file" folder.264:"Is a directory" none.264:"No such file or directory"; do
    "$dec" $rules --md5 "$tmp/${f%%:*}" >/dev/null 2>"$tmp/err"
    [ "$(head -1 "$tmp/err")" = "input_open: $tmp/${f%%:*}: ${f#*:}" ] || fail "$f $rules: $(head -1 "$tmp/err")"
    "$view" ${rules:+-standard} -bench "$tmp/${f%%:*}" >/dev/null 2>"$tmp/err"
    [ "$(head -1 "$tmp/err")" = "input_open: $tmp/${f%%:*}: ${f#*:}" ] || fail "viewer $f $rules: $(head -1 "$tmp/err")"
  done
done

# The hint after a refusal: only where H.264's rules open the stream, last,
# with each program's own option; nothing else changes.
hint() { # PROGRAM STREAM EXPECTED-LAST-LINE-OR-EMPTY
  local p=$1 s=$2 want=$3 args=--md5
  [ "$p" = "$view" ] && args=-bench
  "$p" $args "$s" >/dev/null 2>"$tmp/err"
  rc=$?
  [ $rc -eq 1 ] || fail "$(basename "$p") $(basename "$s"): exit code $rc"
  if [ -n "$want" ]; then
    [ "$(tail -1 "$tmp/err")" = "$want" ] || fail "$(basename "$p") $(basename "$s"): last line $(tail -1 "$tmp/err")"
    [ "$(sed '$d' "$tmp/err" | tail -1)" = "H.264 Error: Unsupported features found in headers!" ] ||
      fail "$(basename "$p") $(basename "$s"): the hint follows $(sed '$d' "$tmp/err" | tail -1)"
  else
    grep -q 'decodes this stream' "$tmp/err" && fail "$(basename "$p") $(basename "$s"): a hint where none fits"
  fi
}
hint "$dec" "$x264" "corvina-decode: --standard decodes this stream"
hint "$view" "$x264" "corvina: -standard decodes this stream"
hint "$dec" "$data/traces/x264-cabac.264" "corvina-decode: --standard decodes this stream"
# Refused by both rule sets (interlaced), and a file that does not open: no hint.
hint "$dec" "$data/traces/x264-interlaced.264" ""
hint "$view" "$data/traces/x264-interlaced.264" ""
hint "$dec" "$tmp/none.264" ""
hint "$view" "$tmp/none.264" ""
# Standard input redirected from a file is read again for the hint.
for p in "$dec" "$view"; do
  args=--md5
  [ "$p" = "$view" ] && args=-bench
  "$p" $args - <"$x264" >/dev/null 2>"$tmp/err"
  rc=$?
  want="$(basename "$p"): $([ "$p" = "$view" ] && echo -standard || echo --standard) decodes this stream"
  [ $rc -eq 1 ] && [ "$(tail -1 "$tmp/err")" = "$want" ] ||
    fail "$(basename "$p") - < $(basename "$x264"): exit code $rc, last line $(tail -1 "$tmp/err")"
  [ "$(sed '$d' "$tmp/err" | tail -1)" = "H.264 Error: Unsupported features found in headers!" ] ||
    fail "$(basename "$p") - < $(basename "$x264"): the hint follows $(sed '$d' "$tmp/err" | tail -1)"
done
# Standard input is not read twice: a refused pipe gets no hint.
cat "$x264" | "$dec" --md5 - >/dev/null 2>"$tmp/err"
[ $? -eq 1 ] && ! grep -q 'decodes this stream' "$tmp/err" || fail "a refused pipe: $(tail -1 "$tmp/err")"

if [ $failures -eq 0 ]; then echo "pipes: all passed"; else echo "pipes: $failures failed"; fi
[ $failures -eq 0 ]
