/* The weights a slice's inter predictions are combined with (H.264 8.4.2.3):
   none (plain average of two lists, a single list as predicted), explicit
   from the slice's pred_weight_table, or implicit from the distances in
   picture order count between the picture and its two references. Made
   once per slice; motion compensation looks entries up by reference index. */
#ifndef CORVINA_WEIGHTS_H
#define CORVINA_WEIGHTS_H
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif

#define PRED_WEIGHTS_DEFAULT 0  /* no table: averages and single predictions as they are */
#define PRED_WEIGHTS_EXPLICIT 1 /* weighted_pred_flag (P) or weighted_bipred_idc 1 (B) */
#define PRED_WEIGHTS_IMPLICIT 2 /* weighted_bipred_idc 2 (B): bi-predictions only */

typedef struct pred_weights {
    int32_t mode; /* PRED_WEIGHTS_* */
    /* Explicit: logWD of luma and chroma, and per list and reference index
       {w, o} of luma and of Cb, Cr; an entry the table leaves out holds
       {1 << denom, 0}. */
    int32_t luma_log2_denom, chroma_log2_denom;
    int16_t luma[2][32][2];
    int16_t chroma[2][32][2][2];
    /* Implicit: w1 of the pair (refIdxL0, refIdxL1), w0 = 64 - w1, logWD 5,
       offsets 0. */
    int8_t implicit_w1[32][32];
} pred_weights;

#ifdef __cplusplus
}
#endif
#endif
