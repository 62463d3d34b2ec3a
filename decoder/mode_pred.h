/* Neighbour information of the picture being decoded (types, coefficient counts,
   Intra 4x4 modes, motion vectors) and the predictions made from it: nC,
   predicted Intra 4x4 mode, motion vectors. Needs only the C library. */
#ifndef CORVINA_MODE_PRED_H
#define CORVINA_MODE_PRED_H
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif

/* MVx of a block without a vector: every byte 0x80. */
#define MV_NONE ((int32_t)0x80808080u)

typedef struct mode_pred_info {
    int32_t MbWidth, MbHeight, MbPitch;
    int32_t *MbMode;
    int32_t CTbWidth, CTbHeight, CTbPitch;
    int32_t *TotalCoeffC[2];
    int32_t TbWidth, TbHeight, TbPitch;
    int32_t *TotalCoeffL;
    int32_t *Intra4x4PredMode;
    int32_t *MVx;
    int32_t *MVy;
    /* What whole pictures of several slices and references need as well,
       kept for the deblocking filter after the last slice: */
    int32_t *MbSlice;  /* per macroblock: slice number in the picture, -1 none yet */
    int32_t *MbQP;     /* per macroblock: QPY (0 for I_PCM, as the filter wants it) */
    int32_t *RefIdx;   /* per 4x4 block: ref_idx_l0, -1 intra or not decoded */
    int32_t *RefPic;   /* per 4x4 block: id of the picture it predicts from, -1 intra */
    int32_t CurrSlice; /* slice number of the macroblocks being decoded */
    /* What a context-adaptive entropy decoder reads of its neighbours, written
       by the slice parser as it reads each macroblock: the kind of every one,
       the rest only where a reader looks after checking the kind (MbCbp of
       coded macroblocks, MbChromaPred of intra ones, MbRefIdx and Mvd of
       coded inter ones). Only the left and upper neighbours are read, so all
       but MbFlags are rings of two macroblock rows: macroblock (mbx, mby) at
       (mby & 1) * MbPitch + mbx (Mvd: 16 entries each, 16 times that). */
    int32_t *MbFlags;      /* per macroblock: MB_* kind flags of mb_record.h */
    int32_t *MbCbp;        /* coded_block_pattern, chroma << 4 | luma (47 for I_PCM) */
    int32_t *MbChromaPred; /* intra_chroma_pred_mode */
    int32_t *MbRefIdx[2];  /* per list: ref_idx per 8x8 quarter, a byte each; -1 where the
                              list is unused or the quarter direct; list 1 written in B
                              slices only */
    int32_t *Mvd[2];       /* per list, 16 entries (the 4x4 blocks in raster order, one
                              cache line): mvd, x in the low 16 bits, y in the high, each
                              clamped to 16 bits */
    int32_t *MbCodedDC;    /* CABAC's coded_block_flag of the DC blocks, bit 0 luma
                              (Intra 16x16), bits 1 and 2 Cb and Cr; 7 for I_PCM */
    /* List 1 of B slices, the layout of MVx, MVy, RefIdx and RefPic: a block
       that does not use the list has vector 0 and RefIdxL1 and RefPicL1 -1
       (as its list-0 entries where list 0 is unused). */
    int32_t *MVxL1, *MVyL1, *RefIdxL1, *RefPicL1;
} mode_pred_info;

typedef struct mv_candidate {
    int32_t x, y;
    int32_t available;
    int32_t has_mv;
} mv_candidate;

/* Null when memory runs out or the size is not positive. */
mode_pred_info *alloc_mode_pred_info(int width, int height);
/* The same with the motion arrays (MVx, MVy, RefIdx, RefPic and list 1's)
   null, for a caller that points them at a picture's motion store. */
mode_pred_info *alloc_mode_pred_info_without_motion(int width, int height);
void clear_mode_pred_info(mode_pred_info *mpi);
/* Neighbour rings of its own (MbCbp, MbChromaPred, MbRefIdx, Mvd, MbCodedDC)
   for a copy of the record that decodes one slice while other copies decode
   other slices of the picture (in other rows they would overwrite a shared
   ring under it): all of them, as alloc_mode_pred_info starts them, in one
   block the caller releases with free(); null when memory runs out.
   use_neighbour_rings points the copy's ring fields into that block. */
int32_t *alloc_neighbour_rings(const mode_pred_info *mpi);
void use_neighbour_rings(mode_pred_info *copy, int32_t *rings);
void free_mode_pred_info(mode_pred_info *mpi);

