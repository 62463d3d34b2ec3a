#!/bin/bash
# The transform diagnostic prints its block at every stage, exactly.
set -euo pipefail
cd "$BUILD_DIR"
expected=$(mktemp)
actual=$(mktemp)
trap 'rm -f "$expected" "$actual"' EXIT
cat >"$expected" <<'END'
Original block:
    5   11    8   10
    9    8    4   12
    1   10   11    4
   19    6   15    7

Forward core transform:
  140   -1   -6    7
  -19  -39    7  -92
   22   17    8   31
  -27  -32  -59  -21

Forward quantizer:
   17    0   -1    0
   -1   -2    0   -5
    3    1    1    2
   -2   -1   -5   -1

Inverse quantizer:
  544    0  -32    0
  -40 -100    0 -250
   96   40   32   80
  -80  -50 -200  -50

Inverse core transform:
    4   13    8   10
    8    8    4   12
    1   10   10    3
   18    5   14    7

END
"$CORVINA_DIAG" coretrans >"$actual"
diff -u "$expected" "$actual"
