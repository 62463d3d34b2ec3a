// The fused stores of whole-macroblock motion against the step-by-step forms
// they stand for, on random records of several slices (intra and inter
// macroblocks, lists used or not, blocks without a vector, vectors at the
// ends of the 32-bit range), every macroblock of the picture:
// - direct_spatial_store_mb against NeighbourMV_lists_16x16, then
//   direct_predict_mb_quarters, then each quarter's motion stored by hand;
// - Derive_P_Skip_MVs_ref against Predict_P_Skip_MV_ref, then FillMVs_ref,
//   also at positions off the macroblock grid and outside the picture.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "direct.h"
#include "direct_colocated.h"
#include "mode_pred.h"

namespace {

// Both ends are included: pick(rng, 0, 9) < 1 holds one time in ten. The distribution is made anew
// for each call, so rng carries the state from one draw to the next, and adding or moving a call
// changes the records drawn after it.
int pick(std::mt19937 &rng, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

// Fixes the order that the loops below index by: list l's x, y, reference index and reference
// picture stand at 4 * l to 4 * l + 3. For list 1 the reference index is entry 6, RefIdxL1. The
// entries point into m, so writing through them changes the records themselves.
int32_t *const *motion_arrays(mode_pred_info *m, int32_t *out[8])
{
    int32_t *a[8] = {m->MVx, m->MVy, m->RefIdx, m->RefPic, m->MVxL1, m->MVyL1, m->RefIdxL1, m->RefPicL1};
    memcpy(out, a, sizeof a);
    return out;
}

void random_records(std::mt19937 &rng, mode_pred_info *mpi)
{
    // Values at which adding, subtracting or comparing vectors could go differently in two forms
    // of the same prediction.
    const int32_t ends[] = {INT32_MIN, INT32_MAX, MV_NONE, -1, 0, 1};
    // With one of three slice numbers here, MbSlice below equals it for 13 macroblocks in 16 on
    // average: three quarters directly, and one in four of the rest by chance, since -1 to 2 holds
    // four values.
    mpi->CurrSlice = pick(rng, 0, 2);
    for (int i = 0; i < mpi->MbHeight * mpi->MbPitch; ++i) {
        // Mostly the slice being decoded, so that most neighbours count.
        mpi->MbSlice[i] = pick(rng, 0, 3) ? mpi->CurrSlice : pick(rng, -1, 2);
        mpi->MbMode[i] = pick(rng, 0, 31);  // intra and inter kinds
    }
    int32_t *a[8];
    motion_arrays(mpi, a);
    for (int i = 0; i < mpi->TbHeight * mpi->TbPitch; ++i)
        for (int l = 0; l < 2; ++l) {
            // One draw in ten gives no vector, one in ten the end values, three in ten a zero
            // vector, and the other five small vectors from -3 to 3.
            const int kind = pick(rng, 0, 9);
            // Often no motion at all: what P_Skip and the co-located test look for.
            const bool still = kind >= 2 && kind <= 4;
            // Kind 0 puts MV_NONE in x alone; y still gets a small vector's value.
            a[4 * l][i] = kind == 0 ? MV_NONE : kind == 1 ? ends[pick(rng, 0, 5)] : still ? 0 : pick(rng, -3, 3);
            a[4 * l + 1][i] = kind == 1 ? ends[pick(rng, 0, 5)] : still ? 0 : pick(rng, -3, 3);
            // Drawn apart from the vector, so a list that is not used (-1, one time in four) often
            // carries a nonzero vector beside it.
            a[4 * l + 2][i] = pick(rng, 0, 3) ? pick(rng, 0, 2) : -1;
            a[4 * l + 3][i] = pick(rng, 0, 50);
        }
}

// A copy of every motion array, to run two forms from the same records.
struct snapshot {
    // Entry k has TbHeight * TbPitch values in the order of motion_arrays. MbSlice, MbMode and
    // CurrSlice are not held, as the tests compare and put back motion alone.
    std::vector<int32_t> a[8];
    explicit snapshot(mode_pred_info *m)
    {
        int32_t *p[8];
        motion_arrays(m, p);
        for (int k = 0; k < 8; ++k) a[k].assign(p[k], p[k] + m->TbHeight * m->TbPitch);
    }
    // Copies back as many values as were taken, so m must have the dimensions of the records the
    // snapshot was made from.
    void restore(mode_pred_info *m) const
    {
        int32_t *p[8];
        motion_arrays(m, p);
        for (int k = 0; k < 8; ++k) memcpy(p[k], a[k].data(), a[k].size() * sizeof(int32_t));
    }
};

// The step-by-step direct prediction of the macroblock at (x, y).
void direct_by_steps(const direct_slice *d, mode_pred_info *mpi, int x, int y, const int32_t *ids[2])
{
    // Indexed by neighbour first and list second, while direct_neighbour below holds both lists of
    // one neighbour together.
    mv_neighbour abc[3][2];
    NeighbourMV_lists_16x16(mpi, x, y, abc);
    direct_neighbour nb[3];
    for (int n = 0; n < 3; ++n) {
        // The target has one flag for both lists; it is taken from list 0's entry.
        nb[n].available = abc[n][0].available;
        for (int l = 0; l < 2; ++l) {
            nb[n].ref_idx[l] = abc[n][l].refIdx;
            nb[n].mv[l][0] = abc[n][l].x;
            nb[n].mv[l][1] = abc[n][l].y;
        }
    }
    direct_quarters dq;
    ASSERT_EQ(1, direct_predict_mb_quarters(d, nb, x >> 4, y >> 4, &dq));
    int32_t *a[8];
    motion_arrays(mpi, a);
    for (int b = 0; b < 16; ++b) {
        // Block b counts in rows of four, q in rows of two quarters. Block 6 has bx 2 and by 1,
        // which gives quarter 1; block 13 has bx 1 and by 3, which gives quarter 2.
        const int bx = b & 3, by = b >> 2, q = (by >> 1) * 2 + (bx >> 1);
        // x and y are in samples, the records in 4x4 blocks. For the macroblock at (16, 32), block
        // 6 is row 9, column 6: 9 * TbPitch + 6.
        const int i = ((y >> 2) + by) * mpi->TbPitch + (x >> 2) + bx;
        for (int l = 0; l < 2; ++l) {
            const int r = dq.ref_idx[l][q];
            a[4 * l][i] = dq.mv[l][q][0];
            a[4 * l + 1][i] = dq.mv[l][q][1];
            a[4 * l + 2][i] = r;
            // A quarter that does not use the list gets picture -1. The mask keeps the index
            // inside the 32 ids.
            a[4 * l + 3][i] = r >= 0 ? ids[l][r & 31] : -1;
        }
    }
}

TEST(MotionStore, SpatialDirectEqualsItsSteps)
{
    std::mt19937 rng(61);
    int32_t ids[2][32];
    // List 1's ids start at 100, so an id taken from the wrong list shows up as a difference.
    for (int l = 0; l < 2; ++l)
        for (int r = 0; r < 32; ++r) ids[l][r] = 100 * l + r;
    const int32_t *id_lists[2] = {ids[0], ids[1]};
    for (int round = 0; round < 30; ++round) {
        // 80x64 samples are 5 by 4 macroblocks, 14 of which lie on the picture's edge, where
        // neighbours are missing.
        mode_pred_info *mpi = alloc_mode_pred_info(80, 64);
        ASSERT_NE(mpi, nullptr);
        direct_colocated::picture_records col(rng, pick(rng, 1, 2), mpi->TbWidth, mpi->TbHeight, round % 3 == 0, 2);
        direct_slice d;
        memset(&d, 0, sizeof d);
        d.spatial = 1;
        d.inference_8x8 = 1;
        // About one round in ten runs without a co-located picture. Otherwise d points into col,
        // which therefore has to live as long as the round.
        d.col = pick(rng, 0, 9) ? &col.store : nullptr;
        d.col_short_term = pick(rng, 0, 3) != 0;
        d.num_ref0 = 3;
        // Comes after the fields above are set and before the first prediction from d.
        direct_prepare(&d);
        random_records(rng, mpi);
        for (int mby = 0; mby < mpi->MbHeight; ++mby)
            for (int mbx = 0; mbx < mpi->MbWidth; ++mbx) {
                // Both forms have to start from the same records: the steps write into mpi, their
                // result is copied, and mpi is put back before the fused form runs.
                const snapshot before(mpi);
                direct_by_steps(&d, mpi, 16 * mbx, 16 * mby, id_lists);
                const snapshot want(mpi);
                before.restore(mpi);
                ASSERT_EQ(1, direct_spatial_store_mb(&d, mpi, 16 * mbx, 16 * mby, ids[0], ids[1]));
                const snapshot got(mpi);
                // Whole arrays are compared, so a store outside the macroblock fails as well as a
                // wrong value inside it.
                for (int k = 0; k < 8; ++k)
                    ASSERT_EQ(want.a[k], got.a[k]) << "round " << round << ", macroblock " << mbx << "," << mby
                                                   << ", array " << k;
                before.restore(mpi);  // every macroblock among random neighbours
            }
        // The fused form returns 0 when either condition is missing. Each is switched off alone,
        // which is why inference_8x8 is set again before spatial is cleared.
        d.inference_8x8 = 0;
        EXPECT_EQ(0, direct_spatial_store_mb(&d, mpi, 0, 0, ids[0], ids[1]));
        d.inference_8x8 = 1;
        d.spatial = 0;
        EXPECT_EQ(0, direct_spatial_store_mb(&d, mpi, 0, 0, ids[0], ids[1]));
        free_mode_pred_info(mpi);
    }
}

TEST(MotionStore, PSkipEqualsItsSteps)
{
    std::mt19937 rng(67);
    for (int round = 0; round < 30; ++round) {
        mode_pred_info *mpi = alloc_mode_pred_info(80, 64);
        ASSERT_NE(mpi, nullptr);
        random_records(rng, mpi);
        // From -1 to the size itself, so a ring of macroblocks just outside the picture is tried
        // too: 7 columns by 6 rows by 2 shifts, 84 positions a round.
        for (int mby = -1; mby <= mpi->MbHeight; ++mby)
            for (int mbx = -1; mbx <= mpi->MbWidth; ++mbx)
                for (int shift = 0; shift < 2; ++shift) {
                    // With shift 1 the position is 1 to 15 samples off the grid; column -1 then
                    // gives x from -15 to -1, a block partly inside the picture. Both draws are
                    // made for shift 0 as well.
                    const int x = 16 * mbx + shift * pick(rng, 1, 15), y = 16 * mby + shift * pick(rng, 1, 15);
                    const int ref_pic = pick(rng, 0, 9);
                    const snapshot before(mpi);
                    // The prediction has to be taken before FillMVs_ref, which overwrites records
                    // in mpi. The fill uses reference index 0, the one P_Skip implies.
                    const mv_candidate p = Predict_P_Skip_MV_ref(mpi, x, y);
                    FillMVs_ref(mpi, x, y, 16, 16, p.x, p.y, 0, ref_pic);
                    const snapshot want(mpi);
                    before.restore(mpi);
                    Derive_P_Skip_MVs_ref(mpi, x, y, ref_pic);
                    const snapshot got(mpi);
                    for (int k = 0; k < 8; ++k)
                        ASSERT_EQ(want.a[k], got.a[k])
                            << "round " << round << ", (" << x << ", " << y << "), array " << k;
                    before.restore(mpi);
                }
        free_mode_pred_info(mpi);
    }
}

// The vector Derive_P_Skip_MVs_vector returns is the one the step-by-step
// prediction gives, and its stores are Derive_P_Skip_MVs_ref's.
TEST(MotionStore, PSkipVectorIsTheOneStored)
{
    std::mt19937 rng(71);
    for (int round = 0; round < 20; ++round) {
        mode_pred_info *mpi = alloc_mode_pred_info(80, 64);
        ASSERT_NE(mpi, nullptr);
        random_records(rng, mpi);
        for (int mby = -1; mby <= mpi->MbHeight; ++mby)
            for (int mbx = -1; mbx <= mpi->MbWidth; ++mbx)
                for (int shift = 0; shift < 2; ++shift) {
                    const int x = 16 * mbx + shift * pick(rng, 1, 15), y = 16 * mby + shift * pick(rng, 1, 15);
                    const int ref_pic = pick(rng, 0, 9);
                    const snapshot before(mpi);
                    // Taken from the untouched records, before either store, so that v is compared
                    // with a vector that no store has influenced.
                    const mv_candidate p = Predict_P_Skip_MV_ref(mpi, x, y);
                    Derive_P_Skip_MVs_ref(mpi, x, y, ref_pic);
                    const snapshot want(mpi);
                    before.restore(mpi);
                    // Runs from the same records as Derive_P_Skip_MVs_ref did, so the returned
                    // vector and the stores are checked in one call.
                    const mv_candidate v = Derive_P_Skip_MVs_vector(mpi, x, y, ref_pic);
                    const snapshot got(mpi);
                    ASSERT_EQ(p.x, v.x) << "round " << round << ", (" << x << ", " << y << ")";
                    ASSERT_EQ(p.y, v.y) << "round " << round << ", (" << x << ", " << y << ")";
                    for (int k = 0; k < 8; ++k)
                        ASSERT_EQ(want.a[k], got.a[k])
                            << "round " << round << ", (" << x << ", " << y << "), array " << k;
                    before.restore(mpi);
                }
        free_mode_pred_info(mpi);
    }
}

}  // namespace
