// NeighbourMV_lists (both lists, one position check) against NeighbourMV_list
// of each list, on random records: macroblocks of this slice, of another one
// and not decoded, intra ones, blocks without a vector or with list unused,
// and positions around and outside the picture.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "mode_pred.h"

namespace {

struct Fill {
    const char *what;
    // Percentages from 0 to 100, each drawn on its own, so one block can have no vector and still
    // carry a reference index, or the reverse.
    int other_slice_percent, intra_percent, no_vector_percent, unused_percent;
};

const Fill kFills[] = {
    {"one slice, inter", 0, 0, 0, 20},
    {"slices and intra", 30, 20, 10, 20},
    {"mostly not derived", 10, 10, 70, 10},
};

TEST(NeighbourLists, EqualsOneListAtATime)
{
    // One generator with a fixed seed serves every fill and round: a failure repeats, but an added
    // draw changes all later records.
    std::mt19937 rng(23);
    for (const Fill &f : kFills)
        for (int round = 0; round < 20; ++round) {
            mode_pred_info *mpi = alloc_mode_pred_info(48, 48);
            ASSERT_NE(mpi, nullptr);
            mpi->CurrSlice = 1;
            for (int mb = 0; mb < mpi->MbHeight * mpi->MbPitch; ++mb) {
                // The draw gives -1, 0 or 1, and 1 is the current slice, so 30 percent here puts
                // only about 20 percent of macroblocks elsewhere.
                mpi->MbSlice[mb] = int(rng() % 100) < f.other_slice_percent ? int32_t(rng() % 3) - 1 : 1;
                mpi->MbMode[mb] = int(rng() % 100) < f.intra_percent ? 5 + int32_t(rng() % 26) : 32;
            }
            int32_t *mvx[2] = {mpi->MVx, mpi->MVxL1}, *mvy[2] = {mpi->MVy, mpi->MVyL1};
            int32_t *ref[2] = {mpi->RefIdx, mpi->RefIdxL1};
            for (int i = 0; i < mpi->TbHeight * mpi->TbPitch; ++i)
                for (int l = 0; l < 2; ++l) {
                    // Vectors span all 32 bits, so a narrowed or clipped component would show.
                    mvx[l][i] = int(rng() % 100) < f.no_vector_percent ? MV_NONE : int32_t(rng());
                    mvy[l][i] = int32_t(rng());
                    ref[l][i] = int(rng() % 100) < f.unused_percent ? -1 : int32_t(rng() % 4);
                }
            // A step of 3 is shorter than a 4-sample block, so no row or column is skipped; -6 and
            // -3 lie outside the picture.
            for (int ny = -6; ny < 4 * mpi->TbHeight + 6; ny += 3)
                for (int nx = -6; nx < 4 * mpi->TbWidth + 6; nx += 3) {
                    mv_neighbour both[2];
                    NeighbourMV_lists(mpi, nx, ny, both);
                    for (int l = 0; l < 2; ++l) {
                        const mv_neighbour one = NeighbourMV_list(mpi, l, nx, ny);
                        // All four fields must agree even for an unavailable neighbour, whose
                        // vector and index are compared too.
                        ASSERT_EQ(one.available, both[l].available) << f.what << " at " << nx << "," << ny;
                        ASSERT_EQ(one.refIdx, both[l].refIdx) << f.what << " at " << nx << "," << ny;
                        ASSERT_EQ(one.x, both[l].x) << f.what << " at " << nx << "," << ny;
                        ASSERT_EQ(one.y, both[l].y) << f.what << " at " << nx << "," << ny;
                    }
                }
            free_mode_pred_info(mpi);
        }
}

}  // namespace
