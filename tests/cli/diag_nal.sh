#!/bin/bash
# corvina-diag nal lists the NAL units of streams/in.264, one exact line each,
# and the list agrees with ffmpeg's reading of the same stream.
set -u
stream="$SOURCE_DIR/streams/in.264"
if [ ! -f "$stream" ]; then
    echo "note: $stream is missing, nothing to list"
    exit 0
fi
# The diagnostic reads ../streams/in.264 from its working folder.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/streams" "$work/run"
ln -s "$stream" "$work/streams/in.264"
cd "$work/run" || exit 1
"$CORVINA_DIAG" nal >"$work/listing"
rc=$?
if [ $rc -ne 0 ]; then
    echo "corvina-diag nal exited with $rc"
    exit 1
fi

type_name() {
    case $1 in
    0) echo "Unspecified" ;;
    1) echo "Coded slice of a non-IDR picture" ;;
    2) echo "Coded slice data partition A" ;;
    3) echo "Coded slice data partition B" ;;
    4) echo "Coded slice data partition C" ;;
    5) echo "Coded slice of an IDR picture" ;;
    6) echo "Supplemental enhancement information (SEI)" ;;
    7) echo "Sequence parameter set" ;;
    8) echo "Picture parameter set" ;;
    9) echo "Access unit delimiter" ;;
    10) echo "End of sequence" ;;
    11) echo "End of stream" ;;
    12) echo "Filler data" ;;
    1[3-9] | 2[0-3]) echo "Reserved" ;;
    *) echo "Unspecified" ;;
    esac
}

fail=0
n=0
while IFS= read -r line; do
    n=$((n + 1))
    if ! [[ $line =~ ^$n:\ count=[1-9][0-9]*\ zero=[01]\ ref_idc=[0-3]\ type:\ .+$ ]]; then
        echo "line $n malformed: $line"
        fail=1
    fi
done <"$work/listing"
if [ $n -eq 0 ]; then
    echo "no NAL units listed"
    exit 1
fi

if command -v ffmpeg >/dev/null; then
    # ffmpeg's header fields per NAL unit, after the copy it makes of the
    # parameter sets as extradata.
    ffmpeg -hide_banner -nostdin -i "$stream" -c:v copy -bsf:v trace_headers -f null - 2>&1 |
        sed -n '/Packet:/,$p' |
        grep -E ' (forbidden_zero_bit|nal_ref_idc|nal_unit_type) ' | awk '{print $NF}' | paste -d' ' - - - |
        while read -r zero ref type; do
            echo "zero=$zero ref_idc=$ref type: $(type_name "$type")"
        done >"$work/ffmpeg"
    sed -E 's/^[0-9]+: count=[0-9]+ //' "$work/listing" >"$work/ours"
    if ! diff -u "$work/ffmpeg" "$work/ours"; then
        echo "the listing differs from ffmpeg's NAL units"
        fail=1
    fi
fi
exit $fail
