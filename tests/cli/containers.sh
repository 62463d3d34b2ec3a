#!/usr/bin/env bash
# corvina-decode on container files: x264 Main and High streams muxed by
# ffmpeg into MP4, Matroska, MOV, MPEG-TS and FLV decode to ffmpeg's
# picture MD5s (kept beside them, and checked against ffmpeg itself where it
# is installed), read from the file or from standard input; files without an
# H.264 track get one line and exit 1; damaged containers end without a crash.
set -u
dec=${CORVINA_DECODE:-$BUILD_DIR/corvina-decode}
dir=$SOURCE_DIR/tests/data/containers
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

for s in main high; do
    for e in mp4 mkv mov ts flv; do
        f=$dir/$s.$e
        "$dec" --md5 "$f" >"$tmp/md5" 2>"$tmp/err" || fail "$s.$e: exits $?: $(head -3 "$tmp/err")"
        cmp -s "$tmp/md5" "$f.md5" || fail "$s.$e: the pictures differ from ffmpeg's"
        if command -v ffmpeg >/dev/null; then
            ffmpeg -v error -i "$f" -vsync passthrough -f framemd5 - | grep -v '^#' |
                awk -F', *' '{print $6}' >"$tmp/ff"
            cmp -s "$tmp/md5" "$tmp/ff" || fail "$s.$e: the pictures differ from ffmpeg's own decode"
        fi
    done
done

# Container input decodes by H.264's rules without --standard; the same
# stream raw needs --standard (its B pictures).
"$dec" -o "$tmp/a.y4m" "$dir/main.mkv" 2>/dev/null || fail "main.mkv -o .y4m exits $?"
head -1 "$tmp/a.y4m" | grep -q '^YUV4MPEG2 W176 H144 F25:1 Ip A1:1 C420mpeg2$' ||
    fail "main.mkv .y4m header: $(head -1 "$tmp/a.y4m")"

# An OpenH264 stream gives no frame rate or aspect ratio: the y4m header
# takes the container's (10 pictures per second, 16:9 shown), as ffmpeg does.
"$dec" -o "$tmp/b.y4m" "$dir/no-vui-rate.mp4" 2>/dev/null || fail "no-vui-rate.mp4 -o .y4m exits $?"
head -1 "$tmp/b.y4m" | grep -q '^YUV4MPEG2 W176 H144 F10:1 Ip A16:11 C420mpeg2$' ||
    fail "no-vui-rate.mp4 .y4m header: $(head -1 "$tmp/b.y4m")"

# name | the one line on standard error
while IFS='|' read -r name line; do
    out=$("$dec" --md5 "$dir/$name" 2>"$tmp/err")
    rc=$?
    [ $rc = 1 ] || fail "$name: exits $rc, not 1"
    [ -z "$out" ] || fail "$name: prints pictures"
    [ "$(cat "$tmp/err")" = "$dir/$name: $line" ] || fail "$name: says '$(cat "$tmp/err")'"
done <<'CASES'
mpeg4.mp4|no H.264 video track (found: mpeg4)
picture.png|no H.264 video track (found: png)
text.txt|neither an H.264 stream nor a container this program opens
truncated.mp4|damaged mov,mp4,m4a,3gp,3g2,mj2 file: Invalid data found when processing input
CASES

# Damaged containers: a TS with 3000 bytes of garbage in its middle, an MP4
# with its index first cut in the middle of its data. Pictures until the
# damage, ending normally (0) or with an error (1), never a signal nor a
# sanitizer's report. name | its first picture's reference
while IFS='|' read -r name ref; do
    "$dec" --md5 "$dir/$name" >"$tmp/md5" 2>"$tmp/err"
    rc=$?
    [ $rc -le 1 ] || fail "$name: exits $rc"
    grep -qE 'Sanitizer|runtime error' "$tmp/err" && fail "$name: $(grep -m1 -E 'Sanitizer|runtime error' "$tmp/err")"
    [ "$(head -1 "$tmp/md5")" = "$(head -1 "$dir/$ref")" ] || fail "$name: the first picture differs"
