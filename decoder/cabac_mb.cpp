// The macroblock layer's CABAC elements as functions (their binarisations
// are in cabac_elements.h), and the residual blocks' loops.
#include "cabac_mb.h"

#include "cabac_elements.h"
#include "cabac_tables_8x8.inc"

namespace {

using namespace cabac_elements;

// The residual loops' own steps, plainly inline: these names hide the forced
// ones of cabac_elements.h, which cost the long loops below more
// instructions (their registers come out worse).
inline int bin(cabac_engine &e, cabac_context &ctx) { return cabac_decode_decision(e, ctx); }
inline int bin(cabac_fast_engine &e, uint8_t &ctx) { return cabac_fast_decision(e, ctx); }
inline int bypass_sign(cabac_engine &e, int v) { return cabac_decode_bypass(e) ? -v : v; }
inline int bypass_sign(cabac_fast_engine &e, int v) { return cabac_fast_bypass_sign(e, v); }

// ---- residual blocks: one loop per block category, its context offsets and
// size known at compile time. The engine works on a local copy, which the
// context stores cannot alias, so it stays in registers.

// maxNumCoeff per ctxBlockCat 0..5 (5: the 8x8 luma blocks).
constexpr int kMaxCoeff[6] = {16, 15, 16, 4, 15, 64};

// The levels at the n positions pos of a block's significance map, from the
// last one back, with the coeff_abs_level_minus1 contexts at abs: the first
// bin's by the levels of 1 and above 1 so far, the later bins' by those above
// 1, capped at gt1_cap.
// The level's Exp-Golomb suffix, rare: the engine goes in and comes back by
// value, so that the caller's never has its address taken and stays in
// registers.
template <class E>
struct engine_and_value {
    E e;
    int v;
};
template <class E>
__attribute__((noinline)) engine_and_value<E> level_suffix(E e)
{
    const int v = exp_golomb_bypass(e, 0);
    return {e, v};
}

template <int gt1_cap, class E, class X>
__attribute__((always_inline)) inline void read_levels(E &e, X *abs, const uint8_t *pos, int n, int *coeffLevel)
{
    int eq1 = 0, gt1 = 0;
    for (int k = n - 1; k >= 0; --k) {
        int level = 1;
        if (bin(e, abs[gt1 ? 0 : (eq1 < 3 ? 1 + eq1 : 4)])) {
            // Truncated unary up to 14 in all, then a 0th-order Exp-Golomb suffix.
            X &ctx = abs[5 + (gt1 < gt1_cap ? gt1 : gt1_cap)];
            int prefix = 1;
            while (prefix < 14 && bin(e, ctx)) ++prefix;
            level += prefix;
            if (prefix >= 14) {
                const engine_and_value<E> r = level_suffix(e);
                e = r.e;
                level += r.v;
            }
            ++gt1;
        } else {
            ++eq1;
        }
        coeffLevel[pos[k]] = bypass_sign(e, level);
    }
}

// A block of category cat (0..5): its coded_block_flag first (not for 8x8
// blocks, whose pattern bit said they are coded), then the significance map
// and the levels.
template <int cat, class C>
int residual_block(C &c, int cbf_inc, int *coeffLevel)
{
    constexpr int end = kMaxCoeff[cat] - 1;
    auto e = c.e;
    auto *ctx = c.ctx;
    if constexpr (cat < 5) {
        if (!bin(e, ctx[kCodedBlockFlag + kCbfCatOffset[cat] + cbf_inc])) {
            c.e = e;
            return 0;
        }
    }
    // The significance map: positions of the non-zero levels, in scan order.
    // Chroma DC's three flags use ctxIdxInc min(i, 2) = i; an 8x8 block's
    // contexts follow its scan position.
    uint8_t pos[64];
    int n = 0;
    int i = 0;
    for (; i < end; ++i) {
        if constexpr (cat < 5) {
            if (!bin(e, ctx[kSignificant + kSigCatOffset[cat] + i])) continue;
            pos[n++] = uint8_t(i);
            if (bin(e, ctx[kLast + kSigCatOffset[cat] + i])) break;
        } else {
            if (!bin(e, ctx[kSignificant8x8 + cabac_sig8x8_frame[i]])) continue;
            pos[n++] = uint8_t(i);
            if (bin(e, ctx[kLast8x8 + cabac_last8x8[i]])) break;
        }
    }
    if (i == end) pos[n++] = uint8_t(end);  // no last flag said so: the final position holds a level
    if constexpr (cat < 5)
        read_levels<cat == CAT_CHROMA_DC ? 3 : 4>(e, ctx + kAbsLevel + kAbsCatOffset[cat], pos, n, coeffLevel);
    else
        read_levels<4>(e, ctx + kAbsLevel8x8, pos, n, coeffLevel);
    c.e = e;
    return n;
}

template <class C>
int residual_block_of(C &c, int cat, int cbf_inc, int *coeffLevel)
{
    switch (cat) {
    case CAT_LUMA_DC: return residual_block<CAT_LUMA_DC>(c, cbf_inc, coeffLevel);
    case CAT_LUMA_AC: return residual_block<CAT_LUMA_AC>(c, cbf_inc, coeffLevel);
    case CAT_LUMA_4X4: return residual_block<CAT_LUMA_4X4>(c, cbf_inc, coeffLevel);
    case CAT_CHROMA_DC: return residual_block<CAT_CHROMA_DC>(c, cbf_inc, coeffLevel);
    default: return residual_block<CAT_CHROMA_AC>(c, cbf_inc, coeffLevel);
    }
}

}  // namespace

