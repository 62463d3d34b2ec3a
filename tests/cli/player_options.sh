#!/bin/bash
# corvina's command line: help text, every refused value, missing file name,
# unknown options and an unopenable stream, with their streams and exit codes.
set -u
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# run ARGS...: sets rc, and the files out and err.
run() { "$CORVINA" "$@" >out 2>err; rc=$?; }

P=$CORVINA
printf '%s' "Usage: $P [<options>] <streamfile.264>
<options> are:
  -h, -help        Show this help
  -z, -zoom <n>    Scale image by n
  -r, -fps <n>     Set maximum frame rate to n fps
      -fps 0       Wait for keypress after each frame
  -f, -frames <n>  Set maximum number of decoded frames
  -l, -loop        Enable looping
  -b, -bench       Benchmark mode
  -p, -perf        Enable performance counting
  -s, -standard    Decode by the H.264 standard's rules
The stream may also be an MP4, MOV, MKV, TS, FLV or AVI file (decoded by the
H.264 standard's rules), or - for standard input.
Keys: Space pause, Return next picture, Left/Right 10 s back/forward,
Down/Up 60 s, Home first picture, f fullscreen, q or Escape quit.
" >help.expected

# Help wins over anything that follows it, even an invalid value.
for args in "-h" "-help" "--help" "-h missing.264" "-zoom 2 -h -zoom 0" "-loop -help -fps 999"; do
    # shellcheck disable=SC2086
    run $args
    [ $rc -eq 0 ] || fail "'$args': exit code $rc, want 0"
    cmp -s out help.expected || { fail "'$args': help text differs"; diff help.expected out; }
    [ -s err ] && fail "'$args': unexpected standard error: $(cat err)"
done

# ARGS | message on standard error. The first invalid value ends parsing.
while IFS='|' read -r args message; do
    # shellcheck disable=SC2086
    run $args
    [ $rc -eq 1 ] || fail "'$args': exit code $rc, want 1"
    [ -s out ] && fail "'$args': unexpected standard output: $(cat out)"
    printf '%s\n' "$P: $message" >err.expected
    cmp -s err err.expected || fail "'$args': standard error '$(cat err)', want '$message'"
done <<'CASES'
-zoom 0 s.264|invalid zoom value `0'
-zoom 11 s.264|invalid zoom value `11'
-z 11 s.264|invalid zoom value `11'
-scale 0 s.264|invalid zoom value `0'
-xy 12 s.264|invalid zoom value `12'
--zoom=abc s.264|invalid zoom value `abc'
-zoom -1 s.264|invalid zoom value `-1'
-fps 256 s.264|invalid fps value `256'
-fps -1 s.264|invalid fps value `-1'
-r 99999999999999999999 s.264|invalid fps value `99999999999999999999'
-frames -1 s.264|invalid frame count value `-1'
-f -7 s.264|invalid frame count value `-7'
-zoom 0 -fps 999 s.264|invalid zoom value `0'
-fps 999 -zoom 0 s.264|invalid fps value `999'
-zoom 0 -h|invalid zoom value `0'
|no filename specified
-loop -bench -perf -zoom 10 -fps 0 -frames 0|no filename specified
-l -b -p -z 1 -r 255 -f 5|no filename specified
CASES

# Unknown options and missing arguments are reported by getopt and passed over.
run -w
[ $rc -eq 1 ] || fail "-w: exit code $rc"
grep -q "unrecognized option" err || fail "-w: no getopt complaint: $(cat err)"
grep -qx "$P: no filename specified" err || fail "-w: parsing did not go on"
run -zoom
[ $rc -eq 1 ] || fail "-zoom without value: exit code $rc"
grep -q "requires an argument" err || fail "-zoom without value: no getopt complaint: $(cat err)"
grep -qx "$P: no filename specified" err || fail "-zoom without value: parsing did not go on"

# A file that does not open: the decoder's own message, nothing on standard output.
run missing.264
[ $rc -eq 1 ] || fail "missing.264: exit code $rc"
[ -s out ] && fail "missing.264: unexpected standard output: $(cat out)"
grep -qx "H.264 Error: Cannot open input file!" err || fail "missing.264: $(cat err)"
run -zoom 2 -bench missing.264 extra.264
[ $rc -eq 1 ] || fail "options and missing.264: exit code $rc"
grep -qx "H.264 Error: Cannot open input file!" err || fail "options and missing.264: $(cat err)"

[ $failures -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "all command-line cases passed"
