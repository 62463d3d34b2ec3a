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
CABAC_INLINE int bin(cabac_fast_engine &e, uint8_t &ctx) { return cabac_fast_decision(e, ctx); }
// A bin of a run on one context (held by the caller in a local).
inline int bin_again(cabac_engine &e, cabac_context &ctx) { return cabac_decode_decision(e, ctx); }
CABAC_INLINE int bin_again(cabac_fast_engine &e, uint8_t &ctx) { return cabac_fast_decision_again(e, ctx); }
inline int bypass_sign(cabac_engine &e, int v) { return cabac_decode_bypass(e) ? -v : v; }
inline int bypass_sign(cabac_fast_engine &e, int v) { return cabac_fast_bypass_sign(e, v); }
// A context read ahead of its bin (the fast engine; the plain one reads it at the bin).
inline int preload(const cabac_context &) { return 0; }
CABAC_INLINE unsigned preload(const uint8_t &ctx) { return cabac_fast_preload(ctx); }
inline int bin_from(cabac_engine &e, int, cabac_context &ctx) { return cabac_decode_decision(e, ctx); }
CABAC_INLINE int bin_from(cabac_fast_engine &e, unsigned s, uint8_t &ctx) { return cabac_fast_decision_from(e, s, ctx); }
inline void copy_engine(cabac_engine &to, const cabac_engine &from) { to = from; }
CABAC_INLINE void copy_engine(cabac_fast_engine &to, const cabac_fast_engine &from) { cabac_fast_copy(to, from); }

// ---- residual blocks: one loop per block category, its context offsets and
// size known at compile time. The engine works on a local copy, which the
// context stores cannot alias, so it stays in registers.

// maxNumCoeff per ctxBlockCat 0..5 (5: the 8x8 luma blocks).
constexpr int kMaxCoeff[6] = {16, 15, 16, 4, 15, 64};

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

