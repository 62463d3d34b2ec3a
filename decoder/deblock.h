/* The deblocking filter (H.264 8.7) over a decoded frame, 4:2:0 (or
   monochrome), frames only:
   boundary strengths from the macroblock records, then the edge filters of
   8.7.2.3 and 8.7.2.4 through a table of edge kernels. The table holds plain
   forms; faster ones (deblock_x86.cpp) can be put in its place and are
   checked against them. */
#ifndef CORVINA_DEBLOCK_H
#define CORVINA_DEBLOCK_H
#include <stdint.h>
#include "common.h"
#include "mode_pred.h"
#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
#define DEBLOCK_ZERO = 0 /* brace lists of the four first fields leave them zero, unremarked */
#else
#define DEBLOCK_ZERO
#endif
typedef struct deblock_slice_params {      /* one per slice of the picture */
    int32_t disable_deblocking_filter_idc; /* 0 on, 1 off, 2 on but not across slice edges */
    int32_t FilterOffsetA;                 /* slice_alpha_c0_offset_div2 << 1 */
    int32_t FilterOffsetB;                 /* slice_beta_offset_div2 << 1 */
    int32_t chroma_qp_index_offset;
    /* The High profiles' additions; left zero, the filter is the one above
       (Cr's QP from chroma_qp_index_offset, both chroma planes filtered). */
    int32_t separate_cr_offset DEBLOCK_ZERO;  /* 1: Cr's QP from second_chroma_qp_index_offset */
    int32_t second_chroma_qp_index_offset DEBLOCK_ZERO;
    int32_t no_chroma DEBLOCK_ZERO;           /* 1: monochrome, the chroma planes are left alone */
} deblock_slice_params;

/* Filters the decoded picture f in place, macroblock by macroblock in raster
   order (8.7): each macroblock with the parameters of its own slice
   (slices[MbSlice]); macroblocks no slice reached (MbSlice -1, or >=
   slice_count) are left unfiltered, and so are the edges they share. Other
   idc values than 0, 1 and 2 leave the macroblock unfiltered. */
void deblock_picture(frame *f, const mode_pred_info *mpi, const deblock_slice_params *slices,
                     int slice_count);

/* The boundary strengths (8.7.2.1) deblock_picture filters the macroblock at
   (mbx, mby) with: bS[0] its vertical luma edges left to right, bS[1] its
   horizontal ones top to bottom, each by quarter (4 lines) along the edge.
   Edge 0 of a direction is derived only where filter_left / filter_top says
   its macroblock edge is filtered, else it is 0; all 0 outside the picture.
   Inter macroblocks go through the active table's inter_strengths.
   Macroblocks with MB_TRANSFORM_8X8 (MbFlags) have no inner edges 1 and 3,
   and their blocks count as coded when any 4x4 block of their 8x8 block has
   TotalCoeffL > 0 (bS 2 across an edge with such a side). */
void deblock_mb_strengths(const mode_pred_info *mpi, int mbx, int mby, int filter_left,
                          int filter_top, int8_t bS[2][4][4]);

/* Edge kernels. pix is q0 of the first line crossing the edge, p0 lies one
   sample before it (one column left for a vertical edge, one row up for a
   horizontal one), pitch is the plane's. A luma edge is 16 lines long, a
   chroma edge 8.
   The bS < 4 forms take tc0[i], tC0 of the i-th quarter of the edge (4 luma
   lines, 2 chroma lines), -1 where bS is 0 and the lines stay as they are.
   The bS 4 forms filter the whole edge. alpha and beta are 0..255. */
typedef void (*deblock_edge_fn)(uint8_t *pix, int pitch, int alpha, int beta,
                                const int8_t tc0[4]);
typedef void (*deblock_intra_edge_fn)(uint8_t *pix, int pitch, int alpha, int beta);

/* The strengths of an inter macroblock whose first 4x4 block is b0, its
   neighbours taken as inter too (the caller puts 4 on edges with an intra
   one): bS 2 where a side has coefficients, else 1 where reference or vector
   differ, else 0. Edge 0 of a direction only where filter_left / filter_top,
   else 0; only then are the left / top neighbour's records read. */
typedef void (*deblock_strengths_fn)(const mode_pred_info *mpi, int b0, int filter_left,
                                     int filter_top, int8_t bS[2][4][4]);

/* One chroma edge (bS < 4) of both planes at once, cb and cr at the same
   place of planes of one pitch: what chroma_edge_v or chroma_edge_h does to
   each. A table without them (null) runs the one-plane kernels twice. */
typedef void (*deblock_edge_pair_fn)(uint8_t *cb, uint8_t *cr, int pitch, int alpha, int beta,
                                     const int8_t tc0[4]);

/* inter_strengths that also tells whether the macroblock's 16 blocks hold
   one reference and vector and no coefficients (1; 0 may also be said of
   such a one). filter_left 2: the left neighbour is one of those, as this
   function said of it; edge 0 is then filtered as with 1. filter_top 2 the
   same of the upper neighbour. */
