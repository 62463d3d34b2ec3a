#!/usr/bin/env bash
# What the user sees on damaged input: for each case, `corvina -bench` and
# `corvina-decode --md5` (with both rule sets) must end in time with the exit
# code and the exact standard error the decoder defines, report the number of
# pictures expected, and raise no sanitizer report.
set -uo pipefail
: "${CORVINA:?}" "${CORVINA_DECODE:?}" "${SOURCE_DIR:?}"
data="$SOURCE_DIR/tests/data/damaged"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# run NAME EXPECTED_EXIT EXPECTED_STDERR COMMAND...: leaves stdout in $tmp/out.
run() {
  local name=$1 want_rc=$2 want_err=$3
  shift 3
  timeout 120 "$@" >"$tmp/out" 2>"$tmp/err"
  local rc=$?
  local err
  err=$(cat "$tmp/err")
  if grep -qE 'runtime error|AddressSanitizer|LeakSanitizer' "$tmp/err"; then
    fail "$name: sanitizer report from $*"
    sed -n 1,20p "$tmp/err" >&2
  fi
  [ "$rc" = "$want_rc" ] || fail "$name: exit code $rc, expected $want_rc ($*)"
  [ "$err" = "$want_err" ] || fail "$name: standard error of $*:
$err
expected:
$want_err"
}

# check NAME FILE EXIT PICTURES STDERR [MD5_LIST_TO_MATCH] [PICTURE_LIMIT] [STDERR_WITH_--standard]
check() {
  local name=$1 file=$2 want_rc=$3 pictures=$4 want_err=$5 want_md5=${6:-} limit=${7:-0}
  local std_err=${8-$5}
  run "$name" "$want_rc" "$want_err" "$CORVINA" -bench -frames "$limit" "$file"
  if [ "$want_rc" = 0 ]; then
    tr '\r' '\n' <"$tmp/out" | grep -q "^$pictures frames decoded in " ||
      fail "$name: benchmark did not report $pictures pictures: $(tr '\r' '\n' <"$tmp/out" | tail -n 3)"
  fi
  local std
  for std in "" --standard; do
    local err_now=$want_err
    [ -n "$std" ] && err_now=$std_err
    run "$name $std" "$want_rc" "$err_now" "$CORVINA_DECODE" --md5 $std --frames "$limit" "$file"
    [ "$(wc -l <"$tmp/out")" = "$pictures" ] ||
      fail "$name $std: $(wc -l <"$tmp/out") pictures, expected $pictures"
    if [ -n "$want_md5" ] && ! cmp -s "$tmp/out" "$want_md5"; then
      fail "$name $std: pictures differ from the undamaged stream's"
    fi
  done
}

eof='H.264 Error: Unexpected end of file!'
cannot='H.264 Error: Cannot open input file!'
"$CORVINA_DECODE" --md5 "$data/pcm.264" >"$tmp/pcm.md5" || fail "pcm.264 does not decode"

check "intact PCM stream" "$data/pcm.264" 0 2 "" "$tmp/pcm.md5"
check "cut inside a NAL header" "$data/cut-in-nal-header.264" 0 1 ""
check "cut inside the SPS" "$data/cut-in-sps.264" 1 0 "$eof"
# H.264's rules conceal the macroblocks that no slice reached, and say so.
check "cut inside the slice header" "$data/cut-in-slice-header.264" 0 1 "" "" 0 \
  "H.264 Warning: 2 of 2 macroblocks missing in a picture, concealed!"
check "cut inside I_PCM samples" "$data/cut-in-pcm-samples.264" 0 1 "" "" 0 \
  "H.264 Warning: 1 of 2 macroblocks missing in a picture, concealed!"
check "65535x65535 macroblocks" "$data/size-65535x65535-mbs.264" 1 0 \
  "H.264 Error: Unsupported picture size 1048560x1048560!"
check "1x1 macroblock" "$data/size-1x1-mbs.264" 0 2 ""
check "absurd frame_num width" "$data/frame-num-absurd.264" 0 1 ""
check "absurd picture order width" "$data/poc-lsb-absurd.264" 0 1 ""
check "runs of start codes" "$data/start-code-runs.264" 0 2 "" "$tmp/pcm.md5"
check "empty file" "$data/empty.264" 1 0 "input_open: $data/empty.264: empty file
$cannot"
check "no start code" "$data/no-start-code.264" 1 0 "$eof"
check "slice before parameter sets" "$data/slice-before-headers.264" 0 2 \
  "H.264 Warning: Pictures sent before headers!" "$tmp/pcm.md5"
check "SPS without PPS" "$data/sps-only.264" 1 0 "H.264 Warning: Pictures sent before headers!
$eof"
mkdir "$tmp/folder.264"
check "a directory" "$tmp/folder.264" 1 0 "input_open: $tmp/folder.264: Is a directory
$cannot"
check "a missing file" "$tmp/none.264" 1 0 "input_open: $tmp/none.264: No such file or directory
$cannot"

# The I slice padded to 100000 bytes: cut to the buffer, with a notice; H.264's
# rules keep it whole.
p_slice=$(LC_ALL=C grep -obUaP '\x00\x00\x00\x01' "$data/pcm.264" | sed -n 4p | cut -d: -f1)
{ head -c "$p_slice" "$data/pcm.264"; head -c 100000 /dev/zero | tr '\0' '\245'
  tail -c +$((p_slice + 1)) "$data/pcm.264"; } >"$tmp/long.264"
check "NAL unit over 65536 bytes" "$tmp/long.264" 0 2 \
  "get_next_nal_unit: NAL unit longer than 65533 bytes, cut to its first 65533" "$tmp/pcm.md5" 0 ""

# Sparse, past 2 GiB: the stream at its head plays; only its pictures are asked for.
cp "$data/pcm.264" "$tmp/huge.264" && truncate -s 2200M "$tmp/huge.264"
check "2 GiB sparse file" "$tmp/huge.264" 0 2 "" "$tmp/pcm.md5" 2
# The whole file, with the stream again after the 2 GiB of zeros: found and decoded.
cat "$data/pcm.264" >>"$tmp/huge.264"
cat "$tmp/pcm.md5" "$tmp/pcm.md5" >"$tmp/pcm-twice.md5"
run "stream after 2 GiB of zeros" 0 "" "$CORVINA_DECODE" --md5 "$tmp/huge.264"
cmp -s "$tmp/out" "$tmp/pcm-twice.md5" || fail "stream after 2 GiB of zeros: pictures differ"
rm -f "$tmp/huge.264"

# Inputs the fuzzer once crashed the decoder with: they end like any damage.
for f in "$data"/crash-*.264; do
  [ -e "$f" ] || continue
  for cmd in "$CORVINA -bench" "$CORVINA_DECODE --md5" "$CORVINA_DECODE --md5 --standard"; do
    timeout 120 $cmd "$f" >/dev/null 2>"$tmp/err"
    rc=$?
    { [ "$rc" = 0 ] || [ "$rc" = 1 ]; } || fail "$(basename "$f"): $cmd exited with $rc"
    grep -qE 'runtime error|AddressSanitizer|LeakSanitizer' "$tmp/err" &&
      fail "$(basename "$f"): sanitizer report from $cmd"
  done
done

[ "$failures" = 0 ] || { echo "$failures failures" >&2; exit 1; }
echo "damaged: all cases behave"
