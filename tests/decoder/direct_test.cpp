// Direct prediction of B macroblocks: the expected values are worked out by
// hand from H.264's equations (MinPositive of the neighbours' indices, the
// 16x16 vector prediction, colZeroFlag, DistScaleFactor and the scaled
// vectors, the lowest list-0 index of the co-located block's reference).
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "direct.h"
#include "mode_pred.h"

namespace {

// The motion of a co-located picture of 2x2 macroblocks (8x8 blocks), every
// block without motion to begin with.
struct Store {
    // The pitch is one more than the width, so code that steps rows by the width reads the wrong
    // block instead of passing by luck.
    static constexpr int kW = 8, kH = 8, kPitch = 9;
    // These vectors own the arrays; s only points into them. A copied Store would have an s that
    // still points at the original's arrays.
    std::vector<int32_t> mvx[2], mvy[2], ref[2], pic[2];
    motion_store s{};
    explicit Store(int lists)
    {
        s.TbWidth = kW;
        s.TbHeight = kH;
        s.TbPitch = kPitch;
        s.lists = lists;
        // Only the lists asked for get arrays. With one list the list 1 pointers stay null, and
        // set() must not be called for list 1.
        for (int l = 0; l < lists; ++l) {
            mvx[l].assign(kPitch * kH, MV_NONE);
            mvy[l].assign(kPitch * kH, MV_NONE);
            ref[l].assign(kPitch * kH, -1);
            pic[l].assign(kPitch * kH, -1);
            s.MVx[l] = mvx[l].data();
            s.MVy[l] = mvy[l].data();
            s.RefIdx[l] = ref[l].data();
            s.RefPic[l] = pic[l].data();
        }
    }
    // Block (bx, by) of the picture predicts from list l.
    void set(int l, int bx, int by, int r, int id, int x, int y)
    {
        // Block (5, 2) is entry 2 * 9 + 5 = 23.
        const int i = by * kPitch + bx;
        ref[l][i] = r;
        pic[l][i] = id;
        mvx[l][i] = x;
        mvy[l][i] = y;
    }
    // The same over the 16 blocks of macroblock (mbx, mby).
    void set_mb(int l, int mbx, int mby, int r, int id, int x, int y)
    {
        // Takes the blocks in raster order: for macroblock (1, 0), b = 6 is column 2, row 1 inside
        // it, which is block (6, 1) of the picture.
        for (int b = 0; b < 16; ++b) set(l, mbx * 4 + (b & 3), mby * 4 + (b >> 2), r, id, x, y);
    }
};

// Gives a prepared slice without 8x8 inference and without long-term entries. It keeps the pointer
// to col, so the store must outlive it. A test that then changes a POC or a long-term flag has to
// call direct_prepare again, or the old scale factors stay in use.
direct_slice slice_of(bool spatial, const motion_store *col)
{
    direct_slice d;
    memset(&d, 0, sizeof d);
    d.spatial = spatial;
    d.col = col;
    d.col_short_term = 1;
    d.poc_cur = 2;
    d.poc_col = 4;
    d.num_ref0 = 4;
    for (int i = 0; i < 4; ++i) {
        // Entry i has id 10 + i, so a co-located block stored with id 12 names list 0 index 2.
        d.ref0_id[i] = 10 + i;
        d.ref0_poc[i] = -2 * i; // 0, -2, -4, -6
    }
    // By the equations tested below, the four entries scale by 128, 171, 192 and 205. Entry 2, for
    // one, has tb 6 and td 8: tx = 16388 / 8 = 2048, (12288 + 32) >> 6 = 192.
    direct_prepare(&d);
    return d;
}

// A neighbour predicting from list 0 and/or list 1 (-1: list unused).
direct_neighbour nbr(int r0, int x0, int y0, int r1 = -1, int x1 = 0, int y1 = 0)
{
    // The leading 1 marks the neighbour as present. A present neighbour with both indices at -1 is
    // an intra one, as in kIntra.
    return direct_neighbour{1, {r0, r1}, {{x0, y0}, {x1, y1}}};
}
const direct_neighbour kMissing = {0, {-1, -1}, {{0, 0}, {0, 0}}};
// The vectors hold MV_NONE instead of 0, so a prediction that took them as they are, without
// looking at the index, would miss the expected values.
const direct_neighbour kIntra = {1, {-1, -1}, {{MV_NONE, MV_NONE}, {MV_NONE, MV_NONE}}};

// Taking the array by reference to exactly three neighbours lets callers pass a braced list. Any
// vector the prediction leaves unwritten keeps the filler 0x55555555 and fails the comparison with
// the expected values.
direct_motion predict(const direct_slice &d, const direct_neighbour (&nb)[3], int mbx = 0, int mby = 0)
{
    direct_motion m;
    memset(&m, 0x55, sizeof m);
    direct_predict_mb(&d, nb, mbx, mby, &m);
    return m;
}

// For a list that is not used, callers pass index -1 with vector (0, 0): the vectors must be
// cleared, not left as they were.
void expect_uniform(const direct_motion &m, int l, int ref, int x, int y, const char *what)
{
    for (int q = 0; q < 4; ++q) EXPECT_EQ(m.ref_idx[l][q], ref) << what << " list " << l << " quarter " << q;
    for (int b = 0; b < 16; ++b) {
        EXPECT_EQ(m.mv[l][b][0], x) << what << " list " << l << " block " << b;
        EXPECT_EQ(m.mv[l][b][1], y) << what << " list " << l << " block " << b;
    }
}

// ------------------------------------------------------------ DistScaleFactor

TEST(DirectDistScale, EquationsWithClipping)
{
    // In the rows below tb is cur - poc0 and td is poc1 - poc0, each clipped to -128..127. tx is
    // (16384 + |td / 2|) / td, and the factor (tb * tx + 32) >> 6 is clipped to -1024..1023.
    struct Case {
        int cur, poc0, poc1, expected;
        const char *what;
    } cases[] = {
        // tb 2, td 4: tx = 16386 / 4 = 4096; (8192 + 32) >> 6 = 128.
        {2, 0, 4, 128, "half way"},
        // tb 1, td 3: tx = 16385 / 3 = 5461; 5493 >> 6 = 85.
        {1, 0, 3, 85, "a third"},
        // td -4: tx = 16386 / -4 = -4096 (division truncates); tb -2: 8224 >> 6.
        {2, 4, 0, 128, "list 0 after, list 1 before"},
        // tb -4, td 4: (-16384 + 32) >> 6 = floor(-255.5) = -256.
        {0, 4, 8, -256, "before both: the shift floors"},
        // tb 12, td 8: tx = 16388 / 8 = 2048; 24608 >> 6 = 384.
        {12, 0, 8, 384, "after both"},
        // tb 300 -> 127, td 2: tx 8192; 1040416 >> 6 = 16256 -> 1023.
        {300, 0, 2, 1023, "tb clipped, result clipped high"},
        // tb -300 -> -128: (-1048576 + 32) >> 6 = -16384 -> -1024.
        {-300, 0, 2, -1024, "tb clipped, result clipped low"},
        // td 1000 -> 127: tx = 16447 / 127 = 129; (129 + 32) >> 6 = 2.
        {1, 0, 1000, 2, "td clipped"},
        // td -1000 -> -128: tx = 16448 / -128 = -128; tb 1: (-128 + 32) >> 6 = -2.
        {1, 0, -1000, -2, "td clipped low"},
        {5, 3, 3, 256, "no distance: no division, the vector kept"},
        // Differences beyond 32 bits clip to 127 and 127: tx 129; 16415 >> 6.
        {INT_MAX, INT_MIN, 0, 256, "differences wider than 32 bits"},
        {INT_MIN, INT_MAX, INT_MIN, 256, "differences wider than 32 bits, negative"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(direct_dist_scale_factor(c.cur, c.poc0, c.poc1), c.expected) << c.what;
}

TEST(DirectDistScale, PreparedPerListZeroIndex)
{
    direct_slice d;
    memset(&d, 0, sizeof d);
    d.poc_cur = 2;
    d.poc_col = 4;
    d.num_ref0 = 3;
    d.ref0_poc[0] = 0;  // 128
    d.ref0_poc[1] = 1;  // tb 1, td 3: 85
    // Without the long-term flag this entry would scale by 128 like entry 0, so the 256 expected
    // below can come only from the flag.
    d.ref0_poc[2] = 0;
    d.ref0_long_term[2] = 1; // long-term: kept
    // Its POC would give 85 if the entry were counted; being past num_ref0, it must come out as
    // 256.
    d.ref0_poc[3] = 1;       // beyond the list
    direct_prepare(&d);
    EXPECT_EQ(d.dist_scale[0], 128);
    EXPECT_EQ(d.dist_scale[1], 85);
    EXPECT_EQ(d.dist_scale[2], 256);
    // 256 is the factor that changes nothing: (256 * v + 128) >> 8 is v again.
    for (int i = 3; i < DIRECT_MAX_REFS; ++i) EXPECT_EQ(d.dist_scale[i], 256) << i;

    // direct_prepare writes the clamped count back into the slice: anything below 1 becomes 1,
    // anything too large becomes DIRECT_MAX_REFS. The count has to be set anew before each call
    // for that reason.
    for (int n : {0, -5}) {
        d.num_ref0 = n;
        direct_prepare(&d);
        EXPECT_EQ(d.num_ref0, 1);
    }
    d.num_ref0 = 1000;
    direct_prepare(&d);
    EXPECT_EQ(d.num_ref0, DIRECT_MAX_REFS);
}

// ------------------------------------------------------------------ spatial

TEST(DirectSpatial, MinPositiveChoosesTheIndices)
{
    Store col(2); // every block intra: no colZero
    const direct_slice d = slice_of(true, &col.s);
    struct Case {
        int a, b, c, expected;
    } cases[] = {
        {0, 1, 2, 0}, {2, -1, 1, 1}, {-1, -1, 3, 3}, {1, 1, -1, 1}, {2, 0, -1, 0}, {-1, 4, -1, 4},
        {3, 2, 5, 2}, {-1, -1, -1, -1},
    };
    // Pairing every row with every row shows that each list picks its index by itself. The
    // smallest index that is not negative wins: 3, 2, 5 gives 2, and 2, 0, -1 gives 0.
    for (const Case &c0 : cases) {
        for (const Case &c1 : cases) {
            if (c0.expected < 0 && c1.expected < 0) continue; // the zero case, below
            // List 0 vectors are (4, 0) and list 1 vectors (0, 4), so mixing up the lists shows.
            // In row 1, 1, -1 neighbour C counts as 0, and the median of 4, 4, 0 is still 4.
            const direct_neighbour nb[3] = {nbr(c0.a, 4, 0, c1.a, 0, 4), nbr(c0.b, 4, 0, c1.b, 0, 4),
                                            nbr(c0.c, 4, 0, c1.c, 0, 4)};
            const direct_motion m = predict(d, nb);
            // Every neighbour with an index has the same vector: the prediction is it.
            expect_uniform(m, 0, c0.expected, c0.expected < 0 ? 0 : 4, 0, "list 0");
            expect_uniform(m, 1, c1.expected, 0, c1.expected < 0 ? 0 : 4, "list 1");
        }
    }
}

TEST(DirectSpatial, NoIndexInEitherListPredictsZeroFromIndexZero)
{
    Store col(2);
    col.set_mb(0, 0, 0, 0, 10, 0, 0); // would be colZero: nothing changes
    const direct_slice d = slice_of(true, &col.s);
    // When neither list finds an index, both lists are used with index 0. That differs from a
    // single list without an index, which stays unused at -1.
    const direct_neighbour sets[][3] = {
        {kMissing, kMissing, kMissing},
        {kIntra, kIntra, kIntra},
        {kIntra, kMissing, kIntra},
        {kMissing, kIntra, kMissing},
    };
    for (const auto &nb : sets) {
        const direct_motion m = predict(d, nb);
        expect_uniform(m, 0, 0, 0, 0, "list 0");
        expect_uniform(m, 1, 0, 0, 0, "list 1");
    }
}

TEST(DirectSpatial, VectorPredictionOfTheChosenIndex)
{
    Store col(2);
    const direct_slice d = slice_of(true, &col.s);
    // The median is taken for x and y separately. In the "all three" row x is the middle of 4,
    // 100, -50 and y the middle of 4, -3, 8, so (4, 4). In the "A uses list 1 only" row A's 99s
    // are dropped: x from 0, 4, -6 is 0, y from 0, 4, 6 is 4.
    struct Case {
        direct_neighbour a, b, c;
        int ref, x, y;
        const char *what;
    } cases[] = {
        {nbr(0, 4, 4), nbr(1, 100, 100), nbr(1, -50, 8), 0, 4, 4, "exactly one with the index: its vector"},
        {nbr(1, 4, 4), nbr(1, 100, 100), nbr(0, -50, 8), 0, -50, 8, "exactly one, neighbour C"},
        {nbr(1, 4, 4), nbr(1, 100, -3), nbr(1, -50, 8), 1, 4, 4, "all three: the median"},
        {nbr(2, 4, 4), nbr(1, 100, -3), nbr(1, -50, 8), 1, 4, 4, "two of three: the median of all"},
        // Neighbours without the list count as vector 0 in the median.
        {nbr(0, 4, 4), kIntra, nbr(0, 10, 2), 0, 4, 2, "intra neighbour: vector 0"},
        {nbr(0, 4, 4), kMissing, nbr(0, 10, -2), 0, 4, 0, "missing neighbour: vector 0"},
        {nbr(-1, 99, 99, 0), nbr(0, 4, 4), nbr(0, -6, 6), 0, 0, 4, "A uses list 1 only"},
        {kMissing, nbr(0, 3, -3), kMissing, 0, 3, -3, "B alone"},
        {nbr(0, 7, 9), kMissing, kMissing, 0, 7, 9, "A alone"},
    };
    for (const Case &c : cases) {
        const direct_neighbour nb[3] = {c.a, c.b, c.c};
        const direct_motion m = predict(d, nb);
        expect_uniform(m, 0, c.ref, c.x, c.y, c.what);
    }
}

// colZeroFlag per 4x4 block: list 0 predicts from index 0 (zeroed where the
// co-located block is still), list 1 from index 1 (never zeroed).
TEST(DirectSpatial, ColZeroFromTheCoLocatedBlock)
{
    // A block is still when its reference index is 0 and both vector components lie within -1..1.
    // Which list is asked depends only on whether list 0 has an index: list 0 with index 1 is not
    // overruled by a still list 1.
    struct Case {
        bool short_term;
        int l0_ref, l0_x, l0_y; // co-located list 0 (-1: unused)
        int l1_ref, l1_x, l1_y; // co-located list 1 (-1: unused)
        bool zero;
        const char *what;
    } cases[] = {
        {true, 0, 1, -1, -1, 0, 0, true, "index 0, vector within one"},
        {true, 0, 0, 0, -1, 0, 0, true, "index 0, no vector"},
        {true, 0, -1, 1, -1, 0, 0, true, "index 0, corners of the range"},
        {true, 0, 2, 0, -1, 0, 0, false, "x out of range"},
        {true, 0, 0, -2, -1, 0, 0, false, "y out of range"},
        {true, 1, 0, 0, -1, 0, 0, false, "index 1"},
        {false, 0, 0, 0, -1, 0, 0, false, "long-term co-located picture"},
        {true, -1, 0, 0, -1, 0, 0, false, "intra"},
        {true, -1, 0, 0, 0, 0, 1, true, "list 0 unused: list 1 taken"},
        {true, -1, 0, 0, 0, 5, 0, false, "list 0 unused: list 1 moves"},
        {true, 1, 0, 0, 0, 0, 0, false, "list 0 used first, its index 1"},
        {true, 0, 0, 0, 1, 9, 9, true, "list 0 used first, list 1 moving"},
    };
    // Three equal neighbours make the median their common vector, so a 0 in list 0 can come only
    // from colZeroFlag.
    const direct_neighbour nb[3] = {nbr(0, 12, 12, 1, -8, 4), nbr(0, 12, 12, 1, -8, 4),
                                    nbr(0, 12, 12, 1, -8, 4)};
    for (const Case &c : cases) {
        // A fresh store leaves the other three macroblocks intra, so reading the wrong macroblock
        // would fail the rows that expect zero.
        Store col(2);
        // Macroblock (1, 1) of the picture.
        if (c.l0_ref >= 0) col.set_mb(0, 1, 1, c.l0_ref, 10 + c.l0_ref, c.l0_x, c.l0_y);
        if (c.l1_ref >= 0) col.set_mb(1, 1, 1, c.l1_ref, 20, c.l1_x, c.l1_y);
        direct_slice d = slice_of(true, &col.s);
        d.col_short_term = c.short_term;
        const direct_motion m = predict(d, nb, 1, 1);
        expect_uniform(m, 0, 0, c.zero ? 0 : 12, c.zero ? 0 : 12, c.what);
        expect_uniform(m, 1, 1, -8, 4, c.what);
    }
}

TEST(DirectSpatial, ColZeroOnlyWhereTheIndexIsZero)
{
    Store col(2);
    col.set_mb(0, 0, 0, 0, 10, 0, 0);
    const direct_slice d = slice_of(true, &col.s);
    // List 0 index 0, list 1 index 0: both zeroed; list 1 unused: stays -1.
    const direct_neighbour both[3] = {nbr(0, 8, 8, 0, 4, 4), nbr(0, 8, 8, 0, 4, 4), kMissing};
    direct_motion m = predict(d, both);
    expect_uniform(m, 0, 0, 0, 0, "list 0");
    expect_uniform(m, 1, 0, 0, 0, "list 1");
    // Index 2 keeps its (8, 8) although the co-located block is still; the flag acts on index 0
    // alone.
    const direct_neighbour one[3] = {nbr(2, 8, 8), nbr(2, 8, 8), nbr(2, 8, 8)};
    m = predict(d, one);
    expect_uniform(m, 0, 2, 8, 8, "list 0 index 2");
    expect_uniform(m, 1, -1, 0, 0, "list 1 unused");
}

// With direct_8x8_inference_flag the outer corner block of each quarter
// stands for the quarter; without it every block is its own.
TEST(DirectSpatial, EightByEightInferenceTakesTheCorners)
{
    Store col(2);
    col.set_mb(0, 1, 0, 0, 10, 9, 9); // macroblock (1, 0) moving everywhere...
    // Positions are inside the macroblock; the 4 added below moves them to macroblock (1, 0).
    // Block (1, 3) is still while its quarter's corner (0, 3) moves, so with inference that
    // quarter must keep its vector, and without it block (1, 3) alone there is zeroed.
    const int still[][2] = {{0, 0}, {3, 0}, {1, 3}, {3, 3}, {2, 1}};
    for (const auto &s : still) col.set(0, 4 + s[0], s[1], 0, 10, 0, 0); // ...but here
    const direct_neighbour nb[3] = {nbr(0, 12, -4), nbr(0, 12, -4), nbr(0, 12, -4)};
    for (int inference = 0; inference < 2; ++inference) {
        direct_slice d = slice_of(true, &col.s);
        d.inference_8x8 = inference;
        const direct_motion m = predict(d, nb, 1, 0);
        for (int b = 0; b < 16; ++b) {
            const int bx = b & 3, by = b >> 2;
            bool zero;
            if (inference) {
                // Corners (0,0), (3,0), (0,3), (3,3): still, still, moving, still.
                const int q = (by >> 1) * 2 + (bx >> 1);
                // Quarter 0 is zeroed whole from corner (0, 0), even though its other three blocks
                // move.
                zero = q != 2;
            } else {
                zero = false;
                for (const auto &s : still) zero |= s[0] == bx && s[1] == by;
            }
            EXPECT_EQ(m.mv[0][b][0], zero ? 0 : 12) << "inference " << inference << " block " << b;
            EXPECT_EQ(m.mv[0][b][1], zero ? 0 : -4) << "inference " << inference << " block " << b;
        }
    }
}

// ----------------------------------------------------------------- temporal

TEST(DirectTemporal, ScaledVectorsOfTheCoLocatedBlock)
{
    // POC: current 2, RefPicList1[0] 4, RefPicList0 entries 0, -2, -4, -6.
    struct Case {
        // The list 1 vector is the list 0 vector minus the co-located one: in the first row 3 - 5
        // = -2 and -3 - (-7) = 4.
        int ref_col, x, y; // co-located list 0, naming RefPicList0[ref_col] (id 10 + ref_col)
        bool long_term;    // that entry long-term
        int ref0, x0, y0, x1, y1;
        const char *what;
    } cases[] = {
        // DistScaleFactor 128: (128 * 5 + 128) >> 8 = 3, (128 * -7 + 128) >> 8 = -3.
        {0, 5, -7, false, 0, 3, -3, -2, 4, "half way"},
        // Entry 1 at POC -2: tb 4, td 6, tx 16387 / 6 = 2731, (10924 + 32) >> 6 = 171;
        // (171 * 12 + 128) >> 8 = 8, (171 * -12 + 128) >> 8 = -8 (floor of -7.5).
        {1, 12, -12, false, 1, 8, -8, -4, 4, "a farther entry"},
        // Long-term: mvL0 the vector, mvL1 0.
        {1, 12, -12, true, 1, 12, -12, 0, 0, "long-term entry"},
        {0, 0, 0, false, 0, 0, 0, 0, 0, "no motion"},
    };
    for (const Case &c : cases) {
        Store col(1);
        col.set_mb(0, 0, 1, c.ref_col, 10 + c.ref_col, c.x, c.y);
        direct_slice d = slice_of(false, &col.s);
        d.ref0_long_term[c.ref_col] = c.long_term;
        // slice_of prepared the factors before the flag was set; without this second call the
        // long-term row would still scale by 171.
        direct_prepare(&d);
        const direct_neighbour nb[3] = {nbr(3, 100, 100), kMissing, kMissing}; // not looked at
        const direct_motion m = predict(d, nb, 0, 1);
        expect_uniform(m, 0, c.ref0, c.x0, c.y0, c.what);
        expect_uniform(m, 1, 0, c.x1, c.y1, c.what);
    }
}

TEST(DirectTemporal, NoDistanceKeepsTheVector)
{
    Store col(1);
    col.set_mb(0, 0, 0, 0, 10, 6, -10);
    direct_slice d = slice_of(false, &col.s);
    // td becomes 0, so the factor is 256: (256 * -10 + 128) >> 8 = -10. The list 1 vector, the
    // difference from the co-located one, is then 0.
    d.poc_col = 0; // RefPicList1[0] at the POC of RefPicList0[0]
    direct_prepare(&d);
    const direct_motion m = predict(d, {kMissing, kMissing, kMissing});
    expect_uniform(m, 0, 0, 6, -10, "list 0");
    expect_uniform(m, 1, 0, 0, 0, "list 1");
}

TEST(DirectTemporal, ReferenceIndexOfTheCoLocatedPictureInListZero)
{
    // The co-located block's own index only tells whether its list is used. The result comes from
    // searching list 0 for the picture's id, so index 0 with id 13 gives 3.
    struct Case {
        int l0_ref, l0_id; // co-located list 0 (-1: unused)
        int l1_ref, l1_id; // co-located list 1 (-1: unused)
        int expected;
        const char *what;
    } cases[] = {
        {2, 77, -1, 0, 1, "lowest index naming the picture"},
        {3, 13, -1, 0, 3, "only entry naming it"},
        {0, 13, 0, 77, 3, "list 0 before list 1"},
        {-1, 0, 1, 13, 3, "list 0 unused: list 1's picture"},
        {-1, 0, 0, 77, 1, "list 0 unused: list 1's picture, lowest index"},
        {1, 55, -1, 0, 0, "picture not in the list: 0"},
        {1, -2, -1, 0, 0, "lost picture: 0"},
        {-1, 0, -1, 0, 0, "intra: 0"},
    };
    for (const Case &c : cases) {
        Store col(2);
        if (c.l0_ref >= 0) col.set_mb(0, 1, 0, c.l0_ref, c.l0_id, 0, 0);
        if (c.l1_ref >= 0) col.set_mb(1, 1, 0, c.l1_ref, c.l1_id, 0, 0);
        direct_slice d = slice_of(false, &col.s);
        d.ref0_id[1] = d.ref0_id[2] = 77; // ids 10, 77, 77, 13, -2 (lost)
        d.ref0_id[3] = 13;
        // The lost entry carries the same -2 as the co-located block of the "lost picture" row,
        // yet index 0 is expected there: equal negative ids must not count as a match.
        d.ref0_id[4] = -2;
        // Brings entry 4 into the list. The slice is not prepared again, which does not matter
        // here: all co-located vectors are 0 and only the indices are checked.
        d.num_ref0 = 5;
        const direct_motion m = predict(d, {kMissing, kMissing, kMissing}, 1, 0);
        for (int q = 0; q < 4; ++q) {
            EXPECT_EQ(m.ref_idx[0][q], c.expected) << c.what;
            EXPECT_EQ(m.ref_idx[1][q], 0) << c.what;
        }
    }
}

TEST(DirectTemporal, VectorFromListOneWhereListZeroIsUnused)
{
    Store col(2);
    col.set_mb(1, 1, 1, 0, 11, 20, -20); // names RefPicList0[1], POC -2: scale 171
    col.set_mb(0, 1, 1, -1, -1, 99, 99); // list 0 unused (its vector not looked at)
    const direct_slice d = slice_of(false, &col.s);
    const direct_motion m = predict(d, {kMissing, kMissing, kMissing}, 1, 1);
    // (171 * 20 + 128) >> 8 = 13, (171 * -20 + 128) >> 8 = -13 (floor of -12.86).
    expect_uniform(m, 0, 1, 13, -13, "list 0");
    // The list 1 vector is 13 - 20 = -7 and -13 + 20 = 7.
    expect_uniform(m, 1, 0, -7, 7, "list 1");
}

TEST(DirectTemporal, IntraOrMissingCoLocatedPredictsZeroFromIndexZero)
{
    Store intra(2);
    Store p_picture(1); // one list written: its list 1 arrays are not there
    // Copies the struct but not the arrays, which still belong to intra; only the list count
    // differs.
    motion_store undecoded = intra.s;
    undecoded.lists = 0;
    // Each of these must act like an intra block. For p_picture, list 0 has no index and the list
    // 1 pointers are null, so the list count has to be looked at before list 1 is read.
    const motion_store *stores[] = {&intra.s, &p_picture.s, &undecoded, nullptr};
    for (const motion_store *s : stores) {
        const direct_slice d = slice_of(false, s);
        for (int mb = 0; mb < 4; ++mb) {
            const direct_motion m = predict(d, {kMissing, kMissing, kMissing}, mb & 1, mb >> 1);
            expect_uniform(m, 0, 0, 0, 0, "list 0");
            expect_uniform(m, 1, 0, 0, 0, "list 1");
        }
    }
    // A macroblock outside the co-located picture's size: as intra.
    Store col(1);
    // Every recorded block moves, so a lookup that missed the bounds would show. Macroblock (2, 0)
    // starts at column 8, and its block (9, 0) would be entry 9, which is really block (0, 1) with
    // vector (8, 8).
    for (int mb = 0; mb < 4; ++mb) col.set_mb(0, mb & 1, mb >> 1, 0, 10, 8, 8);
    const direct_slice d = slice_of(false, &col.s);
    const direct_motion m = predict(d, {kMissing, kMissing, kMissing}, 2, 0);
    expect_uniform(m, 0, 0, 0, 0, "outside");
}

TEST(DirectTemporal, EightByEightInferenceTakesTheCorners)
{
    Store col(1);
    // Each block's vector is made from its own number, (4b, -2b), so the result tells which block
    // it was taken from.
    for (int b = 0; b < 16; ++b) col.set(0, b & 3, b >> 2, 0, 10, 4 * b, -2 * b);
    for (int inference = 0; inference < 2; ++inference) {
        direct_slice d = slice_of(false, &col.s);
        d.inference_8x8 = inference;
        const direct_motion m = predict(d, {kMissing, kMissing, kMissing});
        for (int b = 0; b < 16; ++b) {
            const int bx = b & 3, by = b >> 2;
            // Row and column are reduced to the lower and right half: block 6 (column 2, row 1)
            // gives 0 + 3 = 3, block 9 (column 1, row 2) gives 12 + 0 = 12.
            const int src = inference ? (by & 2) * 6 + (bx & 2) * 3 / 2 : b; // blocks 0, 3, 12, 15
            // DistScaleFactor 128: mvL0 = (128 * v + 128) >> 8.
            const int vx = 4 * src, vy = -2 * src;
            // Dividing by 128 turns the scaling into (v + 1) >> 1. For block 3 with inference, v
            // is (12, -6): 13 >> 1 = 6 and -5 >> 1 = -3, and list 1 gets 6 - 12 = -6 and -3 + 6 =
            // 3.
            EXPECT_EQ(m.mv[0][b][0], (vx + 1) >> 1) << "inference " << inference << " block " << b;
            EXPECT_EQ(m.mv[0][b][1], (vy + 1) >> 1) << "inference " << inference << " block " << b;
            EXPECT_EQ(m.mv[1][b][0], ((vx + 1) >> 1) - vx) << "inference " << inference << " block " << b;
            EXPECT_EQ(m.mv[1][b][1], ((vy + 1) >> 1) - vy) << "inference " << inference << " block " << b;
        }
    }
}

TEST(DirectTemporal, ExtremeVectorsWrapWithoutOverflow)
{
    Store col(1);
    const int32_t v[] = {INT32_MAX, INT32_MIN, int32_t(MV_NONE), -1};
    // The column picks x and the row picks y, so the 16 blocks cover every pairing of the four
    // values.
    for (int b = 0; b < 16; ++b) col.set(0, b & 3, b >> 2, 0, 10, v[b & 3], v[b >> 2]);
    direct_slice d = slice_of(false, &col.s);
    // tb is 127 and td 1, so tx = 16384 and (127 * 16384 + 32) >> 6 = 32512, clipped to 1023, the
    // largest factor.
    d.poc_cur = 127; // DistScaleFactor 1023
    d.poc_col = 1;
    direct_prepare(&d);
    ASSERT_EQ(d.dist_scale[0], 1023);
    const direct_motion m = predict(d, {kMissing, kMissing, kMissing});
    for (int b = 0; b < 16; ++b) {
        const int64_t x = v[b & 3];
        // 1023 times a 32-bit value needs 64 bits; the casts then keep the low 32 bits of the
        // shifted product. For x = -1 it is (-1023 + 128) >> 8 = -4.
        const int32_t x0 = int32_t(uint32_t(uint64_t((1023 * x + 128) >> 8)));
        EXPECT_EQ(m.mv[0][b][0], x0) << b;
        // Subtracting as unsigned wraps around where a signed difference would overflow, which is
        // undefined in C++. For x = -1 the result is -4 + 1 = -3.
        EXPECT_EQ(m.mv[1][b][0], int32_t(uint32_t(x0) - uint32_t(x))) << b;
    }
}

// ------------------------------------------------------------ quarter form

// A quarter writes its own index and blocks only, and equals the whole
// macroblock's prediction there, in both modes, on random motion.
TEST(DirectQuarter, EqualsTheMacroblockFormAndWritesOnlyItsQuarter)
{
    std::mt19937 rng(20);
    // Both ends are included, so pick(0, 4) is 0 in one draw out of five.
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int round = 0; round < 400; ++round) {
        Store col(2);
        // About two thirds of the blocks get motion in each list. Vectors of -2..2 fall on both
        // sides of the colZero limit, and ids 10..14 include 14, which no list 0 entry has.
        for (int by = 0; by < Store::kH; ++by)
            for (int bx = 0; bx < Store::kW; ++bx)
                for (int l = 0; l < 2; ++l)
                    if (pick(0, 2)) col.set(l, bx, by, pick(0, 3), 10 + pick(0, 4), pick(-2, 2), pick(-2, 2));
        direct_slice d = slice_of(pick(0, 1), &col.s);
        d.inference_8x8 = pick(0, 1);
        d.col_short_term = pick(0, 3) != 0;
        direct_neighbour nb[3];
        for (auto &n : nb) {
            n = pick(0, 4) ? nbr(pick(-1, 2), pick(-9, 9), pick(-9, 9), pick(-1, 2), pick(-9, 9), pick(-9, 9))
                           : kMissing;
        }
        const int mbx = pick(0, 1), mby = pick(0, 1);
        // Serves as the reference for all four quarters; the other tests check this form against
        // values worked out by hand.
        const direct_motion whole = predict(d, nb, mbx, mby);
        for (int q = 0; q < 4; ++q) {
            direct_motion m;
            memset(&m, 0x55, sizeof m);
            direct_predict_quarter(&d, nb, mbx, mby, q, &m);
            for (int l = 0; l < 2; ++l) {
                // Indices of the other three quarters must still hold the filler byte, which shows
                // that the call did not write them.
                for (int k = 0; k < 4; ++k)
                    EXPECT_EQ(m.ref_idx[l][k], k == q ? whole.ref_idx[l][q] : int8_t(0x55)) << round;
                for (int b = 0; b < 16; ++b) {
                    // Block 9 (column 1, row 2) gives 1 << 1 | 0 = 2, the lower left quarter.
                    // Vectors outside quarter q must still read as four filler bytes, 0x55555555.
                    const bool mine = ((b >> 3) << 1 | ((b & 3) >> 1)) == q;
                    for (int j = 0; j < 2; ++j)
                        EXPECT_EQ(m.mv[l][b][j], mine ? whole.mv[l][b][j] : 0x55555555) << round;
                }
            }
        }
    }
}

} // namespace
