// Test helper: the random inputs of the direct prediction tests. A
// co-located picture's motion records of one or two lists, filled at random
// (some blocks unused, reference ids 10..13, vectors in a small range or,
// for `extreme`, often at the ends of 32 bits), and the three neighbours of a
// macroblock. Each draws from the caller's generator in a fixed order, so a
// test that keeps its seed keeps its cases.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "direct.h"
#include "mode_pred.h"

namespace direct_colocated {

inline int pick(std::mt19937 &rng, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

// The records of a co-located picture; `store` points into the arrays, so
// the object stays where it was made.
struct picture_records {
    std::vector<int32_t> arrays[2][4];  // per list: mvx, mvy, ref, pic
    motion_store store{};

    // width x height blocks (a pitch of one more), `lists` lists; vectors
    // drawn from -spread..spread, or for `extreme` half of them from the ends.
    picture_records(std::mt19937 &rng, int lists, int width, int height, bool extreme, int spread)
    {
        static const int32_t ends[] = {INT32_MIN, INT32_MAX, -2, -1, 0, 1, 2, MV_NONE};
        const int pitch = width + 1;
        store.TbWidth = width;
        store.TbHeight = height;
        store.TbPitch = pitch;
        store.lists = lists;
        for (int l = 0; l < lists; ++l) {
            for (auto &a : arrays[l]) a.resize(size_t(pitch) * height);
            for (int i = 0; i < pitch * height; ++i) {
                const bool used = pick(rng, 0, 2) != 0;
                arrays[l][2][i] = used ? pick(rng, 0, 2) : -1;
                arrays[l][3][i] = used ? 10 + pick(rng, 0, 3) : -1;
                for (int j = 0; j < 2; ++j)
                    arrays[l][j][i] = extreme && pick(rng, 0, 1) ? ends[pick(rng, 0, 7)] : pick(rng, -spread, spread);
            }
            store.MVx[l] = arrays[l][0].data();
            store.MVy[l] = arrays[l][1].data();
            store.RefIdx[l] = arrays[l][2].data();
            store.RefPic[l] = arrays[l][3].data();
        }
    }
    picture_records(const picture_records &) = delete;
    picture_records &operator=(const picture_records &) = delete;
};

// A macroblock's neighbours A, B, C: mostly available, references -1..1,
// small vectors.
inline void random_neighbours(std::mt19937 &rng, direct_neighbour nb[3])
{
    for (int k = 0; k < 3; ++k) {
        const int r0 = pick(rng, -1, 1), r1 = pick(rng, -1, 1);
        nb[k] = direct_neighbour{pick(rng, 0, 5) != 0,
                                 {r0, r1},
                                 {{pick(rng, -3, 3), pick(rng, -3, 3)}, {pick(rng, -3, 3), pick(rng, -3, 3)}}};
    }
}

}  // namespace direct_colocated
