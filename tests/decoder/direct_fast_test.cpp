// The whole-macroblock form of spatial direct prediction under 8x8 inference
// (its four co-located corners read at once) against the quarter form,
// which takes each corner through the one co-located lookup: on random
// co-located pictures of one or two lists, vectors at the ends of the 32-bit
// range, and records smaller than the macroblock grid.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>

#include "direct.h"
#include "direct_colocated.h"
#include "mode_pred.h"

namespace {

struct Case {
    const char *what;
    int lists;        // of the co-located picture
    int width, height; // of its records, in blocks (the macroblocks are 3 x 3)
    bool extreme;     // vectors anywhere in 32 bits
};

const Case kCases[] = {
    {"two lists", 2, 12, 12, false},
    {"one list", 1, 12, 12, false},
    {"two lists, extreme vectors", 2, 12, 12, true},
    {"records cut short", 2, 10, 7, false},
};

TEST(DirectFast, WholeMacroblockEqualsItsQuarters)
{
    std::mt19937 rng(23);
    auto pick = [&](int lo, int hi) { return direct_colocated::pick(rng, lo, hi); };
    for (const Case &c : kCases)
        for (int round = 0; round < 300; ++round) {
            direct_colocated::picture_records records(rng, c.lists, c.width, c.height, c.extreme, 2);
            motion_store &col = records.store;
            direct_slice d;
            memset(&d, 0, sizeof d);
            d.spatial = 1;
            d.inference_8x8 = 1;
            d.col = pick(0, 9) ? &col : nullptr;
            d.col_short_term = pick(0, 3) != 0;
            d.num_ref0 = 3;
            direct_prepare(&d);
            direct_neighbour nb[3];
            direct_colocated::random_neighbours(rng, nb);
            const int mbx = pick(0, 2), mby = pick(0, 2);
            direct_motion whole, quarters;
            memset(&whole, 0x55, sizeof whole);
            memset(&quarters, 0x55, sizeof quarters);
            direct_predict_mb(&d, nb, mbx, mby, &whole);
            for (int q = 0; q < 4; ++q) direct_predict_quarter(&d, nb, mbx, mby, q, &quarters);
            ASSERT_EQ(0, memcmp(&whole, &quarters, sizeof whole))
                << c.what << ", round " << round << ", macroblock " << mbx << "," << mby;
        }
}

}  // namespace
