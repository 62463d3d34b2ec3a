// Padded pictures of the standard rules: the border filled from the edges,
// and motion compensation reading through it against the decoder's own rules'
// path, which copies a window with every position clamped into bare planes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "common.h"
#include "dsp.h"
#include "mocomp.h"
#include "mode_pred.h"

namespace {

struct Padded {
    frame *f;
    Padded(int w, int h) : f(alloc_padded_frame(w, h)) {}
    ~Padded() { free_padded_frame(f); }
};

struct Bare {
    frame *f;
    Bare(int w, int h) : f(alloc_frame(w, h)) {}
    ~Bare() { free_frame(f); }
};

struct Mpi {
    mode_pred_info *m;
    Mpi(int w, int h) : m(alloc_mode_pred_info(w, h)) {}
    ~Mpi() { free_mode_pred_info(m); }
};

struct Plane {
    uint8_t *p;
    int w, h, pitch, border;
};

Plane plane_of(const frame *f, int c)
{
    if (c < 0) return Plane{f->L, f->Lwidth, f->Lheight, f->Lpitch, FRAME_BORDER};
    return Plane{f->C[c], f->Cwidth, f->Cheight, f->Cpitch, FRAME_BORDER / 2};
}

// Random samples inside the picture of every plane of f (the border left as it is).
void fill_random(frame *f, std::mt19937 &rng)
{
    for (int c = -1; c < 2; ++c) {
        const Plane p = plane_of(f, c);
        for (int y = 0; y < p.h; ++y)
            for (int x = 0; x < p.w; ++x) p.p[ptrdiff_t(y) * p.pitch + x] = uint8_t(rng());
    }
}

void copy_into(frame *dst, const frame *src) { copy_frame_samples(dst, src); }

// Every border sample against the picture sample at its position clamped into
// the picture; the picture itself unchanged.
TEST(PaddedFrame, BorderRepeatsTheNearestEdgeSampleAllRound)
{
    const int sizes[][2] = {{16, 16}, {32, 16}, {48, 80}, {176, 144}, {200, 120}, {1280, 720}};
    std::mt19937 rng(7);
    for (const auto &s : sizes) {
        SCOPED_TRACE(testing::Message() << s[0] << "x" << s[1]);
        Padded pic(s[0], s[1]);
        ASSERT_NE(pic.f, nullptr);
        EXPECT_EQ(pic.f->Lpitch % 64, 0);
        EXPECT_EQ(pic.f->Cpitch % 64, 0);
        EXPECT_GE(pic.f->Lpitch, s[0] + 2 * FRAME_BORDER);
        EXPECT_GE(pic.f->Cpitch, s[0] / 2 + FRAME_BORDER);
        fill_random(pic.f, rng);
        Bare before(s[0], s[1]);
        copy_into(before.f, pic.f);
        pad_frame_edges(pic.f);
        for (int c = -1; c < 2; ++c) {
            const Plane p = plane_of(pic.f, c), q = plane_of(before.f, c);
            int wrong = 0;
            for (int y = -p.border; y < p.h + p.border; ++y)
                for (int x = -p.border; x < p.w + p.border; ++x) {
                    const int cy = std::clamp(y, 0, p.h - 1), cx = std::clamp(x, 0, p.w - 1);
                    wrong += p.p[ptrdiff_t(y) * p.pitch + x] != q.p[ptrdiff_t(cy) * q.pitch + cx];
                }
            EXPECT_EQ(wrong, 0) << "plane " << c;
        }
    }
}

TEST(PaddedFrame, StartsMidGreyBorderIncludedAndRefusesBadSizes)
{
    Padded pic(32, 16);
    ASSERT_NE(pic.f, nullptr);
    for (int c = -1; c < 2; ++c) {
        const Plane p = plane_of(pic.f, c);
        for (int y = -p.border; y < p.h + p.border; ++y)
            for (int x = -p.border; x < p.w + p.border; ++x) ASSERT_EQ(p.p[ptrdiff_t(y) * p.pitch + x], 128);
    }
    EXPECT_EQ(alloc_padded_frame(0, 16), nullptr);
    EXPECT_EQ(alloc_padded_frame(16, -1), nullptr);
    free_padded_frame(nullptr);
}

// ---- motion compensation through the border

// As a stream's open under the standard rules chooses it: the exact centre
// half-sample for the decoder's own path too, so that both compute the same.
struct ExactCentre {
    ExactCentre() { dsp_use_centre_rule(1); }
    ~ExactCentre() { dsp_use_centre_rule(0); }
};

bool same_pictures(const frame *a, const frame *b)
{
    for (int c = -1; c < 2; ++c) {
        const Plane p = plane_of(a, c), q = plane_of(b, c);
        for (int y = 0; y < p.h; ++y)
            if (memcmp(p.p + ptrdiff_t(y) * p.pitch, q.p + ptrdiff_t(y) * q.pitch, size_t(p.w))) return false;
    }
    return true;
}

// A vector component far outside the picture (or near it, or extreme), with
// the given fractional part in quarter samples.
int far_component(std::mt19937 &rng, int extent, int frac)
{
    const int kind = int(rng() % 4);
    int whole;
    switch (kind) {
    case 0: whole = int(rng() % unsigned(2 * extent + 200)) - extent - 100; break;  // around the picture
    case 1: whole = int(rng() % 20000u) - 10000; break;                              // far out
    case 2: whole = (rng() & 1) ? 8191 : -8192; break;                               // largest vectors
    default: whole = (rng() & 1) ? (1 << 28) : -(1 << 28); break;                    // damage
    }
    return whole * 4 + frac;
}

struct Kernels {
    const char *name;
    int fast;
};

// Random vectors, every quarter-sample position, blocks of 16, 8 and 4 at
// positions along every edge: MotionCompensateArea and MotionCompensateMB_refs
// on a padded reference against MotionCompensateMB on a bare copy of it.
TEST(PaddedMotion, ThroughTheBorderEqualsTheEdgeWindowPath)
{
    const ExactCentre rule;
    const int W = 48, H = 32;
    std::mt19937 rng(2026);
    Padded ref(W, H);
    fill_random(ref.f, rng);
    pad_frame_edges(ref.f);
    Bare bare_ref(W, H);
    copy_into(bare_ref.f, ref.f);
    Mpi mpi(W, H);
    const frame *refs[32];
    for (auto &r : refs) r = ref.f;
    for (const Kernels k : {Kernels{"plain", 0}, Kernels{"fast", 1}}) {
        dsp_table table;
        dsp_fill(&table, k.fast);
        SCOPED_TRACE(k.name);
        for (int n : {16, 8, 4}) {
            SCOPED_TRACE(testing::Message() << "block " << n);
            for (int round = 0; round < 12; ++round)
                for (int mbx = 0; mbx < W / 16; ++mbx)
                    for (int mby = 0; mby < H / 16; ++mby) {
                        // Every area of the macroblock its own vector, all of
                        // one fractional position per round and block.
                        const int x = 16 * mbx, y = 16 * mby;
                        for (int by = 0; by < 4; ++by)
                            for (int bx = 0; bx < 4; ++bx)
                                mpi.m->RefIdx[(4 * mby + by) * mpi.m->TbPitch + 4 * mbx + bx] = 0;
                        Padded area_out(W, H), mb_out(W, H);
                        Bare old_out(W, H);
                        for (int ay = 0; ay < 16; ay += n)
                            for (int ax = 0; ax < 16; ax += n) {
                                const int frac = int(rng() % 16);
                                const int mvx = far_component(rng, W, frac & 3);
                                const int mvy = far_component(rng, H, frac >> 2);
                                for (int by = 0; by < n / 4; ++by)
                                    for (int bx = 0; bx < n / 4; ++bx) {
                                        const int b = ((y + ay) / 4 + by) * mpi.m->TbPitch + (x + ax) / 4 + bx;
                                        mpi.m->MVx[b] = mvx;
                                        mpi.m->MVy[b] = mvy;
                                    }
                                MotionCompensateArea(area_out.f, ref.f, x + ax, y + ay, n, mvx, mvy, &table);
                            }
                        MotionCompensateMB(old_out.f, bare_ref.f, mpi.m, x, y);
                        MotionCompensateMB_refs(mb_out.f, refs, mpi.m, x, y, &table);
                        ASSERT_TRUE(same_pictures(area_out.f, old_out.f)) << "area, macroblock " << x << "," << y;
                        ASSERT_TRUE(same_pictures(mb_out.f, old_out.f)) << "macroblock " << x << "," << y;
                    }
        }
    }
}

// Every quarter-sample position of one block, the vector pointing just past
// each corner and edge by the border's width and a little more: the windows
// that are moved in to fit and those that are not.
TEST(PaddedMotion, EveryPositionAroundTheBorderEdge)
{
    const ExactCentre rule;
    const int W = 32, H = 32;
    std::mt19937 rng(5);
    Padded ref(W, H);
    fill_random(ref.f, rng);
    pad_frame_edges(ref.f);
    Bare bare_ref(W, H);
    copy_into(bare_ref.f, ref.f);
    Mpi mpi(W, H);
    std::fill(mpi.m->RefIdx, mpi.m->RefIdx + mpi.m->TbPitch * mpi.m->TbHeight, 0);
    dsp_table table;
    dsp_fill(&table, 1);
    for (int n : {16, 8, 4})
        for (int frac = 0; frac < 64; ++frac)  // luma quarter and chroma eighth positions
            for (int d = -FRAME_BORDER - 24; d <= FRAME_BORDER + 24; d += 3) {
                const int mvx = 4 * d + (frac & 7), mvy = 4 * (d / 2) + (frac >> 3);
                Padded out(W, H);
                Bare old_out(W, H);
                for (int by = 0; by < 4; ++by)
                    for (int bx = 0; bx < 4; ++bx) {
                        mpi.m->MVx[by * mpi.m->TbPitch + bx] = mvx;
                        mpi.m->MVy[by * mpi.m->TbPitch + bx] = mvy;
                    }
                // Only the first n x n area is compared: the macroblock path
                // predicts it with the same vector.
                MotionCompensateArea(out.f, ref.f, 0, 0, n, mvx, mvy, &table);
                MotionCompensateMB(old_out.f, bare_ref.f, mpi.m, 0, 0);
                for (int c = -1; c < 2; ++c) {
                    const Plane p = plane_of(out.f, c), q = plane_of(old_out.f, c);
                    const int m = c < 0 ? n : n / 2;
                    for (int y = 0; y < m; ++y)
                        ASSERT_EQ(memcmp(p.p + y * p.pitch, q.p + y * q.pitch, size_t(m)), 0)
                            << "n " << n << " mv " << mvx << "," << mvy << " plane " << c << " row " << y;
                }
            }
}

}  // namespace
