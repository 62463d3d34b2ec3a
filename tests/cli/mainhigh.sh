#!/usr/bin/env bash
# Main and High profile streams under the standard rules: `corvina-decode
# --standard` on every stream of tests/data/mainhigh (public test streams, cut
# where large), tests/streams/main and tests/streams/high (x264's Main and
# High profiles), each as its manifest's `expect` column says:
#   match            the whole output (cropped I420, output order) has the
#                    manifest's md5, ffmpeg's; otherwise the first picture
#                    that differs from <name>.md5 (ffmpeg's, one a picture)
#                    is named;
#   refused:L1; L2   exit code 1 and on standard error exactly the lines
#                    "UNSUPPORTED FEATURE: L1", "UNSUPPORTED FEATURE: L2"
#                    (in that order), then "H.264 Error: Unsupported features
#                    found in headers!", as a stream outside what the standard
#                    rules decode gets today.
# A feature that lands turns its streams from refused to match: edit the one
# column (refused:... -> match), or let the script do it from a build:
#   tests/cli/mainhigh.sh --report build/corvina-decode   what each stream gives
#                                                         now, and where that is
#                                                         not its expect
#   tests/cli/mainhigh.sh --update build/corvina-decode   writes what the build
#                                                         gives into expect where
#                                                         it is a match or a
#                                                         refusal (a stream that
#                                                         decodes wrong is only
#                                                         listed)
# Without arguments (the CTest test cli.mainhigh) it reads CORVINA_DECODE and
# SOURCE_DIR from the environment and fails on any stream not as expected.
set -uo pipefail
mode='test'
case ${1:-} in
  --report | --update) mode=${1#--}; CORVINA_DECODE=$(realpath "${2:?$1 needs the corvina-decode to run}") ;;
  '') ;;
  *) echo "usage: $0 [--report|--update CORVINA-DECODE]" >&2; exit 2 ;;
