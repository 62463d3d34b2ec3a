#!/usr/bin/env bash
# corvina-decode's outputs: raw I420, YUV4MPEG2, --md5 and --framemd5 lines,
# --frames, --standard and skipped B pictures, checked against ffmpeg's
# picture MD5s kept beside the test streams (and against ffmpeg itself for
# the framemd5 form, where ffmpeg is installed).
set -u
dec=${CORVINA_DECODE:-$BUILD_DIR/corvina-decode}
dir=$SOURCE_DIR/tests/streams
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# A single-slice stream without deblocking, B slices or emulation prevention
# bytes: both rule sets decode its I pictures as H.264 does, and --standard
# decodes every picture so.
name=oh-testsrc2-qcif-q24
s=$dir/$name.264
w=176 h=144
picture=$((w * h * 3 / 2))
count=$(wc -l <"$dir/$name.md5")

"$dec" --standard --md5 "$s" >"$tmp/md5" || fail "--md5 exits $?"
grep -qvE '^[0-9a-f]{32}$' "$tmp/md5" && fail "--md5 prints lines that are not lowercase MD5 hex"
cmp -s "$tmp/md5" "$dir/$name.md5" || fail "--standard --md5 differs from ffmpeg's decode"

"$dec" --md5 "$s" >"$tmp/own" || fail "--md5 without --standard exits $?"
[ "$(wc -l <"$tmp/own")" = "$count" ] || fail "--md5 prints $(wc -l <"$tmp/own") lines for $count pictures"
[ "$(head -1 "$tmp/own")" = "$(head -1 "$dir/$name.md5")" ] || fail "the first (I) picture differs from ffmpeg's"

# --frames: a limit, 0 for none, and a limit beyond the stream's end.
for n in 1 7 0 1000; do
  "$dec" --standard --md5 --frames $n "$s" >"$tmp/n"
  want=$n; [ $n = 0 ] || [ $n -gt $count ] && want=$count
  [ "$(wc -l <"$tmp/n")" = "$want" ] || fail "--frames $n: $(wc -l <"$tmp/n") pictures"
  cmp -s "$tmp/n" <(head -n $want "$dir/$name.md5") || fail "--frames $n: different pictures"
done
"$dec" --standard -m -n 2 "$s" >"$tmp/short" && cmp -s "$tmp/short" <(head -2 "$tmp/md5") || fail "-m -n 2 differs from --md5 --frames 2"

# Raw I420: the pictures back to back, each hashing to its --md5 line.
"$dec" --standard -o "$tmp/out.yuv" "$s" || fail "-o out.yuv exits $?"
[ "$(stat -c %s "$tmp/out.yuv")" = $((count * picture)) ] || fail "out.yuv has $(stat -c %s "$tmp/out.yuv") bytes"
for i in 0 1 $((count - 1)); do
  got=$(tail -c +$((i * picture + 1)) "$tmp/out.yuv" | head -c $picture | md5sum | cut -d' ' -f1)
  [ "$got" = "$(sed -n "$((i + 1))p" "$tmp/md5")" ] || fail "out.yuv picture $i differs from its --md5 line"
done

# YUV4MPEG2: the header, then FRAME and the I420 bytes per picture.
"$dec" --standard --frames 3 -o "$tmp/out.y4m" "$s" || fail "-o out.y4m exits $?"
header="YUV4MPEG2 W$w H$h F25:1 Ip A0:0 C420mpeg2"
[ "$(head -1 "$tmp/out.y4m")" = "$header" ] || fail "y4m header is '$(head -1 "$tmp/out.y4m")'"
if command -v ffmpeg >/dev/null; then  # ffmpeg names the same chroma siting for H.264
  ffmpeg -v error -i "$s" -frames:v 1 -f yuv4mpegpipe - | head -1 | grep -q ' C420mpeg2 ' ||
    fail "ffmpeg's y4m header names another chroma siting"
