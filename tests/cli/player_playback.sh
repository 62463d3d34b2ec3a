#!/bin/bash
# corvina's playback loop under SDL's dummy video driver (no keys, no pixels):
# the start-up lines, frame limits, looping, toggles and start-up failures.
set -u
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
run() { "$CORVINA" "$@" >out 2>err; rc=$?; }
export SDL_VIDEODRIVER=dummy

intra=$SOURCE_DIR/tests/data/player/SVA_NL1_B.264   # 17 I pictures, 176x144
head -c 21 "$intra" >headers.264                    # parameter sets only
# The closing text ends standard output, on a line of its own.
ends_with_closing_text() { [ "$(tail -c 16 out | tr '\n' '#')" = '#Decoding done.#' ]; }
progress_count() { grep -o 'Frame *[0-9]*: ' out | wc -l; }
hint_space='Hint: [Space] toggles pause; [Enter] advances to next frame'

# ARGS | picture count | window size: the whole stream at the fastest rate.
while IFS='|' read -r args frames size; do
    # shellcheck disable=SC2086
    run -fps 255 $args "$intra"
    label="'$args'"
    [ $rc -eq 0 ] || fail "$label: exit code $rc: $(cat err)"
    [ "$(sed -n 1p out)" = "H.264 stream: 176x144, zooming to $size" ] ||
        fail "$label: first line '$(sed -n 1p out)'"
    [ "$(sed -n 2p out)" = "$hint_space" ] || fail "$label: hint '$(sed -n 2p out)'"
    [ "$(progress_count)" -eq "$frames" ] || fail "$label: $(progress_count) pictures, want $frames"
    # The closing text follows the last progress text on a fresh line.
    ends_with_closing_text || fail "$label: no closing text"
    [ -s err ] && fail "$label: standard error: $(cat err)"
done <<'CASES'
|17|176x144
-frames 0|17|176x144
-frames 10|10|176x144
-frames 1|1|176x144
-frames 50|17|176x144
-zoom 2|17|352x288
-xy 2|17|352x288
-scale 3|17|528x432
-z 10|17|1760x1440
-bench -bench|17|176x144
-perf -perf|17|176x144
-loop -loop|17|176x144
CASES

# -frames N decodes N pictures: the last progress text is picture N.
run -fps 255 -frames 10 "$intra"
tr '\r' '\n' <out | grep -q '^Frame  10: I-Slice$' || fail "-frames 10: picture 10 not decoded"
tr '\r' '\n' <out | grep -q '^Frame  11' && fail "-frames 10: picture 11 decoded"

# -perf in playback: the table follows the closing text and includes rendering.
run -fps 255 -perf -frames 4 "$intra"
[ $rc -eq 0 ] || fail "-perf: exit code $rc"
sed -n '/^Decoding done\.$/,$p' out | grep -Eq '\| rendering$' || fail "-perf: no rendering line after the closing text"
sed -n '/^Decoding done\.$/,$p' out | grep -Eq '\| slice decoding$' || fail "-perf: no slice decoding line"

# -loop rewinds at the end: the stream starts over until the player is stopped.
timeout 10 "$CORVINA" -fps 255 -loop "$intra" >out 2>err
rc=$?
[ $rc -eq 124 ] || fail "-loop: ended by itself with $rc"
passes=$(tr '\r' '\n' <out | grep -c '^Frame   1: ')
[ "$passes" -ge 2 ] || fail "-loop: $passes passes in 10 seconds"
tr '\r' '\n' <out | grep -q '^Frame  18' && fail "-loop: picture count not reset by the rewind"

# -loop with -frames: the limit ends the first pass.
run -fps 255 -loop -frames 5 "$intra"
[ $rc -eq 0 ] && [ "$(progress_count)" -eq 5 ] || fail "-loop -frames 5: rc $rc, $(progress_count) pictures"

# Parameter sets but no slice: without -loop a normal end, with it exit code 1
# right after the rewind, without the closing text.
run headers.264
[ $rc -eq 0 ] || fail "headers only: exit code $rc"
ends_with_closing_text || fail "headers only: no closing text"
run -loop -perf headers.264
[ $rc -eq 1 ] || fail "headers only, -loop: exit code $rc, want 1"
grep -q 'Decoding done' out && fail "headers only, -loop: closing text printed"
grep -q '|' out && fail "headers only, -loop: performance table printed"

# -fps 0 starts paused; the dummy driver never delivers a key, so only the hint is seen.
timeout 3 "$CORVINA" -fps 0 "$intra" >out 2>err
[ "$(sed -n 2p out)" = 'Hint: [Enter] advances to next frame' ] || fail "-fps 0: hint '$(sed -n 2p out)'"
[ "$(progress_count)" -eq 1 ] || fail "-fps 0: $(progress_count) pictures before the first key"

# No usable video driver: SDL_Init's failure is reported with SDL's reason.
SDL_VIDEODRIVER=none-such run "$intra"
[ $rc -eq 1 ] || fail "no video driver: exit code $rc"
grep -Eq "^$CORVINA: Error in SDL_Init: .+" err || fail "no video driver: '$(cat err)'"

# No display and no SDL_VIDEODRIVER: a plain message pointing to -bench instead
# of SDL's text-art fallback over the terminal.
for display in unset empty; do
    if [ $display = unset ]; then
        env -u DISPLAY -u SDL_VIDEODRIVER "$CORVINA" "$intra" >out 2>err
    else
        DISPLAY= env -u SDL_VIDEODRIVER "$CORVINA" "$intra" >out 2>err
    fi
    rc=$?
    [ $rc -eq 1 ] || fail "no display ($display): exit code $rc"
    [ -s out ] && fail "no display ($display): standard output: $(head -c 200 out)"
    [ "$(cat err)" = "$CORVINA: no display: DISPLAY is not set, so no window can open here; decode without a window with -bench" ] ||
        fail "no display ($display): '$(cat err)'"
done

[ $failures -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "all playback cases passed"
