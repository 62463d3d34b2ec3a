// Motion compensation against a plain form of H.264's sample interpolation
// (8.4.2.2.1 luma, 8.4.2.2.2 chroma) written here in the standard's own names,
// over pictures allocated with their exact sizes so that any read outside a
// plane is caught by the address checker.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "common.h"
#include "dsp.h"
#include "mocomp.h"
#include "mode_pred.h"
#include "rules.h"

namespace {

// Owns one picture for the length of a scope, so a test that leaves early through an ASSERT still
// frees it. L and C take sample coordinates within the plane and add no clamping of their own.
struct Frame {
    frame *f;
    Frame(int w, int h) : f(alloc_frame(w, h)) {}
    ~Frame() { free_frame(f); }
    uint8_t &L(int x, int y) { return f->L[y * f->Lpitch + x]; }
    uint8_t &C(int p, int x, int y) { return f->C[p][y * f->Cpitch + x]; }
    // Fills whole rows by pitch, not only the visible width, so no sample a test compares later is
    // left unset.
    void fill(std::mt19937 &rng)
    {
        for (int i = 0; i < f->Lpitch * f->Lheight; ++i) f->L[i] = uint8_t(rng());
        for (int p = 0; p < 2; ++p)
            for (int i = 0; i < f->Cpitch * f->Cheight; ++i) f->C[p][i] = uint8_t(rng());
    }
    // Concatenates luma, then C[0], then C[1], each with its full pitch. ref_block computes its
    // offsets from this order, so the two must change together.
    std::vector<uint8_t> planes() const
    {
        std::vector<uint8_t> v(f->L, f->L + f->Lpitch * f->Lheight);
        for (int p = 0; p < 2; ++p) v.insert(v.end(), f->C[p], f->C[p] + f->Cpitch * f->Cheight);
        return v;
    }
};

// Switches the centre half-sample rule for one scope. The setting is global, so the destructor has
// to put it back or later tests would run under the wrong rule.
struct CentreRule {
    // Read by the member initializer, which runs before the constructor body overwrites the flag.
    int saved = h264_rules.exact_centre_half_sample;
    // As a stream's open does: the flag, and motion compensation's kernels for it.
    explicit CentreRule(int exact)
    {
        h264_rules.exact_centre_half_sample = exact;
        dsp_use_centre_rule(exact);
    }
    ~CentreRule()
    {
        h264_rules.exact_centre_half_sample = saved;
        dsp_use_centre_rule(saved);
    }
};

// ------------------------------------------------------------- reference

int Clip1(int64_t v) { return int(std::clamp<int64_t>(v, 0, 255)); }
int64_t Clip3(int64_t lo, int64_t hi, int64_t v) { return std::clamp(v, lo, hi); }
int64_t tap(int64_t E, int64_t F, int64_t G, int64_t H, int64_t I, int64_t J)
{
    // The weights add up to 32, so one pass is scaled back with (v + 16) >> 5 and two passes with
    // (v + 512) >> 10. For 8-bit input the sum runs from -2550 to 10710, which is why callers clip
    // after the shift.
    return E - 5 * F + 20 * G + 20 * H - 5 * I + J;
}

// The luma sample at full-sample position (xInt, yInt) plus the fraction.
int ref_luma(const frame *f, int64_t xInt, int64_t yInt, int xFrac, int yFrac, bool exact)
{
    // Clamping each coordinate separately makes any position outside the picture read the nearest
    // edge sample. The arithmetic is 64-bit so that positions from extreme vectors cannot overflow
    // before the clamp.
    auto S = [&](int dx, int dy) -> int64_t {
        return f->L[Clip3(0, f->Lheight - 1, yInt + dy) * f->Lpitch + Clip3(0, f->Lwidth - 1, xInt + dx)];
    };
    // row1 and col1 return the filter sum unrounded and unclipped; the exact centre rule needs
    // row1 in that form.
    auto row1 = [&](int dy) { return tap(S(-2, dy), S(-1, dy), S(0, dy), S(1, dy), S(2, dy), S(3, dy)); };
    auto col1 = [&](int dx) { return tap(S(dx, -2), S(dx, -1), S(dx, 0), S(dx, 1), S(dx, 2), S(dx, 3)); };
    int G = int(S(0, 0)), H = int(S(1, 0)), M = int(S(0, 1));
    // s is the same half-sample as b one row further down, and m the same as h one column to the
    // right. The quarter positions nearer to those neighbours average with them.
    int b = Clip1((row1(0) + 16) >> 5), s = Clip1((row1(1) + 16) >> 5);
    int h = Clip1((col1(0) + 16) >> 5), m = Clip1((col1(1) + 16) >> 5);
    int j;
    if (exact) {  // j1 from the horizontal intermediates aa, bb, b1, s1, gg, hh
        // Rounds only once, after both passes, whose combined gain is 32 * 32 = 1024.
        int64_t j1 = tap(row1(-2), row1(-1), row1(0), row1(1), row1(2), row1(3));
        j = Clip1((j1 + 512) >> 10);
    } else {  // from the six vertical half-samples, each rounded and clipped
        // t[2] is h itself, and the other entries are its neighbours from two columns left to
        // three columns right. Rounding before the second pass can make the result differ from the
        // exact rule.
        int t[6];
        for (int k = 0; k < 6; ++k) t[k] = Clip1((col1(k - 2) + 16) >> 5);
        j = Clip1((tap(t[0], t[1], t[2], t[3], t[4], t[5]) + 16) >> 5);
    }
    auto avg = [](int u, int v) { return (u + v + 1) >> 1; };
    // The string is picked by xFrac and the letter by yFrac: fractions (2, 1) give 'f', the
    // average of b and j. Swapping the indices would transpose the whole table.
    const char *names[4] = {"Gdhn", "aeip", "bfjq", "cgkr"};  // [xFrac][yFrac]
    switch (names[xFrac][yFrac]) {
    case 'G': return G;
    case 'a': return avg(G, b);
    case 'b': return b;
    case 'c': return avg(H, b);
    case 'd': return avg(G, h);
    case 'h': return h;
    case 'n': return avg(M, h);
    case 'e': return avg(b, h);
    case 'g': return avg(b, m);
    case 'p': return avg(h, s);
    case 'r': return avg(m, s);
    case 'f': return avg(b, j);
    case 'i': return avg(h, j);
    case 'k': return avg(j, m);
    case 'q': return avg(j, s);
    // Only 'j', the centre at fractions (2, 2), reaches this.
    default: return j;
    }
}

int ref_chroma(const frame *f, int p, int64_t xInt, int64_t yInt, int xFrac, int yFrac)
{
    auto S = [&](int dx, int dy) -> int64_t {
        return f->C[p][Clip3(0, f->Cheight - 1, yInt + dy) * f->Cpitch + Clip3(0, f->Cwidth - 1, xInt + dx)];
    };
    // The four weights are never negative and add up to 64, so the result stays within 0 to 255
    // and needs no clip.
    return int(((8 - xFrac) * (8 - yFrac) * S(0, 0) + xFrac * (8 - yFrac) * S(1, 0) +
                (8 - xFrac) * yFrac * S(0, 1) + xFrac * yFrac * S(1, 1) + 32) >> 6);
}

// Expected planes after predicting the 4x4 block at (x, y) with (mvx, mvy).
void ref_block(std::vector<uint8_t> &out, const frame *dst, const frame *ref, int x, int y, int64_t mvx,
               int64_t mvy, bool exact)
{
    // The shift and the mask must agree: mvx = -1 gives fx = -1 and fraction 3, that is -4 + 3
    // quarter samples. Division would round towards zero and break this for negative vectors.
    int64_t fx = mvx >> 2, fy = mvy >> 2;  // floor, whatever the sign
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out[(y + r) * dst->Lpitch + x + c] =
                uint8_t(ref_luma(ref, x + c + fx, y + r + fy, int(mvx & 3), int(mvy & 3), exact));
    // Start of the first chroma plane in the vector made by planes().
    size_t base = size_t(dst->Lpitch) * dst->Lheight;
    for (int p = 0; p < 2; ++p)
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 2; ++c) {
                // Chroma has half the luma resolution, so the 4x4 block covers 2x2 samples and the
                // same vector counts in eighths. With mvx = 13, luma moves 3 samples and 1
                // quarter, chroma 1 sample and 5 eighths.
                int cx = (x >> 1) + c, cy = (y >> 1) + r;
                out[base + p * dst->Cpitch * dst->Cheight + cy * dst->Cpitch + cx] = uint8_t(
                    ref_chroma(ref, p, cx + (mvx >> 3), cy + (mvy >> 3), int(mvx & 7), int(mvy & 7)));
            }
}

