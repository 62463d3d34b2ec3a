#!/bin/bash
# Streams with the deblocking filter on decode under the standard rules exactly
# as decoders written elsewhere do: an x264 stream with filter offsets and an
# OpenH264 stream against ffmpeg's pictures, through corvina-decode -o. (The
# conformance streams are checked by standard_corpus_test.)
set -u
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
decode() {  # stream; leaves the pictures in $work/out.yuv
    "$CORVINA_DECODE" --standard -o "$work/out.yuv" "$SOURCE_DIR/$1" 2>"$work/err" ||
        { fail "$1: exit $?"; cat "$work/err"; return 1; }
}
# Whole output: stream, pictures, width, height, MD5 of all pictures.
check() {
    decode "$1" || return
    size=$(stat -c %s "$work/out.yuv")
    sum=$(md5sum < "$work/out.yuv" | cut -d' ' -f1)
    [ "$size" -eq $(( $2 * $3 * $4 * 3 / 2 )) ] && [ "$sum" = "$5" ] ||
        fail "$1: $size bytes, md5 $sum, wanted $5"
}
# Picture by picture: stream, width, height, file of one MD5 per picture.
check_pictures() {
    decode "$1" || return
    split -b $(( $2 * $3 * 3 / 2 )) -d -a 4 "$work/out.yuv" "$work/pic."
    for p in "$work"/pic.*; do md5sum < "$p" | cut -d' ' -f1; done > "$work/got"
    diff -q "$work/got" "$SOURCE_DIR/$4" >/dev/null || fail "$1: pictures differ from $4"
    rm -f "$work"/pic.*
}
d=tests/data/deblock
# x264 --deblock 3:-2 (made by tests/data/deblock/make-x264-fixture; ffmpeg's MD5).
check $d/x264-deblock-qcif.264 12 176 144 1dc532b95ca9ca041e1c1074364246c7
# OpenH264 with its filter on, one slice.
check_pictures tests/streams/oh-testsrc2-cif-q28-deblock.264 352 288 \
    tests/streams/oh-testsrc2-cif-q28-deblock.md5
[ $failures -eq 0 ] && echo "deblock streams: ok"
exit $((failures > 0))
