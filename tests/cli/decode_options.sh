#!/usr/bin/env bash
# corvina-decode's command line: help, usage errors, unreadable streams and
# failed writes, each with its exit code and message.
set -u
dec=${CORVINA_DECODE:-$BUILD_DIR/corvina-decode}
stream=$SOURCE_DIR/tests/streams/oh-testsrc2-qcif-q24.264
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# run EXPECTED_RC ARGS...: runs the tool, output in $tmp/out and $tmp/err.
run() {
  local want=$1; shift
  "$dec" "$@" >"$tmp/out" 2>"$tmp/err"
  local rc=$?
  [ "$rc" = "$want" ] || fail "$* exits $rc, wanted $want: $(head -c 300 "$tmp/err")"
}

for h in -h --help; do
  run 0 $h
  grep -q '^Usage: .*corvina-decode \[options\] <stream.264>' "$tmp/out" || fail "$h: no usage line"
  for opt in --output --md5 --framemd5 --frames --standard --help .y4m; do
    grep -q -- "$opt" "$tmp/out" || fail "$h does not mention $opt"
  done
  [ -s "$tmp/err" ] && fail "$h writes to standard error"
done

# Command-line mistakes: usage on standard error, nothing on standard output, exit 2.
while IFS='|' read -r why args; do
  eval "set -- $args"
  run 2 "$@"
  grep -q '^Usage: ' "$tmp/err" || fail "$why: no usage on standard error"
  [ -s "$tmp/out" ] && fail "$why: writes to standard output"
done <<CASES
no arguments|
no stream|--md5
unknown long option|--bogus --md5 "$stream"
unknown short option|-x --md5 "$stream"
two streams|--md5 "$stream" "$stream"
no output chosen|"$stream"
frame count not a number|--md5 --frames abc "$stream"
negative frame count|--md5 --frames -1 "$stream"
frame count with a tail|--md5 --frames 3x "$stream"
missing option argument|"$stream" --md5 -o
CASES

# Streams the decoder cannot open: its own message, exit 1.
: >"$tmp/empty.264"
printf '\0\0\0\1\x67\x42' >"$tmp/cut.264"
for s in "$tmp/missing.264" "$tmp/empty.264" "$tmp" ; do
  run 1 --md5 "$s"
  grep -q '^H.264 Error: Cannot open input file!$' "$tmp/err" || fail "$s: $(cat "$tmp/err")"
  [ -s "$tmp/out" ] && fail "$s: writes to standard output"
done
run 1 --md5 "$tmp/cut.264"
grep -q '^H.264 Error: ' "$tmp/err" || fail "truncated stream: no decoder error"
run 1 -o "$tmp/nothing.yuv" "$tmp/missing.264"
[ -e "$tmp/nothing.yuv" ] && fail "an output file is made for a stream that cannot be opened"

# Write errors: a message naming the file, exit 1.
run 1 -o "$tmp/no/such/dir/out.yuv" "$stream"
grep -q "out.yuv" "$tmp/err" || fail "unopenable output: no message naming it"
if [ -w /dev/full ]; then
  "$dec" -o /dev/full "$stream" 2>"$tmp/err"; rc=$?
  [ $rc = 1 ] || fail "-o /dev/full exits $rc"
  grep -q '/dev/full' "$tmp/err" || fail "-o /dev/full: no message"
  "$dec" --md5 "$stream" >/dev/full 2>"$tmp/err"; rc=$?
  [ $rc = 1 ] || fail "--md5 >/dev/full exits $rc"
  grep -q 'standard output' "$tmp/err" || fail "--md5 >/dev/full: no message"
fi

[ $failures = 0 ] && echo "all passed"
exit $((failures > 0))
