// The averaging and weighting kernels of the DSP table, and the constant tables
// of the CPU levels. Every fast form of every level this machine runs is held
// against the plain form on random and extreme samples, weights, offsets and
// shifts, with sources allocated to exactly the samples a kernel may read (the
// address checker catches a read past them), unaligned pointers, and guard
// bytes around each destination block that must come back untouched. The plain
// forms are held against H.264's equations written out here.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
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

// The clamp comes last, after the offset is added, in both reference equations below, so a sum
// that leaves 0..255 before the offset and returns with it still comes out exact.
int clip1(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// A table entry is called without a block size, so the size is implied by its index. The order
// here must match the size index of luma and luma_avg, or a kernel would write a block of another
// size than the buffers hold.
const int kLumaSizes[] = {16, 8, 4};
// Half the luma size at the same index, in the order of chroma and chroma_avg.
const int kChromaSizes[] = {8, 4, 2};
// Indexed like weight and biweight, whose kernels are passed a height but no width; the width is
// fixed by the table index.
const int kWidths[] = {16, 8, 4, 2};

// ------------------------------------------------------------ the tables

template <typename F>
void each_entry(const dsp_table &t, F check)
{
    // The entries have different function types, so the null comparison is made here and the
    // callback gets a plain bool with the field's name.
    for (int e = 0; e < 2; ++e)
        for (int s = 0; s < DSP_SIZES; ++s)
            for (int p = 0; p < 16; ++p) {
                check(t.luma[e][s][p] != nullptr, "luma");
                check(t.luma_avg[e][s][p] != nullptr, "luma_avg");
            }
    for (int s = 0; s < DSP_SIZES; ++s) {
        check(t.chroma[s] != nullptr, "chroma");
        check(t.chroma_avg[s] != nullptr, "chroma_avg");
    }
    for (int w = 0; w < DSP_WIDTHS; ++w) {
        check(t.weight[w] != nullptr, "weight");
        // The biweight_two entries are not visited here; EveryLevelHasTheKernels in the
        // DspBiweightTwo tests checks them.
        check(t.biweight[w] != nullptr, "biweight");
    }
    check(t.idct_add != nullptr, "idct_add");
    check(t.dc_add != nullptr, "dc_add");
    check(t.name != nullptr, "name");
}

TEST(DspLevels, EveryTableIsComplete)
{
    // Indexed by level number, so the order must follow the level constants. A level added without
    // a name here would leave a null pointer at the end of the array.
    const char *const names[DSP_LEVELS] = {"plain", "sse2", "ssse3", "avx2"};
    // The loop below skips null levels, so without this check a run in which no level exists at
    // all would pass.
    ASSERT_NE(dsp_level(DSP_LEVEL_PLAIN), nullptr);
    for (int level = 0; level < DSP_LEVELS; ++level) {
        const dsp_table *t = dsp_level(level);
        if (!t) continue;
        each_entry(*t, [&](bool set, const char *field) { EXPECT_TRUE(set) << names[level] << ": " << field; });
        EXPECT_STREQ(t->name, names[level]);
        // Other tests compare tables by address, for example dsp_best() with plain(), which works
        // because a level keeps one table object.
        EXPECT_EQ(dsp_level(level), t) << "the same constant table every call";
    }
    // The two nearest indices outside 0..DSP_LEVELS - 1 must give null rather than an element
    // beside the valid ones.
    EXPECT_EQ(dsp_level(-1), nullptr);
    EXPECT_EQ(dsp_level(DSP_LEVELS), nullptr);
}

TEST(DspLevels, BestHonoursTheEnvironmentAndMatchesTheDecodersTable)
{
    // The text is copied into a string at once, because the pointer from getenv may stop being
    // valid when setenv or unsetenv changes the variable.
    const char *old = getenv("CORVINA_DSP");
    const std::string saved = old ? old : "";
    const std::vector<const dsp_table *> fast = fast_levels();
    // Relies on fast_levels() listing levels in ascending order, so the last is the highest. With
    // no fast level on this machine the plain table is the best there is.
    const dsp_table *highest = fast.empty() ? &plain() : fast.back();

    setenv("CORVINA_DSP", "plain", 1);
    // The variable was changed inside this process, so this also requires dsp_best() to look at
    // the environment again and not at a choice kept from start.
    EXPECT_EQ(dsp_best(), &plain());
    unsetenv("CORVINA_DSP");
    // The build may force the plain forms.
    EXPECT_TRUE(dsp_best() == highest || dsp_best() == &plain()) << dsp_best()->name;
    // The variable goes back before the global table is examined, since that table was chosen
    // under the original environment. If it was unset at the start, the unsetenv above has already
    // left it that way.
    if (old) setenv("CORVINA_DSP", saved.c_str(), 1);

    // The decoder's copy, made at start, is the best table.
    EXPECT_EQ(memcmp(&dsp, dsp_best(), sizeof dsp), 0) << dsp.name << " against " << dsp_best()->name;
    dsp_table t;
    // An argument of 0 asks for the plain forms, and the return value is the name of the table
    // that was copied.
    EXPECT_STREQ(dsp_fill(&t, 0), "plain");
    EXPECT_EQ(memcmp(&t, &plain(), sizeof t), 0);
    dsp_fill(&t, 1);
    // Compared with the highest level and not with dsp_best(), so a nonzero argument is expected
    // to give the machine's highest level even when the environment asks for plain.
    EXPECT_EQ(memcmp(&t, highest, sizeof t), 0) << t.name;
    // Selecting again changes nothing.
    dsp_select(1);
    EXPECT_EQ(memcmp(&dsp, dsp_best(), sizeof dsp), 0);
}

// ------------------------------------------------------------ averaging

TEST(DspAvg, LumaFastEqualsPlainOnEveryLevel)
{
    // A fixed seed makes a failure repeat with the same samples on the next run.
    std::mt19937 rng(251);
    for (const dsp_table *t : fast_levels())
        for (int exact = 0; exact < 2; ++exact)
            for (int si = 0; si < DSP_SIZES; ++si)
                for (int pos = 0; pos < 16; ++pos)
                    for (int k = 0; k < 8; ++k) {
                        const int n = kLumaSizes[si];
                        // The six-tap luma filter reaches 2 samples before and 3 after the block
                        // in both directions, so the window is n + 5 on a side: 21 x 21 for n =
                        // 16. The block itself starts at row 2, column 2, which is why the kernels
                        // get w.at(2, 2).
                        Window w(n + 5, n + 5, k % 3 * 5, k % 16);
                        w.fill(kFills[k % 5], rng);
                        // The destination is filled two patterns further on than the source, so
                        // the mean combines unlike blocks. An averaging kernel reads its
                        // destination, hence the same starting contents for each run.
                        const std::vector<uint8_t> before = samples(rng, kFills[(k + 2) % 5], n, n);
                        const std::string what = std::string(t->name) + " luma avg exact " + std::to_string(exact) +
                                                 " n " + std::to_string(n) + " position " + std::to_string(pos) +
                                                 " case " + std::to_string(k);
                        // Runs one kernel on the same source and starting block. Between calls the
                        // padding value alone can change.
                        auto with = [&](dsp_luma_fn fn, uint8_t padding) {
                            w.fill_padding(padding);
                            return run_guarded(n, n, (k * 5) % 16, before,
                                               [&](uint8_t *d, ptrdiff_t ds) { fn(d, ds, w.at(2, 2), w.stride()); },
                                               what);
                        };
                        const auto want = with(plain().luma_avg[exact][si][pos], 0);
                        ASSERT_EQ(with(t->luma_avg[exact][si][pos], 0), want) << what;
                        // Same samples, other padding. A kernel that lets padding bytes influence
                        // its result differs from want in this run or in the one before, even
                        // where the read stays inside the allocation.
                        ASSERT_EQ(with(t->luma_avg[exact][si][pos], 255), want) << what << ", padding";
                    }
}

// The default bi-prediction: (predL0 + predL1 + 1) >> 1, the destination holding
// predL0 and the interpolated block predL1.
TEST(DspAvg, PlainLumaIsTheRoundedMeanOfTheTwoPredictions)
{
    std::mt19937 rng(252);
    for (int exact = 0; exact < 2; ++exact)
        for (int si = 0; si < DSP_SIZES; ++si)
            for (int pos = 0; pos < 16; ++pos)
                for (int k = 0; k < 3; ++k) {
                    const int n = kLumaSizes[si];
                    Window w(n + 5, n + 5, 3, 1);
                    w.fill(kFills[k], rng);
                    const std::vector<uint8_t> l0 = samples(rng, kFills[(k + 1) % 5], n, n);
                    // l1 receives the prediction and got starts as l0, because the averaging form
                    // overwrites its destination while l0 is still needed for the expected value.
                    std::vector<uint8_t> l1(size_t(n * n)), got = l0;
                    // The prediction is taken from the plain luma entry, so this test checks the
                    // averaging step, not the interpolation. For samples 10 and 13 the expected
                    // mean is (10 + 13 + 1) >> 1 = 12; halves round up.
                    plain().luma[exact][si][pos](l1.data(), n, w.at(2, 2), w.stride());
                    plain().luma_avg[exact][si][pos](got.data(), n, w.at(2, 2), w.stride());
                    for (size_t i = 0; i < got.size(); ++i)
                        ASSERT_EQ(got[i], (l0[i] + l1[i] + 1) >> 1)
                            << "exact " << exact << " n " << n << " position " << pos << " sample " << i;
                }
}

TEST(DspAvg, ChromaFastEqualsPlainOnEveryLevel)
{
    std::mt19937 rng(253);
    for (const dsp_table *t : fast_levels())
        for (int si = 0; si < DSP_SIZES; ++si)
            for (int xF = 0; xF < 8; ++xF)
                for (int yF = 0; yF < 8; ++yF)
                    for (int k = 0; k < 5; ++k) {
                        const int n = kChromaSizes[si];
                        // Bilinear interpolation uses the sample to the right and the one below,
                        // so one extra row and column suffice: 9 x 9 for n = 8.
                        Window w(n + 1, n + 1, k % 2 * 7, (k * 3) % 16);
                        w.fill(kFills[k], rng);
                        const std::vector<uint8_t> before = samples(rng, kFills[(k + 3) % 5], n, n);
                        const std::string what = std::string(t->name) + " chroma avg n " + std::to_string(n) +
                                                 " xF " + std::to_string(xF) + " yF " + std::to_string(yF) +
                                                 " case " + std::to_string(k);
                        // The kernel gets the fractions xF and yF, in eighths of a sample, from
                        // the enclosing loops; the padding is rewritten before each run as in the
                        // luma test.
                        auto with = [&](dsp_chroma_fn fn, uint8_t padding) {
                            w.fill_padding(padding);
                            return run_guarded(
                                n, n, k % 16, before,
                                [&](uint8_t *d, ptrdiff_t ds) { fn(d, ds, w.at(0, 0), w.stride(), xF, yF); }, what);
                        };
                        const auto want = with(plain().chroma_avg[si], 0);
                        ASSERT_EQ(with(t->chroma_avg[si], 0), want) << what;
                        ASSERT_EQ(with(t->chroma_avg[si], 255), want) << what << ", padding";
                    }
}

// H.264 8.4.2.2.2 for the chroma prediction, then the rounded mean.
TEST(DspAvg, PlainChromaFollowsTheEquations)
{
    std::mt19937 rng(254);
    for (int si = 0; si < DSP_SIZES; ++si)
        for (int xF = 0; xF < 8; ++xF)
            for (int yF = 0; yF < 8; ++yF)
                for (int k = 0; k < 3; ++k) {
                    const int n = kChromaSizes[si];
                    Window w(n + 1, n + 1, 2, 0);
                    w.fill(kFills[k], rng);
                    const std::vector<uint8_t> l0 = samples(rng, kFills[(k + 2) % 5], n, n);
                    std::vector<uint8_t> got = l0;
                    plain().chroma_avg[si](got.data(), n, w.at(0, 0), w.stride(), xF, yF);
                    for (int y = 0; y < n; ++y)
                        for (int x = 0; x < n; ++x) {
                            // A and B are neighbours in the upper row, C and D the ones below
                            // them. At the last row and column these reads use the window's extra
                            // samples.
                            const int A = *w.at(y, x), B = *w.at(y, x + 1), C = *w.at(y + 1, x), D = *w.at(y + 1, x + 1);
                            // The four weights add up to 64, so the result stays within 0..255 and
                            // needs no clip. With xF 2 and yF 4 they are 24, 8, 24 and 8; for A =
                            // C = 100 and B = D = 200 that gives (8000 + 32) >> 6 = 125.
                            const int pred =
                                ((8 - xF) * (8 - yF) * A + xF * (8 - yF) * B + (8 - xF) * yF * C + xF * yF * D + 32) >> 6;
                            ASSERT_EQ(got[size_t(y * n + x)], (l0[size_t(y * n + x)] + pred + 1) >> 1)
                                << "n " << n << " xF " << xF << " yF " << yF << " at " << x << "," << y;
                        }
                }
}

// ------------------------------------------------------------ weighting

// H.264 8.4.2.3.2 written out, one list and both.
int weighted(int p, int log_wd, int w, int o)
{
    // The rounding term is half the divisor. It needs log_wd of at least 1, since a shift by -1 is
    // undefined, so 0 takes the line below. For p 100, log_wd 5, w 48 and o 3: (4800 + 16) >> 5 =
    // 150, then 153.
    if (log_wd >= 1) return clip1(((p * w + (1 << (log_wd - 1))) >> log_wd) + o);
    return clip1(p * w + o);
}
int biweighted(int p0, int p1, int log_wd, int w0, int w1, int o0, int o1)
{
    // Two weighted samples are summed, so the shift is one more than log_wd and the rounding term
    // is valid at 0 without a separate case. The offsets are averaged on their own: samples 100
    // and 50, weights 48 and 16, log_wd 5 give 5632 >> 6 = 88, offsets 5 and -9 give -3 >> 1 = -2,
    // and the result is 86.
    return clip1(((p0 * w0 + p1 * w1 + (1 << log_wd)) >> (log_wd + 1)) + ((o0 + o1 + 1) >> 1));
}

// The extremes, a few ordinary values, and 128 (what implicit weights reach).
const int kWeights[] = {-128, -127, -64, -1, 0, 1, 32, 64, 127, 128};
// The tests pick from this list modulo 6, so that number must follow its length.
const int kOffsets[] = {-128, -127, -1, 0, 1, 127};
// 1 and 3 cover heights that do not divide into pairs of rows.
const int kHeights[] = {1, 2, 3, 8, 16};

TEST(DspWeight, FastEqualsPlainOnEveryLevel)
{
    std::mt19937 rng(255);
    // Both bounds are inclusive.
    std::uniform_int_distribution<int> any_w(-128, 128), any_o(-128, 127);
    for (const dsp_table *t : fast_levels())
        for (int wi = 0; wi < DSP_WIDTHS; ++wi)
            for (int h : kHeights)
                for (int log_wd = 0; log_wd < 8; ++log_wd)
                    for (int k = 0; k < 24; ++k) {
                        const int bw = kWidths[wi];
                        // The table's weights and offsets crossed, then random ones.
                        const int w = k < 10 ? kWeights[k] : any_w(rng);
                        // Adding log_wd moves the offset on with the shift, so over the eight
                        // shifts each of the ten listed weights meets all six offsets. Case 9 at
                        // log_wd 5 pairs weight 128 with entry 14 % 6 = 2, the offset -1.
                        const int o = k < 10 ? kOffsets[(k + log_wd) % 6] : any_o(rng);
                        const std::vector<uint8_t> before = samples(rng, kFills[k % 5], bw, h);
                        const std::string what = std::string(t->name) + " weight width " + std::to_string(bw) +
                                                 " height " + std::to_string(h) + " logWD " + std::to_string(log_wd) +
                                                 " w " + std::to_string(w) + " o " + std::to_string(o);
                        // The weighting works in place: the destination supplies the samples and
                        // receives the result, so both kernels start from a fresh copy of before.
                        auto with = [&](dsp_weight_fn fn) {
                            return run_guarded(bw, h, (k * 3 + h) % 16, before,
                                               [&](uint8_t *d, ptrdiff_t ds) { fn(d, ds, h, log_wd, w, o); }, what);
                        };
                        ASSERT_EQ(with(t->weight[wi]), with(plain().weight[wi])) << what;
                    }
}

TEST(DspWeight, PlainFollowsTheEquation)
{
    std::mt19937 rng(256);
    for (int wi = 0; wi < DSP_WIDTHS; ++wi)
        for (int log_wd = 0; log_wd < 8; ++log_wd)
            for (int w : kWeights)
                for (int o : kOffsets) {
                    const int bw = kWidths[wi], h = 3;
                    // The 256 keeps the index from going negative, as the smallest w + o is -256
                    // and % keeps the sign in C++.
                    const std::vector<uint8_t> before = samples(rng, kFills[(w + o + 256) % 5], bw, h);
                    std::vector<uint8_t> got = before;
                    // With the stride equal to the width the rows lie without gaps, so sample i
                    // has the same index in before and got.
                    plain().weight[wi](got.data(), bw, h, log_wd, w, o);
                    for (size_t i = 0; i < got.size(); ++i)
                        ASSERT_EQ(got[i], weighted(before[i], log_wd, w, o))
                            << "width " << bw << " logWD " << log_wd << " w " << w << " o " << o << " sample " << i;
                }
}

struct BiCase {
    int w0, w1;
};
// Extreme pairs, the default halves, and implicit pairs (w0 + w1 = 64).
const BiCase kBiWeights[] = {{-128, -128}, {127, 127}, {128, 128}, {-128, 127}, {127, -128}, {32, 32},
                             {-64, 128},   {128, -64}, {0, 0},     {1, 0},      {0, -1},     {48, 16}};
struct BiOffsets {
    int o0, o1;
};
// Mixed signs test the rounding of the offset mean: 0 and -1 give 0 in either order, 5 and -9 give
// -2.
const BiOffsets kBiOffsets[] = {{-128, -128}, {127, 127}, {-128, 127}, {0, -1}, {-1, 0}, {5, -9}};

TEST(DspBiweight, FastEqualsPlainOnEveryLevel)
{
    std::mt19937 rng(257);
    std::uniform_int_distribution<int> any_w(-128, 128), any_o(-128, 127);
    for (const dsp_table *t : fast_levels())
        for (int wi = 0; wi < DSP_WIDTHS; ++wi)
            for (int h : kHeights)
                for (int log_wd = 0; log_wd < 8; ++log_wd)
                    for (int k = 0; k < 24; ++k) {
                        const int bw = kWidths[wi];
                        // The first 12 cases walk through kBiWeights, so the 12 must follow its
                        // length; the other 12 are drawn at random.
                        const BiCase wc = k < 12 ? kBiWeights[k] : BiCase{any_w(rng), any_w(rng)};
                        const BiOffsets oc = k < 12 ? kBiOffsets[(k + log_wd) % 6] : BiOffsets{any_o(rng), any_o(rng)};
                        const std::vector<uint8_t> before = samples(rng, kFills[k % 5], bw, h);
                        Window src(h, bw, k % 3 * 5, (k * 7) % 16);
                        // The source pattern changes after five cases while the destination
                        // pattern changes with each one, so the 24 cases give 24 different pairs
                        // of patterns.
                        src.fill(kFills[(k / 5 + 1) % 5], rng);
                        src.fill_padding(uint8_t(k));
                        const std::string what = std::string(t->name) + " biweight width " + std::to_string(bw) +
                                                 " height " + std::to_string(h) + " logWD " + std::to_string(log_wd) +
                                                 " w " + std::to_string(wc.w0) + "," + std::to_string(wc.w1) +
                                                 " o " + std::to_string(oc.o0) + "," + std::to_string(oc.o1);
                        auto with = [&](dsp_biweight_fn fn) {
                            return run_guarded(bw, h, (k * 3 + h) % 16, before,
                                               [&](uint8_t *d, ptrdiff_t ds) {
                                                   // The destination holds the first prediction on
                                                   // entry and goes with w0 and o0; src is the second
                                                   // and goes with w1 and o1.
                                                   fn(d, ds, src.at(0, 0), src.stride(), h, log_wd, wc.w0, wc.w1,
                                                      oc.o0, oc.o1);
                                               },
                                               what);
                        };
                        ASSERT_EQ(with(t->biweight[wi]), with(plain().biweight[wi])) << what;
                    }
}

TEST(DspBiweight, PlainFollowsTheEquation)
{
    std::mt19937 rng(258);
    for (int wi = 0; wi < DSP_WIDTHS; ++wi)
        for (int log_wd = 0; log_wd < 8; ++log_wd)
            for (const BiCase &wc : kBiWeights)
                for (const BiOffsets &oc : kBiOffsets) {
                    const int bw = kWidths[wi], h = 2;
                    // As in the single-list test, 256 keeps the index positive for weights down to
                    // -128, and on the next line for such offsets.
                    const std::vector<uint8_t> l0 = samples(rng, kFills[(wc.w0 + 256) % 5], bw, h);
                    const std::vector<uint8_t> l1 = samples(rng, kFills[(oc.o1 + 256) % 5], bw, h);
                    std::vector<uint8_t> got = l0;
                    plain().biweight[wi](got.data(), bw, l1.data(), bw, h, log_wd, wc.w0, wc.w1, oc.o0, oc.o1);
                    for (size_t i = 0; i < got.size(); ++i)
                        ASSERT_EQ(got[i], biweighted(l0[i], l1[i], log_wd, wc.w0, wc.w1, oc.o0, oc.o1))
                            << "width " << bw << " logWD " << log_wd << " w " << wc.w0 << "," << wc.w1 << " o "
                            << oc.o0 << "," << oc.o1 << " sample " << i;
                }
}

// With weights 32 and 32 and log_wd 5 the bi-predictive weighting is the
// default mean (H.264's implicit weights for equal distances).
TEST(DspBiweight, EqualHalvesAreTheDefaultMean)
{
    std::mt19937 rng(259);
    for (int wi = 0; wi < DSP_WIDTHS; ++wi) {
        const int bw = kWidths[wi], h = 4;
        const std::vector<uint8_t> l0 = samples(rng, Fill::random, bw, h), l1 = samples(rng, Fill::random, bw, h);
        std::vector<uint8_t> got = l0;
        // (32a + 32b + 32) >> 6 reduces to (a + b + 1) >> 1. For 10 and 13: 768 >> 6 = 12, and 24
        // >> 1 = 12. The mean of two bytes is itself within 0..255, so the comparison needs no
        // clip.
        plain().biweight[wi](got.data(), bw, l1.data(), bw, h, 5, 32, 32, 0, 0);
        for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], (l0[i] + l1[i] + 1) >> 1) << "width " << bw;
    }
}

}  // namespace
