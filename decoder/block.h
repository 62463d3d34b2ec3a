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
void enter_luma_block(const dsp_table &t, const int *coeffs, frame *pic, int x, int y, int qp, int start);
void enter_chroma_block(const dsp_table &t, const int *coeffs, frame *pic, int iCbCr, int x, int y, int qp,
                        int start);
#endif
#endif
