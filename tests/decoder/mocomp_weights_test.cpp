// One-list weighting in motion compensation: the weighted forms must give the
// plain prediction with every sample of each block then weighted as H.264
// writes it for the block's reference index, Clip1(((p * w + 2^(logWD - 1))
// >> logWD) + o) (Clip1(p * w + o) for logWD 0), luma and both chroma planes
// with their own parameters; entries that change nothing are left alone. On
// random pictures, vectors reaching outside, random tables including the
// extremes, for every kernel level this CPU runs.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "common.h"
#include "dsp.h"
#include "mocomp.h"
#include "mocomp_pictures.h"
#include "mode_pred.h"
#include "weights.h"

namespace {

using mocomp_pictures::clip1;
using mocomp_pictures::fill_random;
using mocomp_pictures::planes;

constexpr int W = 48, H = 48;

int weigh(int p, int log_wd, int w, int o)
{
    if (log_wd >= 1) return clip1(((p * w + (1 << (log_wd - 1))) >> log_wd) + o);
    return clip1(p * w + o);
}

void copy_picture(frame *dst, const frame *src)
{
    for (int y = 0; y < src->Lheight; ++y)
        memcpy(dst->L + y * dst->Lpitch, src->L + y * src->Lpitch, size_t(src->Lwidth));
    for (int c = 0; c < 2; ++c)
        for (int y = 0; y < src->Cheight; ++y)
            memcpy(dst->C[c] + y * dst->Cpitch, src->C[c] + y * src->Cpitch, size_t(src->Cwidth));
}

int random_weight(std::mt19937 &rng, int denom)
{
    switch (rng() % 4) {
    case 0: return 1 << denom;  // as it is
    case 1: return rng() % 2 ? -128 : 127;
    default: return int(rng() % 256) - 128;
    }
}

void random_table(pred_weights &pw, std::mt19937 &rng)
{
    memset(&pw, 0, sizeof pw);
    pw.mode = PRED_WEIGHTS_EXPLICIT;
    pw.luma_log2_denom = int(rng() % 8);
    pw.chroma_log2_denom = int(rng() % 8);
    for (int i = 0; i < 32; ++i) {
        const bool plain = rng() % 4 == 0;
        pw.luma[0][i][0] = int16_t(plain ? 1 << pw.luma_log2_denom : random_weight(rng, pw.luma_log2_denom));
        pw.luma[0][i][1] = int16_t(plain ? 0 : int(rng() % 256) - 128);
        for (int c = 0; c < 2; ++c) {
            pw.chroma[0][i][c][0] =
                int16_t(plain ? 1 << pw.chroma_log2_denom : random_weight(rng, pw.chroma_log2_denom));
            pw.chroma[0][i][c][1] = int16_t(plain ? 0 : int(rng() % 256) - 128);
        }
    }
}

// The macroblock at (x, y) of *f, already predicted, weighted block by block
// from each 4x4 block's reference index.
void weigh_by_hand(frame *f, const mode_pred_info *mpi, const pred_weights &pw, int x, int y)
{
    for (int by = y; by < y + 16; by += 4)
        for (int bx = x; bx < x + 16; bx += 4) {
            const int r = mpi->RefIdx[(by >> 2) * mpi->TbPitch + (bx >> 2)];
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 4; ++i) {
                    uint8_t &p = f->L[(by + j) * f->Lpitch + bx + i];
                    p = uint8_t(weigh(p, pw.luma_log2_denom, pw.luma[0][r][0], pw.luma[0][r][1]));
                }
            for (int c = 0; c < 2; ++c)
                for (int j = 0; j < 2; ++j)
                    for (int i = 0; i < 2; ++i) {
                        uint8_t &p = f->C[c][(by / 2 + j) * f->Cpitch + bx / 2 + i];
                        p = uint8_t(weigh(p, pw.chroma_log2_denom, pw.chroma[0][r][c][0], pw.chroma[0][r][c][1]));
                    }
        }
}

int random_vector(std::mt19937 &rng, int range) { return int(rng() % unsigned(2 * range + 1)) - range; }

TEST(WeightedMotionCompensation, EqualsThePredictionWeightedSampleBySample)
{
    std::mt19937 rng(20);
    frame *refs_storage[3];
    for (frame *&r : refs_storage) {
        r = alloc_bordered_frame(W, H);
        ASSERT_NE(r, nullptr);
    }
    const frame *refs[32];
    for (int i = 0; i < 32; ++i) refs[i] = refs_storage[i % 3];
    frame *got = alloc_bordered_frame(W, H), *want = alloc_bordered_frame(W, H);
    mode_pred_info *mpi = alloc_mode_pred_info(W, H);
    ASSERT_TRUE(got && want && mpi);
    static pred_weights pw;
    const std::vector<const dsp_table *> levels = mocomp_pictures::levels();
    for (const dsp_table *t : levels) {
        for (int trial = 0; trial < 200; ++trial) {
            for (frame *r : refs_storage) fill_random(r, rng);
            fill_random(got, rng);
            copy_picture(want, got);
            random_table(pw, rng);
            clear_mode_pred_info(mpi);
            const int x = 16 * int(rng() % 3), y = 16 * int(rng() % 3);
            const int pattern = int(rng() % 3);  // one part, 8x8 quarters, or 4x4 blocks
            mocomp_pictures::lay_out_motion(mpi, x, y, pattern, 1, [&](int k) {
                mpi->MVx[k] = random_vector(rng, 120);
                mpi->MVy[k] = random_vector(rng, 120);
                mpi->RefIdx[k] = int32_t(rng() % 32);
            });
            if (pattern == 0) {
                const int b = (y / 4) * mpi->TbPitch + x / 4;
                MotionCompensateArea(want, refs[mpi->RefIdx[b]], x, y, 16, mpi->MVx[b], mpi->MVy[b], t);
                weigh_by_hand(want, mpi, pw, x, y);
                MotionCompensateArea_weighted(got, refs, mpi, x, y, t, &pw);
                ASSERT_EQ(planes(got), planes(want)) << t->name << " trial " << trial << " whole";
                copy_picture(got, want);
            }
            MotionCompensateMB_refs(want, refs, mpi, x, y, t);
            weigh_by_hand(want, mpi, pw, x, y);
            MotionCompensateMB_refs_weighted(got, refs, mpi, x, y, t, &pw);
            ASSERT_EQ(planes(got), planes(want)) << t->name << " trial " << trial << " pattern " << pattern;
        }
    }
    EXPECT_GE(levels.size(), 1u);
    free_mode_pred_info(mpi);
    free_bordered_frame(got);
    free_bordered_frame(want);
    for (frame *r : refs_storage) free_bordered_frame(r);
}

}  // namespace
