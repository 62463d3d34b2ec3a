/* Coefficient scan, DC transforms, and entering a 4x4 block's residual into a picture. */
#ifndef CORVINA_BLOCK_H
#define CORVINA_BLOCK_H
#include "common.h"
#ifdef __cplusplus
extern "C" {
#endif

extern const int ZigZagOrder[16];
extern const int LevelScale[6];

/* qp arguments outside 0..51 are clamped. enter_*_block run the kernels of the
   global table dsp; the C++ forms below take the table to use. */
void coeff_scan(int *out, const int *in);
void transform_luma_dc(int *dc, int blocks[16][16], int qp);
void transform_chroma_dc(int *c, int qp);
void enter_luma_block(int *coeffs, frame *pic, int x, int y, int qp, int start);
void enter_chroma_block(int *coeffs, frame *pic, int iCbCr, int x, int y, int qp, int start);

#ifdef __cplusplus
}
struct dsp_table;
/* Adds the residual of one 4x4 block's levels (scan order) to the samples at
   dst with the kernels of t; start 1: coeffs[0] is a DC entered as it is. */
void enter_block(const dsp_table &t, const int *coeffs, uint8_t *dst, int pitch, int qp, int start);
/* The same, leaving the 16 levels zero: a record whose levels stay zero
   between blocks needs no clearing before the next one is read. */
void enter_block_clearing(const dsp_table &t, int *coeffs, uint8_t *dst, int pitch, int qp, int start);
/* A block whose only non-zero level may be the first, given as level. */
void enter_dc(const dsp_table &t, int level, uint8_t *dst, int pitch, int qp, int start);
inline void enter_luma_block(const dsp_table &t, const int *coeffs, frame *pic, int x, int y, int qp,
                             int start)
{
    enter_block(t, coeffs, pic->L + y * pic->Lpitch + x, pic->Lpitch, qp, start);
}
inline void enter_chroma_block(const dsp_table &t, const int *coeffs, frame *pic, int iCbCr, int x, int y,
                               int qp, int start)
{
    enter_block(t, coeffs, pic->C[iCbCr] + y * pic->Cpitch + x, pic->Cpitch, qp, start);
}
#endif
#endif
