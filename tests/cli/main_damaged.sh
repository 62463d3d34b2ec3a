#!/usr/bin/env bash
# Damaged and hand-built Main profile streams (tests/data/mainhostile, made by
# its make-fixtures): `corvina-decode --standard --md5` on each must end in
# time, raise no sanitizer report, exit as the table says, print the warnings
# it lists (each line with the number of times it appears, in any order, and
# nothing else), and give as many pictures as ffmpeg does, equal to ffmpeg's
# (ffmpeg.md5, one line a stream) at every '=' of the mask ('.': concealed
# differently, not compared). The decoder's own rules, which refuse these
# streams' features, must end cleanly too.
set -uo pipefail
: "${CORVINA_DECODE:?}" "${SOURCE_DIR:?}"
data="$SOURCE_DIR/tests/data/mainhostile"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# sanitizer_free NAME: no sanitizer report in $tmp/err.
sanitizer_free() {
  if grep -qE 'runtime error|AddressSanitizer|LeakSanitizer' "$tmp/err"; then
    fail "$1: sanitizer report"
    sed -n 1,20p "$tmp/err" >&2
  fi
}

# check FILE EXIT MASK ['COUNT LINE'...]
check() {
  local file=$1 want_rc=$2 mask=$3
  shift 3
  timeout 120 "$CORVINA_DECODE" --standard --md5 "$data/$file" >"$tmp/out" 2>"$tmp/err"
  local rc=$?
  sanitizer_free "$file"
  [ "$rc" = "$want_rc" ] || fail "$file: exit code $rc, expected $want_rc"
  local want got
  want=$(for w in "$@"; do echo "$w"; done | sort)
  got=$(sort "$tmp/err" | uniq -c | sed -E 's/^ *//' | sort)
  [ "$got" = "$want" ] || fail "$file: standard error (count, line):
$got
expected:
$want"
  local ff
  ff=($(grep "^$file " "$data/ffmpeg.md5" | cut -d' ' -f2-))
  local ours
  ours=($(cut -d' ' -f1 "$tmp/out"))
  [ "${#ours[@]}" = "${#ff[@]}" ] || fail "$file: ${#ours[@]} pictures, ffmpeg gives ${#ff[@]}"
  [ "${#mask}" = "${#ff[@]}" ] || fail "$file: the mask has ${#mask} pictures, ffmpeg gives ${#ff[@]}"
  local i
  for ((i = 0; i < ${#mask}; ++i)); do
    if [ "${mask:i:1}" = '=' ] && [ "${ours[i]:-}" != "${ff[i]}" ]; then
      fail "$file: picture $i differs from ffmpeg's"
    fi
  done
  timeout 120 "$CORVINA_DECODE" --md5 "$data/$file" >/dev/null 2>"$tmp/err"
  rc=$?
  sanitizer_free "$file (own rules)"
  [ "$rc" -le 1 ] || fail "$file (own rules): exit code $rc"
}

w='H.264 Warning:'
concealed='rest of the slice concealed!'
missing="$w Reference picture missing, concealed!"
gap="$w Gap in frame_num, pictures lost!"

# The undamaged x264 streams (QCIF, 8 pictures, IPBB..., 3 references).
check cabac-b.264 0 '========'
check cavlc-b.264 0 '========'
check lt-cabac.264 0 '========'
check lt-cavlc.264 0 '========'

# Cut in the middle of a B slice's CABAC data: the rest of that slice and
# picture concealed; the pictures before it are unchanged.
check cabac-b-cut-in-b.264 0 '=.=' \
  "1 $w 61 of 99 macroblocks missing in a picture, concealed!" \
  "1 $w slice data bits past the end 13 out of range at macroblock 38, $concealed"
# A byte of a B slice's CABAC data inverted: the arithmetic decoder falls out
# of step, the slice ends early; every other picture is ffmpeg's.
check cabac-b-flip-in-b.264 0 '=..=====' \
  "1 $w 29 of 99 macroblocks missing in a picture, concealed!"
# cabac_init_idc 3 in one B slice: that slice (a reference B picture) is
# passed over, as ffmpeg does ("cabac_init_idc 3 overflow").
check cabac-b-init-idc-3.264 0 '=.=....' \
  "1 $w cabac_init_idc 3 out of range, slice skipped!" "2 $gap" "3 $missing"
# cabac_init_idc 1 in every P and B slice, written with 0: each slice reads
# the wrong contexts until a value out of range stops it.
check cabac-b-init-idc-1.264 0 '==.=....' \
  "1 $w 75 of 99 macroblocks missing in a picture, concealed!" \
  "1 $w 95 of 99 macroblocks missing in a picture, concealed!" \
  "1 $w 97 of 99 macroblocks missing in a picture, concealed!" \
  "1 $w 98 of 99 macroblocks missing in a picture, concealed!" \
  "3 $w end_of_slice_flag 0 out of range at macroblock 98, $concealed" \
  "1 $w ref_idx_l0 2 out of range at macroblock 4, $concealed" \
  "1 $w ref_idx_l0 3 out of range at macroblock 1, $concealed" \
  "1 $w ref_idx_l0 4 out of range at macroblock 2, $concealed" \
  "1 $w ref_idx_l0 7 out of range at macroblock 24, $concealed"
# num_ref_idx_l1_active 32 (override) in every B slice: more than a frame's
# list may hold; the B slices are skipped, as ffmpeg does ("reference overflow").
check cabac-b-l1-32.264 0 '==..' \
  "4 $w num_ref_idx_l1_active 32 out of range, slice skipped!" "2 $gap" "2 $missing"

# Hand-built CAVLC B slices of 16x16 macroblocks without residual.
# mvd_l0 (2^31-1, -(2^31-1)) in every macroblock: no conforming stream has
# such vectors; decoded without overflow, concealed otherwise than ffmpeg.
check cavlc-b-mvd-huge.264 0 '=..=....'
# The largest vector 16 bits hold (32767, -32768), far outside the picture:
# the edge samples repeated, as ffmpeg gives.
check cavlc-b-mv-int16-edge.264 0 '========'
# ref_idx_l0 2^31-2 (ue(v) of 31 leading zeros) in a list of 3.
check cavlc-b-ref-idx-huge.264 0 '========' \
  "1 $w ref_idx_l0 2147483646 out of range at macroblock 0, $concealed" \
  "1 $w 99 of 99 macroblocks missing in a picture, concealed!"
# ref_idx_l1 3 at macroblock 40 with num_ref_idx_l1_active 3: one past the list.
check cavlc-b-ref-idx-l1-3of3.264 0 '=..=....' \
  "4 $w ref_idx_l1 3 out of range at macroblock 40, $concealed" \
  "4 $w 59 of 99 macroblocks missing in a picture, concealed!" "1 $missing"
# num_ref_idx_l1_active 16 with 2 or 3 pictures to fill list 1: with only
# the entries that hold a picture used, every picture is ffmpeg's; with all
# 16 used, the entries without one are concealed (no fault).
check cavlc-b-l1-16-present.264 0 '========' "4 $missing"
check cavlc-b-l1-16-missing.264 0 '=..=....' "4 $missing"

# Long-term references: the IDR picture long-term (long_term_reference_flag),
# and the second P picture made long-term frame 1 by its own marking (MMCO 4
# then 6). Temporal direct from a co-located picture with long-term
# references, and with a long-term list 1 picture, and implicit weights
# with long-term entries, all as ffmpeg gives.
check lt-cavlc-mmco6.264 0 '========'
check lt-cabac-mmco6.264 0 '========'

# sweep NAME FILE: decodes $tmp/cut.264 as it is; the decoding must end in
# time, cleanly (exit 0, or 1 after "H.264 Error: Unexpected end of file!"),
# with no more pictures than the undamaged stream, and any message one of
# the decoder's warnings.
sweep() {
  local name=$1 file=$2
  timeout 120 "$CORVINA_DECODE" --standard --md5 "$file" >"$tmp/out" 2>"$tmp/err"
  local rc=$?
  sanitizer_free "$name"
  if [ "$rc" != 0 ] && ! { [ "$rc" = 1 ] && [ "$(tail -n 1 "$tmp/err")" = 'H.264 Error: Unexpected end of file!' ]; }; then
    fail "$name: exit code $rc: $(tail -n 1 "$tmp/err")"
  fi
  [ "$(wc -l <"$tmp/out")" -le 8 ] || fail "$name: $(wc -l <"$tmp/out") pictures"
  if grep -vqE '^H\.264 (Warning: .*!|Error: Unexpected end of file!)$' "$tmp/err"; then
    fail "$name: $(grep -vE '^H\.264 Warning: ' "$tmp/err" | head -n 1)"
  fi
}

# Every 61st truncation of the two 8-picture bases, and 40 inverted bytes
# each (a fixed walk over the file, past the parameter sets).
for base in cabac-b.264 cavlc-b.264; do
  size=$(stat -c %s "$data/$base")
  for ((k = 1; k < size; k += 61)); do
    head -c "$k" "$data/$base" >"$tmp/cut.264"
    sweep "$base cut at $k" "$tmp/cut.264"
  done
  for ((n = 1; n <= 40; ++n)); do
    pos=$((40 + (n * 7919) % (size - 40)))
    cp "$data/$base" "$tmp/cut.264"
    byte=$(od -An -tu1 -j "$pos" -N1 "$data/$base" | tr -d ' ')
    printf "$(printf '\\%03o' $((byte ^ (1 << (n % 8)))))" |
      dd of="$tmp/cut.264" bs=1 seek="$pos" conv=notrunc status=none
    sweep "$base bit $((n % 8)) of byte $pos inverted" "$tmp/cut.264"
  done
done

[ "$failures" = 0 ] || { echo "$failures failures" >&2; exit 1; }
echo "all damaged Main profile cases as expected"
