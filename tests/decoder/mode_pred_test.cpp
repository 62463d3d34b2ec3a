// Neighbour information and motion vector prediction. The random comparison
// runs against a plain form of H.264's luma vector prediction (8.4.1.1, 8.4.1.3
// with one reference picture) written here from the standard's own terms:
// macroblock and partition availability, reference indices, and the median.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>
#include <vector>

#include "mode_pred.h"

// The huge-size cases must see a null result, not an abort of the sanitizer.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

constexpr int kPSkip = 255, kP16x16 = 0, kP16x8 = 1, kP8x16 = 2, kP8x8 = 3, kINxN = 5, kI16x16 = 6,
              kIPCM = 30;

struct Record {
    mode_pred_info *m;
    Record(int w, int h) : m(alloc_mode_pred_info(w, h)) { clear_mode_pred_info(m); }
    ~Record() { free_mode_pred_info(m); }
    int &mb(int x, int y) { return m->MbMode[(y >> 4) * m->MbPitch + (x >> 4)]; }
    int &coeff(int x, int y) { return m->TotalCoeffL[(y >> 2) * m->TbPitch + (x >> 2)]; }
    int &chroma(int p, int x, int y) { return m->TotalCoeffC[p][(y >> 3) * m->CTbPitch + (x >> 3)]; }
    int &mode(int x, int y) { return m->Intra4x4PredMode[(y >> 2) * m->TbPitch + (x >> 2)]; }
    void mv(int x, int y, int w, int h, int vx, int vy) { FillMVs(m, x, y, w, h, vx, vy); }
    int mvx(int x, int y) { return m->MVx[(y >> 2) * m->TbPitch + (x >> 2)]; }
    int mvy(int x, int y) { return m->MVy[(y >> 2) * m->TbPitch + (x >> 2)]; }
};

// ---------------------------------------------------------------- the record

TEST(ModePredRecord, SizesAndResetPatterns)
{
    Record r(48, 32);
    ASSERT_NE(r.m, nullptr);
    const mode_pred_info &m = *r.m;
    EXPECT_EQ(m.MbWidth, 3); EXPECT_EQ(m.MbHeight, 2); EXPECT_EQ(m.MbPitch, 3);
    EXPECT_EQ(m.CTbWidth, 6); EXPECT_EQ(m.CTbHeight, 4); EXPECT_EQ(m.CTbPitch, 6);
    EXPECT_EQ(m.TbWidth, 12); EXPECT_EQ(m.TbHeight, 8); EXPECT_EQ(m.TbPitch, 12);
    // Dirty everything, then reset once more.
    for (int i = 0; i < 6; ++i) m.MbMode[i] = 7;
    for (int i = 0; i < 24; ++i) m.TotalCoeffC[0][i] = m.TotalCoeffC[1][i] = 3;
    for (int i = 0; i < 96; ++i) m.TotalCoeffL[i] = m.Intra4x4PredMode[i] = m.MVx[i] = m.MVy[i] = 4;
    clear_mode_pred_info(r.m);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(m.MbMode[i], -1);
    for (int i = 0; i < 24; ++i) {
        EXPECT_EQ(m.TotalCoeffC[0][i], 0);
        EXPECT_EQ(m.TotalCoeffC[1][i], 0);
    }
    for (int i = 0; i < 96; ++i) {
        EXPECT_EQ(m.TotalCoeffL[i], 0);
        EXPECT_EQ(m.Intra4x4PredMode[i], -1);
        EXPECT_EQ(m.MVx[i], MV_NONE);
        EXPECT_EQ(m.MVy[i], MV_NONE);
    }
    EXPECT_EQ(MV_NONE, -2139062144);
}

