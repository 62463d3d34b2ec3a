// Every fast kernel of the DSP table against its plain form: all fractional
// positions and block sizes, random and extreme samples and coefficients,
// unaligned source and destination pointers. Sources are allocated with
// exactly the rows and columns a kernel may read (the address checker catches
// a read past them), the column padding between rows is refilled to show that
// no result depends on it, and guard bytes around each destination block must
// come back untouched. The plain inverse transform is checked against the
// wide form of coretrans as well.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "coretrans.h"
#include "dsp.h"
#include "dsp_window.h"

namespace {

// Runs the kernels of two dispatch tables on identical input and compares the output bytes. Both
// tables are filled once, on first use, and shared by the tests, which only read them. A test
// draws source or coefficients and a destination block from a fixed-seed generator, then passes
// one kernel after another to run_guarded with that same block. The plain result is the expected
// value; for the inverse transform, coretrans gives a second, independent one.
struct Tables {
    dsp_table plain, fast;
    Tables()
    {
        dsp_fill(&plain, 0);
        dsp_fill(&fast, 1);
    }
};
// A function-local static, so the fill happens at the first call and the returned reference stays
// valid for the rest of the run.
const Tables &tables()
{
    static const Tables t;
    return t;
}

using dsp_window::Fill;
using dsp_window::kFills;
using dsp_window::run_guarded;
using dsp_window::samples;
using dsp_window::Window;

// Block widths by size index: entry si must match the tables' luma[e][si] and chroma[si], because
// the tests use one index for both.
const int kLumaSizes[] = {16, 8, 4};
const int kChromaSizes[] = {8, 4, 2};

// The later tests call these entries without checking them, so a missing kernel shows here by a
// failed expectation and there as a call through null.
TEST(Dsp, TablesAreComplete)
{
    for (const dsp_table *t : {&tables().plain, &tables().fast}) {
        for (int e = 0; e < 2; ++e)
            for (int s = 0; s < DSP_SIZES; ++s)
                for (int p = 0; p < 16; ++p) EXPECT_NE(t->luma[e][s][p], nullptr);
        for (int s = 0; s < DSP_SIZES; ++s) EXPECT_NE(t->chroma[s], nullptr);
        EXPECT_NE(t->idct_add, nullptr);
        EXPECT_NE(t->dc_add, nullptr);
    }
    EXPECT_STREQ(tables().plain.name, "plain");
    // The decoder's own table is one of the two.
    EXPECT_TRUE(dsp.idct_add == tables().plain.idct_add || dsp.idct_add == tables().fast.idct_add);
}

TEST(Dsp, LumaFastEqualsPlain)
{
    std::mt19937 rng(151);
    for (int exact = 0; exact < 2; ++exact)
        for (int si = 0; si < DSP_SIZES; ++si)
            for (int pos = 0; pos < 16; ++pos)
                for (int k = 0; k < 10; ++k) {
                    // Ten cases pass over the five fills twice, with other window arguments the
                    // second time: k = 0 and k = 5 share a fill but have 0 and 10 as third
                    // argument.
                    const int n = kLumaSizes[si];
                    const Fill f = kFills[k % 5];
                    // An n x n block needs 2 samples before it and 3 after it in each direction
                    // for the six-tap filter, so n = 16 takes a 21 x 21 window and the block
                    // starts at (2, 2).
                    Window w(n + 5, n + 5, k % 3 * 5, k % 16);
                    w.fill(f, rng);
                    // Each form starts from the same random destination, so one that reads it is
                    // compared fairly.
                    const std::vector<uint8_t> before = samples(rng, Fill::random, n, n);
                    const std::string what = "luma exact " + std::to_string(exact) + " n " +
                                             std::to_string(n) + " position " + std::to_string(pos) +
                                             " case " + std::to_string(k);
                    auto with = [&](dsp_luma_fn fn, uint8_t padding) {
                        w.fill_padding(padding);
                        // The destination offset runs 0, 5, 10, 15, 4 and so on while the source's
                        // is k, so the two pointers are seldom equally aligned.
                        return run_guarded(n, n, (k * 5) % 16, before,
                                           [&](uint8_t *d, ptrdiff_t ds) { fn(d, ds, w.at(2, 2), w.stride()); },
                                           what);
                    };
                    const auto want = with(tables().plain.luma[exact][si][pos], 0);
                    ASSERT_EQ(with(tables().fast.luma[exact][si][pos], 0), want) << what;
                    // Only the padding differs from the call before, so a failure here alone means
                    // the kernel let bytes outside the window into its result.
                    ASSERT_EQ(with(tables().fast.luma[exact][si][pos], 255), want) << what << ", padding";
                }
}

TEST(Dsp, ChromaFastEqualsPlain)
{
    std::mt19937 rng(152);
    for (int si = 0; si < DSP_SIZES; ++si)
        for (int xF = 0; xF < 8; ++xF)
            for (int yF = 0; yF < 8; ++yF)
                for (int k = 0; k < 5; ++k) {
                    const int n = kChromaSizes[si];
                    // Bilinear interpolation takes one more row and column than the block, hence n
                    // + 1 with the block at (0, 0).
                    Window w(n + 1, n + 1, k % 2 * 7, (k * 3) % 16);
                    w.fill(kFills[k], rng);
                    const std::vector<uint8_t> before = samples(rng, Fill::random, n, n);
                    const std::string what = "chroma n " + std::to_string(n) + " xF " + std::to_string(xF) +
                                             " yF " + std::to_string(yF) + " case " + std::to_string(k);
                    auto with = [&](dsp_chroma_fn fn, uint8_t padding) {
                        w.fill_padding(padding);
                        return run_guarded(n, n, k % 16, before,
                                           [&](uint8_t *d, ptrdiff_t ds) { fn(d, ds, w.at(0, 0), w.stride(), xF, yF); },
                                           what);
                    };
                    const auto want = with(tables().plain.chroma[si], 0);
                    ASSERT_EQ(with(tables().fast.chroma[si], 0), want) << what;
                    ASSERT_EQ(with(tables().fast.chroma[si], 255), want) << what << ", padding";
                }
}

// Coefficients of several ranges, down to the 16-bit extremes.
std::vector<int16_t> random_coefficients(std::mt19937 &rng, int k)
{
    static const int kRanges[] = {4, 64, 600, 4096, 32768};
    const int range = kRanges[k % 5];
    // The upper bound is range - 1 so that the widest range, -32768 .. 32767, still fits int16_t.
    std::uniform_int_distribution<int> lv(-range, range - 1);
    std::vector<int16_t> c(16);
    for (int16_t &v : c) v = int16_t(lv(rng));
    // Equal extremes give the largest sums: k = 3 fills with INT16_MIN, k = 10 with INT16_MAX.
    if (k % 7 == 3) c.assign(16, int16_t(k % 2 ? INT16_MIN : INT16_MAX));
    // Comes last and so wins where both conditions hold, as at k = 38.
    if (k % 11 == 5) for (int i = 0; i < 16; ++i) c[size_t(i)] = int16_t((i & 1) ? INT16_MIN : INT16_MAX);
    return c;
}

std::vector<uint8_t> random_block(std::mt19937 &rng, int k)
{
    static const Fill kBlockFills[] = {Fill::zero, Fill::full, Fill::random};
    return samples(rng, kBlockFills[k % 3], 4, 4);
}

TEST(Dsp, InverseTransformFastEqualsPlainAndTheWideForm)
{
    std::mt19937 rng(153);
    for (int k = 0; k < 4000; ++k) {
        const std::vector<int16_t> c = random_coefficients(rng, k);
        // Dividing by 5 keeps one kind of block while the coefficient ranges go round once, so 15
        // cases pair every range with every kind.
        const std::vector<uint8_t> before = random_block(rng, k / 5);
        const std::string what = "case " + std::to_string(k);
        auto with = [&](dsp_idct_add_fn fn) {
            return run_guarded(4, 4, k % 16, before, [&](uint8_t *d, ptrdiff_t ds) { fn(d, ds, c.data()); }, what);
        };
        const auto want = with(tables().plain.idct_add);
        ASSERT_EQ(with(tables().fast.idct_add), want) << what;
        core_block x;
        for (int i = 0; i < 16; ++i) x.item[i] = c[size_t(i)];
        // A copy, since direct_ict works in place and before must stay as it was.
        std::vector<uint8_t> wide = before;
        direct_ict(wide.data(), 4, x);
        ASSERT_EQ(wide, want) << what << ": plain form against coretrans";
    }
}

TEST(Dsp, DcOnlyAddEqualsTheFullTransform)
{
    std::mt19937 rng(154);
    // An int counter can step past INT16_MAX and end the loop, which an int16_t could not. The
    // step of 97 is 1 modulo 16, so dc & 15 below moves through all 16 offsets in turn.
    for (int dc = INT16_MIN; dc <= INT16_MAX; dc += 97) {
        for (int k = 0; k < 3; ++k) {
            const std::vector<uint8_t> before = random_block(rng, k);
            // The other 15 coefficients are zero, which is the one case where dc_add may stand in
            // for the full transform.
            int16_t c[16] = {int16_t(dc)};
            const std::string what = "dc " + std::to_string(dc);
            const auto want = run_guarded(4, 4, 3, before,
                                          [&](uint8_t *d, ptrdiff_t ds) { tables().plain.idct_add(d, ds, c); }, what);
            // The plain dc_add is tested too, as the expected bytes come from idct_add. The mask
            // gives 0 .. 15 for negative dc as well, where % would give a negative offset.
            for (const dsp_table *t : {&tables().plain, &tables().fast})
                ASSERT_EQ(
                    run_guarded(4, 4, dc & 15, before, [&](uint8_t *d, ptrdiff_t ds) { t->dc_add(d, ds, dc); }, what),
                    want)
                    << what << " (" << t->name << ")";
        }
    }
}

}  // namespace
