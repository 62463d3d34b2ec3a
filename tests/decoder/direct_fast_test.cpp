// The whole-macroblock form of spatial direct prediction under 8x8 inference
// (its four co-located corners read at once) against the quarter form,
// which takes each corner through the one co-located lookup: on random
// co-located pictures of one or two lists, vectors at the ends of the 32-bit
// range, and records smaller than the macroblock grid.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "direct.h"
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
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const int32_t ends[] = {INT32_MIN, INT32_MAX, -2, -1, 0, 1, 2, MV_NONE};
    for (const Case &c : kCases)
        for (int round = 0; round < 300; ++round) {
            const int pitch = c.width + 1;
            std::vector<int32_t> arrays[2][4];  // mvx, mvy, ref, pic
            motion_store col{};
            col.TbWidth = c.width;
            col.TbHeight = c.height;
            col.TbPitch = pitch;
            col.lists = c.lists;
            for (int l = 0; l < c.lists; ++l) {
                for (auto &a : arrays[l]) a.resize(size_t(pitch) * c.height);
                for (int i = 0; i < pitch * c.height; ++i) {
                    const bool used = pick(0, 2) != 0;
                    arrays[l][2][i] = used ? pick(0, 2) : -1;
                    arrays[l][3][i] = used ? 10 + pick(0, 3) : -1;
                    for (int j = 0; j < 2; ++j)
                        arrays[l][j][i] = c.extreme && pick(0, 1) ? ends[pick(0, 7)] : pick(-2, 2);
                }
                col.MVx[l] = arrays[l][0].data();
                col.MVy[l] = arrays[l][1].data();
                col.RefIdx[l] = arrays[l][2].data();
                col.RefPic[l] = arrays[l][3].data();
            }
            direct_slice d;
            memset(&d, 0, sizeof d);
            d.spatial = 1;
            d.inference_8x8 = 1;
            d.col = pick(0, 9) ? &col : nullptr;
            d.col_short_term = pick(0, 3) != 0;
            d.num_ref0 = 3;
            direct_prepare(&d);
            direct_neighbour nb[3];
            for (auto &n : nb) {
                const int r0 = pick(-1, 1), r1 = pick(-1, 1);
                n = direct_neighbour{pick(0, 5) != 0, {r0, r1}, {{pick(-3, 3), pick(-3, 3)}, {pick(-3, 3), pick(-3, 3)}}};
            }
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
