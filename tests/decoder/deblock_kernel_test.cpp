// The deblocking filter's fast edge kernels against the plain forms: every
// kernel of the table on random edges shaped to reach each branch of 8.7.2.3
// and 8.7.2.4, every alpha, beta and tC0 value (with -1 quarters), extreme
// samples, unaligned pointers and odd pitches; nothing outside the samples an
// edge may change is written.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "deblock.h"

namespace {

struct Kernel {
    const char *name;
    bool luma, vertical, bs4;
};

const Kernel kKernels[] = {
    {"luma_edge_v", true, true, false},          {"luma_edge_h", true, false, false},
    {"chroma_edge_v", false, true, false},       {"chroma_edge_h", false, false, false},
    {"luma_edge_v_bs4", true, true, true},       {"luma_edge_h_bs4", true, false, true},
    {"chroma_edge_v_bs4", false, true, true},    {"chroma_edge_h_bs4", false, false, true},
};

// Runs kernel k of table d on one edge.
void run(const deblock_dsp &d, const Kernel &k, uint8_t *pix, int pitch, int alpha, int beta,
         const int8_t tc0[4])
{
    if (k.bs4) {
        deblock_intra_edge_fn f = k.luma ? (k.vertical ? d.luma_edge_v_bs4 : d.luma_edge_h_bs4)
                                         : (k.vertical ? d.chroma_edge_v_bs4 : d.chroma_edge_h_bs4);
        f(pix, pitch, alpha, beta);
    } else {
        deblock_edge_fn f = k.luma ? (k.vertical ? d.luma_edge_v : d.luma_edge_h)
                                   : (k.vertical ? d.chroma_edge_v : d.chroma_edge_h);
        f(pix, pitch, alpha, beta, tc0);
    }
}

// A block around one edge: 8 samples across it (p3..q3) plus a guard of
// kGuard on every side, in a buffer with room to shift the start.
constexpr int kGuard = 16;

struct Edge {
    int pitch, lines, offset;  // offset: of q0 of the first line in the buffer
    std::vector<uint8_t> buf;
    // Index of sample i (0 = p3 .. 7 = q3) of line n.
    int at(const Kernel &k, int n, int i) const
    {
        return k.vertical ? offset + n * pitch + (i - 4) : offset + (i - 4) * pitch + n;
    }
};

// One line p3..q3: flat sides a step apart near alpha, small ripples near
// beta, now and then the extremes or plain noise.
void fill_line(std::mt19937 &rng, uint8_t s[8], int alpha, int beta)
{
    std::uniform_int_distribution<int> pct(0, 99), byte(0, 255);
    const int kind = pct(rng);
    if (kind < 10) {
        for (int i = 0; i < 8; ++i) s[i] = uint8_t(byte(rng));
        return;
    }
    if (kind < 20) {
        static const uint8_t ends[] = {0, 1, 2, 253, 254, 255};
        for (int i = 0; i < 8; ++i) s[i] = ends[pct(rng) % 6];
        return;
    }
    const int step = std::uniform_int_distribution<int>(-alpha - 2, alpha + 2)(rng);
    const int ripple = beta + 2;
    const int base = kind < 30 ? pct(rng) % 8 : kind < 40 ? 255 - pct(rng) % 8 : byte(rng);
    for (int i = 0; i < 8; ++i) {
        const int side = i < 4 ? 0 : step;
        const int v = base + side + std::uniform_int_distribution<int>(-ripple, ripple)(rng) / 2;
        s[i] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}

Edge make_edge(std::mt19937 &rng, const Kernel &k, int alpha, int beta)
{
    Edge e;
    e.lines = k.luma ? 16 : 8;
    std::uniform_int_distribution<int> extra(0, 13), shift(0, 15), byte(0, 255);
    const int across = 8 + 2 * kGuard, along = e.lines + 2 * kGuard;
    const int width = (k.vertical ? across : along) + extra(rng);  // odd pitches too
    const int height = k.vertical ? along : across;
    e.pitch = width;
    e.buf.resize(size_t(width) * height + 16);
    for (auto &b : e.buf) b = uint8_t(byte(rng));
    const int start = shift(rng);  // no alignment to count on
    e.offset = start + (k.vertical ? kGuard * width + kGuard + 4 : (kGuard + 4) * width + kGuard);
    for (int n = 0; n < e.lines; ++n) {
        uint8_t s[8];
        fill_line(rng, s, alpha, beta);
        for (int i = 0; i < 8; ++i) e.buf[size_t(e.at(k, n, i))] = s[i];
    }
    return e;
}

// Whether buffer index j lies among the samples kernel k may change
// (p2..q2 of luma, p0 and q0 of chroma, on the edge's lines).
bool may_change(const Kernel &k, const Edge &e, int j)
{
    const int lo = k.luma ? 1 : 3, hi = k.luma ? 6 : 4;
    for (int n = 0; n < e.lines; ++n)
        for (int i = lo; i <= hi; ++i)
            if (e.at(k, n, i) == j) return true;
    return false;
}

struct Result {
    int cases = 0, changed = 0;
};

// One case: plain and fast on copies of the same edge; the same samples out,
// nothing written outside the edge's reach.
void compare(const deblock_dsp &fast, const Kernel &k, const Edge &e, int alpha, int beta,
             const int8_t tc0[4], Result &r)
{
    std::vector<uint8_t> plain = e.buf, ours = e.buf;
    run(deblock_dsp_plain, k, plain.data() + e.offset, e.pitch, alpha, beta, tc0);
    run(fast, k, ours.data() + e.offset, e.pitch, alpha, beta, tc0);
    ++r.cases;
    r.changed += plain != e.buf;
    for (size_t j = 0; j < ours.size(); ++j) {
        if (ours[j] != e.buf[j]) {
            ASSERT_TRUE(may_change(k, e, int(j)))
                << k.name << ": wrote outside the edge at " << j << ", alpha " << alpha
                << " beta " << beta;
        }
        ASSERT_EQ(ours[j], plain[j]) << k.name << ": sample " << j << " (q0 at " << e.offset
                                     << ", pitch " << e.pitch << "), alpha " << alpha << " beta "
                                     << beta << " tc0 " << int(tc0[0]) << " " << int(tc0[1]) << " "
                                     << int(tc0[2]) << " " << int(tc0[3]);
    }
}

void random_tc0(std::mt19937 &rng, int8_t tc0[4])
{
    std::uniform_int_distribution<int> v(-1, 25), pct(0, 99);
    for (int q = 0; q < 4; ++q) tc0[q] = int8_t(pct(rng) < 20 ? -1 : v(rng));
}

class DeblockKernels : public ::testing::Test {
protected:
    void SetUp() override
    {
        fast = deblock_dsp_sse2();
        if (!fast) GTEST_SKIP() << "no SSE2 kernels in this build";
    }
    const deblock_dsp *fast = nullptr;
};

// Every alpha against random beta, every beta against random alpha.
TEST_F(DeblockKernels, EveryThresholdMatchesThePlainForm)
{
    std::mt19937 rng(15);
    std::uniform_int_distribution<int> any(0, 255), usual(0, 30);
    for (const Kernel &k : kKernels) {
        Result r;
        for (int round = 0; round < 4; ++round)
            for (int v = 0; v < 256; ++v) {
                const int alpha = round < 2 ? v : any(rng);
                const int beta = round < 2 ? (round ? any(rng) : usual(rng)) : v;
                int8_t tc0[4];
                random_tc0(rng, tc0);
                const Edge e = make_edge(rng, k, alpha, beta);
                compare(*fast, k, e, alpha, beta, tc0, r);
                if (HasFatalFailure()) return;
            }
        // The shaped edges must move samples, not pass every line by.
        EXPECT_GT(r.changed, r.cases / 3) << k.name;
    }
}

// Every tC0 of Table 8-17 (and -1) in every quarter, with the thresholds of
// the table's rows.
TEST_F(DeblockKernels, EveryTc0MatchesThePlainForm)
{
    std::mt19937 rng(17);
    std::uniform_int_distribution<int> alpha_d(4, 255), beta_d(2, 18), pct(0, 99);
    for (const Kernel &k : kKernels) {
        if (k.bs4) continue;
        Result r;
        for (int t = -1; t <= 25; ++t)
            for (int q = 0; q < 4; ++q)
                for (int rep = 0; rep < 20; ++rep) {
                    int8_t tc0[4];
                    random_tc0(rng, tc0);
                    tc0[q] = int8_t(t);
                    const int alpha = alpha_d(rng), beta = pct(rng) < 10 ? 255 : beta_d(rng);
                    const Edge e = make_edge(rng, k, alpha, beta);
                    compare(*fast, k, e, alpha, beta, tc0, r);
                    if (HasFatalFailure()) return;
                }
        EXPECT_GT(r.changed, r.cases / 3) << k.name;
    }
}

// Lines of only 0 and 255 and the largest thresholds: the clips and the
// 16-bit sums at their ends.
TEST_F(DeblockKernels, ExtremeSamplesMatchThePlainForm)
{
    std::mt19937 rng(19);
    std::uniform_int_distribution<int> bit(0, 1);
    for (const Kernel &k : kKernels) {
        Result r;
        for (int rep = 0; rep < 300; ++rep) {
            Edge e = make_edge(rng, k, 255, 255);
            for (int n = 0; n < e.lines; ++n)
                for (int i = 0; i < 8; ++i) e.buf[size_t(e.at(k, n, i))] = uint8_t(bit(rng) * 255);
            const int8_t tc0[4] = {25, 13, 0, int8_t(rep % 2 ? -1 : 25)};
            compare(*fast, k, e, 255, 255, tc0, r);
            if (HasFatalFailure()) return;
        }
    }
}

// Edges where no line, or a single one, is to be filtered: each other line
// has |p0 - q0| >= alpha (just at it, or far), |p1 - p0| or |q1 - q0| >= beta,
// or its quarter at bS 0. Kernels that skip such edges must still leave
// them, and the one line, exactly as the plain forms do.
TEST_F(DeblockKernels, EdgesWithoutFilteredLinesMatchThePlainForm)
{
    std::mt19937 rng(23);
    std::uniform_int_distribution<int> alpha_d(1, 255), beta_d(1, 18), pct(0, 99), byte(0, 255);
    for (const Kernel &k : kKernels) {
        Result r;
        int untouched = 0, all_off = 0;
        for (int rep = 0; rep < 1500; ++rep) {
            const int alpha = alpha_d(rng), beta = beta_d(rng);
            int8_t tc0[4];
            random_tc0(rng, tc0);
            Edge e = make_edge(rng, k, alpha, beta);
            const int kept = pct(rng) < 50 ? std::uniform_int_distribution<int>(0, e.lines - 1)(rng) : -1;
            const int per_quarter = e.lines / 4;
            if (kept >= 0 && tc0[kept / per_quarter] < 0) tc0[kept / per_quarter] = int8_t(pct(rng) % 26);
            for (int n = 0; n < e.lines; ++n) {
                if (n == kept || (!k.bs4 && tc0[n / per_quarter] < 0)) continue;
                uint8_t *s[8];
                for (int i = 0; i < 8; ++i) s[i] = &e.buf[size_t(e.at(k, n, i))];
                const int how = pct(rng) % 3;
                if (how == 0) {  // a step of at least alpha across the edge
                    const int step = alpha + (pct(rng) < 50 ? 0 : pct(rng) % 8);
                    if (step > 255) continue;  // alpha 255 filters every step: line stays as made
                    const int p0 = byte(rng) % (256 - step);
                    *s[3] = uint8_t(p0);
                    *s[4] = uint8_t(p0 + step);
                    if (pct(rng) < 50) std::swap(*s[3], *s[4]);
                } else {  // a ripple of at least beta on one side
                    const int side = how == 1 ? 3 : 4, out = how == 1 ? 2 : 5;
                    const int v = *s[side];
                    *s[out] = uint8_t(v + beta <= 255 ? v + beta : v - beta);
                }
            }
            bool off = kept < 0;
            for (int n = 0; n < e.lines && off; ++n) {
                const int p1 = e.buf[size_t(e.at(k, n, 2))], p0 = e.buf[size_t(e.at(k, n, 3))];
                const int q0 = e.buf[size_t(e.at(k, n, 4))], q1 = e.buf[size_t(e.at(k, n, 5))];
                const bool bs0 = !k.bs4 && tc0[n / per_quarter] < 0;
                off = bs0 || abs(p0 - q0) >= alpha || abs(p1 - p0) >= beta || abs(q1 - q0) >= beta;
            }
            std::vector<uint8_t> before = e.buf;
            compare(*fast, k, e, alpha, beta, tc0, r);
            if (HasFatalFailure()) return;
            if (off) {
                ++all_off;
                std::vector<uint8_t> plain = e.buf;
                run(deblock_dsp_plain, k, plain.data() + e.offset, e.pitch, alpha, beta, tc0);
                untouched += plain == before;
            }
        }
        // Most cases must be edges with no line to filter, and those stay as they are.
        EXPECT_GT(all_off, 500) << k.name;
        EXPECT_EQ(untouched, all_off) << k.name;
    }
}

TEST(DeblockKernelChoice, FastTableIsWholeAndPlainOnRequest)
{
    const deblock_dsp *d = deblock_dsp_fast();
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->luma_edge_v && d->luma_edge_h && d->chroma_edge_v && d->chroma_edge_h &&
                d->luma_edge_v_bs4 && d->luma_edge_h_bs4 && d->chroma_edge_v_bs4 &&
                d->chroma_edge_h_bs4);
    const char *env = getenv("CORVINA_DSP");
    if (env && std::string(env) == "plain") {
        EXPECT_EQ(d, &deblock_dsp_plain);
    } else if (deblock_dsp_sse2()) {
        EXPECT_EQ(d, deblock_dsp_sse2());
    }
    EXPECT_EQ(deblock_dsp_fast(), d) << "chosen once";
}

}  // namespace
