// The binarisations of the macroblock layer's CABAC elements and the context
// each of their bins is decoded with. Context numbers are ctxIdxOffset plus
// ctxIdxInc; the offsets, the block categories' offsets and the bin strings of
// the type elements are those of the CABAC table files tools/gen-cabac-tables
// reads.
#include "cabac_mb.h"

#include "cabac_tables_8x8.inc"

namespace {

// ctxIdxOffset per element.
constexpr int kMbTypeI = 3;
constexpr int kMbSkipP = 11;
constexpr int kMbTypePPrefix = 14;
constexpr int kMbTypePSuffix = 17;
constexpr int kSubMbTypeP = 21;
constexpr int kMbSkipB = 24;
constexpr int kMbTypeBPrefix = 27;
constexpr int kMbTypeBSuffix = 32;
constexpr int kSubMbTypeB = 36;
constexpr int kMvd[2] = {40, 47};
constexpr int kRefIdx = 54;
constexpr int kMbQpDelta = 60;
constexpr int kIntraChroma = 64;
constexpr int kPrevIntraFlag = 68;
constexpr int kRemIntra = 69;
constexpr int kCbpLuma = 73;
constexpr int kCbpChroma = 77;
constexpr int kCodedBlockFlag = 85;
constexpr int kSignificant = 105;
constexpr int kLast = 166;
constexpr int kAbsLevel = 227;
constexpr int kTransform8x8 = 399;
// 8x8 luma blocks of frame macroblocks.
constexpr int kSignificant8x8 = 402;
constexpr int kLast8x8 = 417;
constexpr int kAbsLevel8x8 = 426;

// ctxBlockCatOffset per ctxBlockCat 0..4, per element.
constexpr int kCbfCatOffset[5] = {0, 4, 8, 12, 16};
constexpr int kSigCatOffset[5] = {0, 15, 29, 44, 47};
constexpr int kAbsCatOffset[5] = {0, 10, 20, 30, 39};

// Unary prefixes of Exp-Golomb suffixes beyond this many bins come from no
// valid stream (the values would exceed every level and vector range).
constexpr int kMaxEgPrefix = 20;
// mb_qp_delta's unary code: 52 ones reach the last value in range, 53 is past it.
constexpr int kMaxQpDeltaBins = 53;

// The two engines behind one set of names: the elements below are written
// once, for the plain engine (cabac_slice_coder) and the fast one
// (cabac_fast_coder).
inline int bin(cabac_engine &e, cabac_context &ctx) { return cabac_decode_decision(e, ctx); }
inline int bin(cabac_fast_engine &e, uint8_t &ctx) { return cabac_fast_decision(e, ctx); }
inline int bypass(cabac_engine &e) { return cabac_decode_bypass(e); }
inline int bypass(cabac_fast_engine &e) { return cabac_fast_bypass(e); }
inline int bypass_sign(cabac_engine &e, int v) { return cabac_decode_bypass(e) ? -v : v; }
inline int bypass_sign(cabac_fast_engine &e, int v) { return cabac_fast_bypass_sign(e, v); }
// n bypass bins, the first in the highest bit.
inline uint32_t bypass_bins(cabac_engine &e, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 1 | uint32_t(cabac_decode_bypass(e));
    return v;
}
inline uint32_t bypass_bins(cabac_fast_engine &e, int n) { return cabac_fast_bypass_bins(e, n); }
inline int terminate(cabac_engine &e) { return cabac_decode_terminate(e); }
inline int terminate(cabac_fast_engine &e) { return cabac_fast_terminate(e); }

template <class C>
inline int decision(C &c, int ctx)
{
    return bin(c.e, c.ctx[ctx]);
}

// The k-th order Exp-Golomb suffix in bypass bins (UEGk's suffix): the unary
// part bin by bin, the k bits after it at once.
template <class E>
int exp_golomb_bypass(E &e, int k)
{
    int value = 0;
    const int cap = k + kMaxEgPrefix;
    while (k < cap && bypass(e)) {
        value += 1 << k;
        ++k;
    }
    if (k > 0) value += int(bypass_bins(e, k));
    return value;
}

// The I-slice mb_type bins after the first (which said "not I_NxN"): I_PCM
// through the terminate bin, else an Intra 16x16 type from its luma pattern,
// chroma pattern and prediction mode bins. ctx: luma, chroma, second chroma,
// first mode, second mode.
template <class C>
int intra16x16_suffix(C &c, int luma, int chroma, int chroma2, int mode, int mode2)
{
    if (terminate(c.e)) return 25;  // I_PCM
    const int cbp_luma = decision(c, luma);
    int cbp_chroma = decision(c, chroma);
    if (cbp_chroma) cbp_chroma += decision(c, chroma2);
    int pred = decision(c, mode) << 1;
    pred |= decision(c, mode2);
    return 1 + pred + 4 * cbp_chroma + 12 * cbp_luma;
}

// An I-slice type coded after a P or B prefix: its own first bin at ctx.
template <class C>
int intra_suffix(C &c, int ctx)
{
    if (!decision(c, ctx)) return 0;  // I_NxN
    return intra16x16_suffix(c, ctx + 1, ctx + 2, ctx + 2, ctx + 3, ctx + 3);
}

template <class C>
int mb_type_I(C &c, int inc)
{
    if (!decision(c, kMbTypeI + inc)) return 0;
    return intra16x16_suffix(c, kMbTypeI + 3, kMbTypeI + 4, kMbTypeI + 5, kMbTypeI + 6, kMbTypeI + 7);
}

template <class C>
int mb_type_P(C &c)
{
    if (decision(c, kMbTypePPrefix)) return 5 + intra_suffix(c, kMbTypePSuffix);
    if (!decision(c, kMbTypePPrefix + 1)) return decision(c, kMbTypePPrefix + 2) ? 3 : 0;  // P_8x8, 16x16
    return decision(c, kMbTypePPrefix + 3) ? 1 : 2;                                        // 16x8, 8x16
}

template <class C>
int mb_type_B(C &c, int inc)
{
    constexpr int b = kMbTypeBPrefix;
    if (!decision(c, b + inc)) return 0;                    // B_Direct_16x16
    if (!decision(c, b + 3)) return 1 + decision(c, b + 5);  // B_L0_16x16, B_L1_16x16
    int bits = decision(c, b + 4) << 3;
    bits |= decision(c, b + 5) << 2;
    bits |= decision(c, b + 5) << 1;
    bits |= decision(c, b + 5);
    if (bits < 8) return 3 + bits;
    if (bits == 13) return 23 + intra_suffix(c, kMbTypeBSuffix);
    if (bits == 14) return 11;
    if (bits == 15) return 22;  // B_8x8
    return 12 + ((bits & 7) << 1 | decision(c, b + 5));
}

template <class C>
int sub_mb_type_P(C &c)
{
    if (decision(c, kSubMbTypeP)) return 0;
    if (!decision(c, kSubMbTypeP + 1)) return 1;
    return decision(c, kSubMbTypeP + 2) ? 2 : 3;
}

template <class C>
int sub_mb_type_B(C &c)
{
    constexpr int b = kSubMbTypeB;
    if (!decision(c, b)) return 0;                           // B_Direct_8x8
    if (!decision(c, b + 1)) return 1 + decision(c, b + 3);  // B_L0_8x8, B_L1_8x8
    if (decision(c, b + 2)) {
        if (decision(c, b + 3)) return 11 + decision(c, b + 3);
        int v = decision(c, b + 3) << 1;
        return 7 + (v | decision(c, b + 3));
    }
    int v = decision(c, b + 3) << 1;
    return 3 + (v | decision(c, b + 3));
}

template <class C>
int ref_idx(C &c, int inc)
{
    if (!decision(c, kRefIdx + inc)) return 0;
    int v = 1;
    if (!decision(c, kRefIdx + 4)) return v;
    while (++v <= CABAC_REF_IDX_CAP && decision(c, kRefIdx + 5)) {
    }
    return v;
}

template <class C>
int mvd(C &c, int comp, int abs_sum)
{
    const int base = kMvd[comp];
    const int inc = abs_sum < 3 ? 0 : abs_sum > 32 ? 2 : 1;
    if (!decision(c, base + inc)) return 0;
    // Truncated unary prefix up to 9, bins 1..4 and on with contexts 3, 4, 5, 6.
    int prefix = 1;
    while (prefix < 9 && decision(c, base + (prefix < 4 ? prefix + 2 : 6))) ++prefix;
    int v = prefix;
    if (prefix >= 9) v += exp_golomb_bypass(c.e, 3);
    return bypass_sign(c.e, v);
}

template <class C>
int coded_block_pattern_luma(C &c, unsigned left_uncoded, unsigned top_uncoded)
{
    // Quarters 0..3; the neighbours of 1 and 3 to the left and of 2 and 3
    // above lie in this macroblock.
    const int b0 = decision(c, kCbpLuma + int(left_uncoded & 1) + 2 * int(top_uncoded & 1));
    const int b1 = decision(c, kCbpLuma + !b0 + 2 * int(top_uncoded >> 1 & 1));
    const int b2 = decision(c, kCbpLuma + int(left_uncoded >> 1 & 1) + 2 * !b0);
    const int b3 = decision(c, kCbpLuma + !b2 + 2 * !b1);
    return b0 | b1 << 1 | b2 << 2 | b3 << 3;
}

template <class C>
int coded_block_pattern(C &c, unsigned left_uncoded, unsigned top_uncoded, int chroma_a, int chroma_b)
{
    const int luma = coded_block_pattern_luma(c, left_uncoded, top_uncoded);
    int chroma = 0;
    if (decision(c, kCbpChroma + (chroma_a > 0) + 2 * (chroma_b > 0)))
        chroma = 1 + decision(c, kCbpChroma + 4 + (chroma_a == 2) + 2 * (chroma_b == 2));
    return chroma << 4 | luma;
}

template <class C>
int mb_qp_delta(C &c, int prev_nonzero)
{
    if (!decision(c, kMbQpDelta + (prev_nonzero ? 1 : 0))) return 0;
    int k = 1;
    if (decision(c, kMbQpDelta + 2)) {
        ++k;
        while (k < kMaxQpDeltaBins && decision(c, kMbQpDelta + 3)) ++k;
    }
    // 1, 2, 3, 4 ... -> 1, -1, 2, -2 ...
    return (k & 1) ? (k + 1) / 2 : -(k / 2);
}

template <class C>
int intra4x4_rem(C &c)
{
    if (decision(c, kPrevIntraFlag)) return -1;
    int v = decision(c, kRemIntra);
    v |= decision(c, kRemIntra) << 1;
    v |= decision(c, kRemIntra) << 2;
    return v;
}

template <class C>
int intra_chroma_pred_mode(C &c, int inc)
{
    if (!decision(c, kIntraChroma + inc)) return 0;
    if (!decision(c, kIntraChroma + 3)) return 1;
    return decision(c, kIntraChroma + 3) ? 3 : 2;
}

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
