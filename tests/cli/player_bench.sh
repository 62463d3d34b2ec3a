#!/bin/bash
# corvina -bench: picture counts, the report's format, the performance table,
# and that no video subsystem is touched.
set -u
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
run() { "$CORVINA" "$@" >out 2>err; rc=$?; }

intra=$SOURCE_DIR/tests/data/player/SVA_NL1_B.264   # 17 I pictures
long=$SOURCE_DIR/tests/data/player/BANM_MW_D.264    # 100 I and P pictures
# Parameter sets only: everything before the first slice's start code, then
# filler units, so that the decoding loop takes measurable time without a picture.
head -c 21 "$intra" >no-pictures.264
for _ in $(seq 2000); do printf '\0\0\0\1\x0c\xff\x80'; done >>no-pictures.264

num='[0-9]+\.[0-9]'
# expect_report FRAMES [PER_FRAME_REGEX [FPS_REGEX]]: the report's two lines,
# which follow the last progress text's carriage return.
expect_report() {
    local frames=$1 per_frame=${2:-$num} fps=${3:-$num}
    head -n 1 out | grep -qx 'Benchmarking \.\.\.' || fail "$label: no 'Benchmarking ...' line"
    tr '\r' '\n' <out | grep -B1 -A1 'frames decoded' >report
    grep -Eqx "$frames frames decoded in $num seconds" report &&
        grep -Eqx "= $per_frame ms/frame = $fps fps" report ||
        fail "$label: report '$(cat report)'"
}

label="-bench -frames 5"
run -bench -frames 5 "$long"
[ $rc -eq 0 ] || fail "$label: exit code $rc"
expect_report 5
[ "$(grep -o 'Frame *[0-9]*: ' out | wc -l)" -eq 5 ] || fail "$label: not 5 progress texts"

label="-bench -frames 50"
run -bench -frames 50 "$long"
expect_report 50

label="-bench on the whole stream"
run -b "$intra"
[ $rc -eq 0 ] || fail "$label: exit code $rc"
expect_report 17
grep -q 'Frame  17: I-Slice' out || fail "$label: no progress text for picture 17"

label="-bench -frames beyond the stream"
run -bench -frames 1000 "$intra"
expect_report 17

label="-bench without pictures"
run -bench no-pictures.264
[ $rc -eq 0 ] || fail "$label: exit code $rc"
expect_report 0 inf 0\.0

# The benchmark never starts SDL, so a video driver that cannot work is no obstacle.
label="-bench without a video driver"
SDL_VIDEODRIVER=none-such run -bench -frames 2 "$intra"
[ $rc -eq 0 ] || fail "$label: exit code $rc: $(cat err)"
grep -q 'Error in SDL' err && fail "$label: SDL was initialised"

# -standard: H.264's rules. The slice of this stream follows its parameter sets
# after a three-byte start code and fills a NAL unit of 113 KB: only H.264's
# rules find it and keep it whole.
long_unit=$SOURCE_DIR/tests/data/long-units/x264-720p-intra.264
for opt in -standard -s --standard; do
    label="$opt -bench"
    run $opt -bench "$long_unit"
    [ $rc -eq 0 ] || fail "$label: exit code $rc"
    expect_report 1
    grep -q 'cut' err && fail "$label: $(cat err)"
done
label="-bench without -standard"
run -bench "$long_unit"
[ $rc -eq 0 ] || fail "$label: exit code $rc"
# (no time may pass at all, so the per-picture figures are not checked)
tr '\r' '\n' <out | grep -Eqx "0 frames decoded in $num seconds" || fail "$label: $(cat out)"
grep -q 'cut to its first 65533' err || fail "$label: no cut notice: $(cat err)"

# A report that cannot be written is a failure.
label="-bench >/dev/full"
"$CORVINA" -bench -frames 2 "$intra" >/dev/full 2>err
rc=$?
[ $rc -eq 1 ] || fail "$label: exit code $rc, want 1"
grep -q 'standard output' err || fail "$label: no message: $(cat err)"

# Performance table: only with -perf, after the report.
table_re='^ {0,19}[0-9]{1,20} \|[ 0-9]{3}\.[0-9]{2}% \| .+$'
label="-bench without -perf"
run -bench -frames 3 "$intra"
grep -Eq "$table_re" out && fail "$label: a performance table was printed"
label="-bench -perf -perf"
run -bench -perf -perf -frames 3 "$intra"
grep -Eq "$table_re" out && fail "$label: the second -perf did not switch counting off"

label="-bench -perf"
run -bench -perf -frames 3 "$long"
[ $rc -eq 0 ] || fail "$label: exit code $rc"
tr '\r' '\n' <out | grep -E "$table_re" >table
for l in "slice decoding" "intra prediction" "inter prediction" "block entering"; do
    grep -q "| $l\$" table || fail "$label: no line for '$l'"
done
dup=$(sed 's/.*% | //' table | sort | uniq -d)
[ -z "$dup" ] || fail "$label: labels on more than one line: $dup"
grep -q '| rendering$' table && fail "$label: rendering counted without a window"
sum=$(awk -F'|' '{ gsub(/[ %]/, "", $2); s += $2 } END { printf "%.1f", s }' table)
[ "$sum" = "100.0" ] || fail "$label: shares add up to $sum"
# The table comes after the report.
last_report=$(grep -n 'ms/frame' out | cut -d: -f1)
first_table=$(grep -nE "$table_re" out | head -n 1 | cut -d: -f1)
[ -n "$first_table" ] && [ "$first_table" -gt "$last_report" ] || fail "$label: table before report"

[ $failures -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "all benchmark cases passed"
