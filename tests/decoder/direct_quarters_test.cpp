// The one-motion-per-quarter form of direct prediction (8x8 inference)
// against the per-block form: spatial and temporal, co-located pictures of
// one or two lists, vectors at the ends of the 32-bit range, long-term
// references, and records smaller than the macroblock grid.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>

#include "direct.h"
#include "direct_colocated.h"
#include "mode_pred.h"

namespace {

// A record size below 12 x 12 leaves part of the grid unrecorded. With 10 x 7, macroblock column 2
// covers blocks 8 to 11, so 10 and 11 fall outside, and macroblock row 2 (blocks 8 to 11) is
// outside altogether.
struct Case {
    const char *what;
    int spatial;
    int lists;          // of the co-located picture
    int width, height;  // of its records, in blocks (the macroblocks are 3 x 3)
    bool extreme;       // vectors anywhere in 32 bits
};

const Case kCases[] = {
    {"spatial, two lists", 1, 2, 12, 12, false},
    {"spatial, one list", 1, 1, 12, 12, false},
    {"spatial, extreme vectors", 1, 2, 12, 12, true},
    {"spatial, records cut short", 1, 2, 10, 7, false},
    {"temporal, two lists", 0, 2, 12, 12, false},
    {"temporal, one list", 0, 1, 12, 12, false},
    {"temporal, extreme vectors", 0, 2, 12, 12, true},
    {"temporal, records cut short", 0, 2, 10, 7, false},
};

TEST(DirectQuarters, EachQuarterHoldsWhatItsBlocksGet)
{
    // One generator with a fixed seed runs through all cases and rounds, so adding, removing or
    // reordering a draw changes the input of everything after it.
    std::mt19937 rng(31);
    auto pick = [&](int lo, int hi) { return direct_colocated::pick(rng, lo, hi); };
    for (const Case &c : kCases)
        for (int round = 0; round < 300; ++round) {
            direct_colocated::picture_records records(rng, c.lists, c.width, c.height, c.extreme, 40);
            motion_store &col = records.store;
            direct_slice d;
            memset(&d, 0, sizeof d);
            d.spatial = c.spatial;
            d.inference_8x8 = 1;
            // A draw of 0 passes no co-located picture, so the two forms must agree on that input
            // as well.
            d.col = pick(0, 9) ? &col : nullptr;
            d.col_short_term = pick(0, 3) != 0;
            d.poc_cur = pick(0, 20);
            d.poc_col = pick(0, 20);
            d.num_ref0 = 3;
            // Ids are drawn independently, so entries can share one and the choice of index among
            // duplicates is compared too.
            for (int i = 0; i < 3; ++i) {
                d.ref0_id[i] = 10 + pick(0, 3);
                d.ref0_poc[i] = pick(0, 20);
                d.ref0_long_term[i] = pick(0, 4) == 0;
            }
            // Has to follow the POCs and long-term flags above, since the scale factors are
            // derived from them.
            direct_prepare(&d);
            direct_neighbour nb[3];
            direct_colocated::random_neighbours(rng, nb);
            const int mbx = pick(0, 2), mby = pick(0, 2);
            direct_motion whole;
            direct_quarters q;
            // The same filler in both results makes an element that just one form writes show up
            // as a mismatch.
            memset(&whole, 0x55, sizeof whole);
            memset(&q, 0x55, sizeof q);
            direct_predict_mb(&d, nb, mbx, mby, &whole);
            ASSERT_EQ(1, direct_predict_mb_quarters(&d, nb, mbx, mby, &q));
            for (int l = 0; l < 2; ++l)
                for (int b = 0; b < 16; ++b) {
                    // Blocks run in raster order: bit 3 gives the lower half, bit 1 the right
                    // half. Block 6 (column 2, row 1) is in quarter 1, block 13 (column 1, row 3)
                    // in quarter 2.
                    const int quarter = (b >> 3) * 2 + ((b & 3) >> 1);
                    ASSERT_EQ(whole.ref_idx[l][quarter], q.ref_idx[l][quarter]) << c.what << ", round " << round;
                    ASSERT_EQ(whole.mv[l][b][0], q.mv[l][quarter][0]) << c.what << ", round " << round << ", block " << b;
                    ASSERT_EQ(whole.mv[l][b][1], q.mv[l][quarter][1]) << c.what << ", round " << round << ", block " << b;
                }
        }
}

// Without inference the four blocks of a quarter may move differently, so one motion per quarter
// cannot stand for them. The call must return 0 and leave its output untouched, which the filler
// copy checks.
TEST(DirectQuarters, NothingWithoutEightByEightInference)
{
    direct_slice d;
    memset(&d, 0, sizeof d);
    d.spatial = 1;
    d.num_ref0 = 1;
    direct_prepare(&d);
    const direct_neighbour nb[3] = {};
    direct_quarters q, before;
    memset(&q, 0x55, sizeof q);
    before = q;
    EXPECT_EQ(0, direct_predict_mb_quarters(&d, nb, 0, 0, &q));
    EXPECT_EQ(0, memcmp(&q, &before, sizeof q));
}

}  // namespace