// ---- the elements for both engines

int cabac_mb_skip_flag(cabac_slice_coder &c, int slice_is_B, int inc)
{
    return decision(c, (slice_is_B ? kMbSkipB : kMbSkipP) + inc);
}
int cabac_mb_skip_flag(cabac_fast_coder &c, int slice_is_B, int inc)
{
    return decision(c, (slice_is_B ? kMbSkipB : kMbSkipP) + inc);
}
int cabac_mb_type_I(cabac_slice_coder &c, int inc) { return mb_type_I(c, inc); }
int cabac_mb_type_I(cabac_fast_coder &c, int inc) { return mb_type_I(c, inc); }
int cabac_mb_type_P(cabac_slice_coder &c) { return mb_type_P(c); }
int cabac_mb_type_P(cabac_fast_coder &c) { return mb_type_P(c); }
int cabac_mb_type_B(cabac_slice_coder &c, int inc) { return mb_type_B(c, inc); }
int cabac_mb_type_B(cabac_fast_coder &c, int inc) { return mb_type_B(c, inc); }
int cabac_sub_mb_type_P(cabac_slice_coder &c) { return sub_mb_type_P(c); }
int cabac_sub_mb_type_P(cabac_fast_coder &c) { return sub_mb_type_P(c); }
int cabac_sub_mb_type_B(cabac_slice_coder &c) { return sub_mb_type_B(c); }
int cabac_sub_mb_type_B(cabac_fast_coder &c) { return sub_mb_type_B(c); }
int cabac_ref_idx(cabac_slice_coder &c, int inc) { return ref_idx(c, inc); }
int cabac_ref_idx(cabac_fast_coder &c, int inc) { return ref_idx(c, inc); }
int cabac_mvd(cabac_slice_coder &c, int comp, int abs_sum) { return mvd(c, comp, abs_sum); }
int cabac_mvd(cabac_fast_coder &c, int comp, int abs_sum) { return mvd(c, comp, abs_sum); }

int cabac_coded_block_pattern_luma(cabac_slice_coder &c, unsigned left_uncoded, unsigned top_uncoded)
{
    return coded_block_pattern_luma(c, left_uncoded, top_uncoded);
}
int cabac_coded_block_pattern_luma(cabac_fast_coder &c, unsigned left_uncoded, unsigned top_uncoded)
{
    return coded_block_pattern_luma(c, left_uncoded, top_uncoded);
}
int cabac_coded_block_pattern(cabac_slice_coder &c, unsigned left_uncoded, unsigned top_uncoded, int chroma_a,
                              int chroma_b)
{
    return coded_block_pattern(c, left_uncoded, top_uncoded, chroma_a, chroma_b);
}
int cabac_coded_block_pattern(cabac_fast_coder &c, unsigned left_uncoded, unsigned top_uncoded, int chroma_a,
                              int chroma_b)
{
    return coded_block_pattern(c, left_uncoded, top_uncoded, chroma_a, chroma_b);
}

int cabac_mb_qp_delta(cabac_slice_coder &c, int prev_nonzero) { return mb_qp_delta(c, prev_nonzero); }
int cabac_mb_qp_delta(cabac_fast_coder &c, int prev_nonzero) { return mb_qp_delta(c, prev_nonzero); }
int cabac_intra4x4_rem(cabac_slice_coder &c) { return intra4x4_rem(c); }
int cabac_intra4x4_rem(cabac_fast_coder &c) { return intra4x4_rem(c); }
int cabac_intra_chroma_pred_mode(cabac_slice_coder &c, int inc) { return intra_chroma_pred_mode(c, inc); }
int cabac_intra_chroma_pred_mode(cabac_fast_coder &c, int inc) { return intra_chroma_pred_mode(c, inc); }
int cabac_end_of_slice_flag(cabac_slice_coder &c) { return terminate(c.e); }
int cabac_end_of_slice_flag(cabac_fast_coder &c) { return terminate(c.e); }

int cabac_residual_block(cabac_slice_coder &c, int cat, int cbf_inc, int *coeffLevel, int)
{
    return residual_block_of(c, cat, cbf_inc, coeffLevel);
}
int cabac_residual_block(cabac_fast_coder &c, int cat, int cbf_inc, int *coeffLevel, int)
{
    return residual_block_of(c, cat, cbf_inc, coeffLevel);
}

int cabac_transform_size_8x8_flag(cabac_slice_coder &c, int inc) { return decision(c, kTransform8x8 + inc); }
int cabac_transform_size_8x8_flag(cabac_fast_coder &c, int inc) { return decision(c, kTransform8x8 + inc); }

int cabac_residual_block8x8(cabac_slice_coder &c, int *coeffLevel) { return residual_block<5>(c, 0, coeffLevel); }
int cabac_residual_block8x8(cabac_fast_coder &c, int *coeffLevel) { return residual_block<5>(c, 0, coeffLevel); }
