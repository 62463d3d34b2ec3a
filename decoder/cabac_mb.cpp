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

inline int decision(cabac_slice_coder &c, int ctx) { return cabac_decode_decision(c.e, c.ctx[ctx]); }
inline int bypass(cabac_slice_coder &c) { return cabac_decode_bypass(c.e); }

// The k-th order Exp-Golomb suffix in bypass bins (UEGk's suffix).
int exp_golomb_bypass(cabac_slice_coder &c, int k)
{
    int value = 0;
    const int cap = k + kMaxEgPrefix;
    while (k < cap && bypass(c)) {
        value += 1 << k;
        ++k;
    }
    while (k-- > 0) value += bypass(c) << k;
    return value;
}

// The I-slice mb_type bins after the first (which said "not I_NxN"): I_PCM
// through the terminate bin, else an Intra 16x16 type from its luma pattern,
// chroma pattern and prediction mode bins. ctx: luma, chroma, second chroma,
// first mode, second mode.
int intra16x16_suffix(cabac_slice_coder &c, int luma, int chroma, int chroma2, int mode, int mode2)
{
    if (cabac_decode_terminate(c.e)) return 25;  // I_PCM
    const int cbp_luma = decision(c, luma);
    int cbp_chroma = decision(c, chroma);
    if (cbp_chroma) cbp_chroma += decision(c, chroma2);
    int pred = decision(c, mode) << 1;
    pred |= decision(c, mode2);
    return 1 + pred + 4 * cbp_chroma + 12 * cbp_luma;
}

// An I-slice type coded after a P or B prefix: its own first bin at ctx.
int intra_suffix(cabac_slice_coder &c, int ctx)
{
    if (!decision(c, ctx)) return 0;  // I_NxN
    return intra16x16_suffix(c, ctx + 1, ctx + 2, ctx + 2, ctx + 3, ctx + 3);
}

// The levels at the n positions pos of a block's significance map, from the
// last one back, with the coeff_abs_level_minus1 contexts at abs: the first
// bin's by the levels of 1 and above 1 so far, the later bins' by those above
// 1, capped at gt1_cap.
inline void read_levels(cabac_slice_coder &c, cabac_context *abs, int gt1_cap, const int *pos, int n,
                        int *coeffLevel)
{
    int eq1 = 0, gt1 = 0;
    for (int k = n - 1; k >= 0; --k) {
        int level = 1;
        if (cabac_decode_decision(c.e, abs[gt1 ? 0 : (eq1 < 3 ? 1 + eq1 : 4)])) {
            // Truncated unary up to 14 in all, then a 0th-order Exp-Golomb suffix.
            cabac_context &ctx = abs[5 + (gt1 < gt1_cap ? gt1 : gt1_cap)];
            int prefix = 1;
            while (prefix < 14 && cabac_decode_decision(c.e, ctx)) ++prefix;
            level += prefix;
            if (prefix >= 14) level += exp_golomb_bypass(c, 0);
            ++gt1;
        } else {
            ++eq1;
        }
        coeffLevel[pos[k]] = bypass(c) ? -level : level;
    }
}

}  // namespace

int cabac_mb_skip_flag(cabac_slice_coder &c, int slice_is_B, int inc)
{
    return decision(c, (slice_is_B ? kMbSkipB : kMbSkipP) + inc);
}

int cabac_mb_type_I(cabac_slice_coder &c, int inc)
{
    if (!decision(c, kMbTypeI + inc)) return 0;
    return intra16x16_suffix(c, kMbTypeI + 3, kMbTypeI + 4, kMbTypeI + 5, kMbTypeI + 6, kMbTypeI + 7);
}

int cabac_mb_type_P(cabac_slice_coder &c)
{
    if (decision(c, kMbTypePPrefix)) return 5 + intra_suffix(c, kMbTypePSuffix);
    if (!decision(c, kMbTypePPrefix + 1)) return decision(c, kMbTypePPrefix + 2) ? 3 : 0;  // P_8x8, 16x16
    return decision(c, kMbTypePPrefix + 3) ? 1 : 2;                                        // 16x8, 8x16
}

int cabac_mb_type_B(cabac_slice_coder &c, int inc)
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

int cabac_sub_mb_type_P(cabac_slice_coder &c)
{
    if (decision(c, kSubMbTypeP)) return 0;
    if (!decision(c, kSubMbTypeP + 1)) return 1;
    return decision(c, kSubMbTypeP + 2) ? 2 : 3;
}

int cabac_sub_mb_type_B(cabac_slice_coder &c)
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

int cabac_ref_idx(cabac_slice_coder &c, int inc)
{
    if (!decision(c, kRefIdx + inc)) return 0;
    int v = 1;
    if (!decision(c, kRefIdx + 4)) return v;
    while (++v <= CABAC_REF_IDX_CAP && decision(c, kRefIdx + 5)) {
    }
    return v;
}

