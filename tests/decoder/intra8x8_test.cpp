// Intra 8x8 luma prediction against H.264's equations for it, written here a
// second time sample by sample with p[x, y] and p'[x, y] indexing, on random
// and extreme neighbours, for every mode and every availability; the sides of
// the four blocks of a macroblock from the positions of their samples; and
// the predicted Intra 8x8 mode from the neighbours' kinds and modes.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "intra8x8.h"
#include "intra_pred.h"
#include "mb_record.h"
#include "tempfile.h"

namespace {

static_assert(INTRA_LEFT == 1 && INTRA_TOP == 2 && INTRA_TOPRIGHT == 4 && INTRA_TOPLEFT == 8);

// ---- the equations, plainly -------------------------------------------

// The neighbours of one block as H.264 names them: p[x, -1] for x = -1..15
// and p[-1, y] for y = 0..7, read from the picture around the block.
struct reference8 {
    const uint8_t *blk;
    ptrdiff_t stride;
    unsigned avail;

    bool marked(int x, int y) const
    {
        if (x == -1 && y == -1) return avail & INTRA_TOPLEFT;
        if (y == -1 && x < 8) return avail & INTRA_TOP;
        if (y == -1) return (avail & INTRA_TOP) && (avail & INTRA_TOPRIGHT);
        return avail & INTRA_LEFT;
    }
    // After p[8..15, -1] are substituted by p[7, -1] when missing.
    bool available(int x, int y) const { return marked(x, y) || (y == -1 && x > 7 && marked(7, -1)); }
    int p(int x, int y) const
    {
        EXPECT_TRUE(available(x, y)) << "read of missing p[" << x << ", " << y << "]";
        if (y == -1 && x > 7 && !marked(x, y)) x = 7;
        return blk[y * stride + x];
    }
    bool all_top() const
    {
        for (int x = 0; x < 16; ++x)
            if (!available(x, -1)) return false;
        return true;
    }
    bool all_left() const
    {
        for (int y = 0; y < 8; ++y)
            if (!available(-1, y)) return false;
        return true;
    }

    // The filtered samples p'[x, y]; a missing one is taken as 128.
    int pf(int x, int y) const
    {
        if (y == -1 && x >= 0) {
            if (!all_top()) return 128;
            if (x == 0 && available(-1, -1)) return (p(-1, -1) + 2 * p(0, -1) + p(1, -1) + 2) >> 2;
            if (x == 0) return (3 * p(0, -1) + p(1, -1) + 2) >> 2;
            if (x < 15) return (p(x - 1, -1) + 2 * p(x, -1) + p(x + 1, -1) + 2) >> 2;
            return (p(14, -1) + 3 * p(15, -1) + 2) >> 2;
        }
        if (y == -1) {
            if (!available(-1, -1)) return 128;
            if (!available(0, -1) || !available(-1, 0)) {
                if (available(0, -1)) return (3 * p(-1, -1) + p(0, -1) + 2) >> 2;
                if (available(-1, 0)) return (3 * p(-1, -1) + p(-1, 0) + 2) >> 2;
                return p(-1, -1);
            }
            return (p(0, -1) + 2 * p(-1, -1) + p(-1, 0) + 2) >> 2;
        }
        if (!all_left()) return 128;
        if (y == 0 && available(-1, -1)) return (p(-1, -1) + 2 * p(-1, 0) + p(-1, 1) + 2) >> 2;
        if (y == 0) return (3 * p(-1, 0) + p(-1, 1) + 2) >> 2;
        if (y < 7) return (p(-1, y - 1) + 2 * p(-1, y) + p(-1, y + 1) + 2) >> 2;
        return (p(-1, 6) + 3 * p(-1, 7) + 2) >> 2;
    }

    int dc() const
    {
        int top = 0, left = 0;
        for (int i = 0; i < 8; ++i) top += pf(i, -1), left += pf(-1, i);
        if (all_top() && all_left()) return (top + left + 8) >> 4;
        if (all_left()) return (left + 4) >> 3;
        if (all_top()) return (top + 4) >> 3;
        return 128;
    }

