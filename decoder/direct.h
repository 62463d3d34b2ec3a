/* Direct prediction of B macroblocks (B_Skip, B_Direct_16x16 and the
   B_Direct_8x8 quarters of B_8x8), H.264 8.4.1.2, frames only: the
   reference indices and vectors of both lists, spatial (from the
   neighbours A, B, C of the macroblock and the co-located block) or temporal
   (the co-located block's vector scaled by picture order distances). Pure:
   works on what the caller gives, keeps nothing; needs only the C library.

   Per slice: fill a direct_slice and call direct_prepare once. Per
   macroblock: fill the three neighbours and call direct_predict_mb (or
   direct_predict_quarter per direct quarter of a B_8x8); or, for a whole
   direct macroblock of a spatial slice with 8x8 inference, call
   direct_spatial_store_mb, which reads the neighbours from the picture's
   records and writes the prediction into them. */
#ifndef CORVINA_DIRECT_H
#define CORVINA_DIRECT_H
#include <stdint.h>
#include "picture.h"
#ifdef __cplusplus
extern "C" {
#endif

#define DIRECT_MAX_REFS 32

/* One neighbour partition of the 16x16 macroblock, as motion vector
   prediction sees it: A left of its top-left sample, B above it, C above
   right of the macroblock (the caller puts D, above left, where C is not
   available). */
typedef struct direct_neighbour {
    int32_t available;  /* inside the picture and the slice, decoded; intra counts */
    int32_t ref_idx[2]; /* per list: -1 where not available, intra or the list unused */
    int32_t mv[2][2];   /* per list: x, y in quarter samples; read only where ref_idx >= 0 */
} direct_neighbour;

/* What direct prediction needs of the slice. RefPicList1[0] is the
   co-located picture. */
typedef struct direct_slice {
    int32_t spatial;          /* direct_spatial_mv_pred_flag */
    int32_t inference_8x8;    /* direct_8x8_inference_flag: the corner blocks stand for the quarters */
    const motion_store *col;  /* motion of RefPicList1[0]; null (or nothing written): all as intra */
    int32_t col_short_term;   /* RefPicList1[0] is marked short-term */
    int32_t poc_cur;          /* PicOrderCnt of the picture being decoded */
    int32_t poc_col;          /* PicOrderCnt of RefPicList1[0] */
    int32_t num_ref0;         /* entries of RefPicList0 (num_ref_idx_l0_active) */
    int32_t ref0_id[DIRECT_MAX_REFS];        /* their picture ids, as a motion store's RefPic */
    int32_t ref0_poc[DIRECT_MAX_REFS];       /* their PicOrderCnt */
    int32_t ref0_long_term[DIRECT_MAX_REFS]; /* marked long-term */
    /* Set by direct_prepare: DistScaleFactor per refIdxL0 (temporal), 256
       where the vector is taken as it is (long-term, or no distance). */
    int32_t dist_scale[DIRECT_MAX_REFS];
} direct_slice;

/* The prediction: reference index per list and 8x8 quarter (-1 where the
   list is not used), vector per list and 4x4 block, blocks in raster order
   of the macroblock (index 4 * (y / 4) + x / 4); 0 where the list is unused. */
typedef struct direct_motion {
    int8_t ref_idx[2][4];
    int32_t mv[2][16][2];
} direct_motion;

/* Checks num_ref0 (into 1..32) and sets dist_scale. */
void direct_prepare(direct_slice *d);

/* The whole macroblock at (mbx, mby), in macroblocks; nb is A, B, C. */
void direct_predict_mb(const direct_slice *d, const direct_neighbour nb[3], int mbx, int mby,
                       direct_motion *out);

/* One 8x8 quarter (0..3, raster order) of a B_8x8: writes ref_idx[l][quarter]
   and the quarter's four blocks of mv, nothing else. In spatial mode the
   indices and the predicted vector come from the whole macroblock's
   neighbours nb, as for direct_predict_mb. */
void direct_predict_quarter(const direct_slice *d, const direct_neighbour nb[3], int mbx, int mby,
                            int quarter, direct_motion *out);

/* Under 8x8 inference every 8x8 quarter has one motion per list: its
   reference index (-1 where the list is not used) and its vector (0 there). */
typedef struct direct_quarters {
    int8_t ref_idx[2][4];
    int32_t mv[2][4][2];
} direct_quarters;

/* direct_predict_mb where the slice has 8x8 inference, one motion per
   quarter: the same as each block of the quarter gets there. Returns 0,
   with nothing written, where d->inference_8x8 is 0. */
int direct_predict_mb_quarters(const direct_slice *d, const direct_neighbour nb[3], int mbx, int mby,
                               direct_quarters *out);

/* B_Skip and B_Direct_16x16 of a slice with spatial prediction and 8x8
   inference, the whole way: the neighbours A, B and C (D) read from mpi's
   motion arrays of both lists as NeighbourMV_lists_16x16 reads them, the
   prediction of direct_predict_mb_quarters, and its store over the
   macroblock at luma (x, y), which lies inside the arrays, with picture id
   ids[l][ref_idx & 31] where the list is used (-1 and vector 0 where not).
   Returns 0, with nothing done, where the slice is not of that kind. */
struct mode_pred_info;
int direct_spatial_store_mb(const direct_slice *d, struct mode_pred_info *mpi, int x, int y,
                            const int32_t *ids0, const int32_t *ids1);

/* DistScaleFactor of a picture at poc_cur between poc0 (list 0) and poc1
   (list 1): tb and td clipped to -128..127, result to -1024..1023; 256 when
   poc1 == poc0 (td 0: no division; the caller decides what that case means,
   direct prediction copies the vector, implicit weights take 32/32). */
int direct_dist_scale_factor(int poc_cur, int poc0, int poc1);

#ifdef __cplusplus
}
#endif
#endif
