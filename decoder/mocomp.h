/* Motion compensation: quarter-sample luma, eighth-sample chroma, edges clamped. */
#ifndef CORVINA_MOCOMP_H
#define CORVINA_MOCOMP_H
#include "common.h"
#include "mode_pred.h"
#ifdef __cplusplus
extern "C" {
#endif

void MotionCompensateMB(frame *dst, const frame *ref, const mode_pred_info *mpi, int x, int y);
/* Each block from refs[RefIdx] (32 entries, all set). */
void MotionCompensateMB_refs(frame *dst, const frame *const *refs, const mode_pred_info *mpi,
                             int x, int y);
/* The n x n luma area at (x, y) (n 16, 8 or 4) and its chroma, with one vector. */
void MotionCompensateArea(frame *dst, const frame *ref, int x, int y, int n, int mvx, int mvy);
void MotionCompensateTB(frame *dst, const frame *ref, int x, int y, int mvx, int mvy);

#ifdef __cplusplus
}
#endif
#endif