    int pred(int mode, int x, int y) const
    {
        switch (mode) {
        case 0: return pf(x, -1);
        case 1: return pf(-1, y);
        case 2: return dc();
        case 3:
            if (x == 7 && y == 7) return (pf(14, -1) + 3 * pf(15, -1) + 2) >> 2;
            return (pf(x + y, -1) + 2 * pf(x + y + 1, -1) + pf(x + y + 2, -1) + 2) >> 2;
        case 4:
            if (x > y) return (pf(x - y - 2, -1) + 2 * pf(x - y - 1, -1) + pf(x - y, -1) + 2) >> 2;
            if (x < y) return (pf(-1, y - x - 2) + 2 * pf(-1, y - x - 1) + pf(-1, y - x) + 2) >> 2;
            return (pf(0, -1) + 2 * pf(-1, -1) + pf(-1, 0) + 2) >> 2;
        case 5: {
            const int z = 2 * x - y;
            if (z >= 0 && z % 2 == 0) return (pf(x - (y >> 1) - 1, -1) + pf(x - (y >> 1), -1) + 1) >> 1;
            if (z >= 0) return (pf(x - (y >> 1) - 2, -1) + 2 * pf(x - (y >> 1) - 1, -1) + pf(x - (y >> 1), -1) + 2) >> 2;
            if (z == -1) return (pf(-1, 0) + 2 * pf(-1, -1) + pf(0, -1) + 2) >> 2;
            return (pf(-1, y - 2 * x - 1) + 2 * pf(-1, y - 2 * x - 2) + pf(-1, y - 2 * x - 3) + 2) >> 2;
        }
        case 6: {
            const int z = 2 * y - x;
            if (z >= 0 && z % 2 == 0) return (pf(-1, y - (x >> 1) - 1) + pf(-1, y - (x >> 1)) + 1) >> 1;
            if (z >= 0) return (pf(-1, y - (x >> 1) - 2) + 2 * pf(-1, y - (x >> 1) - 1) + pf(-1, y - (x >> 1)) + 2) >> 2;
            if (z == -1) return (pf(-1, 0) + 2 * pf(-1, -1) + pf(0, -1) + 2) >> 2;
            return (pf(x - 2 * y - 1, -1) + 2 * pf(x - 2 * y - 2, -1) + pf(x - 2 * y - 3, -1) + 2) >> 2;
        }
        case 7:
            if (y % 2 == 0) return (pf(x + (y >> 1), -1) + pf(x + (y >> 1) + 1, -1) + 1) >> 1;
            return (pf(x + (y >> 1), -1) + 2 * pf(x + (y >> 1) + 1, -1) + pf(x + (y >> 1) + 2, -1) + 2) >> 2;
        default: {
            const int z = x + 2 * y;
            if (z < 13 && z % 2 == 0) return (pf(-1, y + (x >> 1)) + pf(-1, y + (x >> 1) + 1) + 1) >> 1;
            if (z < 13) return (pf(-1, y + (x >> 1)) + 2 * pf(-1, y + (x >> 1) + 1) + pf(-1, y + (x >> 1) + 2) + 2) >> 2;
            if (z == 13) return (pf(-1, 6) + 3 * pf(-1, 7) + 2) >> 2;
            return pf(-1, 7);
        }
        }
    }
};

// ---- pictures with the block in the middle -----------------------------

// A picture of 32x24 samples with the block at (8, 8): every sample outside
// the block is a guard that prediction must leave as it was.
constexpr int kW = 32, kH = 24, kX = 8, kY = 8;

struct picture8 {
    std::vector<uint8_t> s = std::vector<uint8_t>(kW * kH);
    uint8_t *blk() { return s.data() + kY * kW + kX; }
};

picture8 random_picture(std::mt19937 &rng, int lo, int hi)
{
    picture8 p;
    std::uniform_int_distribution<int> v(lo, hi);
    for (auto &b : p.s) b = uint8_t(v(rng));
    return p;
}

// Predicts into a copy and compares block and guards with the equations.
void expect_prediction(const picture8 &in, int mode, unsigned avail, const char *what)
{
    picture8 out = in;
    intra8x8_predict(out.blk(), kW, mode, avail);
    picture8 src = in;
    const reference8 ref{src.blk(), kW, avail};
    int wrong = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const bool inside = x >= kX && x < kX + 8 && y >= kY && y < kY + 8;
            const int want = inside ? ref.pred(mode, x - kX, y - kY) : in.s[y * kW + x];
            if (out.s[y * kW + x] != want && wrong++ < 3)
                ADD_FAILURE() << what << ": mode " << mode << " avail " << avail << " at (" << x - kX << ", "
                              << y - kY << "): " << int(out.s[y * kW + x]) << ", want " << want
                              << (inside ? "" : " (guard)");
        }
}

