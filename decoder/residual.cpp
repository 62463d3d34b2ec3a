// Placeholder until the module lands.
#include "residual.h"
extern "C" {
const code_item CoeffTokenCodes[4][64] = {};
const code_item CoeffTokenCodes_ChromaDC[15] = {};
const code_item TotalZerosCodes_4x4[15][18] = {};
const code_item TotalZerosCodes_ChromaDC[3][5] = {};
const code_item RunBeforeCodes[6][17] = {};
code_table *CoeffTokenCodeTable[4]; code_table *CoeffTokenCodeTable_ChromaDC; code_table *TotalZerosCodeTable_4x4[15]; code_table *TotalZerosCodeTable_ChromaDC[3]; code_table *RunBeforeCodeTable[6];
int init_code_tables(void) { return 1; }
int residual_block(int *, int, int) { return 0; }
}
