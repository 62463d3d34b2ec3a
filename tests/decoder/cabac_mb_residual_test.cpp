// A macroblock's residual through cabac_mb_residual (cabac_mb.h) against
// residual_block_cabac and the coded_block_flag contexts written here
// plainly: the blocks in the macroblock's order, each over the plain engine
// (cabac_engine), its significance map flag by flag and its levels with
// numDecodAbsLevelEq1 / numDecodAbsLevelGt1 counted as they are decoded, the
// flag's neighbours looked up in a 4x4 grid of counts. Random data with guard
// bytes, random patterns, kinds, neighbours and contexts; levels, counts,
// flags, every context and the position must agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "cabac.h"
#include "cabac_data.h"
#include "cabac_mb.h"
#include "input_inline.h"

namespace {

// ---- residual_block_cabac, plainly

// ctxIdxOffset of the block elements, ctxBlockCat < 5 and 8x8 (frame) blocks.
constexpr int kCbf = 85, kSig = 105, kLast = 166, kAbs = 227;
// The 8x8 offsets are used as they stand, without a ctxBlockCatOffset, because only ctxBlockCat 5
// uses them.
constexpr int kSig8 = 402, kLast8 = 417, kAbs8 = 426;
// ctxBlockCatOffset per ctxBlockCat 0..4: coded_block_flag, significant/last, level.
constexpr int kCbfCat[5] = {0, 4, 8, 12, 16};
// One table serves both the significant and the last flags: the two context groups are laid out
// alike and differ only in their base, kSig or kLast.
constexpr int kSigCat[5] = {0, 15, 29, 44, 47};
constexpr int kAbsCat[5] = {0, 10, 20, 30, 39};
// Indexed by ctxBlockCat, with 5 for 8x8 blocks. Categories 1 and 4 have 15 because their DC
// coefficient travels in a block of its own.
constexpr int kMaxNumCoeff[6] = {16, 15, 16, 4, 15, 64};
// 8x8 blocks: ctxIdxInc of significant_coeff_flag (frame) and of
// last_significant_coeff_flag per levelListIdx.
constexpr int kSig8Inc[63] = {0, 1, 2, 3, 4, 5, 5, 4, 4, 3, 3, 4, 4, 4, 5, 5, 4, 4, 4, 4, 3,
                              3, 6, 7, 7, 7, 8, 9, 10, 9, 8, 7, 7, 6, 11, 12, 13, 11, 6, 7, 8, 9,
                              14, 10, 9, 8, 6, 11, 12, 13, 11, 6, 9, 14, 10, 9, 11, 12, 13, 11, 14, 10, 12};
// 63 entries are enough for 64 coefficients, since the last position never has flags of its own.
constexpr int kLast8Inc[63] = {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2,
                               2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4,
                               4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7, 8, 8, 8};

// Decodes residual blocks one bin at a time over the plain engine, as the reference both tests
// compare with. The contexts in c adapt with each decision, so blocks must be decoded in the
// stream's order, and c.e must have been started successfully first.
struct Plain {
    cabac_slice_coder c;
    int dec(int ctxIdx) { return cabac_decode_decision(c.e, c.ctx[ctxIdx]); }
    int bypass() { return cabac_decode_bypass(c.e); }

    // coeff_abs_level_minus1: prefix TU with cMax 14, suffix UEG0's Exp-Golomb part.
    int abs_level_minus1(int cat, int eq1, int gt1)
    {
        const int base = cat == 5 ? kAbs8 : kAbs + kAbsCat[cat];
        // The first bin's context is 0 once a level above 1 has been seen in this block; before
        // that it is 1 plus the number of ones, capped at 4. So eq1 = 0 gives 1, and eq1 = 5 gives
        // 4.
        if (!dec(base + (gt1 != 0 ? 0 : std::min(4, 1 + eq1)))) return 0;
        // The remaining prefix bins share one context, at 5 to 9 from the base, or 5 to 8 for
        // chroma DC (cat 3), which has one context fewer.
        const int rest = base + 5 + std::min(4 - (cat == 3 ? 1 : 0), gt1);
        int v = 1;
        while (v < 14 && dec(rest)) ++v;
        // Below 14 a 0 bin ended the prefix; at exactly 14 there was no such bin and the suffix
        // follows.
        if (v < 14) return v;
        // The decoder stops the unary part after 20 ones (no valid stream
        // has that many), without the 0 that would end it.
        int k = 0;
        // Each 1 adds 1 << k and widens the suffix by a bit; the k bits after the 0 are then
        // added, highest first. Bins 1 1 0 give v = 14 + 1 + 2 = 17 and k = 2, so two more bits
        // reach 17 to 20. Twenty ones still leave v near two million, well inside an int.
        while (k < 20 && bypass()) {
            v += 1 << k;
            ++k;
        }
        while (k--) v += bypass() << k;
        return v;
    }