TEST(Intra8x8Predict, EveryModeAndAvailabilityMatchesTheEquations)
{
    std::mt19937 rng(8);
    for (int round = 0; round < 60; ++round) {
        const picture8 pic = round < 50 ? random_picture(rng, 0, 255) : random_picture(rng, round & 1 ? 240 : 0, round & 1 ? 255 : 15);
        for (unsigned avail = 0; avail < 16; ++avail)
            for (int mode = 0; mode < 9; ++mode) expect_prediction(pic, mode, avail, "random");
    }
}

TEST(Intra8x8Predict, ExtremeNeighbours)
{
    struct fill_case {
        const char *name;
        int (*value)(int x, int y);
    };
    const fill_case fills[] = {
        {"all 0", [](int, int) { return 0; }},
        {"all 255", [](int, int) { return 255; }},
        {"checker 0/255", [](int x, int y) { return (x + y) & 1 ? 255 : 0; }},
        {"left 255, top 0", [](int x, int) { return x < kX ? 255 : 0; }},
        {"rows of 0 and 255", [](int, int y) { return y & 1 ? 255 : 0; }},
    };
    for (const auto &f : fills) {
        picture8 pic;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) pic.s[y * kW + x] = uint8_t(f.value(x, y));
        for (unsigned avail = 0; avail < 16; ++avail)
            for (int mode = 0; mode < 9; ++mode) expect_prediction(pic, mode, avail, f.name);
    }
}

// Samples of missing sides may hold anything: the prediction is the same.
TEST(Intra8x8Predict, MissingSidesAreNeverRead)
{
    std::mt19937 rng(88);
    for (unsigned avail = 0; avail < 16; ++avail) {
        picture8 a = random_picture(rng, 0, 255), b = a;
        std::uniform_int_distribution<int> v(0, 255);
        const reference8 ref{a.blk(), kW, avail};
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const int bx = x - kX, by = y - kY;
                const bool side = (by == -1 && bx >= -1 && bx < 16) || (bx == -1 && by >= 0 && by < 8);
                const bool inside = bx >= 0 && bx < 8 && by >= 0 && by < 8;
                if (!inside && !(side && ref.marked(bx, by))) b.s[y * kW + x] = uint8_t(v(rng));
            }
        for (int mode = 0; mode < 9; ++mode) {
            picture8 pa = a, pb = b;
            intra8x8_predict(pa.blk(), kW, mode, avail);
            intra8x8_predict(pb.blk(), kW, mode, avail);
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    ASSERT_EQ(pa.blk()[y * kW + x], pb.blk()[y * kW + x]) << "mode " << mode << " avail " << avail;
        }
    }
}

