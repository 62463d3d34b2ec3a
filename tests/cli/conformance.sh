#!/bin/bash
# Conformance streams the decoder's own rules must decode exactly as the
# reference decoder does, under both rule sets.
set -u
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() {  # stream, pictures, md5 of the reference decoder's output
    for rules in "" --standard; do
        if ! "$CORVINA_DECODE" $rules -o "$work/out.yuv" "$SOURCE_DIR/$1" 2>"$work/err"; then
            echo "FAIL: $1 $rules: exit $?"; cat "$work/err"; failures=$((failures + 1)); continue
        fi
        size=$(stat -c %s "$work/out.yuv")
        sum=$(md5sum < "$work/out.yuv" | cut -d' ' -f1)
        if [ "$size" -ne $(( $2 * 176 * 144 * 3 / 2 )) ] || [ "$sum" != "$3" ]; then
            echo "FAIL: $1 $rules: $size bytes, md5 $sum, wanted $3"; failures=$((failures + 1))
        fi
    done
}
check tests/data/conformance/NL1_Sony_D.jsv 17 d4bb8d980c1377ee45515763ae7989fd
check tests/data/player/SVA_NL1_B.264 17 b5626983ac0877497fff9a4b10d2f1d4
[ $failures -eq 0 ] && echo "conformance: ok"
exit $((failures > 0))