// ------------------------------------------------------------- listed values

TEST(MotionCompensation, ZeroVectorCopiesTheBlock)
{
    std::mt19937 rng(1);
    Frame ref(32, 32), dst(32, 32);
    ref.fill(rng);
    dst.fill(rng);
    MotionCompensateTB(dst.f, ref.f, 12, 8, 0, 0);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(dst.L(12 + c, 8 + r), ref.L(12 + c, 8 + r));
    for (int p = 0; p < 2; ++p)
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 2; ++c) EXPECT_EQ(dst.C(p, 6 + c, 4 + r), ref.C(p, 6 + c, 4 + r));
}

TEST(MotionCompensation, FarLeftRepeatsTheEdgeColumn)
{
    std::mt19937 rng(2);
    Frame ref(32, 32), dst(32, 32);
    ref.fill(rng);
    // -64 quarter samples is 16 luma or 8 chroma samples to the left, so every column of the block
    // lands left of column 0.
    MotionCompensateTB(dst.f, ref.f, 0, 4, -64, 0);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(dst.L(c, 4 + r), ref.L(0, 4 + r));
    for (int p = 0; p < 2; ++p)
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 2; ++c) EXPECT_EQ(dst.C(p, c, 2 + r), ref.C(p, 0, 2 + r));
}