// In a buffer holding only the block and the sides avail names, under ASan
// any other read fails.
TEST(Intra8x8Predict, ReadsOnlyTheNamedSidesOfATightBuffer)
{
    std::mt19937 rng(888);
    std::uniform_int_distribution<int> v(0, 255);
    for (unsigned avail = 0; avail < 16; ++avail) {
        const bool top = avail & INTRA_TOP, up = top || (avail & INTRA_TOPLEFT);
        const int left = (avail & (INTRA_LEFT | INTRA_TOPLEFT)) ? 1 : 0;
        const int w = left + 8 + (top && (avail & INTRA_TOPRIGHT) ? 8 : 0), h = (up ? 1 : 0) + 8;
        for (int mode = 0; mode < 9; ++mode) {
            std::vector<uint8_t> buf(size_t(w * h));
            for (auto &b : buf) b = uint8_t(v(rng));
            uint8_t *blk = buf.data() + (up ? w : 0) + left;
            picture8 pic;  // the same samples in the roomy picture
            for (int y = -(up ? 1 : 0); y < 8; ++y)
                for (int x = -left; x < w - left; ++x) pic.blk()[y * kW + x] = blk[y * w + x];
            intra8x8_predict(blk, w, mode, avail);
            const reference8 ref{pic.blk(), kW, avail};
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    ASSERT_EQ(blk[y * w + x], ref.pred(mode, x, y)) << "mode " << mode << " avail " << avail;
        }
    }
}

TEST(Intra8x8Predict, ModesOutsideTheRangePredictNothing)
{
    std::mt19937 rng(9);
    const picture8 pic = random_picture(rng, 0, 255);
    for (int mode : {-1, 9, 255}) {
        picture8 out = pic;
        intra8x8_predict(out.blk(), kW, mode, 15);
        EXPECT_EQ(out.s, pic.s) << mode;
    }
}

// The smoothing of the neighbours, worked by hand: the top row 0, 16, ...,
// 112 (and 128, ..., 240 to its right), the corner 100, the left column 0,
// 32, ..., 224 downwards. Vertical shows p'[0..7, -1], Horizontal p'[-1,
// 0..7], Diagonal_Down_Left's last row p'[7..14, -1] three-tap smoothed once
// more, the diagonal of Diagonal_Down_Right p'[-1, -1] smoothed again.
TEST(Intra8x8Predict, NeighbourSmoothingWorkedByHand)
{
    picture8 pic;
    uint8_t *b = pic.blk();
    for (int x = 0; x < 16; ++x) b[-kW + x] = uint8_t(16 * x);
    for (int y = 0; y < 8; ++y) b[y * kW - 1] = uint8_t(32 * y);
    b[-kW - 1] = 100;
    struct smoothing_case {
        const char *name;
        int mode;
        unsigned avail;
        int row;  // which row of the prediction to compare
        uint8_t want[8];
    };
    const smoothing_case cases[] = {
        // p'[0] = (100 + 0 + 16 + 2) >> 2 with the corner, (0 + 16 + 2) >> 2 without.
        {"top with corner", 0, INTRA_TOP | INTRA_TOPLEFT | INTRA_TOPRIGHT, 0, {29, 16, 32, 48, 64, 80, 96, 112}},
        {"top without corner", 0, INTRA_TOP | INTRA_TOPRIGHT, 0, {4, 16, 32, 48, 64, 80, 96, 112}},
        // Without the top right p[8..15] are 112, so p'[7] = (96 + 224 + 112 + 2) >> 2.
        {"top, top right repeated", 0, INTRA_TOP, 0, {4, 16, 32, 48, 64, 80, 96, 108}},
        // p'[-1, 0] = (100 + 0 + 32 + 2) >> 2; p'[-1, 7] = (192 + 3 * 224 + 2) >> 2.
        {"left with corner", 1, INTRA_LEFT | INTRA_TOPLEFT, 0, {33, 33, 33, 33, 33, 33, 33, 33}},
        {"left without corner", 1, INTRA_LEFT, 0, {8, 8, 8, 8, 8, 8, 8, 8}},
        {"left, last sample", 1, INTRA_LEFT, 7, {216, 216, 216, 216, 216, 216, 216, 216}},
        // p'[8..14] = 128..224, p'[15] = (224 + 3 * 240 + 2) >> 2 = 236; row 7 of
        // Diagonal_Down_Left: avg3 of p'[8..15], then (p'[14] + 3 p'[15] + 2) >> 2.
        {"top right smoothed", 3, INTRA_TOP | INTRA_TOPRIGHT, 7, {128, 144, 160, 176, 192, 208, 223, 233}},
        // Repeated top right: p'[8..14] = 112, p'[15] = 112, p'[7] = 108.
        {"top right repeated, smoothed", 3, INTRA_TOP, 7, {111, 112, 112, 112, 112, 112, 112, 112}},
        // All three sides: p'[-1, -1] = (0 + 200 + 0 + 2) >> 2 = 50, p'[0, -1] = 29,
        // p'[-1, 0] = 33: the diagonal is (29 + 100 + 33 + 2) >> 2, then
        // (50 + 58 + 16 + 2) >> 2 and (29 + 32 + 32 + 2) >> 2 along the top, and
        // at its end p'[7] = 108 of the repeated top right: (80 + 192 + 108 + 2) >> 2.
        {"corner between both sides", 4, INTRA_TOP | INTRA_LEFT | INTRA_TOPLEFT, 0, {41, 31, 23, 32, 48, 64, 80, 95}},
    };
    for (const auto &c : cases) {
        picture8 out = pic;
        intra8x8_predict(out.blk(), kW, c.mode, c.avail);
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(out.blk()[c.row * kW + x], c.want[x]) << c.name << ", x " << x;
        expect_prediction(pic, c.mode, c.avail, c.name);
    }
}

