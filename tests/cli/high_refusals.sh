#!/bin/bash
# The decoder's own rules read the High profiles' SPS fields and the PPS's
# tail, and refuse a High profile stream for the tools it really uses: one
# "UNSUPPORTED FEATURE" line per finding on standard output, in check order
# (the High tools last), the error line on standard error, exit code 1.
# A progressive High stream is no longer taken for an interlaced one. The
# expected lines follow ffmpeg's trace_headers view of each stream
# (tests/data/paramsets/*.trace).
set -u
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail=0

check() { # STREAM FEATURE...
    local stream=$SOURCE_DIR/tests/data/paramsets/$1.264
    shift
    "$CORVINA" "$stream" >"$dir/out" 2>"$dir/err"
    local rc=$?
    if [ $rc -ne 1 ]; then
        echo "$stream: exit code $rc, expected 1"
        fail=1
    fi
    printf 'UNSUPPORTED FEATURE: %s\n' "$@" >"$dir/want"
    if ! cmp -s "$dir/want" "$dir/out"; then
        echo "$stream: unexpected standard output:"
        diff "$dir/want" "$dir/out"
        fail=1
    fi
    if [ "$(cat "$dir/err")" != "H.264 Error: Unsupported features found in headers!" ]; then
        echo "$stream: unexpected standard error:"
        cat "$dir/err"
        fail=1
    fi
}

L='long-term prediction' W='weighted prediction' T8='High profile: 8x8 transform'
check x264-high-cqm "$L" CABAC "$W" "$T8" 'High profile: scaling matrices'
check x264-high-cqmfile "$L" "$W" "$T8" 'High profile: scaling matrices'
check x264-gray "$L" "$W" "$T8" 'High profile: monochrome'
check x264-high10 "$L" "$W" "$T8" 'High 10 profile: more than 8 bits per sample'
check x264-high422 "$L" "$W" "$T8" 'High 4:2:2 profile: 4:2:2 chroma'
# Picture order count type 2 here.
check x264-high444-lossless 'picture order count type != 0' "$L" CABAC "$W" "$T8" \
  'High 4:4:4 profile: 4:4:4 chroma' 'High 4:4:4 profile: lossless macroblocks'
# Really interlaced (top field first).
check x264-tff "$L" 'interlaced video' CABAC 'picture reordering' "$W" "$T8"
exit $fail