done <<'CASES'
garbage.ts|main.ts.md5
cut-front-index.mp4|high.mp4.md5
CASES

# Standard input: containers through a pipe and redirected from the file
# decode as the file does; the files without an H.264 track get their line,
# naming standard input.
for f in main.ts high.mkv main.mp4 high.flv main.mov; do
    cat "$dir/$f" | "$dec" --md5 - >"$tmp/md5" 2>"$tmp/err" || fail "a pipe of $f: exits $?: $(head -3 "$tmp/err")"
    cmp -s "$tmp/md5" "$dir/$f.md5" || fail "a pipe of $f: the pictures differ from ffmpeg's"
    "$dec" --md5 - <"$dir/$f" >"$tmp/md5" 2>"$tmp/err" || fail "- < $f: exits $?: $(head -3 "$tmp/err")"
    cmp -s "$tmp/md5" "$dir/$f.md5" || fail "- < $f: the pictures differ from ffmpeg's"
done
while IFS='|' read -r name line; do
    cat "$dir/$name" | "$dec" --md5 - >"$tmp/out" 2>"$tmp/err"
    rc=$?
    [ $rc = 1 ] && [ ! -s "$tmp/out" ] || fail "a pipe of $name: exits $rc"
    [ "$(cat "$tmp/err")" = "standard input: $line" ] || fail "a pipe of $name: says '$(cat "$tmp/err")'"
done <<'CASES'
mpeg4.mp4|no H.264 video track (found: mpeg4)
picture.png|no H.264 video track (found: png)
text.txt|neither an H.264 stream nor a container this program opens
CASES

# The viewer opens the same files the same way: its benchmark decodes every
# picture ffmpeg gives, and a file without an H.264 track gets its line.
viewer=${CORVINA:-$BUILD_DIR/corvina}
for f in main.mp4 high.mkv main.ts high.flv; do
    want=$(wc -l <"$dir/$f.md5")
    "$viewer" -bench "$dir/$f" >"$tmp/out" 2>"$tmp/err" || fail "viewer $f: exits $?: $(head -3 "$tmp/err")"
    grep -qE "(^|[^0-9])$want frames decoded" "$tmp/out" || fail "viewer $f: $(grep 'frames decoded' "$tmp/out")"
done
# The pictures an MP4 edit list hides (main.mp4's first two) are not counted:
# the progress numbers run from 1 to the count ffmpeg gives.
"$viewer" -bench "$dir/main.mp4" | tr '\r' '\n' | grep -o 'Frame *[0-9]*' | tr -d ' ' >"$tmp/numbers"
seq -f 'Frame%g' 1 "$(wc -l <"$dir/main.mp4.md5")" | cmp -s - "$tmp/numbers" ||
    fail "viewer main.mp4: progress numbers $(head -3 "$tmp/numbers" | tr '\n' ' ')"
# Through a pipe too; -loop cannot rewind it.
cat "$dir/main.ts" | "$viewer" -bench - >"$tmp/out" 2>"$tmp/err" || fail "viewer, a pipe of main.ts: exits $?"
grep -qE "(^|[^0-9])$(wc -l <"$dir/main.ts.md5") frames decoded" "$tmp/out" ||
    fail "viewer, a pipe of main.ts: $(grep 'frames decoded' "$tmp/out")"
cat "$dir/main.mkv" | "$viewer" -loop -bench - >/dev/null 2>"$tmp/err"
[ $? = 1 ] && grep -q -- '-loop: standard input is a pipe, which cannot rewind' "$tmp/err" ||
    fail "viewer -loop, a pipe of main.mkv: $(cat "$tmp/err")"
"$viewer" -bench "$dir/mpeg4.mp4" >/dev/null 2>"$tmp/err"
rc=$?
[ $rc = 1 ] || fail "viewer mpeg4.mp4: exits $rc, not 1"
[ "$(cat "$tmp/err")" = "$dir/mpeg4.mp4: no H.264 video track (found: mpeg4)" ] ||
    fail "viewer mpeg4.mp4: says '$(cat "$tmp/err")'"

[ $failures = 0 ] || exit 1
echo "containers: all cases pass"