TEST(Intra8x8Predict, ModeFitsNamesTheSidesEachModeReads)
{
    const unsigned all = INTRA_LEFT | INTRA_TOP | INTRA_TOPLEFT;
    const unsigned needs[9] = {INTRA_TOP, INTRA_LEFT, 0, INTRA_TOP, all, all, all, INTRA_TOP, INTRA_LEFT};
    for (int mode = 0; mode < 9; ++mode)
        for (unsigned avail = 0; avail < 16; ++avail)
            EXPECT_EQ(intra8x8_mode_fits(mode, avail), (avail & needs[mode]) == needs[mode]) << mode << " " << avail;
    EXPECT_FALSE(intra8x8_mode_fits(-1, 15));
    EXPECT_FALSE(intra8x8_mode_fits(9, 15));
}

// A mode that fits reads no 128 of a missing side: with all samples of the
// sides it fits 0, the prediction is 0 everywhere (DC without sides: 128).
TEST(Intra8x8Predict, FittingModesUseOnlyPresentSamples)
{
    picture8 pic;  // all 0
    for (int mode = 0; mode < 9; ++mode)
        for (unsigned avail = 0; avail < 16; ++avail) {
            if (!intra8x8_mode_fits(mode, avail)) continue;
            picture8 out = pic;
            intra8x8_predict(out.blk(), kW, mode, avail);
            const int want = mode == 2 && !(avail & (INTRA_LEFT | INTRA_TOP)) ? 128 : 0;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    ASSERT_EQ(out.blk()[y * kW + x], want) << "mode " << mode << " avail " << avail;
        }
}

// ---- a real stream ------------------------------------------------------