TEST(MotionCompensation, CentreOfALoneBrightSample)
{
    for (int exact = 0; exact < 2; ++exact) {
        CentreRule rule(exact);
        Frame ref(16, 16), dst(16, 16);
        // 256 and 64 bytes are the full 16x16 luma and 8x8 chroma planes.
        std::memset(ref.f->L, 0, 256);
        std::memset(ref.f->C[0], 0, 64);
        std::memset(ref.f->C[1], 0, 64);
        ref.L(4, 4) = 255;
        // Vector (2, 2) is half a sample both ways, the one position where the two rules take
        // different paths.
        MotionCompensateTB(dst.f, ref.f, 4, 4, 2, 2);
        // t2 = h = 159, j = (20 * 159 + 16) >> 5; exactly: (20 * 20 * 255 + 512) >> 10.
        EXPECT_EQ(dst.L(4, 4), exact ? 100 : 99);
    }
}

TEST(MotionCompensation, ChromaEighthSampleWeights)
{
    // Vector (3, 5): weights 15, 9, 25, 15 of 64 for top-left, top-right,
    // bottom-left, bottom-right; one corner at 64 shows its weight.
    const int corners[4][3] = {{0, 0, 15}, {1, 0, 9}, {0, 1, 25}, {1, 1, 15}};
    for (auto &k : corners) {
        Frame ref(16, 16), dst(16, 16);
        std::memset(ref.f->L, 0, 256);
        std::memset(ref.f->C[0], 0, 64);
        std::memset(ref.f->C[1], 0, 64);
        // Luma block (4, 4) has its chroma at (2, 2), and the vector is below 8, so these corners
        // are the four samples read. For the first one, (15 * 64 + 32) >> 6 gives 15.
        ref.C(1, 2 + k[0], 2 + k[1]) = 64;
        MotionCompensateTB(dst.f, ref.f, 4, 4, 3, 5);
        EXPECT_EQ(dst.C(1, 2, 2), k[2]);
        // The other plane was left black, so any non-zero value here means the planes were mixed
        // up.
        EXPECT_EQ(dst.C(0, 2, 2), 0);
    }
}