    // One block; with_cbf false for 8x8 blocks (their pattern bit says coded).
    int block(int cat, int cbf_inc, int *coeffLevel)
    {
        // An uncoded block leaves coeffLevel untouched, so callers must pass it zeroed.
        if (cat < 5 && !dec(kCbf + kCbfCat[cat] + cbf_inc)) return 0;
        int numCoeff = kMaxNumCoeff[cat];
        int sig[64] = {};
        // The bound shrinks inside the loop: a last flag at i sets numCoeff to i + 1, which ends
        // the loop.
        for (int i = 0; i < numCoeff - 1; ++i) {
            const int sig_inc = cat == 5 ? kSig8Inc[i] : cat == 3 ? std::min(i, 2) : i;
            const int last_inc = cat == 5 ? kLast8Inc[i] : cat == 3 ? std::min(i, 2) : i;
            sig[i] = dec(cat == 5 ? kSig8 + sig_inc : kSig + kSigCat[cat] + sig_inc);
            if (sig[i] && dec(cat == 5 ? kLast8 + last_inc : kLast + kSigCat[cat] + last_inc)) numCoeff = i + 1;
        }
        // If no last flag was 1, the final coefficient is significant by inference, without a bin.
        // If one was, this entry is already 1.
        sig[numCoeff - 1] = 1;
        int eq1 = 0, gt1 = 0, count = 0;
        // Levels come highest frequency first, and eq1 and gt1 must grow in that order because
        // they choose the next level's contexts.
        for (int i = numCoeff - 1; i >= 0; --i) {
            if (!sig[i]) continue;
            const int a = abs_level_minus1(cat, eq1, gt1);
            coeffLevel[i] = bypass() ? -(a + 1) : a + 1;
            if (a == 0)
                ++eq1;
            else
                ++gt1;
            ++count;
        }
        // At least 1 here, so callers can use the count as the coded_block_flag.
        return count;
    }
};

// The macroblock's blocks in the stream's order, each coded_block_flag's
// ctxIdxInc from a grid of counts with the neighbours' condTermFlags around it.
void plain_mb(Plain &p, const cabac_mb_residual_in &in, mb_levels &lv, cabac_mb_residual_out &out)
{
    memset(&out, 0, sizeof out);
    // Column and row of each 4x4 block, in the order the blocks are coded: block 6, for example,
    // is at column 2, row 1.
    static const int kBlkX[16] = {0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3};
    static const int kBlkY[16] = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};
    const bool i16 = in.flags & MB_INTRA_16X16;
    // The Intra16x16 DC block is read whatever cbp_luma says. Bit 0 of dc_left, dc_top and out.dc
    // is luma DC; bits 1 and 2 are the two chroma components.
    if (i16 && p.block(0, int(in.dc_left & 1) + 2 * int(in.dc_top & 1), lv.Intra16x16DCLevel)) out.dc |= 1;
    if (in.flags & MB_TRANSFORM_8X8) {
        for (int q = 0; q < 4; ++q)
            if (in.cbp_luma >> q & 1) {
                const int n = p.block(5, 0, lv.LumaLevel8x8[q]);
                // The 8x8 block's count goes to all four of its 4x4 entries.
                for (int k = 0; k < 4; ++k) out.luma[4 * q + k] = uint8_t(n);
            }
    } else {
        // Blocks in quadrants that cbp_luma skips stay 0, and so count as uncoded neighbours for
        // later blocks.
        int grid[4][4] = {};  // counts by row, column
        // A neighbour outside the macroblock is a bit of the edge mask, indexed by row for the
        // left edge and by column for the top one. Inside, the block order guarantees that the
        // neighbour was handled earlier.
        auto cond = [&](int bx, int by, int edge_bits, int edge_index) {
            if (bx < 0 || by < 0) return edge_bits >> edge_index & 1;
            return int(grid[by][bx] != 0);
        };
        for (int blk = 0; blk < 16; ++blk) {
            if (!(in.cbp_luma >> (blk / 4) & 1)) continue;
            const int bx = kBlkX[blk], by = kBlkY[blk];
            const int inc = cond(bx - 1, by, int(in.luma_left), by) + 2 * cond(bx, by - 1, int(in.luma_top), bx);
            // The 15 AC levels of an Intra16x16 block start at index 1, leaving index 0 as it was.
            const int n = i16 ? p.block(1, inc, &lv.LumaLevel[blk][1]) : p.block(2, inc, &lv.LumaLevel[blk][0]);
            grid[by][bx] = n;
            out.luma[blk] = uint8_t(n);
        }
    }
    // Both chroma DC blocks come before any chroma AC block, and are present for pattern 1 as well
    // as 2.
    if (in.cbp_chroma & 3)
        for (int k = 0; k < 2; ++k)
            if (p.block(3, int(in.dc_left >> (1 + k) & 1) + 2 * int(in.dc_top >> (1 + k) & 1), lv.ChromaDCLevel[k]))
                out.dc |= 2 << k;
    if (in.cbp_chroma & 2)
        for (int k = 0; k < 2; ++k) {
            // Fresh for each component, as Cb and Cr blocks are not neighbours of each other.
            int grid[2][2] = {};
            for (int blk = 0; blk < 4; ++blk) {
                const int bx = blk & 1, by = blk >> 1;
                const int left = bx ? int(grid[by][0] != 0) : int(in.chroma_left[k] >> by & 1);
                const int top = by ? int(grid[0][bx] != 0) : int(in.chroma_top[k] >> bx & 1);
                const int n = p.block(4, left + 2 * top, &lv.ChromaACLevel[k][blk][1]);
                grid[by][bx] = n;
                out.chroma[k][blk] = uint8_t(n);
            }
        }
}

