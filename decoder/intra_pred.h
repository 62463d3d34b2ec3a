/* Intra prediction: the nine 4x4 modes, four 16x16 modes and four chroma modes. */
#ifndef CORVINA_INTRA_PRED_H
#define CORVINA_INTRA_PRED_H
#include "common.h"
#include "mode_pred.h"
#ifdef __cplusplus
extern "C" {
#endif

void Intra_4x4_Dispatch(frame *pic, mode_pred_info *mpi, int x, int y, int blkIdx);
/* The same with the neighbour rule and constrained_intra_pred_flag given, as
   the slice decoder chooses them once per slice (Intra_4x4_Dispatch reads the
   rule flag and the global picture parameter set). */
void Intra_4x4_Dispatch_rule(frame *pic, mode_pred_info *mpi, int x, int y, int blkIdx,
                             int standard_neighbours, int constrained_intra_pred_flag);
/* The same three with their "unsupported ... mode" notices sent to sink and
   the 16x16 and chroma kernels taken from *dsp; the forms without these take
   the console and the global table. */
struct msg_sink;
struct dsp_table;
void Intra_4x4_Dispatch_sink(frame *pic, mode_pred_info *mpi, int x, int y, int blkIdx, int standard_neighbours,
                             int constrained_intra_pred_flag, const struct msg_sink *sink);
void Intra_16x16_Dispatch_sink(frame *pic, mode_pred_info *mpi, int mode, int x, int y,
                               int constrained_intra_pred_flag, const struct dsp_table *dsp,
                               const struct msg_sink *sink);
void Intra_Chroma_Dispatch_sink(frame *pic, mode_pred_info *mpi, int mode, int cx, int cy,
                                int constrained_intra_pred_flag, const struct dsp_table *dsp,
                                const struct msg_sink *sink);
void Intra_16x16_Dispatch(frame *pic, mode_pred_info *mpi, int mode, int x, int y,
                          int constrained_intra_pred_flag);
void Intra_Chroma_Dispatch(frame *pic, mode_pred_info *mpi, int mode, int cx, int cy,
                           int constrained_intra_pred_flag);
void Intra_Chroma_Horizontal(frame *pic, int cx, int cy);
void Intra_Chroma_Vertical(frame *pic, int cx, int cy);
void Intra_Chroma_Plane(frame *pic, int cx, int cy);

/* The same predictions with the neighbouring samples' availability resolved by
   the caller (the standard rules: same slice, and intra only with constrained
   intra prediction). DC takes the sides that are available. Return 0 for a
   mode number outside the mode's range, which predicts nothing. The 16x16 and
   chroma forms predict with the kernels of *dsp. */
#define INTRA_LEFT 1
#define INTRA_TOP 2
#define INTRA_TOPRIGHT 4
#define INTRA_TOPLEFT 8
int Intra_4x4_Predict(frame *pic, int x, int y, int mode, int avail);
/* The sides of 4x4 block blkIdx of a macroblock whose neighbours give
   mb_sides (INTRA_LEFT, INTRA_TOP, INTRA_TOPLEFT) and, when top_right_mb is
   set, the macroblock above and to the right: inside the macroblock
   everything decoded before the block. */
int Intra_4x4_Sides(int mb_sides, int top_right_mb, int blkIdx);
int Intra_16x16_Predict(frame *pic, int x, int y, int mode, int avail, const struct dsp_table *dsp);
int Intra_Chroma_Predict(frame *pic, int cx, int cy, int mode, int avail, const struct dsp_table *dsp);

#ifdef __cplusplus
}
#endif
#endif