int get_mb_mode(const mode_pred_info *mpi, int mbx, int mby);
int get_luma_nC(const mode_pred_info *mpi, int x, int y);
int get_chroma_nC(const mode_pred_info *mpi, int x, int y, int plane);
int get_predIntra4x4PredMode(const mode_pred_info *mpi, int x, int y);
/* The rule of H.264 8.3.1.1: inter, I_PCM and Intra 16x16 neighbours take part
   as mode 2; only missing (or, with constrained intra prediction, inter)
   neighbours force 2. */
int get_predIntra4x4PredMode_standard(const mode_pred_info *mpi, int x, int y,
                                      int constrained_intra_pred_flag);

mv_candidate PredictMV(const mode_pred_info *mpi, int x, int y, int width, int height);
mv_candidate Predict_P_Skip_MV(const mode_pred_info *mpi, int x, int y);
void FillMVs(mode_pred_info *mpi, int x, int y, int width, int height, int mvx, int mvy);
void DeriveMVs(mode_pred_info *mpi, int x, int y, int width, int height, int mvdx, int mvdy);
void Derive_P_Skip_MVs(mode_pred_info *mpi, int x, int y);

/* Whole pictures of several slices and references (the standard rules): a
   neighbour counts only when it lies in the slice being decoded (MbSlice ==
   CurrSlice), and motion vectors are predicted with reference indices as in
   H.264 8.4.1.3 and 8.4.1.1. */
int mb_in_current_slice(const mode_pred_info *mpi, int mbx, int mby);
int get_luma_nC_slice(const mode_pred_info *mpi, int x, int y);
int get_chroma_nC_slice(const mode_pred_info *mpi, int x, int y, int plane);
int get_predIntra4x4PredMode_slice(const mode_pred_info *mpi, int x, int y,
                                   int constrained_intra_pred_flag);
/* One neighbour's part in get_predIntra4x4PredMode_slice: the mode of the
   4x4 block holding luma sample (nx, ny), 2 for a macroblock other than
   Intra 4x4 / 8x8, -1 where it forces the prediction to 2 (not available,
   inter under constrained intra prediction, or its mode not stored yet).
   The prediction is 2 where either side is -1, else the smaller. */
int get_intra4x4_neighbour_mode_slice(const mode_pred_info *mpi, int nx, int ny, int constrained_intra_pred_flag);
mv_candidate PredictMV_ref(const mode_pred_info *mpi, int x, int y, int width, int height,
                           int refIdx);
mv_candidate Predict_P_Skip_MV_ref(const mode_pred_info *mpi, int x, int y);
/* Stores vector, refIdx and the reference picture's id over the partition. */
void FillMVs_ref(mode_pred_info *mpi, int x, int y, int width, int height, int mvx, int mvy,
                 int refIdx, int ref_pic);
void DeriveMVs_ref(mode_pred_info *mpi, int x, int y, int width, int height, int refIdx,
                   int ref_pic, int mvdx, int mvdy);
void Derive_P_Skip_MVs_ref(mode_pred_info *mpi, int x, int y, int ref_pic);
/* The same, returning the vector it stored (available and has_mv 1), for a
   caller that predicts from it at once: read back from the arrays, a value
   just stored as part of a wider store waits for the store to complete. */
mv_candidate Derive_P_Skip_MVs_vector(mode_pred_info *mpi, int x, int y, int ref_pic);

/* The same for list 0 or 1 of a B slice (list 0: the arrays above). */
mv_candidate PredictMV_list(const mode_pred_info *mpi, int list, int x, int y, int width, int height,
                            int refIdx);
void FillMVs_list(mode_pred_info *mpi, int list, int x, int y, int width, int height, int mvx, int mvy,
                  int refIdx, int ref_pic);
void DeriveMVs_list(mode_pred_info *mpi, int list, int x, int y, int width, int height, int refIdx,
                    int ref_pic, int mvdx, int mvdy);
/* The neighbour block holding luma sample (nx, ny) for list `list`, as
   vector prediction sees it: available (in the picture and the slice, and
   decoded; intra counts), refIdx -1 where not available, intra or the list
   unused, and then vector 0. */
typedef struct mv_neighbour {
    int32_t x, y;
    int32_t refIdx;
    int32_t available;
} mv_neighbour;
mv_neighbour NeighbourMV_list(const mode_pred_info *mpi, int list, int nx, int ny);
/* NeighbourMV_list of both lists (out[0], out[1]), the position checked once. */
void NeighbourMV_lists(const mode_pred_info *mpi, int nx, int ny, mv_neighbour out[2]);
/* The neighbours A, B and C of the 16x16 partition at luma (x, y), both
   lists, as NeighbourMV_lists gives them at (x - 1, y), (x, y - 1) and
   (x + 16, y - 1), with D at (x - 1, y - 1) in C's place where C is not
   available. */
void NeighbourMV_lists_16x16(const mode_pred_info *mpi, int x, int y, mv_neighbour out[3][2]);

#ifdef __cplusplus
}
#endif
#endif
