#!/bin/bash
# Installs the build into a temporary prefix and builds tests/library/decode_stream.c
# on the installed package with pkg-config, against the shared and the static
# library; each decodes streams fed one byte at a time and as length-prefixed
# units behind an avcC record, and must print ffmpeg's MD5 of every picture.
# Also: the shared library has its SONAME and exports corvina_* only.
set -u
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
cmake --install "$BUILD_DIR" --prefix "$tmp/prefix" >"$tmp/install.log" || { cat "$tmp/install.log"; exit 1; }
pc=$(find "$tmp/prefix" -name corvina.pc)
[ -n "$pc" ] || { echo "no corvina.pc installed"; exit 1; }
export PKG_CONFIG_PATH=$(dirname "$pc")
libdir=$(pkg-config --variable=libdir corvina)
[ -f "$(pkg-config --variable=includedir corvina)/corvina/corvina.h" ] || { echo "corvina.h not installed"; fail=1; }

soname=$(readelf -d "$libdir/libcorvina.so" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
if [ "$soname" != "libcorvina.so.$(pkg-config --modversion corvina | cut -d. -f1)" ]; then
    echo "SONAME '$soname'"
    fail=1
fi
others=$(nm -D --defined-only "$libdir/libcorvina.so" | awk '$2 ~ /[A-Z]/ && $3 !~ /^corvina_/ {print $3}')
if [ -n "$others" ]; then
    echo "libcorvina.so exports more than corvina_*:"
    echo "$others" | head -20
    fail=1
fi

src=$SOURCE_DIR/tests/library/decode_stream.c
flags="-std=c11 -Wall -Wextra -Werror -pedantic ${EXTRA_CFLAGS:-}"
# shellcheck disable=SC2046,SC2086
$CC $flags $(pkg-config --cflags corvina libmd) "$src" -o "$tmp/decode-shared" \
    $(pkg-config --libs corvina libmd) -Wl,-rpath,"$libdir" || exit 1
# shellcheck disable=SC2046,SC2086
$CC $flags $(pkg-config --cflags corvina libmd) "$src" -o "$tmp/decode-static" \
    $(pkg-config --static --libs corvina libmd | sed 's/-lcorvina\b/-l:libcorvina.a/') || exit 1
if readelf -d "$tmp/decode-static" | grep -q 'libcorvina'; then
    echo "decode-static needs libcorvina.so"
    fail=1
fi

for name in oh-ref4-deblock-slices2-qcif x264-ref3-qcif x264-ref1-crop-200x120; do
    stream=$SOURCE_DIR/tests/streams/standard/$name
    for program in decode-shared decode-static; do
        for mode in bytes avcc4 avcc2; do
            if ! "$tmp/$program" $mode "$stream.264" >"$tmp/out"; then
                echo "$program $mode $name: failed"
                fail=1
            elif ! cmp -s "$tmp/out" "$stream.md5"; then
                echo "$program $mode $name: pictures differ from ffmpeg's:"
                diff "$stream.md5" "$tmp/out" | head -10
                fail=1
            fi
        done
    done
done
exit $fail
