#!/usr/bin/env bash
# corvina-decode when the picture size changes mid-stream (a new SPS at an
# IDR picture, H.264's rules): a .y4m file ends before the first picture of
# the new size, with an error and exit code 1; raw I420 and the MD5 forms go
# on with one warning. And --framemd5's time base and aspect ratio, the
# stream's as ffmpeg writes them. Checked against ffmpeg's decode at each
# picture's own size (tests/data/size-change/*.framemd5).
set -u
dec=${CORVINA_DECODE:-$BUILD_DIR/corvina-decode}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# 3 pictures of 64x48, then 3 of 48x32; 30000/1001 pictures a second, SAR 16:11.
ref=$SOURCE_DIR/tests/data/size-change/x264-64x48-then-48x32
s=$ref.264
big=$((64 * 48 * 3 / 2)) small=$((48 * 32 * 3 / 2))
grep -E '^0, ' "$ref.framemd5" | sed 's/.*, //' >"$tmp/md5s"
[ "$(wc -l <"$tmp/md5s")" = 6 ] || fail "reference: not 6 pictures"
warning="$dec: picture 3 is 48x32, the pictures before were 64x48"

# run NAME EXPECTED-EXIT EXPECTED-STDERR ARGS...: runs the decoder on the
# stream, output in $tmp/out, checks exit code and standard error.
run() {
  local name=$1 rc=$2 err=$3
  shift 3
  "$dec" "$@" >"$tmp/out" 2>"$tmp/err"
  local got=$?
  [ $got = "$rc" ] || fail "$name: exit code $got, expected $rc"
  [ "$(cat "$tmp/err")" = "$err" ] || fail "$name: standard error '$(cat "$tmp/err")', expected '$err'"
}
# picture_md5 FILE OFFSET BYTES
picture_md5() { tail -c +$(($2 + 1)) "$1" | head -c "$3" | md5sum | cut -d' ' -f1; }

# The MD5 forms go on through the change, warned once.
run framemd5 0 "$warning" --standard --framemd5 "$s"
cmp -s "$tmp/out" "$ref.framemd5" || fail "--framemd5: $(diff "$ref.framemd5" "$tmp/out" | head -5)"
run md5 0 "$warning" --standard --md5 "$s"
cmp -s "$tmp/out" "$tmp/md5s" || fail "--md5: $(diff "$tmp/md5s" "$tmp/out" | head -5)"

# Raw I420: every picture at its own size.
run yuv 0 "$warning" --standard -o "$tmp/out.yuv" "$s"
[ "$(stat -c %s "$tmp/out.yuv")" = $((3 * big + 3 * small)) ] || fail "yuv: $(stat -c %s "$tmp/out.yuv") bytes"
at=0
for i in 0 1 2 3 4 5; do
  bytes=$([ $i -lt 3 ] && echo $big || echo $small)
  [ "$(picture_md5 "$tmp/out.yuv" $at $bytes)" = "$(sed -n "$((i + 1))p" "$tmp/md5s")" ] ||
    fail "yuv: picture $i differs from ffmpeg's"
  at=$((at + bytes))
done

# YUV4MPEG2: the file ends with the last picture of the first size; the MD5
# lines asked for beside it stop there too.
y4m_error="$dec: picture 3 is 48x32, the y4m file is 64x48"
header="YUV4MPEG2 W64 H48 F30000:1001 Ip A16:11 C420mpeg2"
for extra in "" --md5; do
  run "y4m $extra" 1 "$y4m_error" --standard $extra -o "$tmp/out.y4m" "$s"
  [ "$(head -1 "$tmp/out.y4m")" = "$header" ] || fail "y4m $extra: header '$(head -1 "$tmp/out.y4m")'"
  [ "$(stat -c %s "$tmp/out.y4m")" = $((${#header} + 1 + 3 * (6 + big))) ] ||
    fail "y4m $extra: $(stat -c %s "$tmp/out.y4m") bytes, not the header and 3 pictures"
  for i in 0 1 2; do
    at=$((${#header} + 1 + i * (6 + big)))
    [ "$(tail -c +$((at + 1)) "$tmp/out.y4m" | head -c 6)" = "FRAME" ] || fail "y4m $extra: picture $i has no FRAME line"
    [ "$(picture_md5 "$tmp/out.y4m" $((at + 6)) $big)" = "$(sed -n "$((i + 1))p" "$tmp/md5s")" ] ||
      fail "y4m $extra: picture $i differs from ffmpeg's"
  done
  if [ -n "$extra" ]; then
    head -3 "$tmp/md5s" | cmp -s - "$tmp/out" || fail "y4m --md5: MD5 lines '$(cat "$tmp/out")'"
  else
    [ -s "$tmp/out" ] && fail "y4m: standard output '$(cat "$tmp/out")'"
  fi
done
# Stopping before the change leaves a whole file and no message.
run "y4m --frames 3" 0 "" --standard --frames 3 -o "$tmp/out.y4m" "$s"
[ "$(stat -c %s "$tmp/out.y4m")" = $((${#header} + 1 + 3 * (6 + big))) ] || fail "y4m --frames 3: the wrong size"

# Three changes (the stream twice over): still one warning, every picture.
cat "$s" "$s" >"$tmp/twice.264"
run twice 0 "$warning" --standard --md5 "$tmp/twice.264"
cat "$tmp/md5s" "$tmp/md5s" | cmp -s - "$tmp/out" || fail "twice: $(wc -l <"$tmp/out") MD5 lines, not ffmpeg's 12"

# --framemd5's #tb and #sar: the stream's frame rate and aspect ratio, as
# ffmpeg writes them.
vui=$SOURCE_DIR/tests/streams/standard/x264-ref1-vui-ntsc-sar.264
run vui 0 "" --standard --framemd5 --frames 2 "$vui"
grep '^#' "$tmp/out" >"$tmp/head"
grep -qx '#tb 0: 1001/30000' "$tmp/head" && grep -qx '#sar 0: 16/11' "$tmp/head" ||
  fail "VUI stream: header $(grep -E '^#(tb|sar)' "$tmp/head" | tr '\n' ' ')"
if command -v ffmpeg >/dev/null; then
  ffmpeg -v error -i "$vui" -frames:v 2 -f framemd5 - | grep -v '^#software' >"$tmp/ffmpeg"
  cmp -s "$tmp/out" "$tmp/ffmpeg" || fail "VUI stream: --framemd5 differs from ffmpeg's: $(diff "$tmp/ffmpeg" "$tmp/out" | head -4)"
fi
# x264's defaults, 25 pictures a second and SAR 1:1: ffmpeg's header too.
crop=$SOURCE_DIR/tests/streams/standard/x264-ref1-crop-200x120.264
run crop 0 "" --standard --framemd5 --frames 1 "$crop"
grep -qx '#sar 0: 1/1' "$tmp/out" || fail "cropped stream: $(grep '^#sar' "$tmp/out")"
if command -v ffmpeg >/dev/null; then
  ffmpeg -v error -i "$crop" -frames:v 1 -f framemd5 - | grep -v '^#software' | cmp -s - "$tmp/out" ||
    fail "cropped stream: --framemd5 differs from ffmpeg's"
fi

[ $failures = 0 ] && echo "all passed"
exit $((failures > 0))