int cabac_mvd(cabac_slice_coder &c, int comp, int abs_sum)
{
    const int base = kMvd[comp];
    const int inc = abs_sum < 3 ? 0 : abs_sum > 32 ? 2 : 1;
    if (!decision(c, base + inc)) return 0;
    // Truncated unary prefix up to 9, bins 1..4 and on with contexts 3, 4, 5, 6.
    int prefix = 1;
    while (prefix < 9 && decision(c, base + (prefix < 4 ? prefix + 2 : 6))) ++prefix;
    int v = prefix;
    if (prefix >= 9) v += exp_golomb_bypass(c, 3);
    return bypass(c) ? -v : v;
}

int cabac_coded_block_pattern_luma(cabac_slice_coder &c, unsigned left_uncoded, unsigned top_uncoded)
{
    // Quarters 0..3; the neighbours of 1 and 3 to the left and of 2 and 3
    // above lie in this macroblock.
    const int b0 = decision(c, kCbpLuma + int(left_uncoded & 1) + 2 * int(top_uncoded & 1));
    const int b1 = decision(c, kCbpLuma + !b0 + 2 * int(top_uncoded >> 1 & 1));
    const int b2 = decision(c, kCbpLuma + int(left_uncoded >> 1 & 1) + 2 * !b0);
    const int b3 = decision(c, kCbpLuma + !b2 + 2 * !b1);
    return b0 | b1 << 1 | b2 << 2 | b3 << 3;
}

int cabac_coded_block_pattern(cabac_slice_coder &c, unsigned left_uncoded, unsigned top_uncoded, int chroma_a,
                              int chroma_b)
{
    const int luma = cabac_coded_block_pattern_luma(c, left_uncoded, top_uncoded);
    int chroma = 0;
    if (decision(c, kCbpChroma + (chroma_a > 0) + 2 * (chroma_b > 0)))
        chroma = 1 + decision(c, kCbpChroma + 4 + (chroma_a == 2) + 2 * (chroma_b == 2));
    return chroma << 4 | luma;
}

int cabac_mb_qp_delta(cabac_slice_coder &c, int prev_nonzero)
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

int cabac_intra4x4_rem(cabac_slice_coder &c)
{
    if (decision(c, kPrevIntraFlag)) return -1;
    int v = decision(c, kRemIntra);
    v |= decision(c, kRemIntra) << 1;
    v |= decision(c, kRemIntra) << 2;
    return v;
}

int cabac_intra_chroma_pred_mode(cabac_slice_coder &c, int inc)
{
    if (!decision(c, kIntraChroma + inc)) return 0;
    if (!decision(c, kIntraChroma + 3)) return 1;
    return decision(c, kIntraChroma + 3) ? 3 : 2;
}

int cabac_end_of_slice_flag(cabac_slice_coder &c) { return cabac_decode_terminate(c.e); }

int cabac_residual_block(cabac_slice_coder &c, int cat, int cbf_inc, int *coeffLevel, int maxNumCoeff)
{
    if (!decision(c, kCodedBlockFlag + kCbfCatOffset[cat] + cbf_inc)) return 0;
    cabac_context *sig = c.ctx + kSignificant + kSigCatOffset[cat];
    cabac_context *last = c.ctx + kLast + kSigCatOffset[cat];
    // The significance map: positions of the non-zero levels, in scan order.
    // Chroma DC's three flags use ctxIdxInc min(i, 2) = i.
    int pos[16];
    int n = 0;
    const int end = maxNumCoeff - 1;
    int i = 0;
    for (; i < end; ++i) {
        if (!cabac_decode_decision(c.e, sig[i])) continue;
        pos[n++] = i;
        if (cabac_decode_decision(c.e, last[i])) break;
    }
    if (i == end) pos[n++] = end;  // no last flag said so: the final position holds a level
    read_levels(c, c.ctx + kAbsLevel + kAbsCatOffset[cat], cat == CAT_CHROMA_DC ? 3 : 4, pos, n, coeffLevel);
    return n;
}

int cabac_transform_size_8x8_flag(cabac_slice_coder &c, int inc) { return decision(c, kTransform8x8 + inc); }

int cabac_residual_block8x8(cabac_slice_coder &c, int *coeffLevel)
{
    // No coded_block_flag: the block's pattern bit said it is coded. Every
    // position but the last has a significance flag, and a last flag after
    // a significant one, with the contexts of its scan position.
    int pos[64];
    int n = 0;
    int i = 0;
    for (; i < 63; ++i) {
        if (!decision(c, kSignificant8x8 + cabac_sig8x8_frame[i])) continue;
        pos[n++] = i;
        if (decision(c, kLast8x8 + cabac_last8x8[i])) break;
    }
    if (i == 63) pos[n++] = 63;
    read_levels(c, c.ctx + kAbsLevel8x8, 4, pos, n, coeffLevel);
    return n;
}