// ---- the comparison

using cabac_data::GuardedData;

cabac_mb_residual_in random_in(std::mt19937 &rng)
{
    static const uint32_t kinds[] = {MB_INTER, MB_INTRA_4X4, MB_INTRA_16X16, MB_INTER | MB_TRANSFORM_8X8,
                                     MB_INTRA_4X4 | MB_TRANSFORM_8X8};
    cabac_mb_residual_in in;
    in.flags = kinds[rng() % 5];
    in.cbp_luma = int(rng() % 16);
    // Intra16x16 can signal only 0 or 15 for luma. About half of these cases are forced to that,
    // and the rest keep any pattern.
    if ((in.flags & MB_INTRA_16X16) && rng() % 2) in.cbp_luma = in.cbp_luma ? 15 : 0;  // what a stream can say
    in.cbp_chroma = int(rng() % 3);
    in.luma_left = rng() % 16;
    in.luma_top = rng() % 16;
    for (int k = 0; k < 2; ++k) {
        in.chroma_left[k] = rng() % 4;
        in.chroma_top[k] = rng() % 4;
    }
    // Three bits: luma DC, then one for each chroma component.
    in.dc_left = rng() % 8;
    in.dc_top = rng() % 8;
    return in;
}

TEST(CabacMbResidual, MatchesThePlainBlocksOnRandomData)
{
    std::mt19937 rng(4711);
    for (int trial = 0; trial < 400; ++trial) {
        SCOPED_TRACE(trial);
        const int size = int(rng() % 1200);
        GuardedData d(rng, size, int(rng() % 3));
        const std::vector<uint8_t> before = d.buf;
        const int is_I = int(rng() % 2), idc = int(rng() % 3), qp = int(rng() % 52);
        auto plain = std::make_unique<Plain>();
        auto fast = std::make_unique<cabac_fast_coder>();
        auto slow = std::make_unique<cabac_slice_coder>();  // the same function over the plain engine
        cabac_init_contexts(plain->c.ctx, is_I, idc, qp);
        cabac_init_contexts(slow->ctx, is_I, idc, qp);
        cabac_init_packed_contexts(fast->ctx, is_I, idc, qp);
        // Each plain engine needs its own reader, since decoding advances it and its position is
        // compared after every macroblock.
        bitreader r{d.data(), d.size, 0, 0}, r2{d.data(), d.size, 0, 0};
        const int ok = cabac_engine_init(plain->c.e, r);
        cabac_engine_init(slow->e, r2);
        ASSERT_EQ(cabac_fast_init(fast->e, bitreader{d.data(), d.size, 0, 0}), ok);
        if (!ok) continue;
        const int mbs = 1 + int(rng() % 12);
        for (int k = 0; k < mbs; ++k) {
            SCOPED_TRACE(k);
            const cabac_mb_residual_in in = random_in(rng);
            auto want = std::make_unique<mb_levels>(), got = std::make_unique<mb_levels>(),
                 got_slow = std::make_unique<mb_levels>();
            // Zeroed because uncoded blocks are not written, and memcmp looks at the whole struct.
            memset(want.get(), 0, sizeof *want);
            memset(got.get(), 0, sizeof *got);
            memset(got_slow.get(), 0, sizeof *got_slow);
            cabac_mb_residual_out wo, fo, so;
            plain_mb(*plain, in, *want, wo);
            cabac_mb_residual(*fast, in, *got, fo);
            cabac_mb_residual(*slow, in, *got_slow, so);
            ASSERT_EQ(memcmp(want.get(), got.get(), sizeof *want), 0) << "levels, kind " << in.flags;
            ASSERT_EQ(memcmp(want.get(), got_slow.get(), sizeof *want), 0) << "levels (plain engine)";
            ASSERT_EQ(memcmp(wo.luma, fo.luma, sizeof wo.luma), 0);
            ASSERT_EQ(memcmp(wo.chroma, fo.chroma, sizeof wo.chroma), 0);
            ASSERT_EQ(wo.dc, fo.dc);
            ASSERT_EQ(memcmp(wo.luma, so.luma, sizeof wo.luma), 0);
            ASSERT_EQ(wo.dc, so.dc);
            // Contexts carry over between macroblocks, so comparing all of them here pins a
            // mismatch to the macroblock that caused it.
            for (int i = 0; i < CABAC_CONTEXT_COUNT; ++i) {
                ASSERT_EQ(fast->ctx[i], plain->c.ctx[i].state << 1 | plain->c.ctx[i].mps) << "context " << i;
                ASSERT_EQ(slow->ctx[i].state, plain->c.ctx[i].state) << "context " << i;
            }
            ASSERT_EQ(cabac_fast_position(fast->e), bits::position(r));
            ASSERT_EQ(bits::position(r2), bits::position(r));
        }
        ASSERT_TRUE(d.buf == before) << "the data changed";
    }
}