TEST(ModePredRecord, RefusedSizesAndNullRecords)
{
    const int sizes[][2] = {{0, 16}, {16, 0}, {-16, 16}, {16, -16}, {INT_MIN, INT_MIN},
                            // no whole macroblock
                            {8, 16}, {16, 15},
                            // more than memory can hold: everything allocated so far is
                            // released (the leak checker watches)
                            {1 << 30, 1 << 30}, {3 << 20, 3 << 20}, {INT_MAX, INT_MAX}};
    for (auto &s : sizes) EXPECT_EQ(alloc_mode_pred_info(s[0], s[1]), nullptr) << s[0] << "x" << s[1];
    clear_mode_pred_info(nullptr);
    free_mode_pred_info(nullptr);
    mode_pred_info *m = alloc_mode_pred_info(16, 16);
    ASSERT_NE(m, nullptr);
    free_mode_pred_info(m);  // contents never reset: freeing needs no reset
}

// ---------------------------------------------------------------- look-ups

TEST(ModePredLookup, MbMode)
{
    Record r(48, 48);
    r.mb(16, 0) = kPSkip;
    r.mb(0, 16) = 17;
    EXPECT_EQ(get_mb_mode(r.m, -1, 0), -1);
    EXPECT_EQ(get_mb_mode(r.m, 0, -1), -1);
    EXPECT_EQ(get_mb_mode(r.m, 1, 0), kPSkip);
    EXPECT_EQ(get_mb_mode(r.m, 0, 1), 17);
    EXPECT_EQ(get_mb_mode(r.m, 2, 2), -1);  // not reached yet
    EXPECT_EQ(get_mb_mode(r.m, 3, 0), -1);  // beyond the right edge
    EXPECT_EQ(get_mb_mode(r.m, 0, 3), -1);  // beyond the bottom edge
}

// Left neighbour at (x - 4, y), upper at (x, y - 4); -1 leaves the entry reset.
struct NcCase {
    const char *what;
    int x, y, left, up, nC;
};
constexpr NcCase kLumaNc[] = {
    {"top-left block", 0, 0, -1, -1, 0},
    {"top row, left holds 5", 8, 0, 5, -1, 5},
    {"left column, upper holds 7", 0, 12, -1, 7, 7},
    {"counts 1 and 2", 20, 20, 1, 2, 2},
    {"counts 0 and 1", 20, 20, 0, 1, 1},
    {"I_PCM neighbours", 16, 16, 16, 16, 16},
    {"undecoded left counts as 0", 16, 4, -1, 3, 2},
    {"both undecoded inside", 36, 36, -1, -1, 0},
};

TEST(ModePredLookup, LumaNc)
{
    for (const NcCase &c : kLumaNc) {
        Record r(48, 48);
        if (c.left >= 0) r.coeff(c.x - 4, c.y) = c.left;
        if (c.up >= 0) r.coeff(c.x, c.y - 4) = c.up;
        EXPECT_EQ(get_luma_nC(r.m, c.x, c.y), c.nC) << c.what;
    }
}

TEST(ModePredLookup, ChromaNcUsesItsOwnPlane)
{
    const NcCase cases[] = {
        {"top-left block", 0, 0, -1, -1, 0},
        {"top row, left holds 5", 16, 0, 5, -1, 5},
        {"left column, upper holds 7", 0, 24, -1, 7, 7},
        {"counts 1 and 2", 24, 24, 1, 2, 2},
        {"counts 0 and 1", 8, 8, 0, 1, 1},
        {"I_PCM neighbours", 16, 16, 16, 16, 16},
    };
    for (int p = 0; p < 2; ++p)
        for (const NcCase &c : cases) {
            Record r(48, 48);
            if (c.left >= 0) r.chroma(p, c.x - 8, c.y) = c.left;
            if (c.up >= 0) r.chroma(p, c.x, c.y - 8) = c.up;
            // The other plane holds noise that must not be read.
            for (int i = 0; i < 36; ++i) r.m->TotalCoeffC[1 - p][i] = 9;
            EXPECT_EQ(get_chroma_nC(r.m, c.x, c.y, p), c.nC) << c.what << " plane " << p;
        }
}

