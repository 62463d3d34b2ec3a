#!/bin/bash
# corvina refuses streams with unsupported features at open time: one
# "UNSUPPORTED FEATURE" line per finding on standard output, in check order,
# the error line on standard error, exit code 1, and no picture decoded.
set -u
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail=0

# HINT=1 before check: H.264's rules decode the stream, so a refusal by the
# decoder's own rules ends with the line that says so.
check() { # STREAM EXPECTED-STDOUT [OPTION]
    local stream=$SOURCE_DIR/tests/data/$1
    local want_err="H.264 Error: Unsupported features found in headers!"
    [ -n "${HINT:-}" ] && want_err+=$'\ncorvina: -standard decodes this stream'
    "$CORVINA" ${3:-} "$stream" >"$dir/out" 2>"$dir/err"
    local rc=$?
    if [ $rc -ne 1 ]; then
        echo "$1: exit code $rc, expected 1"
        fail=1
    fi
    printf '%s' "$2" >"$dir/want"
    if ! cmp -s "$dir/want" "$dir/out"; then
        echo "$1: unexpected standard output:"
        diff "$dir/want" "$dir/out"
        fail=1
    fi
    if [ "$(cat "$dir/err")" != "$want_err" ]; then
        echo "$1: unexpected standard error:"
        cat "$dir/err"
        fail=1
    fi
}

# x264 with CABAC and weighted P prediction, picture order count type 2.
HINT=1 check traces/x264-cabac.264 'UNSUPPORTED FEATURE: picture order count type != 0
UNSUPPORTED FEATURE: CABAC
UNSUPPORTED FEATURE: weighted prediction
'
# A conformance stream with picture order count type 2 (its slices override
# the one reference of its picture parameter set, which the check does not see).
HINT=1 check traces/conf-SVA_BA2_D.264 'UNSUPPORTED FEATURE: picture order count type != 0
'
# Interlaced, with cropping (only noted) and bottom-field order in the slices.
check traces/x264-interlaced.264 'UNSUPPORTED FEATURE: long-term prediction
UNSUPPORTED FEATURE: interlaced video
UNSUPPORTED FEATURE: frame cropping (ignored)
UNSUPPORTED FEATURE: picture reordering
'
# The standard rules decode picture order count types 1 and 2, several
# references, cropping, weighted prediction, CABAC, B slices and the High
# profile's tools; they refuse what lies outside High, each named with the
# profile that brings it.
check traces/x264-interlaced.264 'UNSUPPORTED FEATURE: Main profile: interlaced video
' -standard
check paramsets/x264-high444-lossless.264 "$(printf 'UNSUPPORTED FEATURE: %s\n' \
  'High 4:4:4 profile: 4:4:4 chroma' 'High 4:4:4 profile: lossless macroblocks')
" -standard
# The decoder's own rules read the High profiles' SPS fields and the PPS's
# tail, and refuse a High profile stream for the tools it really uses, the
# High tools last (a progressive High stream is not taken for an interlaced
# one). The lines follow ffmpeg's trace_headers view of each stream.
check_high() { # STREAM FEATURE...
    local stream=$1
    shift
    check "paramsets/$stream.264" "$(printf 'UNSUPPORTED FEATURE: %s\n' "$@")
"
}
L='long-term prediction' W='weighted prediction' T8='High profile: 8x8 transform'
HINT=1 check_high x264-high-cqm "$L" CABAC "$W" "$T8" 'High profile: scaling matrices'
HINT=1 check_high x264-high-cqmfile "$L" "$W" "$T8" 'High profile: scaling matrices'
HINT=1 check_high x264-gray "$L" "$W" "$T8" 'High profile: monochrome'
check_high x264-high10 "$L" "$W" "$T8" 'High 10 profile: more than 8 bits per sample'
check_high x264-high422 "$L" "$W" "$T8" 'High 4:2:2 profile: 4:2:2 chroma'
# Picture order count type 2 here.
check_high x264-high444-lossless 'picture order count type != 0' "$L" CABAC "$W" "$T8" \
  'High 4:4:4 profile: 4:4:4 chroma' 'High 4:4:4 profile: lossless macroblocks'
# Really interlaced (top field first).
check_high x264-tff "$L" 'interlaced video' CABAC 'picture reordering' "$W" "$T8"
exit $fail
