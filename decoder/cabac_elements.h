// The macroblock layer's CABAC elements as inline templates over a coder C
// (anything with an engine `e` and contexts `ctx[]`: cabac_slice_coder,
// cabac_fast_coder, or cabac_fast_view, a local copy of the fast engine over a
// coder's contexts). cabac_mb.cpp builds its functions from them; the slice
// decoder calls them on a view, so the engine stays in registers over a run
// of elements instead of going through memory at each call. Context numbers
// are ctxIdxOffset plus ctxIdxInc; the offsets, the block categories' offsets
// and the bin strings of the type elements are those of the CABAC table files
// tools/gen-cabac-tables reads.
#ifndef CORVINA_CABAC_ELEMENTS_H
#define CORVINA_CABAC_ELEMENTS_H
#ifndef __cplusplus
#error "cabac_elements.h is for the decoder's C++ sources"
#endif

#include "cabac_mb.h"

// Written after a lambda's parameters: the lambda is inlined into its caller,
// so a view it takes by reference stays in registers.
#define CABAC_INLINE_LAMBDA __attribute__((always_inline))

// The fast engine, copied out of a coder (its address never taken, so it
// stays in registers), over the coder's contexts; put back with store().
struct cabac_fast_view {
    cabac_fast_engine e;
    uint8_t *ctx;
    explicit cabac_fast_view(cabac_fast_coder &c) : e(c.e), ctx(c.ctx) {}
    void store(cabac_fast_coder &c) const { c.e = e; }
};

