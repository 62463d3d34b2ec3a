#!/usr/bin/env bash
# corvina-decode --max-memory: a stream whose picture buffer needs more is
# refused with both sizes in the message (exit 1, no picture), at its headers
# or at the IDR picture that brings a larger sequence; bad values are usage
# errors.
set -u
dec=${CORVINA_DECODE:-$BUILD_DIR/corvina-decode}
data=$SOURCE_DIR/tests/data/hostile
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# check EXPECTED_RC PICTURES STREAM LIMIT EXPECTED_ERROR_LINE (empty: none)
check() {
  "$dec" --standard --md5 --max-memory "$4" "$data/$3" >"$tmp/out" 2>"$tmp/err"
  local rc=$?
  [ "$rc" = "$1" ] || fail "$3 limit $4: exit $rc, wanted $1"
  [ "$(wc -l <"$tmp/out")" = "$2" ] || fail "$3 limit $4: $(wc -l <"$tmp/out") pictures, wanted $2"
  if [ -n "$5" ]; then
    grep -qxF "$5" "$tmp/err" || fail "$3 limit $4: no line '$5' in: $(cat "$tmp/err")"
  else
    grep -q "Picture buffer" "$tmp/err" && fail "$3 limit $4: refused: $(cat "$tmp/err")"
  fi
}

while IFS='|' read -r rc pictures stream limit line; do
  check "$rc" "$pictures" "$stream" "$limit" "$line"
done <<CASES
1|0|mem-8192x4352-nrf1.264|100000000|H.264 Error: Picture buffer of 3 pictures of 8192x4352 needs 168 MB, more than the 100 MB allowed!
0|1|mem-8192x4352-nrf1.264|168000000|
1|1|slow-realloc-40-nrf1.264|180000000|H.264 Error: Picture buffer of 3 pictures of 65520x544 needs 199 MB, more than the 180 MB allowed!
CASES

for bad in 0 -5 12x ""; do
  "$dec" --standard --md5 --max-memory "$bad" "$data/mem-8192x4352-nrf1.264" >"$tmp/out" 2>"$tmp/err"
  rc=$?
  [ "$rc" = 2 ] || fail "--max-memory '$bad': exit $rc, wanted 2"
  grep -q '^Usage: ' "$tmp/err" || fail "--max-memory '$bad': no usage"
done
"$dec" --help | grep -q -- --max-memory || fail "--help does not mention --max-memory"

# The viewer under -standard takes the same limit.
player=${CORVINA:-$BUILD_DIR/corvina}
SDL_VIDEODRIVER=dummy "$player" -standard -max-memory 100000000 "$data/mem-8192x4352-nrf1.264" >"$tmp/out" 2>"$tmp/err"
rc=$?
[ "$rc" = 1 ] || fail "viewer: exit $rc, wanted 1"
grep -qxF "H.264 Error: Picture buffer of 3 pictures of 8192x4352 needs 168 MB, more than the 100 MB allowed!" "$tmp/err" ||
  fail "viewer: $(cat "$tmp/err")"

[ "$failures" = 0 ] && echo "all max-memory checks passed"
exit $((failures > 0))