// The block asked about is (x, y); its left neighbour's macroblock and mode,
// and its upper neighbour's. MbMode -1 means not decoded; mode -1 stays reset.
struct ModeCase {
    const char *what;
    int x, y;
    int mbA, modeA, mbB, modeB;
    int own, standard, constrained;  // expected: decoder's rule, H.264's, H.264's with cip
};
constexpr ModeCase kModes[] = {
    {"top-left of the picture", 0, 0, -1, -1, -1, -1, 2, 2, 2},
    {"left edge", 0, 16, -1, -1, kINxN, 0, 2, 2, 2},
    {"top edge", 16, 0, kINxN, 0, -1, -1, 2, 2, 2},
    {"modes 0 left, 1 above", 16, 16, kINxN, 0, kINxN, 1, 0, 0, 0},
    {"modes 8 left, 5 above", 16, 16, kINxN, 8, kINxN, 5, 5, 5, 5},
    {"Intra 16x16 left, 7 above", 16, 16, kI16x16, 2, kINxN, 7, 2, 2, 2},
    {"P left, 1 above", 16, 16, kP16x16, -1, kINxN, 1, 2, 1, 2},
    {"skipped left, 0 above", 16, 16, kPSkip, -1, kINxN, 0, 2, 0, 2},
    {"P_8x8 above, 3 left", 16, 16, kINxN, 3, kP8x8, -1, 2, 2, 2},
    {"P_8x8 above, 1 left", 16, 16, kINxN, 1, kP8x8, -1, 2, 1, 2},
    {"I_PCM left, 1 above", 16, 16, kIPCM, -1, kINxN, 1, 2, 1, 1},
    {"Intra 16x16 above (stored 2), 0 left", 16, 16, kINxN, 0, 20, 2, 0, 0, 0},
    {"left not decoded", 16, 16, -1, -1, kINxN, 0, 2, 2, 2},
};

TEST(ModePredLookup, PredictedIntra4x4Mode)
{
    for (const ModeCase &c : kModes) {
        Record r(48, 48);
        if (c.x >= 4) {
            r.mb(c.x - 4, c.y) = c.mbA;
            r.mode(c.x - 4, c.y) = c.modeA;
        }
        if (c.y >= 4) {
            r.mb(c.x, c.y - 4) = c.mbB;
            r.mode(c.x, c.y - 4) = c.modeB;
        }
        EXPECT_EQ(get_predIntra4x4PredMode(r.m, c.x, c.y), c.own) << c.what;
        EXPECT_EQ(get_predIntra4x4PredMode_standard(r.m, c.x, c.y, 0), c.standard) << c.what;
        EXPECT_EQ(get_predIntra4x4PredMode_standard(r.m, c.x, c.y, 1), c.constrained) << c.what;
    }
}

TEST(ModePredLookup, PredictedModeInsideTheMacroblock)
{
    Record r(48, 48);
    r.mb(16, 16) = kINxN;
    r.mb(16, 0) = kINxN;
    r.mode(16, 16) = 4;  // left neighbour, same macroblock, already stored
    r.mode(20, 12) = 6;  // upper neighbour
    EXPECT_EQ(get_predIntra4x4PredMode(r.m, 20, 16), 4);
    EXPECT_EQ(get_predIntra4x4PredMode_standard(r.m, 20, 16, 1), 4);
}

// ---------------------------------------------------------------- vectors

TEST(MvPrediction, FirstMacroblockStoresTheDifference)
{
    Record r(48, 48);
    r.mb(0, 0) = kP16x16;
    mv_candidate p = PredictMV(r.m, 0, 0, 16, 16);
    EXPECT_EQ(p.x, 0); EXPECT_EQ(p.y, 0);
    EXPECT_EQ(p.available, 0); EXPECT_EQ(p.has_mv, 0);
    DeriveMVs(r.m, 0, 0, 16, 16, 5, -3);
    for (int y = 0; y < 48; y += 4)
        for (int x = 0; x < 48; x += 4) {
            bool inside = x < 16 && y < 16;
            EXPECT_EQ(r.mvx(x, y), inside ? 5 : MV_NONE);
            EXPECT_EQ(r.mvy(x, y), inside ? -3 : MV_NONE);
        }
}