namespace cabac_elements {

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
CABAC_INLINE int bin(cabac_fast_engine &e, uint8_t &ctx) { return cabac_fast_decision(e, ctx); }
// A bin of a run on one context, which the caller holds in a local.
inline int bin_again(cabac_engine &e, cabac_context &ctx) { return cabac_decode_decision(e, ctx); }
CABAC_INLINE int bin_again(cabac_fast_engine &e, uint8_t &ctx) { return cabac_fast_decision_again(e, ctx); }
inline int bypass(cabac_engine &e) { return cabac_decode_bypass(e); }
CABAC_INLINE int bypass(cabac_fast_engine &e) { return cabac_fast_bypass(e); }
inline int bypass_sign(cabac_engine &e, int v) { return cabac_decode_bypass(e) ? -v : v; }
CABAC_INLINE int bypass_sign(cabac_fast_engine &e, int v) { return cabac_fast_bypass_sign(e, v); }
// n bypass bins, the first in the highest bit.
inline uint32_t bypass_bins(cabac_engine &e, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 1 | uint32_t(cabac_decode_bypass(e));
    return v;
}
CABAC_INLINE uint32_t bypass_bins(cabac_fast_engine &e, int n) { return cabac_fast_bypass_bins(e, n); }
inline int terminate(cabac_engine &e) { return cabac_decode_terminate(e); }
CABAC_INLINE int terminate(cabac_fast_engine &e) { return cabac_fast_terminate(e); }

template <class C>
CABAC_INLINE int decision(C &c, int ctx)
{
    return bin(c.e, c.ctx[ctx]);
}

// The k-th order Exp-Golomb suffix in bypass bins (UEGk's suffix): the unary
// part bin by bin, the k bits after it at once.
template <class E>
CABAC_INLINE int exp_golomb_bypass(E &e, int k)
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
CABAC_INLINE int intra16x16_suffix(C &c, int luma, int chroma, int chroma2, int mode, int mode2)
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
CABAC_INLINE int intra_suffix(C &c, int ctx)
{
    if (!decision(c, ctx)) return 0;  // I_NxN
    return intra16x16_suffix(c, ctx + 1, ctx + 2, ctx + 2, ctx + 3, ctx + 3);
}

template <class C>
CABAC_INLINE int mb_type_I(C &c, int inc)
{
    if (!decision(c, kMbTypeI + inc)) return 0;
    return intra16x16_suffix(c, kMbTypeI + 3, kMbTypeI + 4, kMbTypeI + 5, kMbTypeI + 6, kMbTypeI + 7);
}

template <class C>
CABAC_INLINE int mb_type_P(C &c)
{
    if (decision(c, kMbTypePPrefix)) return 5 + intra_suffix(c, kMbTypePSuffix);
    if (!decision(c, kMbTypePPrefix + 1)) return decision(c, kMbTypePPrefix + 2) ? 3 : 0;  // P_8x8, 16x16
    return decision(c, kMbTypePPrefix + 3) ? 1 : 2;                                        // 16x8, 8x16
}

template <class C>
CABAC_INLINE int mb_type_B(C &c, int inc)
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
CABAC_INLINE int sub_mb_type_P(C &c)
{
    if (decision(c, kSubMbTypeP)) return 0;
    if (!decision(c, kSubMbTypeP + 1)) return 1;
    return decision(c, kSubMbTypeP + 2) ? 2 : 3;
}

template <class C>
CABAC_INLINE int sub_mb_type_B(C &c)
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
CABAC_INLINE int ref_idx(C &c, int inc)
{
    if (!decision(c, kRefIdx + inc)) return 0;
    int v = 1;
    if (!decision(c, kRefIdx + 4)) return v;
    while (++v <= CABAC_REF_IDX_CAP && decision(c, kRefIdx + 5)) {
    }
    return v;
}

template <class C>
CABAC_INLINE int mvd(C &c, int comp, int abs_sum)
{
    const int base = kMvd[comp];
    const int inc = abs_sum < 3 ? 0 : abs_sum > 32 ? 2 : 1;
    if (!decision(c, base + inc)) return 0;
    // Truncated unary prefix up to 9, bins 1..4 and on with contexts 3, 4, 5, 6:
    // the run on context 6 in a local.
    int prefix = 1;
    while (prefix < 4 && decision(c, base + prefix + 2)) ++prefix;
    if (prefix == 4) {
        auto ctx = c.ctx[base + 6];
        while (prefix < 9 && bin_again(c.e, ctx)) ++prefix;
        c.ctx[base + 6] = ctx;
    }
    int v = prefix;
    if (prefix >= 9) v += exp_golomb_bypass(c.e, 3);
    return bypass_sign(c.e, v);
}

template <class C>
CABAC_INLINE int coded_block_pattern_luma(C &c, unsigned left_uncoded, unsigned top_uncoded)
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
CABAC_INLINE int coded_block_pattern(C &c, unsigned left_uncoded, unsigned top_uncoded, int chroma_a, int chroma_b)
{
    const int luma = coded_block_pattern_luma(c, left_uncoded, top_uncoded);
    int chroma = 0;
    if (decision(c, kCbpChroma + (chroma_a > 0) + 2 * (chroma_b > 0)))
        chroma = 1 + decision(c, kCbpChroma + 4 + (chroma_a == 2) + 2 * (chroma_b == 2));
    return chroma << 4 | luma;
}

template <class C>
CABAC_INLINE int mb_qp_delta(C &c, int prev_nonzero)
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
CABAC_INLINE int intra4x4_rem(C &c)
{
    if (decision(c, kPrevIntraFlag)) return -1;
    int v = decision(c, kRemIntra);
    v |= decision(c, kRemIntra) << 1;
    v |= decision(c, kRemIntra) << 2;
    return v;
}

template <class C>
CABAC_INLINE int intra_chroma_pred_mode(C &c, int inc)
{
    if (!decision(c, kIntraChroma + inc)) return 0;
    if (!decision(c, kIntraChroma + 3)) return 1;
    return decision(c, kIntraChroma + 3) ? 3 : 2;
}

template <class C>
CABAC_INLINE int mb_skip_flag(C &c, int slice_is_B, int inc)
{
    return decision(c, (slice_is_B ? kMbSkipB : kMbSkipP) + inc);
}

template <class C>
CABAC_INLINE int end_of_slice_flag(C &c)
{
    return terminate(c.e);
}

template <class C>
CABAC_INLINE int transform_size_8x8_flag(C &c, int inc)
{
    return decision(c, kTransform8x8 + inc);
}

}  // namespace cabac_elements

#endif
