#!/bin/bash
# The C example of README.md's "Library" section, taken as it stands (the
# first ```c block there), built on the installed package and run on a
# stream: it must decode every picture, with ffmpeg's sizes.
set -u
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cmake --install "$BUILD_DIR" --prefix "$tmp/prefix" >"$tmp/install.log" || { cat "$tmp/install.log"; exit 1; }
export PKG_CONFIG_PATH=$(dirname "$(find "$tmp/prefix" -name corvina.pc)")
awk '/^## Library/ {in_section = 1} in_section && /^```$/ && in_block {exit}
     in_block {print} in_section && /^```c$/ {in_block = 1}' "$SOURCE_DIR/README.md" >"$tmp/example.c"
[ -s "$tmp/example.c" ] || { echo "no \`\`\`c block in README.md's Library section"; exit 1; }
# shellcheck disable=SC2046,SC2086
${CC:-cc} -std=c11 -Wall -Wextra -Werror ${EXTRA_CFLAGS:-} $(pkg-config --cflags corvina) "$tmp/example.c" \
    -o "$tmp/example" $(pkg-config --libs corvina) -Wl,-rpath,"$(pkg-config --variable=libdir corvina)" || exit 1
stream=$SOURCE_DIR/tests/streams/standard/x264-ref1-crop-200x120
"$tmp/example" "$stream.264" >"$tmp/out" || { echo "example failed"; cat "$tmp/out"; exit 1; }
want="$(wc -l <"$stream.md5") pictures of 200x120"
if [ "$(tail -n 1 "$tmp/out")" != "$want" ]; then
    echo "example printed:"
    cat "$tmp/out"
    echo "wanted its last line: $want"
    exit 1
fi