// The levels at the n positions pos of a block's significance map, from the
// last one back, with the coeff_abs_level_minus1 contexts at abs: the first
// bin's by the levels of 1 and above 1 so far, the later bins' by those above
// 1, capped at gt1_cap. (Counters, not a table of states: after a
// mispredicted bin the next context is two steps away, not two loads.)
template <int gt1_cap, class E, class X>
__attribute__((always_inline)) inline void read_levels(E &e, X *abs, const uint8_t *pos, int n, int *coeffLevel)
{
    int eq1 = 0, gt1 = 0;
    for (int k = n - 1; k >= 0; --k) {
        int level = 1;
        if (bin(e, abs[gt1 ? 0 : (eq1 < 3 ? 1 + eq1 : 4)])) {
            // Truncated unary up to 14 in all, then a 0th-order Exp-Golomb suffix.
            // The run's context in a local: from one bin to the next it is
            // a register, not a store and its reload.
            X &ctx_ref = abs[5 + (gt1 < gt1_cap ? gt1 : gt1_cap)];
            X ctx = ctx_ref;
            int prefix = 1;
            while (prefix < 14 && bin_again(e, ctx)) ++prefix;
            ctx_ref = ctx;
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

template <int cat, class E, class X>
int coded_block(E &e, X *ctx, int *coeffLevel);

// A block of category cat (0..5) on the engine e and the contexts ctx: its
// coded_block_flag first (not for 8x8 blocks, whose pattern bit said they
// are coded), then the significance map and the levels.
template <int cat, class E, class X>
__attribute__((always_inline)) inline int residual_block(E &e, X *ctx, int cbf_inc, int *coeffLevel)
{
    if constexpr (cat < 5) {
        if (!bin(e, ctx[kCodedBlockFlag + kCbfCatOffset[cat] + cbf_inc])) return 0;
    }
    return coded_block<cat>(e, ctx, coeffLevel);
}

// The significance map and the levels of a block whose coded_block_flag is set.
template <int cat, class E, class X>
__attribute__((always_inline)) inline int coded_block(E &e, X *ctx, int *coeffLevel)
{
    constexpr int end = kMaxCoeff[cat] - 1;
    // The significance map: positions of the non-zero levels, in scan order.
    // Chroma DC's three flags use ctxIdxInc min(i, 2) = i; an 8x8 block's
    // contexts follow its scan position.
    uint8_t pos[64];
    int n = 0;
    int i = 0;
    if constexpr (cat < 5) {
        // Every position has contexts of its own: the next position's and
        // this one's last flag's are read before this position's flag, so
        // whichever way its branch goes, the bin after it waits on no load.
        X *const sig = ctx + kSignificant + kSigCatOffset[cat];
        X *const last = ctx + kLast + kSigCatOffset[cat];
        auto s_sig = preload(sig[0]);
        for (; i < end; ++i) {
            const auto s_last = preload(last[i]);
            const auto s_next = preload(sig[i + 1]);  // at end, one past the last flag: read, not used
            if (!bin_from(e, s_sig, sig[i])) {
                s_sig = s_next;
                continue;
            }
            pos[n++] = uint8_t(i);
            if (bin_from(e, s_last, last[i])) break;
            s_sig = s_next;
        }
    } else {
        // Positions share contexts here: each read at its bin.
        for (; i < end; ++i) {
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
    return n;
}

// One block through a coder: its engine on a local copy, which the context
// stores cannot alias, so it stays in registers.
template <int cat, class C>
int coder_block(C &c, int cbf_inc, int *coeffLevel)
{
    auto e = c.e;
    const int n = residual_block<cat>(e, c.ctx, cbf_inc, coeffLevel);
    c.e = e;
    return n;
}

template <class C>
int residual_block_of(C &c, int cat, int cbf_inc, int *coeffLevel)
{
    switch (cat) {
    case CAT_LUMA_DC: return coder_block<CAT_LUMA_DC>(c, cbf_inc, coeffLevel);
    case CAT_LUMA_AC: return coder_block<CAT_LUMA_AC>(c, cbf_inc, coeffLevel);
    case CAT_LUMA_4X4: return coder_block<CAT_LUMA_4X4>(c, cbf_inc, coeffLevel);
    case CAT_CHROMA_DC: return coder_block<CAT_CHROMA_DC>(c, cbf_inc, coeffLevel);
    default: return coder_block<CAT_CHROMA_AC>(c, cbf_inc, coeffLevel);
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

int cabac_residual_block8x8(cabac_slice_coder &c, int *coeffLevel) { return coder_block<5>(c, 0, coeffLevel); }
int cabac_residual_block8x8(cabac_fast_coder &c, int *coeffLevel) { return coder_block<5>(c, 0, coeffLevel); }

// ---- a macroblock's residual on one copy of the engine

namespace {

// coded_block_flag's neighbours inside a grid of the macroblock's blocks
// with a column of the left neighbours' and a row of the top ones' before
// them: a block's bit at kLumaBit[blkIdx], its left neighbour's one below,
// its top neighbour's five below (chroma: 2x2 blocks, a row of three).
constexpr uint8_t kLumaBit[16] = {6, 7, 11, 12, 8, 9, 13, 14, 16, 17, 21, 22, 18, 19, 23, 24};
constexpr uint8_t kChromaBit[4] = {4, 5, 7, 8};

// The grid with the outside neighbours' bits: left (bit r of row r) and top
// (bit c of column c), n rows and columns.
template <int n>
constexpr uint32_t outside_grid(unsigned left, unsigned top)
{
    uint32_t g = 0;
    for (int r = 0; r < n; ++r) g |= uint32_t(left >> r & 1) << ((r + 1) * (n + 1));
    for (int c = 0; c < n; ++c) g |= uint32_t(top >> c & 1) << (c + 1);
    return g;
}

// One block of a macroblock's residual: the engine copied in and out, the
// block's loops on the copy (a call per block measured cheaper than one
// function for all: the loops keep their registers).
template <int cat, class E, class X>
__attribute__((noinline)) int coded_block_on(E &e, X *ctx, int *coeffLevel)
{
    E local;
    copy_engine(local, e);
    const int n = coded_block<cat>(local, ctx, coeffLevel);
    copy_engine(e, local);
    return n;
}
// Its coded_block_flag here, on the caller's engine: the blocks not coded,
// the most, cost no call.
template <int cat, class E, class X>
CABAC_INLINE int block_on(E &e, X *ctx, int cbf_inc, int *coeffLevel)
{
    if (!bin(e, ctx[kCodedBlockFlag + kCbfCatOffset[cat] + cbf_inc])) return 0;
    return coded_block_on<cat>(e, ctx, coeffLevel);
}

template <class E, class X>
void mb_residual(E &e, X *ctx, const cabac_mb_residual_in &in, mb_levels &lv, cabac_mb_residual_out &out)
{
    memset(&out, 0, sizeof out);
    const bool i16 = in.flags & MB_INTRA_16X16;
    if (i16 && block_on<CAT_LUMA_DC>(e, ctx, int(in.dc_left & 1) + 2 * int(in.dc_top & 1), lv.Intra16x16DCLevel))
        out.dc |= 1;
    if (in.flags & MB_TRANSFORM_8X8) {
        for (int q = 0; q < 4; ++q) {
            if (!(in.cbp_luma >> q & 1)) continue;
            const uint8_t n = uint8_t(coded_block_on<5>(e, ctx, lv.LumaLevel8x8[q]));
            memset(out.luma + 4 * q, n, 4);
        }
    } else if (in.cbp_luma) {
        uint32_t grid = outside_grid<4>(in.luma_left, in.luma_top);
        for (int blk = 0; blk < 16; ++blk) {
            if (!(in.cbp_luma >> (blk >> 2) & 1)) {
                blk += 3;
                continue;
            }
            const int bit = kLumaBit[blk];
            const int inc = int(grid >> (bit - 1) & 1) + 2 * int(grid >> (bit - 5) & 1);
            const int n = i16 ? block_on<CAT_LUMA_AC>(e, ctx, inc, &lv.LumaLevel[blk][1])
                              : block_on<CAT_LUMA_4X4>(e, ctx, inc, &lv.LumaLevel[blk][0]);
            out.luma[blk] = uint8_t(n);
            grid |= uint32_t(n != 0) << bit;
        }
    }
    if (in.cbp_chroma & 3)
        for (int k = 0; k < 2; ++k) {
            const int inc = int(in.dc_left >> (1 + k) & 1) + 2 * int(in.dc_top >> (1 + k) & 1);
            if (block_on<CAT_CHROMA_DC>(e, ctx, inc, lv.ChromaDCLevel[k])) out.dc |= 2 << k;
        }
    if (in.cbp_chroma & 2)
        for (int k = 0; k < 2; ++k) {
            uint32_t grid = outside_grid<2>(in.chroma_left[k], in.chroma_top[k]);
            for (int blk = 0; blk < 4; ++blk) {
                const int bit = kChromaBit[blk];
                const int inc = int(grid >> (bit - 1) & 1) + 2 * int(grid >> (bit - 3) & 1);
                const int n = block_on<CAT_CHROMA_AC>(e, ctx, inc, &lv.ChromaACLevel[k][blk][1]);
                out.chroma[k][blk] = uint8_t(n);
                grid |= uint32_t(n != 0) << bit;
            }
        }
}

}  // namespace

void cabac_mb_residual(cabac_slice_coder &c, const cabac_mb_residual_in &in, mb_levels &lv,
                       cabac_mb_residual_out &out)
{
    mb_residual(c.e, c.ctx, in, lv, out);
}

void cabac_mb_residual(cabac_fast_coder &c, const cabac_mb_residual_in &in, mb_levels &lv,
                       cabac_mb_residual_out &out)
{
    cabac_fast_engine e;
    copy_engine(e, c.e);
    mb_residual(e, c.ctx, in, lv, out);
    copy_engine(c.e, e);
}
