// The intra prediction kernels of the DSP table: every fast form of every
// level this machine runs against the plain form, on random and extreme
// neighbours (all 0, all 255, alternating, steep ramps that drive plane
// prediction past both clips), unaligned destinations with guard bytes that
// must come back untouched, and neighbours allocated to exactly the bytes a
// kernel may read. The plain forms are held against the picture-level
// predictions (intra_pred_test, intra8x8_test) through the table the decoder
// uses.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dsp.h"
#include "dsp_window.h"

namespace {

using dsp_window::fast_levels;
using dsp_window::plain;
using dsp_window::run_guarded;

// How the neighbours are chosen.
enum class Edge { random, zero, full, alternating, rising, falling };
constexpr Edge kEdges[] = {Edge::random, Edge::zero, Edge::full, Edge::alternating, Edge::rising, Edge::falling};

uint8_t edge_sample(Edge e, std::mt19937 &rng, int i)
{
    switch (e) {
    case Edge::zero: return 0;
    case Edge::full: return 255;
    case Edge::alternating: return (i & 1) ? 255 : 0;
    case Edge::rising: return uint8_t(i < 0 ? 0 : i * 17 > 255 ? 255 : i * 17);
    case Edge::falling: return uint8_t(i < 0 ? 255 : 255 - (i * 17 > 255 ? 255 : i * 17));
    default: return uint8_t(rng());
    }
}

// The neighbours of an n x n block, each side in an allocation of its own that
// holds the corner and n samples: top[-1 .. n-1], left[-1 .. n-1].
struct Edges {
    std::vector<uint8_t> top, left;
    Edges(std::mt19937 &rng, int n, Edge et, Edge el) : top(size_t(n + 1)), left(size_t(n + 1))
    {
        for (int i = 0; i <= n; ++i) top[size_t(i)] = edge_sample(et, rng, i - 1);
        for (int i = 0; i <= n; ++i) left[size_t(i)] = edge_sample(el, rng, i - 1);
        left[0] = top[0];
    }
};

void check_intra(dsp_intra_fn const *fast, dsp_intra_fn const *ref, int modes, int n, const char *name,
                 const char *level, unsigned seed)
{
    std::mt19937 rng(seed);
    for (int m = 0; m < modes; ++m)
        for (int k = 0; k < 60; ++k) {
            const Edges e(rng, n, kEdges[k % 6], kEdges[(k / 6) % 6]);
            const std::string what = std::string(level) + " " + name + " entry " + std::to_string(m) + " case " +
                                     std::to_string(k);
            auto with = [&](dsp_intra_fn fn) {
                return run_guarded(
                    n, n, k % 16, {}, [&](uint8_t *d, ptrdiff_t s) { fn(d, s, e.top.data() + 1, e.left.data() + 1); },
                    what);
            };
            ASSERT_EQ(with(fast[m]), with(ref[m])) << what;
        }
}

TEST(DspIntra, EveryLevelHasEveryEntry)
{
    for (int level = 0; level < DSP_LEVELS; ++level) {
        const dsp_table *t = dsp_level(level);
        if (!t) continue;
        for (int m = 0; m < DSP_I16_MODES; ++m) EXPECT_NE(t->intra16[m], nullptr) << t->name << " intra16 " << m;
        for (int m = 0; m < DSP_ICH_MODES; ++m) EXPECT_NE(t->intra_chroma[m], nullptr) << t->name << " chroma " << m;
        for (int m = 0; m < DSP_I8_MODES; ++m) EXPECT_NE(t->intra8[m], nullptr) << t->name << " intra8 " << m;
        EXPECT_NE(t->intra8_filter, nullptr) << t->name;
    }
}

TEST(DspIntra, Luma16x16FastEqualsPlain)
{
    for (const dsp_table *t : fast_levels())
        check_intra(t->intra16, plain().intra16, DSP_I16_MODES, 16, "intra16", t->name, 301);
}

TEST(DspIntra, ChromaFastEqualsPlain)
{
    for (const dsp_table *t : fast_levels())
        check_intra(t->intra_chroma, plain().intra_chroma, DSP_ICH_MODES, 8, "chroma", t->name, 302);
}

// A raw Intra 8x8 path of 25 samples in an allocation of exactly 32 bytes
// (what the kernels may read), 128 on the sides avail does not name.
std::vector<uint8_t> raw_path(std::mt19937 &rng, int k, unsigned avail)
{
    std::vector<uint8_t> raw(32, 128);
    for (int i = 0; i < 32; ++i) {
        const bool left = i < 8, corner = i == 8, top = i > 8 && i < 25;
        const bool there = (left && (avail & 1)) || (corner && (avail & 8)) || (top && (avail & 2));
        if (there) raw[size_t(i)] = edge_sample(kEdges[(k + (top ? k / 6 : 0)) % 6], rng, i);
        if (i >= 25) raw[size_t(i)] = uint8_t(rng());  // read, never used
    }
    return raw;
}

TEST(DspIntra, Intra8x8FilterFastEqualsPlainForEverySideSet)
{
    std::mt19937 rng(303);
    for (const dsp_table *t : fast_levels())
        for (unsigned avail = 0; avail < 16; ++avail)
            for (int k = 0; k < 60; ++k) {
                const std::vector<uint8_t> raw = raw_path(rng, k, avail);
                std::vector<uint8_t> want(32 + 16, 0x5A), got(32 + 16, 0x5A);
                plain().intra8_filter(want.data() + 8, raw.data(), avail);
                t->intra8_filter(got.data() + 8, raw.data(), avail);
                ASSERT_EQ(got, want) << t->name << " avail " << avail << " case " << k;
                for (int i = 0; i < 8; ++i) ASSERT_EQ(got[size_t(i)], 0x5A) << "wrote before out";
            }
}

// The modes on smoothed paths (every side set, and extreme paths).
TEST(DspIntra, Intra8x8ModesFastEqualsPlain)
{
    std::mt19937 rng(304);
    for (const dsp_table *t : fast_levels())
        for (int m = 0; m < DSP_I8_MODES; ++m)
            for (int k = 0; k < 96; ++k) {
                const unsigned avail = unsigned(k % 16);
                std::vector<uint8_t> path(32);
                plain().intra8_filter(path.data(), raw_path(rng, k / 16, avail).data(), avail);
                if (k >= 80) path = raw_path(rng, k, 15);  // unsmoothed extremes
                const std::string what = std::string(t->name) + " intra8 entry " + std::to_string(m) + " case " +
                                         std::to_string(k);
                auto with = [&](dsp_intra8_fn fn) {
                    return run_guarded(8, 8, k % 16, {}, [&](uint8_t *d, ptrdiff_t s) { fn(d, s, path.data()); }, what);
                };
                ASSERT_EQ(with(t->intra8[m]), with(plain().intra8[m])) << what;
            }
}

// The DC forms with fewer sides equal the full form fed the one side twice,
// and 128 with none: the table's extra entries are the DC mode of the sides.
TEST(DspIntra, PlainDcFormsAreTheDcOfTheirSides)
{
    std::mt19937 rng(305);
    for (int k = 0; k < 30; ++k) {
        const Edges e(rng, 16, kEdges[k % 6], kEdges[(k + 1) % 6]);
        std::vector<uint8_t> a(256), b(256);
        plain().intra16[DSP_I16_DC_LEFT](a.data(), 16, e.top.data() + 1, e.left.data() + 1);
        plain().intra16[DSP_I16_DC](b.data(), 16, e.left.data() + 1, e.left.data() + 1);
        ASSERT_EQ(a, b) << "left only, case " << k;
        plain().intra16[DSP_I16_DC_TOP](a.data(), 16, e.top.data() + 1, e.left.data() + 1);
        plain().intra16[DSP_I16_DC](b.data(), 16, e.top.data() + 1, e.top.data() + 1);
        ASSERT_EQ(a, b) << "top only, case " << k;
        plain().intra16[DSP_I16_DC_128](a.data(), 16, e.top.data() + 1, e.left.data() + 1);
        ASSERT_EQ(a, std::vector<uint8_t>(256, 128));
    }
}

}  // namespace
