// CABAC syntax elements of the macroblock layer: each decoder takes the
// engine and the slice's context variables (cabac_slice_coder over the plain
// engine, cabac_fast_coder over the fast one, which the slice decoder uses;
// both forms decode alike) and the ctxIdxInc its caller derived from the
// neighbours, and returns the element's value (mb_type and
// sub_mb_type as the code number CAVLC reads, so the same type tables apply).
// Residual blocks come out as CAVLC's do: levels in scan order, the count of
// non-zero ones returned. Every unary prefix is capped, so no loop outruns a
// damaged stream; a value past its cap comes back as the cap plus one at least,
// which the caller's range check refuses.
#ifndef CORVINA_CABAC_MB_H
#define CORVINA_CABAC_MB_H
#ifndef __cplusplus
#error "cabac_mb.h is for the decoder's C++ sources"
#endif

#include "cabac.h"
#include "mb_record.h"

struct cabac_slice_coder {
    cabac_engine e;
    cabac_context ctx[CABAC_CONTEXT_COUNT];
};

// The fast engine and its packed contexts (cabac_init_packed_contexts).
struct cabac_fast_coder {
    cabac_fast_engine e;
    uint8_t ctx[CABAC_CONTEXT_COUNT];
};

// mb_skip_flag: inc 0..2 (neighbours A and B coded and in the slice).
int cabac_mb_skip_flag(cabac_slice_coder &c, int slice_is_B, int inc);
int cabac_mb_skip_flag(cabac_fast_coder &c, int slice_is_B, int inc);
// mb_type, by slice type: I (inc 0..2), P (no neighbour), B (inc 0..2). P and B
// give the intra types after their own codes (P 5..30, B 23..48).
int cabac_mb_type_I(cabac_slice_coder &c, int inc);
int cabac_mb_type_I(cabac_fast_coder &c, int inc);
int cabac_mb_type_P(cabac_slice_coder &c);
int cabac_mb_type_P(cabac_fast_coder &c);
int cabac_mb_type_B(cabac_slice_coder &c, int inc);
int cabac_mb_type_B(cabac_fast_coder &c, int inc);
int cabac_sub_mb_type_P(cabac_slice_coder &c);
int cabac_sub_mb_type_P(cabac_fast_coder &c);
int cabac_sub_mb_type_B(cabac_slice_coder &c);
int cabac_sub_mb_type_B(cabac_fast_coder &c);
// ref_idx_lX: inc 0..3; a value is capped at CABAC_REF_IDX_CAP.
constexpr int CABAC_REF_IDX_CAP = 32;
int cabac_ref_idx(cabac_slice_coder &c, int inc);
int cabac_ref_idx(cabac_fast_coder &c, int inc);
// mvd_lX component comp (0 horizontal, 1 vertical); abs_sum is absMvdComp of
// the neighbours A plus B.
int cabac_mvd(cabac_slice_coder &c, int comp, int abs_sum);
int cabac_mvd(cabac_fast_coder &c, int comp, int abs_sum);
// coded_block_pattern: luma bit b8 is not coded (condTermFlag 1) in the
// neighbour across the left edge per bit of left_uncoded / the top edge per bit
// of top_uncoded (bits 1 and 3 of the left macroblock, 2 and 3 of the top one,
// as seen from this macroblock's quarters 0/2 and 0/1); chroma_a and chroma_b
// are the neighbours' chroma patterns (0..2, as counted for the contexts).
int cabac_coded_block_pattern(cabac_slice_coder &c, unsigned left_uncoded, unsigned top_uncoded, int chroma_a,
                              int chroma_b);
int cabac_coded_block_pattern(cabac_fast_coder &c, unsigned left_uncoded, unsigned top_uncoded, int chroma_a,
                              int chroma_b);