// ------------------------------------------------------------- random comparison

int64_t random_vector(std::mt19937 &rng, int extent)
{
    // Five draws in eight take the default, at most 20 luma samples either way; the rest go to far
    // and extreme vectors.
    switch (rng() % 8) {
    case 0: return int32_t(rng());  // anywhere at all
    case 1: {
        const int32_t special[] = {INT32_MIN, INT32_MAX, MV_NONE, INT32_MIN + 1, INT32_MAX - 1};
        return special[rng() % 5];
    }
    // With extent as the picture size in quarter samples, this reaches eight picture sizes to
    // either side.
    case 2: return int(rng() % unsigned(16 * extent)) - 8 * extent;  // well beyond the edges
    default: return int(rng() % 161) - 80;
    }
}

int random_position(std::mt19937 &rng, int size)
{
    // Positions are multiples of 4, and size must be at least 4 or the modulo below divides by
    // zero. Half of the draws are forced to the first or last block, where the filters reach
    // outside.
    int n = size / 4;
    switch (rng() % 4) {
    case 0: return 0;
    case 1: return (n - 1) * 4;
    default: return int(rng() % unsigned(n)) * 4;
    }
}

TEST(MotionCompensation, MatchesPlainH264Interpolation)
{
    std::mt19937 rng(77);
    int compared = 0;
    for (int pic = 0; pic < 60; ++pic) {
        int w = 16 * (1 + int(rng() % 5)), h = 16 * (1 + int(rng() % 4));
        Frame ref(w, h), dst(w, h);
        ref.fill(rng);
        dst.fill(rng);
        if (pic % 5 == 0)  // hard black and white edges drive the filters into clipping
            for (int i = 0; i < w * h; ++i) ref.f->L[i] = (rng() & 1) ? 255 : 0;
        for (int trial = 0; trial < 40; ++trial) {
            int x = random_position(rng, w), y = random_position(rng, h);
            int64_t vx = random_vector(rng, w * 4), vy = random_vector(rng, h * 4);
            for (int frac = 0; frac < 16; ++frac) {  // every fractional case of this integer part
                // Keeps the integer part and replaces the two fraction bits, x from the low half
                // of frac and y from the high half. For vx = -1 and frac = 1 this gives -4 + 1 =
                // -3.
                int32_t mvx = int32_t(uint32_t((vx & ~int64_t(3)) | (frac & 3)));
                int32_t mvy = int32_t(uint32_t((vy & ~int64_t(3)) | (frac >> 2)));
                for (int exact = 0; exact < 2; ++exact) {
                    CentreRule rule(exact);
                    // Starts from what dst holds now, so the comparison also fails if anything
                    // outside the block is written. It must be taken before the call below changes
                    // dst.
                    std::vector<uint8_t> want = dst.planes();
                    ref_block(want, dst.f, ref.f, x, y, mvx, mvy, exact);
                    MotionCompensateTB(dst.f, ref.f, x, y, mvx, mvy);
                    ASSERT_EQ(dst.planes(), want) << w << "x" << h << " block " << x << "," << y << " mv "
                                                  << mvx << "," << mvy << " exact " << exact;
                    ++compared;
                }
            }
        }
    }
    // 16 fractions times 2 rules make the 32; the count shows that no combination was skipped.
    EXPECT_EQ(compared, 60 * 40 * 32);
}