// A 3x3-macroblock picture whose first row and first column are decoded
// with vectors given per test; the macroblock at (16, 16) is predicted.
struct Neighbourhood : Record {
    Neighbourhood() : Record(48, 48) {}
    void inter(int x, int y, int vx, int vy)
    {
        mb(x, y) = kP16x16;
        mv(x & ~15, y & ~15, 16, 16, vx, vy);
    }
    void intra(int x, int y) { mb(x, y) = kI16x16; }
};

TEST(MvPrediction, SkipZeroRules)
{
    {
        Neighbourhood n;  // top row and left column: (0, 0) whatever the neighbours hold
        n.inter(0, 0, 40, 40);
        n.inter(0, 16, 40, 40);
        n.mb(16, 0) = kPSkip;
        Derive_P_Skip_MVs(n.m, 16, 0);
        EXPECT_EQ(n.mvx(28, 12), 0); EXPECT_EQ(n.mvy(28, 12), 0);
        n.mb(0, 32) = kPSkip;
        mv_candidate p = Predict_P_Skip_MV(n.m, 0, 32);
        EXPECT_EQ(p.x, 0); EXPECT_EQ(p.y, 0); EXPECT_EQ(p.available, 0); EXPECT_EQ(p.has_mv, 0);
    }
    {
        Neighbourhood n;  // left holds (0, 0), above a large vector
        n.inter(0, 16, 0, 0);
        n.inter(16, 0, 1000, -1000);
        n.inter(32, 0, 1000, -1000);
        mv_candidate p = Predict_P_Skip_MV(n.m, 16, 16);
        EXPECT_EQ(p.x, 0); EXPECT_EQ(p.y, 0); EXPECT_EQ(p.has_mv, 0);
    }
    {
        Neighbourhood n;  // above holds (0, 0), left a large vector
        n.inter(0, 16, 1000, -1000);
        n.inter(16, 0, 0, 0);
        n.inter(32, 0, 1000, -1000);  // the median would give (1000, -1000)
        mv_candidate p = Predict_P_Skip_MV(n.m, 16, 16);
        EXPECT_EQ(p.x, 0); EXPECT_EQ(p.y, 0);
    }
    {
        Neighbourhood n;  // only one component zero: no zero rule, median of (0,7), (7,0), (3,3)
        n.inter(0, 16, 0, 7);
        n.inter(16, 0, 7, 0);
        n.inter(32, 0, 3, 3);
        mv_candidate p = Predict_P_Skip_MV(n.m, 16, 16);
        EXPECT_EQ(p.x, 3); EXPECT_EQ(p.y, 3);
    }
    {
        Neighbourhood n;  // intra left and above hold the marker: prediction goes on, C alone has a vector
        n.intra(0, 16);
        n.intra(16, 0);
        n.inter(32, 0, 7, 9);
        n.mb(16, 16) = kPSkip;
        Derive_P_Skip_MVs(n.m, 16, 16);
        EXPECT_EQ(n.mvx(16, 16), 7); EXPECT_EQ(n.mvy(28, 28), 9);
    }
    {
        Neighbourhood n;  // all three intra: A, B and C available without vectors
        n.intra(0, 16);
        n.intra(16, 0);
        n.intra(32, 0);
        mv_candidate p = Predict_P_Skip_MV(n.m, 16, 16);
        EXPECT_EQ(p.x, 0); EXPECT_EQ(p.y, 0); EXPECT_EQ(p.available, 1); EXPECT_EQ(p.has_mv, 0);
    }
}

