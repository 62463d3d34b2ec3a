/* The weights a slice's inter predictions are combined with (H.264 8.4.2.3):
   none (plain average of two lists, a single list as predicted), explicit
   from the slice's pred_weight_table, or implicit from the distances in
   picture order count between the picture and its two references. Made
   once per slice; motion compensation looks entries up by reference index. */
#ifndef CORVINA_WEIGHTS_H
#define CORVINA_WEIGHTS_H
#include <stdint.h>
#include <string.h>
#ifdef __cplusplus
extern "C" {
#endif

#define PRED_WEIGHTS_DEFAULT 0  /* no table: averages and single predictions as they are */
#define PRED_WEIGHTS_EXPLICIT 1 /* weighted_pred_flag (P) or weighted_bipred_idc 1 (B) */
#define PRED_WEIGHTS_IMPLICIT 2 /* weighted_bipred_idc 2 (B): bi-predictions only */
#define PRED_WEIGHTS_REFS 32    /* entries per list */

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
    int16_t implicit_w1[32][32]; /* -64..128 */
} pred_weights;

/* The parameters of the dsp weight kernel for a prediction from one list
   (comp 0 luma, 1 Cb, 2 Cr); 0 when the samples stay as predicted. */
static inline int pred_weights_uni(const pred_weights *pw, int list, int refIdx, int comp, int *log_wd,
                                   int *w, int *o)
{
    if (!pw || pw->mode != PRED_WEIGHTS_EXPLICIT) return 0;
    const int16_t *e = comp == 0 ? pw->luma[list][refIdx & 31] : pw->chroma[list][refIdx & 31][comp - 1];
    *log_wd = comp == 0 ? pw->luma_log2_denom : pw->chroma_log2_denom;
    *w = e[0];
    *o = e[1];
    return !(e[0] == (1 << *log_wd) && e[1] == 0);
}

/* Which components of a prediction from one list pred_weights_uni weighs,
   as bits (1 luma, 2 Cb, 4 Cr): those whose entry is not {2^logWD, 0}. Each
   entry is read once, as one word. */
static inline unsigned pred_weights_uni_mask(const pred_weights *pw, int list, int refIdx)
{
    if (!pw || pw->mode != PRED_WEIGHTS_EXPLICIT) return 0;
    const int16_t luma_id[2] = {(int16_t)(1 << pw->luma_log2_denom), 0};
    const int16_t chroma_id[2] = {(int16_t)(1 << pw->chroma_log2_denom), 0};
    uint32_t l, c[2], lw, cw;
    memcpy(&l, pw->luma[list][refIdx & 31], sizeof l);
    memcpy(c, pw->chroma[list][refIdx & 31], sizeof c);
    memcpy(&lw, luma_id, sizeof lw);
    memcpy(&cw, chroma_id, sizeof cw);
    return (unsigned)(l != lw) | (unsigned)(c[0] != cw) << 1 | (unsigned)(c[1] != cw) << 2;
}

/* The parameters of the dsp biweight kernel for a prediction from both
   lists; with no table they give the plain average (p0 + p1 + 1) >> 1. */
static inline void pred_weights_bi(const pred_weights *pw, int refIdx0, int refIdx1, int comp, int *log_wd,
                                   int *w0, int *w1, int *o0, int *o1)
{
    *log_wd = 0;
    *w0 = *w1 = 1;
    *o0 = *o1 = 0;
    if (!pw || pw->mode == PRED_WEIGHTS_DEFAULT) return;
    if (pw->mode == PRED_WEIGHTS_IMPLICIT) {
        *log_wd = 5;
        *w1 = pw->implicit_w1[refIdx0 & 31][refIdx1 & 31];
        *w0 = 64 - *w1;
        return;
    }
    const int16_t *e0 = comp == 0 ? pw->luma[0][refIdx0 & 31] : pw->chroma[0][refIdx0 & 31][comp - 1];
    const int16_t *e1 = comp == 0 ? pw->luma[1][refIdx1 & 31] : pw->chroma[1][refIdx1 & 31][comp - 1];
    *log_wd = comp == 0 ? pw->luma_log2_denom : pw->chroma_log2_denom;
    *w0 = e0[0];
    *w1 = e1[0];
    *o0 = e0[1];
    *o1 = e1[1];
}

/* Implicit weights (weights.cpp). w1 of one pair: DistScaleFactor >> 2 of
   the current picture's POC between the list 0 and list 1 references' POCs
   (their distances clipped to -128..127), 32 (the plain average) when either
   is long-term, the two POCs are equal, or the result lies outside
   -64..128. */
int pred_weights_implicit_w1(int32_t cur_poc, int32_t poc0, int32_t poc1, int long_term);
/* *pw as PRED_WEIGHTS_IMPLICIT with w1 of every pair of the n0 list 0 and n1
   list 1 entries (32 for the pairs beyond them). A caller marks a missing
   reference as long-term, which gives it the plain average. */
void pred_weights_implicit(pred_weights *pw, int32_t cur_poc, const int32_t *poc0, const int32_t *long_term0,
                           int n0, const int32_t *poc1, const int32_t *long_term1, int n1);

#ifdef __cplusplus
}
#endif
#endif