// An x264 High stream of Intra 8x8 macroblocks without the deblocking
// filter, so coarsely quantised that most blocks have no residual: what
// ffmpeg decodes there is the prediction itself. In the decoded picture,
// each such block equals one of its modes predicted from the picture around
// it, with the sides of its place in the macroblock. Blocks of one value are
// not counted (any mode on flat neighbours gives them); a textured block of
// 64 samples equal by chance is not to be expected, and smoothing, the top
// right rules and every mode but DC are seen in the matches.
TEST(Intra8x8Stream, BlocksWithoutResidualAreTheirPrediction)
{
    constexpr int W = 176, H = 144, MbW = W / 16, MbH = H / 16;
    const std::string base = testing_files::source_path("tests/data/intra8x8/x264-high-i8x8-qp51-qcif");
    const std::vector<uint8_t> luma = testing_files::read_file(base + ".y");
    const std::vector<std::string> kinds = testing_files::read_lines(base + ".mbtypes");
    ASSERT_EQ(luma.size(), size_t(W * H));
    ASSERT_EQ(kinds.size(), size_t(MbH));
    int blocks = 0, textured = 0, by_mode[9] = {};
    for (int my = 0; my < MbH; ++my)
        for (int mx = 0; mx < MbW; ++mx) {
            ASSERT_EQ(kinds[my].size(), size_t(MbW));
            if (kinds[my][mx] != 'i') continue;  // Intra 16x16
            const unsigned mb_sides = (mx ? INTRA_LEFT : 0u) | (my ? INTRA_TOP : 0u) | (mx && my ? INTRA_TOPLEFT : 0u);
            const int top_right_mb = my > 0 && mx + 1 < MbW;
            for (int blk8 = 0; blk8 < 4; ++blk8) {
                ++blocks;
                const int x0 = mx * 16 + (blk8 & 1) * 8, y0 = my * 16 + (blk8 >> 1) * 8;
                const unsigned avail = intra8x8_sides(mb_sides, top_right_mb, blk8);
                for (int mode = 0; mode < 9; ++mode) {
                    if (!intra8x8_mode_fits(mode, avail)) continue;
                    std::vector<uint8_t> pic = luma;
                    intra8x8_predict(pic.data() + y0 * W + x0, W, mode, avail);
                    bool same = true, flat = true;
                    for (int y = y0; y < y0 + 8; ++y)
                        for (int x = x0; x < x0 + 8; ++x) {
                            same = same && pic[y * W + x] == luma[y * W + x];
                            flat = flat && pic[y * W + x] == pic[y0 * W + x0];
                        }
                    if (same && !flat) {
                        ++textured, ++by_mode[mode];
                        break;
                    }
                }
            }
        }
    EXPECT_EQ(blocks, 324);
    // 109 of the 324, whatever the order the modes are tried in. Mistakes
    // lose some: on unsmoothed neighbours 2 match, with the top right always
    // taken as missing 86, without block 2's top right 98, without block 1's
    // (the macroblock above-right) 103.
    EXPECT_EQ(textured, 109);
    for (int mode : {0, 1, 3, 4, 5, 6, 7, 8}) EXPECT_GT(by_mode[mode], 0) << "no textured block in mode " << mode;
}

// ---- the sides of the four blocks of a macroblock ----------------------

// Where a sample at (x, y) relative to the macroblock lies: in the
// macroblock itself (available when its 8x8 block is decoded before blk8)
// or in the neighbour A, B, C or D, as mb_sides and top_right_mb say.
bool sample_available(int x, int y, int blk8, unsigned mb_sides, bool top_right_mb)
{
    if (x > 15 && y >= 0) return false;  // right of the macroblock: later
    if (x > 15) return top_right_mb;     // C
    if (x < 0 && y < 0) return mb_sides & INTRA_TOPLEFT;  // D
    if (x < 0) return mb_sides & INTRA_LEFT;             // A
    if (y < 0) return mb_sides & INTRA_TOP;              // B
    return (y / 8) * 2 + x / 8 < blk8;
}

TEST(Intra8x8Sides, FromWhereEachSideOfEachBlockLies)
{
    for (unsigned mb_sides = 0; mb_sides < 16; ++mb_sides) {
        if (mb_sides & INTRA_TOPRIGHT) continue;
        for (int top_right_mb = 0; top_right_mb < 2; ++top_right_mb)
            for (int blk8 = 0; blk8 < 4; ++blk8) {
                const int x0 = (blk8 & 1) * 8, y0 = (blk8 >> 1) * 8;
                unsigned want = 0;
                if (sample_available(x0 - 1, y0, blk8, mb_sides, top_right_mb)) want |= INTRA_LEFT;
                if (sample_available(x0, y0 - 1, blk8, mb_sides, top_right_mb)) want |= INTRA_TOP;
                if (sample_available(x0 + 8, y0 - 1, blk8, mb_sides, top_right_mb)) want |= INTRA_TOPRIGHT;
                if (sample_available(x0 - 1, y0 - 1, blk8, mb_sides, top_right_mb)) want |= INTRA_TOPLEFT;
                EXPECT_EQ(intra8x8_sides(mb_sides, top_right_mb, blk8), want)
                    << "sides " << mb_sides << " top right " << top_right_mb << " block " << blk8;
            }
    }
}

