#!/bin/bash
# The bundled sample streams decode to their end with nothing but the decoder's
# own warnings on standard error (in the sanitizer build, no report either), and
# the diagnostics that read ../streams/ work from a build folder beside it.
set -u
fail() { echo "FAIL: $*"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Only the reordering warnings OpenH264's do-nothing list changes draw.
check_stderr() {
    grep -v -e '^Warning: I do not support reference picture list reordering\.$' \
            -e '^         Watch out for decoding errors!$' "$1" > "$work/other"
    [ -s "$work/other" ] && { cat "$work/other"; fail "$2: unexpected standard error"; }
    return 0
}

"$CORVINA" -bench "$SOURCE_DIR/streams/in.264" > "$work/out" 2> "$work/err" || fail "in.264: exit $?"
tr '\r' '\n' < "$work/out" | grep -q '^50 frames decoded in ' || { cat "$work/out"; fail "in.264: not 50 frames"; }
check_stderr "$work/err" in.264

# Three slices a picture: each slice is a picture of its own.
"$CORVINA" -bench "$SOURCE_DIR/streams/slicehdr.264" > "$work/out" 2> "$work/err" || fail "slicehdr.264: exit $?"
tr '\r' '\n' < "$work/out" | grep -q '^18 frames decoded in ' || { cat "$work/out"; fail "slicehdr.264: not 18 frames"; }
check_stderr "$work/err" slicehdr.264

# The diagnostics run from a folder whose ../streams/ holds the samples.
mkdir -p "$work/tree/build" "$work/tree/streams"
cp "$SOURCE_DIR/streams/in.264" "$SOURCE_DIR/streams/slicehdr.264" "$work/tree/streams/"
cd "$work/tree/build" || fail "no build folder"
"$CORVINA_DIAG" main > "$work/main.out" 2> "$work/main.err" || fail "diag main: exit $?"
grep -q '^H.264 stream, 352x288 pixels$' "$work/main.out" || fail "diag main: no size line"
"$CORVINA_DECODE" --frames 1 -o "$work/first.yuv" "$SOURCE_DIR/streams/in.264" 2>/dev/null ||
    fail "corvina-decode failed"
cmp -s "$work/tree/streams/out" "$work/first.yuv" || fail "diag main: ../streams/out is not the first picture"
for m in params slicehdr; do
    "$CORVINA_DIAG" $m > "$work/$m.out" 2> "$work/$m.err" || fail "diag $m: exit $?"
    [ -s "$work/$m.out" ] || fail "diag $m printed nothing"
done
grep -q '^Sequence Parameter Set:$' "$work/params.out" || fail "diag params: no SPS"
grep -c '^[IP]-Slice at unit #' "$work/slicehdr.out" | grep -qx 18 || fail "diag slicehdr: not 18 slices"
echo "sample streams: ok"
