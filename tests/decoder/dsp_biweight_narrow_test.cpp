// The bi-predictive weighting kernels at the edge of their 16-bit form: the
// SSSE3 and AVX2 levels weigh in 16-bit lanes when |w0| + |w1| <= 127 and in
// 32-bit lanes otherwise. Every fast level against the plain form on weights
// on both sides of that edge, all-0, all-255 and alternating samples (the
// largest sums of either sign), every log_wd, extreme offsets, odd and even
// heights, with guard bytes around the destination.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dsp.h"
#include "dsp_window.h"

namespace {

using dsp_window::Fill;
using dsp_window::fast_levels;

struct Weights {
    int w0, w1;
};
// Sums of magnitudes 127 (the widest 16-bit case) and 128 (the first 32-bit
// one), of every sign, and the usual implicit pairs.
const Weights kEdge[] = {{127, 0},  {0, 127},  {-127, 0}, {0, -127}, {64, 63},  {-64, -63}, {100, -27},
                         {-27, 100}, {64, 64},  {-64, -64}, {128, 0},  {0, -128}, {-1, 127}, {127, 1},
                         {32, 32},  {48, 16},  {16, 48},  {-16, 80}, {80, -16}, {0, 0}};
const int kOffsets[][2] = {{-128, -128}, {127, 127}, {-128, 127}, {0, 0}, {5, -9}};
const int kWidths[] = {16, 8, 4, 2};

// All 0, all 255, alternating, random.
uint8_t sample(int kind, std::mt19937 &rng, int i)
{
    static const Fill kKinds[] = {Fill::zero, Fill::full, Fill::checker, Fill::random};
    return dsp_window::sample(kKinds[kind % 4], rng, 0, i);
}

// The block after `fn`, from a destination of w x h samples holding l0 inside
// guard bytes.
std::vector<uint8_t> run(dsp_biweight_fn fn, int w, int h, const std::vector<uint8_t> &l0, const std::vector<uint8_t> &l1,
                         int log_wd, const Weights &wt, const int *o, const std::string &what)
{
    return dsp_window::run_guarded(
        w, h, 3, l0,
        [&](uint8_t *d, ptrdiff_t stride) { fn(d, stride, l1.data(), w, h, log_wd, wt.w0, wt.w1, o[0], o[1]); }, what);
}

TEST(DspBiweightNarrow, FastEqualsPlainOnBothSidesOfThe16BitEdge)
{
    std::mt19937 rng(501);
    const dsp_table &plain = *dsp_level(DSP_LEVEL_PLAIN);
    for (const dsp_table *t : fast_levels())
        for (int wi = 0; wi < DSP_WIDTHS; ++wi)
            for (int h : {1, 2, 3, 4, 7, 16})
                for (int log_wd = 0; log_wd < 8; ++log_wd)
                    for (const Weights &wt : kEdge)
                        for (int k = 0; k < 4; ++k) {
                            const int w = kWidths[wi];
                            std::vector<uint8_t> l0(size_t(w * h)), l1(size_t(w * h));
                            for (int i = 0; i < w * h; ++i) {
                                l0[size_t(i)] = sample(k, rng, i);
                                l1[size_t(i)] = sample(k + (i % 3 == 0 ? 1 : 0), rng, i + 1);
                            }
                            const int *o = kOffsets[(k + log_wd) % 5];
                            const std::string what = std::string(t->name) + " width " + std::to_string(w) + " height " +
                                                     std::to_string(h) + " logWD " + std::to_string(log_wd) + " w " +
                                                     std::to_string(wt.w0) + "," + std::to_string(wt.w1) + " case " +
                                                     std::to_string(k);
                            ASSERT_EQ(run(t->biweight[wi], w, h, l0, l1, log_wd, wt, o, what),
                                      run(plain.biweight[wi], w, h, l0, l1, log_wd, wt, o, what))
                                << what;
                        }
}

}  // namespace
