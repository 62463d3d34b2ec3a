// The neighbours A, B and C (or D) of a 16x16 partition, both lists, in one
// call against NeighbourMV_lists at each position: random records of several
// slices, intra and inter macroblocks, lists used or not, blocks without a
// vector, vectors at the ends of the 32-bit range, every macroblock of the
// picture (its edges included) and positions off the macroblock grid.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <random>

#include "mode_pred.h"

namespace {

bool same(const mv_neighbour &a, const mv_neighbour &b)
{
    return a.x == b.x && a.y == b.y && a.refIdx == b.refIdx && a.available == b.available;
}

TEST(Neighbours16x16, EqualNeighbourMVListsAtEachPosition)
{
    std::mt19937 rng(47);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const int32_t ends[] = {INT32_MIN, INT32_MAX, MV_NONE, -1, 0, 1};
    for (int round = 0; round < 40; ++round) {
        mode_pred_info *mpi = alloc_mode_pred_info(80, 64);
        ASSERT_NE(mpi, nullptr);
        mpi->CurrSlice = pick(0, 2);
        for (int i = 0; i < mpi->MbHeight * mpi->MbPitch; ++i) {
            mpi->MbSlice[i] = pick(-1, 2);
            mpi->MbMode[i] = pick(0, 31);  // intra and inter kinds
        }
        for (int i = 0; i < mpi->TbHeight * mpi->TbPitch; ++i) {
            int32_t *mvx[2] = {mpi->MVx, mpi->MVxL1}, *mvy[2] = {mpi->MVy, mpi->MVyL1},
                    *ref[2] = {mpi->RefIdx, mpi->RefIdxL1};
            for (int l = 0; l < 2; ++l) {
                const int kind = pick(0, 9);
                mvx[l][i] = kind == 0 ? MV_NONE : kind == 1 ? ends[pick(0, 5)] : pick(-64, 64);
                mvy[l][i] = kind == 1 ? ends[pick(0, 5)] : pick(-64, 64);
                ref[l][i] = pick(0, 3) ? pick(0, 3) : -1;
            }
        }
        for (int mby = -1; mby <= mpi->MbHeight; ++mby)
            for (int mbx = -1; mbx <= mpi->MbWidth; ++mbx)
                for (int shift = 0; shift < 2; ++shift) {
                    const int x = 16 * mbx + shift * pick(1, 15), y = 16 * mby + shift * pick(1, 15);
                    mv_neighbour got[3][2], want[3][2];
                    memset(got, 0x55, sizeof got);
                    NeighbourMV_lists_16x16(mpi, x, y, got);
                    NeighbourMV_lists(mpi, x - 1, y, want[0]);
                    NeighbourMV_lists(mpi, x, y - 1, want[1]);
                    NeighbourMV_lists(mpi, x + 16, y - 1, want[2]);
                    if (!want[2][0].available) NeighbourMV_lists(mpi, x - 1, y - 1, want[2]);
                    for (int n = 0; n < 3; ++n)
                        for (int l = 0; l < 2; ++l)
                            ASSERT_TRUE(same(got[n][l], want[n][l]))
                                << "round " << round << ", (" << x << ", " << y << "), neighbour " << n << ", list " << l;
                }
        free_mode_pred_info(mpi);
    }
}

}  // namespace