// The single-block entries over the fast coder against the plain blocks.
TEST(CabacMbResidual, SingleBlocksMatchThePlainBlocks)
{
    std::mt19937 rng(99);
    for (int trial = 0; trial < 300; ++trial) {
        SCOPED_TRACE(trial);
        GuardedData d(rng, int(rng() % 400), int(rng() % 3));
        const int is_I = int(rng() % 2), idc = int(rng() % 3), qp = int(rng() % 52);
        auto plain = std::make_unique<Plain>();
        auto fast = std::make_unique<cabac_fast_coder>();
        cabac_init_contexts(plain->c.ctx, is_I, idc, qp);
        cabac_init_packed_contexts(fast->ctx, is_I, idc, qp);
        bitreader r{d.data(), d.size, 0, 0};
        const int ok = cabac_engine_init(plain->c.e, r);
        ASSERT_EQ(cabac_fast_init(fast->e, bitreader{d.data(), d.size, 0, 0}), ok);
        if (!ok) continue;
        for (int k = int(rng() % 60); k > 0; --k) {
            // For cat 5 inc plays no part: 8x8 blocks read no coded_block_flag here and have their
            // own entry.
            const int cat = int(rng() % 6), inc = int(rng() % 4);
            // 64 entries for every category, so that a level written beyond a shorter block shows
            // up too.
            int want[64] = {}, got[64] = {};
            const int a = plain->block(cat, inc, want);
            const int b = cat == 5 ? cabac_residual_block8x8(*fast, got)
                                   : cabac_residual_block(*fast, cat, inc, got, kMaxNumCoeff[cat]);
            ASSERT_EQ(a, b) << "cat " << cat;
            ASSERT_EQ(memcmp(want, got, sizeof want), 0) << "cat " << cat;
            ASSERT_EQ(cabac_fast_position(fast->e), bits::position(r)) << "cat " << cat;
        }
    }
}

}  // namespace
