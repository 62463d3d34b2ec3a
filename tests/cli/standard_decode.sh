#!/usr/bin/env bash
# `corvina-decode --standard -o out.yuv` against the reference decoder's output
# of conformance streams: the cropped pictures, in output order, planar Y then
# Cb then Cr, as many bytes as the pictures fill and the same MD5. A stream
# named in tests/streams/standard/pending.txt is skipped with its reason; when
# every one is, the test reports itself skipped (exit 77).
set -uo pipefail
: "${CORVINA_DECODE:?}" "${SOURCE_DIR:?}"
conformance=$SOURCE_DIR/tests/data/conformance
pending=$SOURCE_DIR/tests/streams/standard/pending.txt
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0 checked=0

check() { # STREAM (a name in the conformance manifest)
  local name=$1 size pictures md5 reason
  reason=$(awk -v n="$name" '$1 == n { $1 = ""; sub(/^ +/, ""); print; exit }' "$pending")
  if [ -n "$reason" ]; then
    echo "SKIP: $name: $reason"
    return
  fi
  read -r size pictures md5 < <(awk -F'\t' -v n="$name" '$1 == n { print $2, $3, $4 }' "$conformance/manifest.tsv")
  local w=${size%x*} h=${size#*x}
  checked=$((checked + 1))
  timeout 120 "$CORVINA_DECODE" --standard -o "$tmp/out.yuv" "$conformance/$name" 2>"$tmp/err"
  local rc=$?
  if grep -qE 'runtime error|AddressSanitizer|LeakSanitizer' "$tmp/err"; then
    echo "FAIL: $name: sanitizer report"; sed -n 1,20p "$tmp/err"; failures=$((failures + 1)); return
  fi
  if [ $rc -ne 0 ]; then
    echo "FAIL: $name: exit $rc"; sed -n 1,20p "$tmp/err"; failures=$((failures + 1)); return
  fi
  local bytes sum want=$((pictures * w * h * 3 / 2))
  bytes=$(stat -c %s "$tmp/out.yuv")
  sum=$(md5sum <"$tmp/out.yuv" | cut -d' ' -f1)
  if [ "$bytes" -ne "$want" ] || [ "$sum" != "$md5" ]; then
    echo "FAIL: $name: $bytes bytes, md5 $sum; wanted $want bytes ($pictures pictures of $size), md5 $md5"
    failures=$((failures + 1))
  fi
}

check BA1_FT_C.264     # several slices a picture, POC type 2
check CVFC1_Sony_C.jsv # cropped to 300x168, several references

if [ $failures -ne 0 ]; then exit 1; fi
if [ $checked -eq 0 ]; then echo "standard_decode: every stream pending"; exit 77; fi
echo "standard_decode: ok"
