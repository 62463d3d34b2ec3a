// The kernels weighing two predictions into a third block (the weighted
// bi-prediction of two full-sample blocks read where they lie). Every fast
// form of every level this machine runs is held against the plain form on
// random and extreme samples, weights on both sides of the 16-bit edge of the
// fast forms, every log_wd and extreme offsets, with sources allocated to
// exactly the rows a kernel may read, unaligned pointers, distinct strides,
// and guard bytes around the destination. The plain form is held against
// H.264's weighted sum written out here, and every table's form against what
// it replaces: a copy of the first block followed by the in-place biweight of
// the second.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "dsp.h"
#include "dsp_window.h"

namespace {

using dsp_window::fast_levels;
using dsp_window::kFills;
using dsp_window::plain;
using dsp_window::run_guarded;
using dsp_window::Window;

struct Params {
    int log_wd, w0, w1, o0, o1;
};
// The usual implicit pairs (log_wd 5, no offsets), the default average, the
// edges of the 16-bit form (|w0| + |w1| 127 and 128) of either sign, the
// widest weights and offsets, and log_wd 0 (no rounding term).
const Params kParams[] = {{5, 32, 32, 0, 0},     {5, 48, 16, 0, 0},     {5, 16, 48, 0, 0},    {5, -16, 80, 0, 0},
                          {5, 80, -16, 0, 0},    {0, 1, 1, 0, 0},       {7, 127, 0, -128, -128},
                          {7, 64, 64, 127, 127}, {6, -64, -64, -128, 127}, {7, 128, -128, 5, -9},
                          {0, -128, 128, 127, -128}, {3, 100, -27, 17, 3},   {1, -1, 127, -7, 100},
                          {7, 128, 128, -128, -128}, {4, 0, 0, 127, 127}};
const int kWidths[] = {16, 8, 4, 2};
const int kHeights[] = {1, 2, 3, 8, 16};

std::string describe(const dsp_table &t, int bw, int h, const Params &p, int k)
{
    return std::string(t.name) + " biweight_two width " + std::to_string(bw) + " height " + std::to_string(h) +
           " logWD " + std::to_string(p.log_wd) + " w " + std::to_string(p.w0) + "," + std::to_string(p.w1) + " o " +
           std::to_string(p.o0) + "," + std::to_string(p.o1) + " case " + std::to_string(k);
}

TEST(DspBiweightTwo, EveryLevelHasTheKernels)
{
    for (int level = 0; level < DSP_LEVELS; ++level) {
        const dsp_table *t = dsp_level(level);
        if (!t) continue;
        for (int wi = 0; wi < DSP_WIDTHS; ++wi) EXPECT_NE(t->biweight_two[wi], nullptr) << t->name << " " << wi;
    }
}

TEST(DspBiweightTwo, FastEqualsPlainOnEveryLevel)
{
    std::mt19937 rng(711);
    for (const dsp_table *t : fast_levels())
        for (int wi = 0; wi < DSP_WIDTHS; ++wi)
            for (int h : kHeights)
                for (const Params &p : kParams)
                    for (int k = 0; k < 6; ++k) {
                        const int bw = kWidths[wi];
                        Window a(h, bw, k % 3 * 5, (k * 7 + h) % 16), b(h, bw, (k + 1) % 4 * 3, (k * 5 + 3) % 16);
                        a.fill(kFills[k % 5], rng);
                        b.fill(kFills[(k / 5 + 2 + h) % 5], rng);
                        const std::string what = describe(*t, bw, h, p, k);
                        auto with = [&](dsp_biweight_two_fn fn, uint8_t padding) {
                            a.fill_padding(padding);
                            b.fill_padding(uint8_t(255 - padding));
                            return run_guarded(bw, h, (k * 3 + h) % 16, {},
                                               [&](uint8_t *d, ptrdiff_t ds) {
                                                   fn(d, ds, a.at(0, 0), a.stride(), b.at(0, 0), b.stride(), h,
                                                      p.log_wd, p.w0, p.w1, p.o0, p.o1);
                                               },
                                               what);
                        };
                        const auto want = with(plain().biweight_two[wi], 0);
                        ASSERT_EQ(with(t->biweight_two[wi], 0), want) << what;
                        ASSERT_EQ(with(t->biweight_two[wi], 255), want) << what << ", padding";
                    }
}

TEST(DspBiweightTwo, PlainIsTheWeightedSum)
{
    std::mt19937 rng(712);
    for (int wi = 0; wi < DSP_WIDTHS; ++wi)
        for (const Params &p : kParams)
            for (int k = 0; k < 5; ++k) {
                const int bw = kWidths[wi], h = 3;
                const std::vector<uint8_t> a = dsp_window::samples(rng, kFills[k], bw, h);
                const std::vector<uint8_t> b = dsp_window::samples(rng, kFills[(k + 2) % 5], bw, h);
                std::vector<uint8_t> got(a.size());
                plain().biweight_two[wi](got.data(), bw, a.data(), bw, b.data(), bw, h, p.log_wd, p.w0, p.w1, p.o0,
                                         p.o1);
                for (size_t i = 0; i < got.size(); ++i) {
                    const int v = ((a[i] * p.w0 + b[i] * p.w1 + (1 << p.log_wd)) >> (p.log_wd + 1)) +
                                  ((p.o0 + p.o1 + 1) >> 1);
                    ASSERT_EQ(got[i], v < 0 ? 0 : v > 255 ? 255 : v) << describe(plain(), bw, h, p, k) << " sample "
                                                                     << i;
                }
            }
}

// Each table's biweight_two equals its in-place biweight of the second block
// applied to a copy of the first.
TEST(DspBiweightTwo, EqualsTheCopyThenTheInPlaceBiweight)
{
    std::mt19937 rng(713);
    std::vector<const dsp_table *> levels = fast_levels();
    levels.push_back(&plain());
    for (const dsp_table *t : levels)
        for (int wi = 0; wi < DSP_WIDTHS; ++wi)
            for (const Params &p : kParams)
                for (int k = 0; k < 3; ++k) {
                    const int bw = kWidths[wi], h = kHeights[(k + wi) % 5];
                    Window a(h, bw, 3, k), b(h, bw, 6, 15 - k);
                    a.fill(kFills[k + 1], rng);
                    b.fill(kFills[(k + 3) % 5], rng);
                    const std::string what = describe(*t, bw, h, p, k);
                    std::vector<uint8_t> first(size_t(bw * h));
                    for (int r = 0; r < h; ++r)
                        for (int c = 0; c < bw; ++c) first[size_t(r * bw + c)] = *a.at(r, c);
                    const std::vector<uint8_t> two_passes = run_guarded(
                        bw, h, k, first,
                        [&](uint8_t *d, ptrdiff_t ds) {
                            t->biweight[wi](d, ds, b.at(0, 0), b.stride(), h, p.log_wd, p.w0, p.w1, p.o0, p.o1);
                        },
                        what);
                    const std::vector<uint8_t> one_pass = run_guarded(
                        bw, h, k + 1, {},
                        [&](uint8_t *d, ptrdiff_t ds) {
                            t->biweight_two[wi](d, ds, a.at(0, 0), a.stride(), b.at(0, 0), b.stride(), h, p.log_wd,
                                                p.w0, p.w1, p.o0, p.o1);
                        },
                        what);
                    ASSERT_EQ(one_pass, two_passes) << what;
                }
}

}  // namespace
