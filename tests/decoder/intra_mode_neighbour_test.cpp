// The Intra 4x4 / 8x8 mode prediction taken apart by sides: the two
// neighbours' parts (get_intra4x4_neighbour_mode_slice) combined as its
// header says give get_predIntra4x4PredMode_slice at every block of random
// records (several slices, intra and inter kinds, modes not stored yet),
// with and without constrained intra prediction.
#include <gtest/gtest.h>

#include <random>

#include "mode_pred.h"

namespace {

int pick(std::mt19937 &rng, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

int combined(const mode_pred_info *mpi, int x, int y, int cip)
{
    const int left = get_intra4x4_neighbour_mode_slice(mpi, x - 1, y, cip);
    const int up = get_intra4x4_neighbour_mode_slice(mpi, x, y - 1, cip);
    return left < 0 || up < 0 ? 2 : left < up ? left : up;
}

TEST(IntraModeNeighbours, SidesCombinedGiveThePrediction)
{
    std::mt19937 rng(73);
    // Inter kinds (P, P_Skip, B, B_Skip), I_NxN (5) and the other intra kinds.
    const int kinds[] = {0, 3, 255, 32, 54, 254, 5, 5, 5, 6, 17, 30};
    for (int round = 0; round < 40; ++round) {
        mode_pred_info *mpi = alloc_mode_pred_info(96, 64);
        ASSERT_NE(mpi, nullptr);
        mpi->CurrSlice = pick(rng, 0, 2);
        for (int i = 0; i < mpi->MbHeight * mpi->MbPitch; ++i) {
            mpi->MbSlice[i] = pick(rng, 0, 3) ? mpi->CurrSlice : pick(rng, -1, 2);
            mpi->MbMode[i] = kinds[pick(rng, 0, 11)];
        }
        for (int i = 0; i < mpi->TbHeight * mpi->TbPitch; ++i)
            mpi->Intra4x4PredMode[i] = pick(rng, 0, 9) ? pick(rng, 0, 8) : -1;
        for (int cip = 0; cip < 2; ++cip)
            for (int y = 0; y < 16 * mpi->MbHeight; y += 4)
                for (int x = 0; x < 16 * mpi->MbWidth; x += 4)
                    ASSERT_EQ(get_predIntra4x4PredMode_slice(mpi, x, y, cip), combined(mpi, x, y, cip))
                        << "round " << round << ", (" << x << ", " << y << "), cip " << cip;
        free_mode_pred_info(mpi);
    }
}

}  // namespace
