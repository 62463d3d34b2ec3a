#!/usr/bin/env bash
# A DISPLAY that nothing answers, and no SDL_VIDEODRIVER: SDL 1.2 would fall
# back to a text-art driver and draw over the terminal. The viewer says there
# is no usable display, as it does without DISPLAY, exits 1 and writes no
# escape codes.
set -u
view=${CORVINA:-$BUILD_DIR/corvina}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

n=7391
while [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ]; do n=$((n + 1)); done
for rules in "" -standard; do
  DISPLAY=:$n env -u SDL_VIDEODRIVER timeout 20 "$view" $rules -fps 25 -frames 3 \
    "$SOURCE_DIR/streams/in.264" </dev/null >"$tmp/out" 2>"$tmp/err"
  rc=$?
  [ $rc -eq 1 ] || fail "viewer $rules, DISPLAY=:$n: exit code $rc, expected 1"
  LC_ALL=C grep -q $'\033' "$tmp/out" "$tmp/err" && fail "viewer $rules: escape codes written"
  # Where SDL has a text-art driver it would pick it; elsewhere SDL finds no
  # driver at all and says so.
  grep -qx "$view: no display: DISPLAY :$n does not answer, so no window can open here; decode without a window with -bench" "$tmp/err" ||
    grep -q "Error in SDL_Init" "$tmp/err" || fail "viewer $rules: $(grep -v 'Warning\|Watch out' "$tmp/err")"
done
if [ $failures -eq 0 ]; then echo "player_stale_display: all passed"; else echo "player_stale_display: $failures failed"; fi
[ $failures -eq 0 ]
