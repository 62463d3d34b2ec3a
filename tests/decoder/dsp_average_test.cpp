// The kernels averaging two full-sample blocks (the default bi-prediction in
// one pass). Every fast form of every level this machine runs is held against
// the plain form on random and extreme samples, with sources allocated to
// exactly the rows a kernel may read (the address checker catches a read past
// them), unaligned pointers, distinct strides, and guard bytes around the
// destination block that must come back untouched. The plain form is held
// against the rounded mean written out here, and against what it replaces:
// the full-sample copy of the first block followed by the averaging copy of
// the second (luma and chroma kernels of the same table).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "dsp.h"
#include "dsp_window.h"

namespace {

using dsp_window::fast_levels;
using dsp_window::Fill;
using dsp_window::kFills;
using dsp_window::plain;
using dsp_window::run_guarded;
using dsp_window::samples;
using dsp_window::Window;

const int kWidths[] = {16, 8, 4, 2};
const int kHeights[] = {1, 2, 3, 8, 16};

TEST(DspAverage, EveryLevelHasTheKernels)
{
    for (int level = 0; level < DSP_LEVELS; ++level) {
        const dsp_table *t = dsp_level(level);
        if (!t) continue;
        for (int wi = 0; wi < DSP_WIDTHS; ++wi) EXPECT_NE(t->average[wi], nullptr) << t->name << " " << wi;
    }
}

TEST(DspAverage, FastEqualsPlainOnEveryLevel)
{
    std::mt19937 rng(611);
    for (const dsp_table *t : fast_levels())
        for (int wi = 0; wi < DSP_WIDTHS; ++wi)
            for (int h : kHeights)
                for (int k = 0; k < 12; ++k) {
                    const int bw = kWidths[wi];
                    Window a(h, bw, k % 3 * 5, (k * 7) % 16), b(h, bw, (k + 1) % 4 * 3, (k * 5 + 3) % 16);
                    a.fill(kFills[k % 5], rng);
                    b.fill(kFills[(k / 5 + 2) % 5], rng);
                    const std::vector<uint8_t> before = k % 2 ? samples(rng, Fill::random, bw, h) : std::vector<uint8_t>{};
                    const std::string what = std::string(t->name) + " average width " + std::to_string(bw) +
                                             " height " + std::to_string(h) + " case " + std::to_string(k);
                    auto with = [&](dsp_average_fn fn, uint8_t padding) {
                        a.fill_padding(padding);
                        b.fill_padding(uint8_t(255 - padding));
                        return run_guarded(bw, h, (k * 3 + h) % 16, before,
                                           [&](uint8_t *d, ptrdiff_t ds) {
                                               fn(d, ds, a.at(0, 0), a.stride(), b.at(0, 0), b.stride(), h);
                                           },
                                           what);
                    };
                    const auto want = with(plain().average[wi], 0);
                    ASSERT_EQ(with(t->average[wi], 0), want) << what;
                    ASSERT_EQ(with(t->average[wi], 255), want) << what << ", padding";
                }
}

TEST(DspAverage, PlainIsTheRoundedMean)
{
    std::mt19937 rng(612);
    for (int wi = 0; wi < DSP_WIDTHS; ++wi)
        for (int k = 0; k < 10; ++k) {
            const int bw = kWidths[wi], h = 3;
            const std::vector<uint8_t> a = samples(rng, kFills[k % 5], bw, h);
            const std::vector<uint8_t> b = samples(rng, kFills[(k + 2) % 5], bw, h);
            std::vector<uint8_t> got(a.size());
            plain().average[wi](got.data(), bw, a.data(), bw, b.data(), bw, h);
            for (size_t i = 0; i < got.size(); ++i)
                ASSERT_EQ(got[i], (a[i] + b[i] + 1) >> 1) << "width " << bw << " case " << k << " sample " << i;
        }
}

// Each table's average of an n x n block equals its full-sample luma copy
// (n 16, 8, 4) or chroma copy (n 8, 4, 2) of the first block followed by the
// averaging copy of the second.
TEST(DspAverage, EqualsTheCopyThenTheAveragingCopy)
{
    std::mt19937 rng(613);
    std::vector<const dsp_table *> levels = fast_levels();
    levels.push_back(&plain());
    for (const dsp_table *t : levels)
        for (int si = 0; si < DSP_SIZES; ++si)
            for (int chroma = 0; chroma < 2; ++chroma)
                for (int k = 0; k < 5; ++k) {
                    const int n = chroma ? 8 >> si : 16 >> si, m = chroma ? 0 : 2;  // m: the luma margin
                    Window a(n + 2 * m + 1, n + 2 * m + 1, k * 3, k), b(n + 2 * m + 1, n + 2 * m + 1, 5, 15 - k);
                    a.fill(kFills[k], rng);
                    b.fill(kFills[(k + 3) % 5], rng);
                    const std::string what = std::string(t->name) + (chroma ? " chroma" : " luma") + " n " +
                                             std::to_string(n) + " case " + std::to_string(k);
                    const std::vector<uint8_t> two_passes = run_guarded(
                        n, n, k, {},
                        [&](uint8_t *d, ptrdiff_t ds) {
                            if (chroma) {
                                t->chroma[si](d, ds, a.at(0, 0), a.stride(), 0, 0);
                                t->chroma_avg[si](d, ds, b.at(0, 0), b.stride(), 0, 0);
                            } else {
                                t->luma[1][si][0](d, ds, a.at(m, m), a.stride());
                                t->luma_avg[1][si][0](d, ds, b.at(m, m), b.stride());
                            }
                        },
                        what);
                    const std::vector<uint8_t> one_pass = run_guarded(
                        n, n, k + 1, {},
                        [&](uint8_t *d, ptrdiff_t ds) {
                            t->average[DSP_WIDTH(n)](d, ds, a.at(m, m), a.stride(), b.at(m, m), b.stride(), n);
                        },
                        what);
                    ASSERT_EQ(one_pass, two_passes) << what;
                }
}

}  // namespace
