// Bi-prediction in motion compensation (MotionCompensateMB_bi with both
// lists): every sample must be H.264's combination of the two lists'
// predictions, Clip1(((p0 * w0 + p1 * w1 + 2^logWD) >> (logWD + 1)) +
// ((o0 + o1 + 1) >> 1)) with the weights of the block's reference pair, the
// predictions each made apart with the plain kernels. Tables without
// weights, implicit ones (32, the plain average, among others) and explicit
// ones (entries that average, offsets that cancel, random and extreme ones);
// vectors at full, half and quarter samples, reaching outside the picture;
// one motion per macroblock, per 8x8 quarter or per 4x4 block; every kernel
// level this CPU runs.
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

// A weight and offset pair of an explicit table: as it is, cancelling
// offsets, or random ones up to the extremes.
void random_entry(int16_t e[2], std::mt19937 &rng, int denom, int kind)
{
    e[0] = int16_t(1 << denom);
    e[1] = 0;
    if (kind == 1) e[1] = int16_t(int(rng() % 255) - 127);  // the caller makes the pair cancel
    if (kind == 2) {
        e[0] = int16_t(rng() % 3 == 0 ? (rng() % 2 ? -128 : 127) : int(rng() % 256) - 128);
        e[1] = int16_t(int(rng() % 256) - 128);
    }
}

void random_table(pred_weights &pw, std::mt19937 &rng)
{
    memset(&pw, 0, sizeof pw);
    pw.mode = int32_t(rng() % 3);
    if (pw.mode == PRED_WEIGHTS_IMPLICIT) {
        for (auto &row : pw.implicit_w1)
            for (int16_t &w : row) w = int16_t(rng() % 2 ? 32 : int(rng() % 193) - 64);
        return;
    }
    pw.luma_log2_denom = int(rng() % 8);
    pw.chroma_log2_denom = int(rng() % 8);
    // Both lists' entries i of one kind, so that pairs of equal index average,
    // cancel their offsets, or weigh freely.
    for (int i = 0; i < 32; ++i) {
        const int kind = int(rng() % 3);
        for (int l = 0; l < 2; ++l) {
            random_entry(pw.luma[l][i], rng, pw.luma_log2_denom, kind);
            for (int c = 0; c < 2; ++c) random_entry(pw.chroma[l][i][c], rng, pw.chroma_log2_denom, kind);
        }
        if (kind == 1) {
            pw.luma[1][i][1] = int16_t(-pw.luma[0][i][1] - (rng() % 2));
            for (int c = 0; c < 2; ++c) pw.chroma[1][i][c][1] = int16_t(-pw.chroma[0][i][c][1] - (rng() % 2));
        }
    }
}

// Full samples often (those read the references directly), else any
// fraction; up to 30 samples outside the picture.
int random_vector(std::mt19937 &rng)
{
    const int v = int(rng() % 241) - 120;
    return rng() % 2 ? v & ~7 : v;
}

// The want picture: for each 4x4 block both lists predicted apart by the
// plain kernels, then combined by the block's weights.
void predict_by_hand(frame *want, frame *p0, frame *p1, const frame *const *refs0, const frame *const *refs1,
                     const mode_pred_info *mpi, const pred_weights &pw, int x, int y)
{
    const dsp_table *plain = dsp_level(DSP_LEVEL_PLAIN);
    for (int by = y; by < y + 16; by += 4)
        for (int bx = x; bx < x + 16; bx += 4) {
            const int k = (by >> 2) * mpi->TbPitch + (bx >> 2), r0 = mpi->RefIdx[k], r1 = mpi->RefIdxL1[k];
            MotionCompensateArea(p0, refs0[r0], bx, by, 4, mpi->MVx[k], mpi->MVy[k], plain);
            MotionCompensateArea(p1, refs1[r1], bx, by, 4, mpi->MVxL1[k], mpi->MVyL1[k], plain);
            for (int comp = 0; comp < 3; ++comp) {
                int log_wd, w0, w1, o0, o1;
                pred_weights_bi(&pw, r0, r1, comp, &log_wd, &w0, &w1, &o0, &o1);
                const int n = comp ? 2 : 4, cx = comp ? bx / 2 : bx, cy = comp ? by / 2 : by;
                const ptrdiff_t pitch = comp ? want->Cpitch : want->Lpitch;
                auto plane = [&](frame *f) { return comp ? f->C[comp - 1] : f->L; };
                for (int j = 0; j < n; ++j)
                    for (int i = 0; i < n; ++i) {
                        const ptrdiff_t at = (cy + j) * pitch + cx + i;
                        const int a = plane(p0)[at], b = plane(p1)[at];
                        plane(want)[at] =
                            uint8_t(clip1(((a * w0 + b * w1 + (1 << log_wd)) >> (log_wd + 1)) + ((o0 + o1 + 1) >> 1)));
                    }
            }
        }
}

TEST(BiPredictiveMotionCompensation, EqualsBothListsCombinedSampleBySample)
{
    std::mt19937 rng(23);
    frame *storage[4];
    for (frame *&r : storage) {
        r = alloc_bordered_frame(W, H);
        ASSERT_NE(r, nullptr);
    }
    const frame *refs0[32], *refs1[32];
    for (int i = 0; i < 32; ++i) {
        refs0[i] = storage[i % 2];
        refs1[i] = storage[2 + i % 2];
    }
    frame *got = alloc_bordered_frame(W, H), *want = alloc_bordered_frame(W, H);
    frame *p0 = alloc_bordered_frame(W, H), *p1 = alloc_bordered_frame(W, H);
    mode_pred_info *mpi = alloc_mode_pred_info(W, H);
    ASSERT_TRUE(got && want && p0 && p1 && mpi);
    static pred_weights pw;
    const std::vector<const dsp_table *> levels = mocomp_pictures::levels();
    for (const dsp_table *t : levels) {
        for (int trial = 0; trial < 300; ++trial) {
            for (frame *r : storage) fill_random(r, rng);
            fill_random(got, rng);
            random_table(pw, rng);
            clear_mode_pred_info(mpi);
            const int x = 16 * int(rng() % 3), y = 16 * int(rng() % 3);
            const int pattern = int(rng() % 3);  // one motion, 8x8 quarters, or 4x4 blocks
            mocomp_pictures::lay_out_motion(mpi, x, y, pattern, 2, [&](int k) {
                mpi->MVx[k] = random_vector(rng);
                mpi->MVy[k] = random_vector(rng);
                mpi->MVxL1[k] = random_vector(rng);
                mpi->MVyL1[k] = random_vector(rng);
                mpi->RefIdx[k] = int32_t(rng() % 32);
                mpi->RefIdxL1[k] = int32_t(rng() % 2 ? mpi->RefIdx[k] : rng() % 32);
            });
            memcpy(want->L, got->L, size_t(W * H));  // outside the macroblock: left as it was
            memcpy(want->C[0], got->C[0], size_t(W * H / 4));
            memcpy(want->C[1], got->C[1], size_t(W * H / 4));
            predict_by_hand(want, p0, p1, refs0, refs1, mpi, pw, x, y);
            MotionCompensateMB_bi(got, refs0, refs1, mpi, x, y, t, &pw);
            ASSERT_EQ(planes(got), planes(want))
                << t->name << " trial " << trial << " mode " << pw.mode << " pattern " << pattern;
        }
    }
    EXPECT_GE(levels.size(), 1u);
    free_mode_pred_info(mpi);
    for (frame *f : {got, want, p0, p1}) free_bordered_frame(f);
    for (frame *r : storage) free_bordered_frame(r);
}

}  // namespace
