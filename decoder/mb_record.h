/* One macroblock as the entropy decoder reads it: kind, partitions, reference
   indices and vector differences of both lists, coded block pattern, quantiser,
   intra modes, PCM samples and coefficients. The slice loop fills one record per
   macroblock (CAVLC or CABAC) and reconstructs from the record alone, with the
   neighbour data and the pictures; vectors and Intra 4x4 modes are derived
   there, not when read. */
#ifndef CORVINA_MB_RECORD_H
#define CORVINA_MB_RECORD_H
#include <stdint.h>

#include "mbmodes.h"
#ifdef __cplusplus
extern "C" {
#endif

/* Macroblock kinds, as flags. MB_DIRECT: B_Skip (with MB_SKIP) and
   B_Direct_16x16. MB_TRANSFORM_8X8: transform_size_8x8_flag 1 (with
   MB_INTRA_4X4 the macroblock is Intra 8x8). */
#define MB_INTRA_4X4 0x01u
#define MB_INTRA_16X16 0x02u
#define MB_PCM 0x04u
#define MB_INTER 0x08u
#define MB_SKIP 0x10u
#define MB_DIRECT 0x20u
#define MB_TRANSFORM_8X8 0x40u
#define MB_INTRA (MB_INTRA_4X4 | MB_INTRA_16X16 | MB_PCM)

/* Vector differences per list: one per partition, or per sub-macroblock
   partition at 4 * quarter + part. */
#define MB_MAX_MVD 16

/* Coefficient levels, in scan order; only the parts the coded block pattern
   lets the stream fill are cleared and meaningful. An 8x8 block of an
   MB_TRANSFORM_8X8 macroblock holds its 64 levels in the four 4x4 blocks'
   place: CAVLC's four interleaved 4x4 blocks one after the other (level i of
   4x4 block k at 16 * k + i), CABAC's in 8x8 scan order. */
typedef struct mb_levels {
    int Intra16x16DCLevel[16];
    union {
        int LumaLevel[16][16];
        int LumaLevel8x8[4][64];
    };
    int ChromaDCLevel[2][4];
    int ChromaACLevel[2][4][16];
} mb_levels;

/* Fields a kind does not use keep what they held (a skipped macroblock sets
   its kind, shape, pattern and quantisers only: reference index 0, no
   difference). */
typedef struct mb_record {
    uint32_t flags;     /* MB_* */
    int32_t mb_type;    /* the shared type number MbMode keeps (MB_TYPE_P_SKIP / MB_TYPE_B_SKIP for skipped) */
    int32_t num_parts;  /* 1, 2, or 4 for sub-macroblocks */
    int32_t part_width, part_height;
    sub_mb_mode sub[4];  /* with num_parts 4: sub_mb_type and its partitions per quarter */
    int8_t ref_idx[2][4]; /* per partition or quarter; -1 where the list is not used */
    int32_t mvd[2][MB_MAX_MVD][2];
    int32_t cbp_luma, cbp_chroma;
    int32_t qp, qpc;        /* QPY after mb_qp_delta, and Cb's quantiser from it */
    int32_t qpc_cr;         /* Cr's quantiser (the second chroma offset) */
    int8_t intra4x4_rem[16]; /* rem_intra4x4_pred_mode by blkIdx (Intra 8x8: rem_intra8x8_pred_mode
                                by 8x8 block, 0..3); -1: the predicted mode */
    int32_t intra16x16_mode;
    int32_t intra_chroma_mode;
    uint8_t pcm[384]; /* I_PCM: 256 luma samples, then 64 Cb and 64 Cr, in raster order */
    mb_levels levels;
} mb_record;

#ifdef __cplusplus
}
#endif
#endif
