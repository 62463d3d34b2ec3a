#!/bin/bash
# corvina-diag mbmodes prints its three macroblock type lines, byte for byte.
set -u
cd "$BUILD_DIR" || exit 1
expected=$(mktemp) actual=$(mktemp)
trap 'rm -f "$expected" "$actual"' EXIT
cat >"$expected" <<'LINES'
MB: I_16x16_2_1_0, 1 parts 16x16 [Intra_16x16,n/a], i16=2, cbp: C=1 L=0
MB: I_16x16_3_2_0, 1 parts 16x16 [Intra_16x16,n/a], i16=3, cbp: C=2 L=0
MB: P_L0_L0_8x16, 2 parts 8x16 [Pred_L0,Pred_L0], i16=-1, cbp: C=-1 L=-1
LINES
"$CORVINA_DIAG" mbmodes >"$actual"
rc=$?
if [ $rc -ne 0 ]; then
    echo "corvina-diag mbmodes exited with $rc"
    exit 1
fi
if ! cmp -s "$expected" "$actual"; then
    echo "unexpected output:"
    diff "$expected" "$actual"
    exit 1
fi