TEST(MotionCompensation, MacroblockUsesEachBlocksVector)
{
    std::mt19937 rng(5);
    Frame ref(48, 32), dst(48, 32);
    ref.fill(rng);
    dst.fill(rng);
    mode_pred_info *mpi = alloc_mode_pred_info(48, 32);
    ASSERT_NE(mpi, nullptr);
    clear_mode_pred_info(mpi);
    // Every macroblock gets vectors, not just the one predicted, so reading the wrong entries
    // shows up as a wrong picture.
    for (int i = 0; i < mpi->TbWidth * mpi->TbHeight; ++i) {
        mpi->MVx[i] = int32_t(random_vector(rng, 200));
        mpi->MVy[i] = int32_t(random_vector(rng, 130));
    }
    std::vector<uint8_t> want = dst.planes();
    for (int by = 16; by < 32; by += 4)
        for (int bx = 32; bx < 48; bx += 4) {
            // Index of the 4x4 block in the vector arrays. With a TbPitch of 12, block (32, 16) is
            // entry 4 * 12 + 8 = 56.
            int k = (by >> 2) * mpi->TbPitch + (bx >> 2);
            // The expected picture follows the rounded centre rule and no CentreRule is set here,
            // so this test depends on the others restoring the flag.
            ref_block(want, dst.f, ref.f, bx, by, mpi->MVx[k], mpi->MVy[k], false);
        }
    MotionCompensateMB(dst.f, ref.f, mpi, 32, 16);
    EXPECT_EQ(dst.planes(), want);
    free_mode_pred_info(mpi);
}

// Blocks that share a vector are predicted together; the pictures must be those
// of sixteen separate 4x4 blocks, at the picture edges and with far vectors too.
TEST(MotionCompensation, SharedVectorsGiveTheSamePictureAsSeparateBlocks)
{
    std::mt19937 rng(11);
    Frame ref(48, 48), dst(48, 48);
    mode_pred_info *mpi = alloc_mode_pred_info(48, 48);
    ASSERT_NE(mpi, nullptr);
    for (int trial = 0; trial < 300; ++trial) {
        ref.fill(rng);
        dst.fill(rng);
        clear_mode_pred_info(mpi);
        // Picks any of the nine macroblocks, so corners, edges and the middle are all drawn.
        int x = 16 * int(rng() % 3), y = 16 * int(rng() % 3);
        int pattern = int(rng() % 3);  // one vector, one per 8x8 quarter, or a mix
        int32_t qx[4], qy[4];
        for (int q = 0; q < 4; ++q) {
            qx[q] = int32_t(random_vector(rng, 200));
            qy[q] = int32_t(random_vector(rng, 200));
        }
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                // Quarters count row by row: i = 2, j = 1 belongs to quarter 2. Pattern 0 uses the
                // first vector for all sixteen blocks.
                int q = pattern == 0 ? 0 : (i / 2) * 2 + j / 2;
                int k = (y / 4 + i) * mpi->TbPitch + x / 4 + j;
                mpi->MVx[k] = qx[q];
                mpi->MVy[k] = qy[q];
                // Replaces only the x component, so some blocks share y but not x with their
                // quarter and must not be merged with it.
                if (pattern == 2 && (rng() % 4) == 0) mpi->MVx[k] = int32_t(random_vector(rng, 200));
            }
        for (int exact = 0; exact < 2; ++exact) {
            CentreRule rule(exact);
            std::vector<uint8_t> want = dst.planes();
            for (int by = y; by < y + 16; by += 4)
                for (int bx = x; bx < x + 16; bx += 4) {
                    int k = (by >> 2) * mpi->TbPitch + (bx >> 2);
                    ref_block(want, dst.f, ref.f, bx, by, mpi->MVx[k], mpi->MVy[k], exact);
                }
            MotionCompensateMB(dst.f, ref.f, mpi, x, y);
            ASSERT_EQ(dst.planes(), want) << "trial " << trial << " pattern " << pattern;
        }
    }
    free_mode_pred_info(mpi);
}

}  // namespace
