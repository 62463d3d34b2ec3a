// The chroma kernels that filter one edge of both planes in one call
// against the plain one-plane kernel run on each plane: random edges shaped
// to reach each branch, extreme samples, every alpha and beta, tC0 with -1
// quarters, odd pitches and unaligned pointers. The planes sit at the very
// end of their allocations (a read past them is caught by the address
// checker), and nothing but p0 and q0 of the edge's lines may change.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "deblock.h"

namespace {

constexpr int kLines = 8;   // of a chroma edge
constexpr int kReach = 2;   // samples read on each side (p1..q1)

// One plane's block around the edge: the edge's lines plus kReach samples
// on each side across it, then up to `extra` guard samples around that.
struct Plane {
    bool vertical;
    int pitch, offset;  // offset: of q0 of the first line
    std::vector<uint8_t> buf;
    int at(int line, int i) const  // i: -2 (p1) .. 1 (q1)
    {
        return vertical ? offset + line * pitch + i : offset + i * pitch + line;
    }
};

// guard: samples around the block; pad: more of the pitch (odd pitches too).
Plane make_plane(std::mt19937 &rng, bool vertical, int alpha, int beta, int shape, int guard, int pad)
{
    std::uniform_int_distribution<int> pick(0, 99), byte(0, 255), small(-3, 3);
    Plane p;
    p.vertical = vertical;
    const int across = 2 * kReach + 2 * guard, along = kLines + 2 * guard;
    p.pitch = (vertical ? across : along) + pad;
    const int rows = vertical ? along : across;
    // The last row ends the allocation; q0 of line 0 at (guard + kReach, guard).
    p.buf.resize(size_t(p.pitch) * (rows - 1) + (vertical ? across : along));
    for (auto &b : p.buf) b = uint8_t(byte(rng));
    p.offset = vertical ? guard * p.pitch + guard + kReach : (guard + kReach) * p.pitch + guard;
    for (int n = 0; n < kLines; ++n) {
        const int base = byte(rng), step = shape == 0 ? (pick(rng) % 2 ? alpha - 1 : alpha) : small(rng);
        for (int i = -kReach; i < kReach; ++i) {
            int v = base + (i >= 0 ? step : 0) + (pick(rng) < 70 ? small(rng) * (beta > 2 ? 1 : 0) : 0);
            if (shape == 2) v = pick(rng) % 2 ? 255 : 0;
            if (shape == 3) v = byte(rng);
            p.buf[size_t(p.at(n, i))] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
        }
    }
    return p;
}

void check_pair(deblock_edge_pair_fn pair, deblock_edge_fn one, std::mt19937 &rng, bool vertical, int alpha,
                int beta, int shape, const int8_t tc0[4], int &changed)
{
    std::uniform_int_distribution<int> guard(1, 5), pad(0, 6);
    const int g = guard(rng), extra = pad(rng);  // one pitch for both planes
    const Plane cb = make_plane(rng, vertical, alpha, beta, shape, g, extra);
    const Plane cr = make_plane(rng, vertical, alpha, beta, shape, g, extra);
    std::vector<uint8_t> want_b = cb.buf, want_r = cr.buf, got_b = cb.buf, got_r = cr.buf;
    one(want_b.data() + cb.offset, cb.pitch, alpha, beta, tc0);
    one(want_r.data() + cr.offset, cr.pitch, alpha, beta, tc0);
    pair(got_b.data() + cb.offset, got_r.data() + cr.offset, cb.pitch, alpha, beta, tc0);
    ASSERT_EQ(want_b, got_b) << "Cb, alpha " << alpha << " beta " << beta << " shape " << shape;
    ASSERT_EQ(want_r, got_r) << "Cr, alpha " << alpha << " beta " << beta << " shape " << shape;
    changed += want_b != cb.buf;
    // Only p0 and q0 of the edge's lines move.
    for (const auto *pl : {&cb, &cr}) {
        const std::vector<uint8_t> &got = pl == &cb ? got_b : got_r;
        std::vector<bool> may(got.size(), false);
        for (int n = 0; n < kLines; ++n) may[size_t(pl->at(n, -1))] = may[size_t(pl->at(n, 0))] = true;
        for (size_t j = 0; j < got.size(); ++j)
            if (!may[j]) {
                ASSERT_EQ(got[j], pl->buf[j]) << "wrote outside the edge at " << j;
            }
    }
}

void random_tc0(std::mt19937 &rng, int8_t tc0[4])
{
    std::uniform_int_distribution<int> v(-1, 25), pct(0, 99);
    for (int q = 0; q < 4; ++q) tc0[q] = int8_t(pct(rng) < 20 ? -1 : v(rng));
}

TEST(DeblockChromaPair, BothPlanesAsTheOnePlaneKernelTwice)
{
    const deblock_dsp *fast = deblock_dsp_sse2();
    if (!fast) GTEST_SKIP() << "no SSE2 kernels in this build";
    ASSERT_TRUE(fast->chroma_pair_v && fast->chroma_pair_h);
    std::mt19937 rng(41);
    std::uniform_int_distribution<int> any(0, 255), usual(0, 20);
    for (int vertical = 0; vertical < 2; ++vertical) {
        const deblock_edge_pair_fn pair = vertical ? fast->chroma_pair_v : fast->chroma_pair_h;
        const deblock_edge_fn one = vertical ? deblock_dsp_plain.chroma_edge_v : deblock_dsp_plain.chroma_edge_h;
        int changed = 0, cases = 0;
        for (int shape = 0; shape < 4; ++shape)
            for (int round = 0; round < 3; ++round)
                for (int v = 0; v < 256; ++v) {
                    const int alpha = round == 0 ? v : any(rng);
                    const int beta = round == 1 ? v : round == 0 ? usual(rng) : any(rng);
                    int8_t tc0[4];
                    random_tc0(rng, tc0);
                    if (shape == 2 && v % 2) tc0[v % 4] = 25;
                    check_pair(pair, one, rng, vertical, alpha, beta, shape, tc0, changed);
                    ++cases;
                    if (HasFatalFailure()) return;
                }
        EXPECT_GT(changed, cases / 4) << (vertical ? "vertical" : "horizontal");
    }
}

// The plain table has none: the picture filter runs its one-plane kernels.
TEST(DeblockChromaPair, PlainTableHasNone)
{
    EXPECT_EQ(nullptr, deblock_dsp_plain.chroma_pair_v);
    EXPECT_EQ(nullptr, deblock_dsp_plain.chroma_pair_h);
}

}  // namespace