fi
[ "$(stat -c %s "$tmp/out.y4m")" = $((${#header} + 1 + 3 * (6 + picture))) ] || fail "out.y4m has the wrong size"
for i in 0 2; do
  at=$((${#header} + 1 + i * (6 + picture)))
  [ "$(tail -c +$((at + 1)) "$tmp/out.y4m" | head -c 6)" = "FRAME" ] || fail "y4m picture $i has no FRAME line"
  got=$(tail -c +$((at + 7)) "$tmp/out.y4m" | head -c $picture | md5sum | cut -d' ' -f1)
  [ "$got" = "$(sed -n "$((i + 1))p" "$tmp/md5")" ] || fail "y4m picture $i differs"
done
"$dec" --standard --frames 3 -o "$tmp/raw.y4m.yuv" "$s" && [ "$(stat -c %s "$tmp/raw.y4m.yuv")" = $((3 * picture)) ] ||
  fail "only a name ending in .y4m chooses YUV4MPEG2"

# --framemd5: ffmpeg's header and line form, counting pictures from 0.
"$dec" --standard --framemd5 --frames 3 "$s" >"$tmp/fmd5" || fail "--framemd5 exits $?"
{
  printf '#format: frame checksums\n#version: 2\n#hash: MD5\n#tb 0: 1/25\n#media_type 0: video\n'
  printf '#codec_id 0: rawvideo\n#dimensions 0: %dx%d\n#sar 0: 0/1\n' $w $h
  printf '#stream#, dts,        pts, duration,     size, hash\n'
  i=0
  head -3 "$dir/$name.md5" | while read -r m; do
    printf '0, %10d, %10d, %8d, %8d, %s\n' $i $i 1 $picture "$m"; i=$((i + 1))
  done
} >"$tmp/fwant"
cmp -s "$tmp/fmd5" "$tmp/fwant" || fail "--framemd5 output: $(diff "$tmp/fwant" "$tmp/fmd5" | head -5)"
if command -v ffmpeg >/dev/null; then
  ffmpeg -v error -i "$s" -frames:v 3 -f framemd5 - | grep -v '^#software' >"$tmp/ffmpeg"
  cmp -s "$tmp/fmd5" "$tmp/ffmpeg" || fail "--framemd5 differs from ffmpeg's: $(diff "$tmp/ffmpeg" "$tmp/fmd5" | head -5)"
fi

# Emulation prevention bytes in an IDR slice: only --standard removes them.
name=oh-bars-qcif-q24
"$dec" --standard --md5 "$dir/$name.264" >"$tmp/std" && cmp -s "$tmp/std" "$dir/$name.md5" ||
  fail "$name: --standard differs from ffmpeg's decode"
"$dec" --md5 "$dir/$name.264" >"$tmp/own" || fail "$name: exits $?"
cmp -s "$tmp/own" "$tmp/std" && fail "$name: the decoder's own rules give H.264's pictures despite emulation prevention"

# B pictures: the decoder's own rules skip them and give no picture, so the
# I and P pictures remain, one per slice; H.264's rules decode every picture
# as ffmpeg does.
name=x264-bframes-cif
"$dec" --md5 "$dir/$name.264" >"$tmp/ip" 2>/dev/null || fail "$name: exits $?"
[ "$(wc -l <"$tmp/ip")" = "$(grep -vc B "$dir/$name.types")" ] ||
  fail "$name: $(wc -l <"$tmp/ip") pictures, not one per I and P picture"
"$dec" --standard --md5 "$dir/$name.264" >"$tmp/ip" 2>"$tmp/err" || fail "$name: --standard exits $?"
cmp -s "$tmp/ip" "$dir/$name.md5" || fail "$name: --standard differs from ffmpeg's decode"
[ -s "$tmp/err" ] && fail "$name: --standard says $(cat "$tmp/err")"

# A slice in a NAL unit of 113 KB: kept whole by --standard, which decodes
# ffmpeg's picture; cut, with a notice, by the decoder's own rules.
s=$SOURCE_DIR/tests/data/long-units/x264-720p-intra.264
"$dec" --standard --md5 "$s" >"$tmp/out" 2>"$tmp/err" || fail "long unit --standard exits $?"
cmp -s "$tmp/out" "${s%.264}.md5" || fail "long unit --standard: '$(cat "$tmp/out")', not ffmpeg's picture"
grep -q 'cut' "$tmp/err" && fail "long unit --standard: $(cat "$tmp/err")"
"$dec" --md5 "$s" >"$tmp/out" 2>"$tmp/err"
grep -qx 'get_next_nal_unit: NAL unit longer than 65533 bytes, cut to its first 65533' "$tmp/err" ||
  fail "long unit, own rules: no cut notice: $(cat "$tmp/err")"

# A cropped stream: the decoder's own rules give the whole picture and a
# cropping notice, which goes to standard error; H.264's rules crop, without
# a notice. Standard output holds nothing but the data.
s=$SOURCE_DIR/tests/data/traces/conf-Static.264   # 10 pictures, 160x112 cropped to 152x100
for std in "" --standard; do
  "$dec" $std --md5 "$s" >"$tmp/out" 2>"$tmp/err" || fail "cropped $std --md5 exits $?"
  [ "$(grep -cE '^[0-9a-f]{32}$' "$tmp/out")" = 10 ] && [ "$(wc -l <"$tmp/out")" = 10 ] ||
    fail "cropped $std --md5: standard output is not 10 MD5 lines: $(grep -vE '^[0-9a-f]{32}$' "$tmp/out" | head -2)"
  notices=$(grep -cx 'UNSUPPORTED FEATURE: frame cropping (ignored)' "$tmp/err")
  [ "$notices" = "$([ -z "$std" ] && echo 1 || echo 0)" ] || fail "cropped $std --md5: $notices cropping notices on standard error"
  "$dec" $std --framemd5 "$s" >"$tmp/out" 2>/dev/null || fail "cropped $std --framemd5 exits $?"
  [ "$(head -1 "$tmp/out")" = "#format: frame checksums" ] || fail "cropped $std --framemd5 starts '$(head -1 "$tmp/out")'"
  [ "$(grep -c '^#' "$tmp/out")" = 9 ] && [ "$(grep -cE '^0, +[0-9]+, +[0-9]+, +1, +[0-9]+, [0-9a-f]{32}$' "$tmp/out")" = 10 ] &&
    [ "$(wc -l <"$tmp/out")" = 19 ] || fail "cropped $std --framemd5: lines other than the header and 10 pictures"
  bytes=$([ -z "$std" ] && echo 26880 || echo 22800)
  grep -q "^#dimensions 0: $([ -z "$std" ] && echo 160x112 || echo 152x100)$" "$tmp/out" &&
    [ "$(grep -cE "^0, .*, +$bytes, " "$tmp/out")" = 10 ] || fail "cropped $std --framemd5: not pictures of $bytes bytes"
done

# Under H.264's rules the y4m header carries the cropped size and the VUI's
# frame rate and sample aspect ratio, as ffmpeg writes them for these streams.
std=$SOURCE_DIR/tests/streams/standard
y4m_header() { "$dec" --standard --frames 1 -o "$tmp/h.y4m" "$1" 2>/dev/null && head -1 "$tmp/h.y4m"; }
[ "$(y4m_header "$std/x264-ref1-vui-ntsc-sar.264")" = "YUV4MPEG2 W176 H144 F30000:1001 Ip A16:11 C420mpeg2" ] ||
  fail "VUI stream: y4m header '$(y4m_header "$std/x264-ref1-vui-ntsc-sar.264")'"
[ "$(y4m_header "$std/x264-ref1-crop-200x120.264")" = "YUV4MPEG2 W200 H120 F25:1 Ip A1:1 C420mpeg2" ] ||
  fail "cropped stream: y4m header '$(y4m_header "$std/x264-ref1-crop-200x120.264")'"

[ $failures = 0 ] && echo "all passed"
exit $((failures > 0))