TEST(Intra8x8Sides, TheThreeRulesOfTheTopRight)
{
    const unsigned all = INTRA_LEFT | INTRA_TOP | INTRA_TOPLEFT;
    EXPECT_TRUE(intra8x8_sides(all, 1, 1) & INTRA_TOPRIGHT);   // above-right macroblock
    EXPECT_FALSE(intra8x8_sides(all, 0, 1) & INTRA_TOPRIGHT);
    EXPECT_TRUE(intra8x8_sides(0, 0, 2) & INTRA_TOPRIGHT);     // block 1
    EXPECT_FALSE(intra8x8_sides(all, 1, 3) & INTRA_TOPRIGHT);  // none
    EXPECT_TRUE(intra8x8_sides(INTRA_TOP, 0, 0) & INTRA_TOPRIGHT);  // the macroblock above
}

// ---- the predicted mode --------------------------------------------------

const uint32_t kIntra8x8 = MB_INTRA_4X4 | MB_TRANSFORM_8X8;

// The neighbour kinds and what they give, whatever the block: missing ones
// force DC, inter ones too under constrained intra prediction, every other
// kind without stored modes gives 2.
TEST(Intra8x8PredMode, KindsWithoutModes)
{
    const int8_t modes[16] = {};  // never read for these kinds
    struct kind_case {
        const char *name;
        int available;
        uint32_t kind;
        int want, want_constrained;
    };
    const kind_case cases[] = {
        {"missing", 0, MB_INTRA_4X4, -1, -1},
        {"inter", 1, MB_INTER, 2, -1},
        {"inter 8x8 transform", 1, MB_INTER | MB_TRANSFORM_8X8, 2, -1},
        {"skipped", 1, MB_INTER | MB_SKIP, 2, -1},
        {"direct", 1, MB_INTER | MB_DIRECT, 2, -1},
        {"Intra 16x16", 1, MB_INTRA_16X16, 2, 2},
        {"I_PCM", 1, MB_PCM, 2, 2},
    };
    for (const auto &c : cases) {
        const intra_neighbour n{c.available, c.kind, c.kind & MB_INTRA_4X4 ? modes : nullptr};
        for (int blk = 0; blk < 4; ++blk)
            for (int above = 0; above < 2; ++above) {
                EXPECT_EQ(intra8x8_neighbour_mode(&n, blk, above, 0), c.want) << c.name;
                EXPECT_EQ(intra8x8_neighbour_mode(&n, blk, above, 1), c.want_constrained) << c.name;
            }
        for (int blk = 0; blk < 16; ++blk) {
            EXPECT_EQ(intra4x4_neighbour_mode(&n, blk, 0), c.want) << c.name;
            EXPECT_EQ(intra4x4_neighbour_mode(&n, blk, 1), c.want_constrained) << c.name;
        }
    }
}

