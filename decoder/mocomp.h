/* Motion compensation: quarter-sample luma, eighth-sample chroma, edges clamped.
   The decoder's own rules (MotionCompensateMB, MotionCompensateTB) take bare
   reference planes and the kernels of the centre rule chosen at the open; the
   standard rules (MotionCompensateMB_refs, MotionCompensateArea) take
   references from alloc_bordered_frame whose edges fill_frame_edges filled,
   and the kernel table t, with the exact centre half-sample. */
#ifndef CORVINA_MOCOMP_H
#define CORVINA_MOCOMP_H
#include "common.h"
#include "dsp.h"
#include "mode_pred.h"
#include "weights.h"
#ifdef __cplusplus
extern "C" {
#endif

void MotionCompensateMB(frame *dst, const frame *ref, const mode_pred_info *mpi, int x, int y);
/* The same with the kernels of table t and the centre rule given (the
   decoder's own rules in a handle, which reads no global). */
void MotionCompensateMB_table(frame *dst, const frame *ref, const mode_pred_info *mpi, int x, int y,
                              const dsp_table *t, int exact_centre);
/* Each block from refs[RefIdx] (32 entries, all set). */
void MotionCompensateMB_refs(frame *dst, const frame *const *refs, const mode_pred_info *mpi,
                             int x, int y, const dsp_table *t);
/* The n x n luma area at (x, y) (n 16, 8 or 4) and its chroma, with one vector. */
void MotionCompensateArea(frame *dst, const frame *ref, int x, int y, int n, int mvx, int mvy,
                          const dsp_table *t);
/* P slices with a weight table: MotionCompensateMB_refs, each part then
   weighted with pred_weights_uni's parameters of list 0 and its reference
   index (luma and both chroma blocks); the _Area form predicts the whole
   macroblock with the vector and reference of its first block. Kept apart
   so that slices without weights run the plain forms. */
void MotionCompensateMB_refs_weighted(frame *dst, const frame *const *refs, const mode_pred_info *mpi, int x,
                                      int y, const dsp_table *t, const pred_weights *pw);
void MotionCompensateArea_weighted(frame *dst, const frame *const *refs, const mode_pred_info *mpi, int x,
                                   int y, const dsp_table *t, const pred_weights *pw);
void MotionCompensateTB(frame *dst, const frame *ref, int x, int y, int mvx, int mvy);
/* B slices (standard rules): each block from refs0[RefIdx], refs1[RefIdxL1]
   or both (index -1: the list unused). Both: the list 0 and list 1
   predictions combined by pred_weights_bi (no weights: their average); one:
   weighted by pred_weights_uni. */
void MotionCompensateMB_bi(frame *dst, const frame *const *refs0, const frame *const *refs1,
                           const mode_pred_info *mpi, int x, int y, const dsp_table *t, const pred_weights *pw);

#ifdef __cplusplus
}
#endif
#endif