// Its luma bins alone (monochrome video has no chroma bins): the luma pattern.
int cabac_coded_block_pattern_luma(cabac_slice_coder &c, unsigned left_uncoded, unsigned top_uncoded);
int cabac_coded_block_pattern_luma(cabac_fast_coder &c, unsigned left_uncoded, unsigned top_uncoded);
// mb_qp_delta; prev_nonzero: the previous macroblock of the slice had one not 0.
// A value past -26..25 may come back capped (still out of range).
int cabac_mb_qp_delta(cabac_slice_coder &c, int prev_nonzero);
int cabac_mb_qp_delta(cabac_fast_coder &c, int prev_nonzero);
// prev_intra4x4_pred_mode_flag and rem_intra4x4_pred_mode together: -1 for the
// predicted mode, else rem (0..7).
int cabac_intra4x4_rem(cabac_slice_coder &c);
int cabac_intra4x4_rem(cabac_fast_coder &c);
int cabac_intra_chroma_pred_mode(cabac_slice_coder &c, int inc);
int cabac_intra_chroma_pred_mode(cabac_fast_coder &c, int inc);
int cabac_end_of_slice_flag(cabac_slice_coder &c);
int cabac_end_of_slice_flag(cabac_fast_coder &c);

// ctxBlockCat 0..4 of the blocks of 4:2:0 video.
enum cabac_block_cat { CAT_LUMA_DC = 0, CAT_LUMA_AC = 1, CAT_LUMA_4X4 = 2, CAT_CHROMA_DC = 3, CAT_CHROMA_AC = 4 };
// coded_block_flag (inc 0..3) and, when set, the block: writes its non-zero
// levels into coeffLevel[0 .. maxNumCoeff-1] (cleared by the caller) and
// returns how many there are (0 for a block not coded). maxNumCoeff is the
// category's (16, 15, 16, 4, 15), the size each category's loop is built
// for. The Exp-Golomb suffix of a level is capped, so every level fits an int.
int cabac_residual_block(cabac_slice_coder &c, int cat, int cbf_inc, int *coeffLevel, int maxNumCoeff);
int cabac_residual_block(cabac_fast_coder &c, int cat, int cbf_inc, int *coeffLevel, int maxNumCoeff);

// transform_size_8x8_flag: inc 0..2 (neighbours A and B with the flag set).
int cabac_transform_size_8x8_flag(cabac_slice_coder &c, int inc);
int cabac_transform_size_8x8_flag(cabac_fast_coder &c, int inc);
// An 8x8 luma block of a frame macroblock in 4:2:0 or monochrome video (no
// coded_block_flag: its pattern bit says it is coded): its 64 levels in 8x8
// scan order into coeffLevel (cleared by the caller); returns the count of
// non-zero ones, 1 at least.
int cabac_residual_block8x8(cabac_slice_coder &c, int *coeffLevel);
int cabac_residual_block8x8(cabac_fast_coder &c, int *coeffLevel);

// The residual blocks of one macroblock after its mb_qp_delta, in the
// stream's order, on one copy of the engine: the coded_block_flag contexts
// of blocks inside the macroblock come from the blocks just read, those at
// its edges from the condTermFlag bits the caller derived of the neighbours.
struct cabac_mb_residual_in {
    uint32_t flags;  // the macroblock's MB_* kind: MB_INTRA_16X16 and MB_TRANSFORM_8X8 count
    int cbp_luma, cbp_chroma;
    unsigned luma_left, luma_top;       // bit r: the block left of 4x4 row r; bit c: above column c
    unsigned chroma_left[2], chroma_top[2];  // the same per chroma component, 2x2 blocks
    unsigned dc_left, dc_top;           // the DC blocks: bit 0 luma, 1 Cb, 2 Cr
};
struct cabac_mb_residual_out {
    uint8_t luma[16];      // non-zero levels per 4x4 block by blkIdx (an 8x8 block's count in its four)
    uint8_t chroma[2][4];  // per chroma component and AC block
    int dc;                // the DC blocks' coded_block_flag bits, as dc_left's
};
// Levels go into lv as the per-block decoders write them (cleared by the caller).
void cabac_mb_residual(cabac_slice_coder &c, const cabac_mb_residual_in &in, mb_levels &lv,
                       cabac_mb_residual_out &out);
void cabac_mb_residual(cabac_fast_coder &c, const cabac_mb_residual_in &in, mb_levels &lv,
                       cabac_mb_residual_out &out);

#endif