esac
: "${CORVINA_DECODE:?}"
SOURCE_DIR=${SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
manifests=("$SOURCE_DIR/tests/data/mainhigh/manifest.tsv" "$SOURCE_DIR/tests/streams/main/manifest.tsv"
  "$SOURCE_DIR/tests/streams/high/manifest.tsv")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# What the decoder gives for one stream, in the form of an expect value:
# match, refused:..., differs:<what>, exit:<code>, or sanitizer.
observe() { # STREAM WIDTH HEIGHT PICTURES MD5
  local s=$1 w=$2 h=$3 n=$4 md5=$5 rc
  rm -f "$tmp/out.yuv"
  timeout 300 "$CORVINA_DECODE" --standard -o "$tmp/out.yuv" "$s" >"$tmp/stdout" 2>"$tmp/stderr"
  rc=$?
  if grep -qE 'runtime error|AddressSanitizer|LeakSanitizer' "$tmp/stderr"; then
    echo sanitizer; return
  fi
  if [ $rc -eq 1 ] && [ "$(tail -1 "$tmp/stderr")" = 'H.264 Error: Unsupported features found in headers!' ] &&
     ! sed '$d' "$tmp/stderr" | grep -qv '^UNSUPPORTED FEATURE: '; then
    echo "refused:$(sed -n 's/^UNSUPPORTED FEATURE: //p' "$tmp/stderr" | paste -sd';' | sed 's/;/; /g')"
    return
  fi
  [ $rc -eq 0 ] || { echo "exit:$rc"; return; }
  [ "$(md5sum <"$tmp/out.yuv" | cut -d' ' -f1)" = "$md5" ] && { echo match; return; }
  # The first picture that is not ffmpeg's.
  local size=$((w * h * 3 / 2)) got=$(($(stat -c %s "$tmp/out.yuv") / (w * h * 3 / 2)))
  local k=0 want
  while read -r want; do
    [ $k -lt $got ] || { echo "differs:$got pictures, wanted $n"; return; }
    if [ "$(tail -c +$((k * size + 1)) "$tmp/out.yuv" | head -c $size | md5sum | cut -d' ' -f1)" != "$want" ]; then
      echo "differs:picture $k of $n$(where_it_differs "$s" "$w" "$h" "$k")"; return
    fi
    k=$((k + 1))
  done <"${s%.264}.md5"
  echo "differs:$got pictures, wanted $n"
}

# With ffmpeg at hand: ", <plane> of macroblock <n> (x,y)", the
# first macroblock of picture K that is not ffmpeg's.
where_it_differs() { # STREAM WIDTH HEIGHT K
  command -v ffmpeg >/dev/null || return 0
  local w=$2 h=$3 k=$4 size=$(($2 * $3 * 3 / 2)) at
  ffmpeg -nostdin -v error -i "$1" -fps_mode passthrough -pix_fmt yuv420p -f rawvideo - >"$tmp/ref.yuv" || return 0
  at=$(cmp "$tmp/out.yuv" "$tmp/ref.yuv" 2>/dev/null | awk '{print $5 + 0}')
  [ -n "$at" ] && [ "$at" -gt 0 ] || return 0
  at=$((at - 1 - k * size))
  local plane=Y pw=$w mb=16
  if [ $at -ge $((w * h)) ]; then
    at=$((at - w * h)) pw=$((w / 2)) mb=8 plane=Cb
    [ $at -ge $((w * h / 4)) ] && at=$((at - w * h / 4)) plane=Cr
  fi
  local x=$((at % pw / mb)) y=$((at / pw / mb))
  echo ", $plane of macroblock $((y * ((w + 15) / 16) + x)) ($x,$y)"
}

failures=0 checked=0 matching=()
for manifest in "${manifests[@]}"; do
  [ -f "$manifest" ] || continue
  dir=$(dirname "$manifest")
  : >"$tmp/new"
  header=$(head -1 "$manifest")
  [ "$(cut -f1-7 <<<"$header")" = $'file\twidth\theight\tpictures\tfeatures\tmd5\texpect' ] ||
    { echo "FAIL: $manifest: columns are not file, width, height, pictures, features, md5, expect"; exit 1; }
  while IFS=$'\t' read -r file w h n features md5 expect rest; do
    got=$(observe "$dir/$file" "$w" "$h" "$n" "$md5")
    checked=$((checked + 1))
    name=${dir#"$SOURCE_DIR"/}/$file
    [ "$got" = match ] && matching+=("$name")
    if [ "$got" != "$expect" ]; then
      case $mode in
        test)
          echo "FAIL: $name ($features): wanted $expect, got $got"
          [ "${got%%:*}" = exit ] || [ "$got" = sanitizer ] && sed -n 1,10p "$tmp/stderr"
          failures=$((failures + 1)) ;;
        *) echo "CHANGED: $name ($features): expect $expect, now $got" ;;
      esac
      if [ "$mode" = update ]; then
        case $got in match | refused:*) expect=$got ;; esac
      fi
    elif [ "$mode" = report ]; then
      echo "same: $name: $got"
    fi
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s%s\n' "$file" "$w" "$h" "$n" "$features" "$md5" "$expect" "${rest:+$'\t'$rest}" >>"$tmp/new"
  done < <(tail -n +2 "$manifest")
  if [ "$mode" = update ]; then
    { echo "$header"; cat "$tmp/new"; } >"$manifest"
  fi
done
if [ "$mode" = report ]; then
  echo "${#matching[@]} of $checked streams match ffmpeg with this build:"
  printf '  %s\n' "${matching[@]}"
  for manifest in "${manifests[@]}"; do
    [ -f "$manifest" ] && awk -F'\t' -v m="${manifest#"$SOURCE_DIR"/}" 'NR > 1 { n++; if ($7 == "match") k++ }
      END { printf "%s: %d of %d streams expected to match\n", m, k, n }' "$manifest"
  done
fi
[ "$mode" = test ] || exit 0
[ $failures -eq 0 ] || { echo "mainhigh: $failures of $checked streams not as expected"; exit 1; }
echo "mainhigh: ok ($checked streams)"