TEST(MvPrediction, NeighbourRules)
{
    {
        Neighbourhood n;  // median
        n.inter(0, 16, 1, 5);
        n.inter(16, 0, 3, -2);
        n.inter(32, 0, 2, 0);
        mv_candidate p = PredictMV(n.m, 16, 16, 16, 16);
        EXPECT_EQ(p.x, 2); EXPECT_EQ(p.y, 0);
        EXPECT_EQ(p.available, 0); EXPECT_EQ(p.has_mv, 0);
    }
    {
        Neighbourhood n;  // only B has a vector: B, not a median with zeros
        n.intra(0, 16);
        n.inter(16, 0, 3, -2);
        n.intra(32, 0);
        mv_candidate p = PredictMV(n.m, 16, 16, 16, 16);
        EXPECT_EQ(p.x, 3); EXPECT_EQ(p.y, -2); EXPECT_EQ(p.has_mv, 1);
    }
    {
        Neighbourhood n;  // lower 16x8 takes A unchanged when B and C differ
        n.inter(0, 16, 11, 12);
        n.inter(16, 0, 3, -2);
        n.inter(32, 0, 2, 0);
        n.mb(16, 16) = kP16x8;
        DeriveMVs(n.m, 16, 16, 16, 8, 1, 1);  // upper: B, plus the difference
        EXPECT_EQ(n.mvx(16, 16), 4); EXPECT_EQ(n.mvy(28, 20), -1);
        DeriveMVs(n.m, 16, 24, 16, 8, 0, 0);
        EXPECT_EQ(n.mvx(16, 24), 11); EXPECT_EQ(n.mvy(28, 28), 12);
    }
    {
        Neighbourhood n;  // right 8x16 at the right edge: C outside, D in the upper macroblock
        n.mb(32, 0) = kP8x16;
        n.mv(32, 0, 8, 16, 21, 22);
        n.mv(40, 0, 8, 16, 31, 32);
        n.inter(16, 16, 5, 5);
        n.mb(32, 16) = kP8x16;
        DeriveMVs(n.m, 32, 16, 8, 16, 0, 0);  // left: A
        EXPECT_EQ(n.mvx(32, 16), 5);
        mv_candidate p = PredictMV(n.m, 40, 16, 8, 16);
        EXPECT_EQ(p.x, 21); EXPECT_EQ(p.y, 22);  // D at (39, 15), not B (31, 32)
    }
    {
        Neighbourhood n;  // 4x4 at (4, 4) of sub-macroblock 0: C not derived yet, D used
        n.inter(0, 16, 100, 0);
        n.inter(16, 0, 0, 100);
        n.inter(32, 0, 50, 50);
        n.mb(16, 16) = kP8x8;
        DeriveMVs(n.m, 16, 16, 4, 4, 10, 0);   // A (100,0) B (0,100) C (0,100): (0,100) + mvd
        DeriveMVs(n.m, 20, 16, 4, 4, 0, -60);  // A (10,100) B (0,100) C (0,100): (0,100) + mvd
        DeriveMVs(n.m, 16, 20, 4, 4, 0, 0);    // A (100,0) B (10,100) C (0,40)
        EXPECT_EQ(n.mvx(16, 16), 10); EXPECT_EQ(n.mvy(16, 16), 100);
        EXPECT_EQ(n.mvx(20, 16), 0); EXPECT_EQ(n.mvy(20, 16), 40);
        EXPECT_EQ(n.mvx(16, 20), 10); EXPECT_EQ(n.mvy(16, 20), 40);
        // A (10,40), B (0,40), D (10,100): (10, 40). Taking C as a neighbour
        // without vector would give x = 0.
        mv_candidate p = PredictMV(n.m, 20, 20, 4, 4);
        EXPECT_EQ(p.x, 10); EXPECT_EQ(p.y, 40);
    }
}

TEST(MvPrediction, ExtremeVectorsWrapAndNeverOverflow)
{
    Neighbourhood n;
    n.inter(0, 16, INT_MAX, INT_MIN);
    n.inter(16, 0, INT_MIN, INT_MAX);
    n.inter(32, 0, INT_MAX, INT_MAX);
    mv_candidate p = PredictMV(n.m, 16, 16, 16, 16);
    EXPECT_EQ(p.x, INT_MAX); EXPECT_EQ(p.y, INT_MAX);
    n.mb(16, 16) = kP16x16;
    DeriveMVs(n.m, 16, 16, 16, 16, 1, INT_MIN);
    EXPECT_EQ(n.mvx(16, 16), INT_MIN);
    EXPECT_EQ(n.mvy(16, 16), -1);
    DeriveMVs(n.m, 0, 0, 16, 16, INT_MIN, INT_MIN);  // prediction (0, 0) at the corner
    EXPECT_EQ(n.mvx(0, 0), INT_MIN);
}

// ------------------------------------------------ reference: H.264 8.4.1

