#!/bin/bash
# corvina refuses streams with unsupported features at open time: one
# "UNSUPPORTED FEATURE" line per finding on standard output, in check order,
# the error line on standard error, exit code 1, and no picture decoded.
set -u
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail=0

check() { # STREAM EXPECTED-STDOUT [OPTION]
    local stream=$SOURCE_DIR/tests/data/$1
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
    if [ "$(cat "$dir/err")" != "H.264 Error: Unsupported features found in headers!" ]; then
        echo "$1: unexpected standard error:"
        cat "$dir/err"
        fail=1
    fi
}

# x264 with CABAC and weighted P prediction, picture order count type 2.
check traces/x264-cabac.264 'UNSUPPORTED FEATURE: picture order count type != 0
UNSUPPORTED FEATURE: CABAC
UNSUPPORTED FEATURE: weighted prediction
'
# A conformance stream with picture order count type 2 (its slices override
# the one reference of its picture parameter set, which the check does not see).
check traces/conf-SVA_BA2_D.264 'UNSUPPORTED FEATURE: picture order count type != 0
'
# Interlaced, with cropping (only noted) and bottom-field order in the slices.
check traces/x264-interlaced.264 'UNSUPPORTED FEATURE: long-term prediction
UNSUPPORTED FEATURE: interlaced video
UNSUPPORTED FEATURE: frame cropping (ignored)
UNSUPPORTED FEATURE: picture reordering
'
# The standard rules decode picture order count types 1 and 2, several
# references and cropping; they refuse what lies outside Baseline, each named
# with the profile that brings it.
check traces/x264-cabac.264 'UNSUPPORTED FEATURE: Main profile: CABAC
UNSUPPORTED FEATURE: Main profile: weighted prediction
' -standard
check traces/x264-interlaced.264 'UNSUPPORTED FEATURE: Main profile: interlaced video
' -standard
check paramsets/x264-high-cqm.264 "$(printf 'UNSUPPORTED FEATURE: %s\n' 'Main profile: CABAC' \
  'Main profile: weighted prediction' 'High profile: 8x8 transform' 'High profile: scaling matrices')
" -standard
check ../streams/x264-bframes-cif.264 'UNSUPPORTED FEATURE: Main profile: B slices
' -standard
exit $fail
