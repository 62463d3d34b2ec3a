// Placeholder until the module lands.
#include "block.h"
extern "C" {
const int ZigZagOrder[16] = {}; const int LevelScale[6] = {};
void coeff_scan(int *, const int *) {}
void transform_luma_dc(int *, int [16][16], int) {}
void transform_chroma_dc(int *, int) {}
void enter_luma_block(int *, frame *, int, int, int, int) {}
void enter_chroma_block(int *, frame *, int, int, int, int, int) {}
}