// The standard's view of the picture: per macroblock its kind and whether it
// is decoded; per 4x4 block whether its partition is decoded and its vector.
struct Reference {
    int mbw, mbh;
    std::vector<int> kind;        // 0 not decoded, 1 intra, 2 inter
    std::vector<int> done;        // per 4x4 block: its partition has a vector
    std::vector<int64_t> vx, vy;  // per 4x4 block
    int cur = -1;                 // current macroblock address
    Reference(int w, int h) : mbw(w), mbh(h), kind(w * h), done(w * h * 16), vx(w * h * 16), vy(w * h * 16) {}
    int blk(int x, int y) const { return (y >> 2) * mbw * 4 + (x >> 2); }

    struct Nb {
        int refIdx;
        int64_t mx, my;
        bool avail;
    };
    // 6.4.11.7 and 8.4.1.3.2 for the luma location (xN, yN) relative to the
    // current macroblock at (mx0, my0).
    Nb neighbour(int mx0, int my0, int xN, int yN) const
    {
        Nb none = {-1, 0, 0, false};
        int mbx = mx0 >> 4, mby = my0 >> 4, addr;
        if (yN > 15) return none;
        if (xN < 0 && yN < 0) addr = mbx > 0 && mby > 0 ? cur - mbw - 1 : -1;                 // D
        else if (xN < 0) addr = mbx > 0 ? cur - 1 : -1;                                      // A
        else if (xN < 16 && yN < 0) addr = mby > 0 ? cur - mbw : -1;                         // B
        else if (xN < 16) addr = cur;                                                        // current
        else if (yN < 0) addr = mby > 0 && mbx + 1 < mbw ? cur - mbw + 1 : -1;               // C
        else return none;
        if (addr < 0) return none;
        int x = ((addr % mbw) << 4) + ((xN + 16) & 15), y = ((addr / mbw) << 4) + ((yN + 16) & 15);
        if (addr == cur) {
            if (!done[blk(x, y)]) return none;  // partition not decoded yet
        } else if (kind[addr] == 0) {
            return none;
        }
        if (kind[addr] == 1) return Nb{-1, 0, 0, true};
        return Nb{0, vx[blk(x, y)], vy[blk(x, y)], true};
    }

    static int64_t median(int64_t a, int64_t b, int64_t c)
    {
        int64_t v[3] = {a, b, c};
        std::sort(v, v + 3);
        return v[1];
    }

    // 8.4.1.3 for a partition at (x, y) of the current macroblock at (mx0, my0).
    void predict(int mx0, int my0, int x, int y, int w, int h, int64_t &px, int64_t &py) const
    {
        int xp = x - mx0, yp = y - my0;
        Nb A = neighbour(mx0, my0, xp - 1, yp), B = neighbour(mx0, my0, xp, yp - 1);
        Nb C = neighbour(mx0, my0, xp + w, yp - 1);
        if (!C.avail) C = neighbour(mx0, my0, xp - 1, yp - 1);
        const Nb *dir = nullptr;
        if (w == 16 && h == 8) dir = yp == 0 ? &B : &A;
        if (w == 8 && h == 16) dir = xp == 0 ? &A : &C;
        if (dir && dir->refIdx == 0) {
            px = dir->mx, py = dir->my;
            return;
        }
        if (!B.avail && !C.avail && A.avail) B = C = A;
        int same = (A.refIdx == 0) + (B.refIdx == 0) + (C.refIdx == 0);
        if (same == 1) {
            const Nb &n = A.refIdx == 0 ? A : B.refIdx == 0 ? B : C;
            px = n.mx, py = n.my;
            return;
        }
        px = median(A.mx, B.mx, C.mx);
        py = median(A.my, B.my, C.my);
    }

    void store(int x, int y, int w, int h, int64_t mx, int64_t my)
    {
        for (int j = y; j < y + h; j += 4)
            for (int i = x; i < x + w; i += 4) {
                done[blk(i, j)] = 1;
                vx[blk(i, j)] = int32_t(uint32_t(uint64_t(mx)));
                vy[blk(i, j)] = int32_t(uint32_t(uint64_t(my)));
            }
    }