typedef int (*deblock_uniform_strengths_fn)(const mode_pred_info *mpi, int b0, int filter_left,
                                            int filter_top, int8_t bS[2][4][4]);

typedef struct deblock_dsp {
    deblock_edge_fn luma_edge_v, luma_edge_h, chroma_edge_v, chroma_edge_h;
    deblock_intra_edge_fn luma_edge_v_bs4, luma_edge_h_bs4, chroma_edge_v_bs4,
        chroma_edge_h_bs4;
    deblock_strengths_fn inter_strengths;
    deblock_edge_pair_fn chroma_pair_v, chroma_pair_h; /* may be null */
    /* May be null: the macroblock loop takes it, keeping each macroblock's
       answer for the next one to the right, while inter_strengths is still
       uniform_of (a table whose inter_strengths was replaced does not). */
    deblock_uniform_strengths_fn uniform_strengths DEBLOCK_ZERO;
    deblock_strengths_fn uniform_of DEBLOCK_ZERO;
    /* May be null: the same for pictures with B slices, taken while the
       table's inter_strengths is deblock_inter_strengths_two_lists; one
       motion there is the same in all six motion arrays. */
    deblock_uniform_strengths_fn uniform_two_lists DEBLOCK_ZERO;
    /* May be null: uniform_strengths and uniform_two_lists by the words they
       are told, [filter_left][filter_top] for 0, 1 and 2, each what they
       do with those words; the macroblock loop calls them without the
       choice in between. */
    const deblock_uniform_strengths_fn (*uniform_by_words)[3] DEBLOCK_ZERO;
    const deblock_uniform_strengths_fn (*two_lists_by_words)[3] DEBLOCK_ZERO;
} deblock_dsp;

/* inter_strengths for pictures with B slices: each block's motion from up
   to two pictures (RefPic, RefPicL1; -1 where the list is unused), bS 1 for
   other pictures, another number of vectors, or vectors of the same picture
   4 quarter samples apart. A table's inter_strengths is replaced by it for
   those pictures. The SSE2 form where it is built in (whatever CORVINA_DSP
   says: chosen at build time), else the plain one. */
void deblock_inter_strengths_two_lists(const mode_pred_info *mpi, int b0, int filter_left, int filter_top,
                                       int8_t bS[2][4][4]);
/* The plain form, block pair by block pair, and the SSE2 one (null where it
   is not built in): every pair of the same motion compared at once, only the
   others through deblock_motion_differs_two. */
void deblock_inter_strengths_two_lists_plain(const mode_pred_info *mpi, int b0, int filter_left,
                                             int filter_top, int8_t bS[2][4][4]);
deblock_strengths_fn deblock_two_lists_strengths_sse2(void);
/* The two-list inter_strengths that goes with table dsp: the plain form for
   the plain table (or null), deblock_inter_strengths_two_lists otherwise. */
deblock_strengths_fn deblock_two_lists_strengths_for(const deblock_dsp *dsp);
/* deblock_mb_strengths with the inter_strengths of table dsp (null: the
   plain one), whatever deblock_set_dsp chose. */
void deblock_mb_strengths_dsp(const mode_pred_info *mpi, int mbx, int mby, int filter_left,
                              int filter_top, const deblock_dsp *dsp, int8_t bS[2][4][4]);
/* Whether 4x4 blocks p and q (indices into the records) of two-list motion
   predict differently enough for bS 1. */
int deblock_motion_differs_two(const mode_pred_info *mpi, int p, int q);

/* The plain forms, written line by line from 8.7.2.1, 8.7.2.3 and 8.7.2.4. */
extern const deblock_dsp deblock_dsp_plain;

/* The fastest table this processor runs (SSE2 on x86-64), or the plain one;
   CORVINA_DSP=plain in the environment, read at the first call, keeps the
   plain forms. deblock_dsp_sse2 is null where SSE2 is not built in. */
const deblock_dsp *deblock_dsp_fast(void);
const deblock_dsp *deblock_dsp_sse2(void);

/* The kernels deblock_picture uses from now on; null puts the plain forms back. */
void deblock_set_dsp(const deblock_dsp *dsp);
/* deblock_picture with the kernels of dsp (null: the plain forms), whatever
   deblock_set_dsp chose. */
void deblock_picture_dsp(frame *f, const mode_pred_info *mpi, const deblock_slice_params *slices,
                         int slice_count, const deblock_dsp *dsp);
/* The macroblock rows row0..row1 - 1 of deblock_picture_dsp: rows done in
   order, one range after another, filter the picture as it does. */
void deblock_rows_dsp(frame *f, const mode_pred_info *mpi, const deblock_slice_params *slices, int slice_count,
                      const deblock_dsp *dsp, int row0, int row1);
/* The same, keeping what the row above's strengths were found to be in said
   (a byte per macroblock column, zero before a picture's first range and
   whenever dsp changes), so that ranges filter as fast as one pass does. */
void deblock_rows_said(frame *f, const mode_pred_info *mpi, const deblock_slice_params *slices, int slice_count,
                       const deblock_dsp *dsp, int row0, int row1, uint8_t *said);

#ifdef __cplusplus
}
#endif
#endif