// An Intra 4x4 neighbour gives its 4x4 block luma8x8BlkIdxA * 4 + 1 as A
// and luma8x8BlkIdxB * 4 + 2 as B; an Intra 8x8 neighbour its 8x8 block's
// mode, and to a 4x4 block the mode of the 8x8 block holding it.
TEST(Intra8x8PredMode, IntraNxNNeighboursGiveTheirBlocksModes)
{
    const int8_t modes4[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 1, 2, 3, 4, 5, 6};
    const int8_t modes8[4] = {5, 7, 1, 8};
    const intra_neighbour n4{1, MB_INTRA_4X4, modes4}, n8{1, kIntra8x8, modes8};
    struct blk_case {
        int blk8, above, want4;
    };
    const blk_case cases[] = {
        {0, 0, modes4[1]},  {1, 0, modes4[5]},  {2, 0, modes4[9]},  {3, 0, modes4[13]},
        {0, 1, modes4[2]},  {1, 1, modes4[6]},  {2, 1, modes4[10]}, {3, 1, modes4[14]},
    };
    for (const auto &c : cases)
        for (int cip = 0; cip < 2; ++cip) {
            EXPECT_EQ(intra8x8_neighbour_mode(&n4, c.blk8, c.above, cip), c.want4) << c.blk8 << " " << c.above;
            EXPECT_EQ(intra8x8_neighbour_mode(&n8, c.blk8, c.above, cip), modes8[c.blk8]) << c.blk8;
        }
    for (int blk4 = 0; blk4 < 16; ++blk4) {
        EXPECT_EQ(intra4x4_neighbour_mode(&n4, blk4, 1), modes4[blk4]) << blk4;
        EXPECT_EQ(intra4x4_neighbour_mode(&n8, blk4, 1), modes8[blk4 / 4]) << blk4;
    }
}

TEST(Intra8x8PredMode, MinimumOrDcWhenForced)
{
    struct min_case {
        int a, b, want;
    };
    const min_case cases[] = {{-1, -1, 2}, {-1, 0, 2}, {0, -1, 2}, {8, -1, 2}, {3, 5, 3},
                              {5, 3, 3},   {0, 8, 0},  {2, 2, 2},  {8, 7, 7}};
    for (const auto &c : cases) EXPECT_EQ(intra_predicted_mode(c.a, c.b), c.want) << c.a << " " << c.b;
}

// For the slice decoder: with every Intra 8x8 macroblock's modes stored in
// all four 4x4 entries of their 8x8 blocks, in a raster of 4x4 blocks, what
// A gives is the entry left of the 8x8 block's top-left 4x4 block and what
// B gives the entry above it, for either kind of neighbour.
TEST(Intra8x8PredMode, ARasterOfReplicatedModesGivesTheSameModes)
{
    auto raster_of = [](int blk4) {  // luma4x4BlkIdx -> (x, y) in 4x4 blocks
        return std::pair<int, int>{(blk4 / 4 % 2) * 2 + blk4 % 2, (blk4 / 8) * 2 + blk4 % 4 / 2};
    };
    std::mt19937 rng(4);
    std::uniform_int_distribution<int> m(0, 8);
    for (int round = 0; round < 20; ++round) {
        int8_t modes4[16], modes8[4];
        for (auto &v : modes4) v = int8_t(m(rng));
        for (auto &v : modes8) v = int8_t(m(rng));
        for (int kind8 = 0; kind8 < 2; ++kind8) {
            // The neighbour's modes as a 4x4 raster.
            int raster[4][4];
            for (int blk4 = 0; blk4 < 16; ++blk4) {
                auto [x, y] = raster_of(blk4);
                raster[y][x] = kind8 ? modes8[blk4 / 4] : modes4[blk4];
            }
            const intra_neighbour n{1, kind8 ? kIntra8x8 : MB_INTRA_4X4, kind8 ? modes8 : modes4};
            for (int blk8 = 0; blk8 < 4; ++blk8) {
                // The current block's top-left 4x4 block, in 4x4 units; the
                // neighbour's 8x8 block holding its left / upper neighbour.
                const int x4 = (blk8 & 1) * 2, y4 = (blk8 >> 1) * 2;
                const int blkA = (blk8 >> 1) * 2 + 1, blkB = 2 + (blk8 & 1);
                // The neighbouring macroblock sits to the left (A) or above (B):
                // its 4x4 column 3 / row 3 borders the current one.
                EXPECT_EQ(intra8x8_neighbour_mode(&n, blkA, 0, 0), raster[y4][3]);
                EXPECT_EQ(intra8x8_neighbour_mode(&n, blkB, 1, 0), raster[3][x4]);
            }
        }
    }
}

}  // namespace