    void partition(int mx0, int my0, int x, int y, int w, int h, int dx, int dy)
    {
        int64_t px, py;
        predict(mx0, my0, x, y, w, h, px, py);
        store(x, y, w, h, px + dx, py + dy);
    }

    // 8.4.1.1
    void skip(int mx0, int my0)
    {
        int64_t px = 0, py = 0;
        bool mbA = (mx0 >> 4) > 0, mbB = (my0 >> 4) > 0;
        Nb A = neighbour(mx0, my0, -1, 0), B = neighbour(mx0, my0, 0, -1);
        bool zero = !mbA || !mbB || (A.refIdx == 0 && A.mx == 0 && A.my == 0) ||
                    (B.refIdx == 0 && B.mx == 0 && B.my == 0);
        if (!zero) predict(mx0, my0, mx0, my0, 16, 16, px, py);
        store(mx0, my0, 16, 16, px, py);
    }
};

TEST(MvPrediction, MatchesPlainH264OnRandomNeighbourhoods)
{
    std::mt19937 rng(20240611);
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    auto mvd = [&]() -> int {
        switch (pick(8)) {
        case 0: return 0;
        case 1: return int32_t(rng());  // anything at all: sums wrap
        default: return pick(17) - 8;
        }
    };
    int partitions = 0;
    for (int pic = 0; pic < 1000; ++pic) {
        int mbw = 1 + pick(5), mbh = 1 + pick(4);
        Record r(mbw * 16, mbh * 16);
        Reference ref(mbw, mbh);
        for (int addr = 0; addr < mbw * mbh; ++addr) {
            int x0 = (addr % mbw) * 16, y0 = (addr / mbw) * 16;
            ref.cur = addr;
            int t = pick(10);
            auto part = [&](int x, int y, int w, int h) {
                int dx = mvd(), dy = mvd();
                DeriveMVs(r.m, x, y, w, h, dx, dy);
                ref.partition(x0, y0, x, y, w, h, dx, dy);
                ++partitions;
            };
            if (t < 2) {  // intra: a type number, no vectors
                r.mb(x0, y0) = 5 + pick(26);
                ref.kind[addr] = 1;
                continue;
            }
            ref.kind[addr] = 2;
            if (t < 4) {
                r.mb(x0, y0) = kPSkip;
                Derive_P_Skip_MVs(r.m, x0, y0);
                ref.skip(x0, y0);
                continue;
            }
            int type = pick(5);
            r.mb(x0, y0) = type;
            if (type == 0) part(x0, y0, 16, 16);
            if (type == 1) part(x0, y0, 16, 8), part(x0, y0 + 8, 16, 8);
            if (type == 2) part(x0, y0, 8, 16), part(x0 + 8, y0, 8, 16);
            if (type >= 3)
                for (int s = 0; s < 4; ++s) {
                    int sx = x0 + (s & 1) * 8, sy = y0 + (s >> 1) * 8;
                    switch (pick(4)) {
                    case 0: part(sx, sy, 8, 8); break;
                    case 1: part(sx, sy, 8, 4), part(sx, sy + 4, 8, 4); break;
                    case 2: part(sx, sy, 4, 8), part(sx + 4, sy, 4, 8); break;
                    default:
                        for (int k = 0; k < 4; ++k) part(sx + (k & 1) * 4, sy + (k >> 1) * 4, 4, 4);
                    }
                }
        }
        for (int y = 0; y < mbh * 16; y += 4)
            for (int x = 0; x < mbw * 16; x += 4) {
                int b = ref.blk(x, y);
                bool has = ref.kind[(y >> 4) * mbw + (x >> 4)] == 2;
                ASSERT_EQ(r.mvx(x, y), has ? int(ref.vx[b]) : MV_NONE) << "picture " << pic << " at " << x << "," << y;
                ASSERT_EQ(r.mvy(x, y), has ? int(ref.vy[b]) : MV_NONE) << "picture " << pic << " at " << x << "," << y;
            }
    }
    EXPECT_GT(partitions, 10000);
}

}  // namespace
