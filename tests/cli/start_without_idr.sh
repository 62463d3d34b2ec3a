#!/usr/bin/env bash
# Streams that start without an IDR picture (tests/data/start): under the
# standard rules corvina-decode shows the pictures ffmpeg shows, from the same
# first picture, with the one warning of the start and no other message.
set -uo pipefail
: "${CORVINA_DECODE:?}" "${SOURCE_DIR:?}"
data=$SOURCE_DIR/tests/data/start
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
warning='H.264 Warning: Stream starts without an IDR picture, pictures before its recovery point dropped!'

for name in ir_before_sei ir_at_sei open_gop_i_sei i_without_sei; do
  timeout 60 "$CORVINA_DECODE" --standard --md5 "$data/$name.264" >"$tmp/md5" 2>"$tmp/err"
  rc=$?
  if [ $rc -ne 0 ]; then
    echo "FAIL: $name: exit $rc"; sed -n 1,20p "$tmp/err"; failures=$((failures + 1)); continue
  fi
  if ! cmp -s "$tmp/md5" "$data/$name.md5"; then
    echo "FAIL: $name: $(wc -l <"$tmp/md5") pictures, ffmpeg shows $(wc -l <"$data/$name.md5")"
    diff "$tmp/md5" "$data/$name.md5" | sed -n 1,10p
    failures=$((failures + 1))
  fi
  if [ "$(cat "$tmp/err")" != "$warning" ]; then
    echo "FAIL: $name: messages other than the one warning of the start:"; sed -n 1,20p "$tmp/err"
    failures=$((failures + 1))
  fi
done

# -n counts the pictures shown: the first five are ffmpeg's first five.
timeout 60 "$CORVINA_DECODE" --standard --md5 -n 5 "$data/ir_at_sei.264" >"$tmp/five" 2>/dev/null
if ! cmp -s "$tmp/five" <(head -5 "$data/ir_at_sei.md5"); then
  echo "FAIL: ir_at_sei: the first five pictures differ with -n 5"; failures=$((failures + 1))
fi

[ $failures -eq 0 ] && echo "start without IDR: all passed"
exit $((failures > 0))
