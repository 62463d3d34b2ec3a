/* CAVLC code lists of H.264 clause 9.2, their lookup records, and residual block parsing. */
#ifndef CORVINA_RESIDUAL_H
#define CORVINA_RESIDUAL_H
#include "bitreader.h"
#include "cavlc.h"
#ifdef __cplusplus
extern "C" {
#endif

extern const code_item CoeffTokenCodes[4][64];
extern const code_item CoeffTokenCodes_ChromaDC[15];
extern const code_item TotalZerosCodes_4x4[15][18];
extern const code_item TotalZerosCodes_ChromaDC[3][5];
extern const code_item RunBeforeCodes[6][17];

extern code_table *CoeffTokenCodeTable[4];
extern code_table *CoeffTokenCodeTable_ChromaDC;
extern code_table *TotalZerosCodeTable_4x4[15];
extern code_table *TotalZerosCodeTable_ChromaDC[3];
extern code_table *RunBeforeCodeTable[6];

/* The coeff_token code of an empty block (TotalCoeff 0) for nC + 1 = 0 .. 17,
   then [18] for any other nC: left-aligned, with the mask of its bits. */
typedef struct empty_block_code {
    uint32_t code, mask;
    int length;
} empty_block_code;
extern const empty_block_code EmptyBlockCodes[19];

/* Builds the 29 lookup records (once per process). Returns 0 when memory runs out. */
int init_code_tables(void);
/* Writes the non-zero levels of one block into coeffLevel[0 .. maxNumCoeff-1],
   in scan order; returns TotalCoeff. Reads the global reader. */
int residual_block(int *coeffLevel, int maxNumCoeff, int nC);

#ifdef __cplusplus
}
/* The same on the reader r, which it moves past the block. */
int residual_block(bitreader &r, int *coeffLevel, int maxNumCoeff, int nC);

/* A value out of range in a block: the syntax element, its value, and for a
   code that is in no list the number of bits of value (shown as bits). */
struct residual_fault {
    const char *element;
    int value;
    int code_bits;
    int64_t end_bit; /* the reader's bit position where the value was read */
};
/* The same, but a block with a value out of range (a coeff_token code in no
   list, TotalCoeff above maxNumCoeff, level_prefix above 15, total_zeros
   beyond the block, run_before beyond the zeros left) gives -1, and sets
   fault unless it names a value already (the first of a macroblock counts). */
int residual_block_checked(bitreader &r, int *coeffLevel, int maxNumCoeff, int nC, residual_fault &fault);
/* Reads the code of an empty block when it comes next (true), else reads
   nothing: what the readers above do when they return 0 having read bits. */
inline bool residual_block_empty(bitreader &r, int nC)
{
    const unsigned k = unsigned(nC) + 1u;
    const empty_block_code &e = EmptyBlockCodes[k < 18u ? k : 18u];
    const int p = r.pos;
    uint32_t w;
    if (p >= 0 && p <= r.size - 4) {
        const uint8_t *d = r.data + p;
        w = (uint32_t(d[0]) << 24 | uint32_t(d[1]) << 16 | uint32_t(d[2]) << 8 | uint32_t(d[3])) << r.bit;
    } else {
        w = 0;  /* bits past the buffer are zero */
        for (int i = 0; i < 4; ++i)
            w = w << 8 | (unsigned(p + i) < unsigned(r.size) ? r.data[p + i] : 0u);
        w <<= r.bit;
    }
    if ((w & e.mask) != e.code) return false;
    const int sum = r.bit + e.length;
    r.pos = p + (sum >> 3);
    r.bit = sum & 7;
    return true;
}
/* The same with the High profiles' longer level codes (level_prefix 16 and
   on; out of range past 26). */
int residual_block_checked_high(bitreader &r, int *coeffLevel, int maxNumCoeff, int nC, residual_fault &fault);
#endif
#endif
