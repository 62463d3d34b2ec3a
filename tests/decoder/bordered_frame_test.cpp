// Pictures of the standard rules: bordered frames, whose surroundings read as
// the picture extended by its edges, and motion compensation reading through
// them against the decoder's own rules' path, which copies a window with
// every position clamped into bare planes.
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

struct Bordered {
    frame *f;
    Bordered(int w, int h) : f(alloc_bordered_frame(w, h)) {}
    ~Bordered() { free_bordered_frame(f); }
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

// The sample at (x, y) of a plane extended by its edges.
uint8_t clamped(const Plane &p, int64_t x, int64_t y)
{
    return p.p[std::clamp<int64_t>(y, 0, p.h - 1) * p.pitch + std::clamp<int64_t>(x, 0, p.w - 1)];
}

// Every window of the largest size the prediction reads that does not lie
// inside the picture, from beyond the border to just inside the edges: each
// sample as the picture's sample at its position clamped into the picture.
int wrong_windows(const frame *f, int c)
{
    const Plane p = plane_of(f, c);
    const int n = c < 0 ? 21 : 9, reach = p.border + 6;
    int wrong = 0;
    for (int y = -reach; y <= p.h + reach - n; ++y)
        for (int x = -reach; x <= p.w + reach - n; ++x) {
            if (x >= 0 && y >= 0 && x + n <= p.w && y + n <= p.h) continue;
            ptrdiff_t pitch;
            const uint8_t *w = frame_edge_window(f, c, x, y, n, &pitch);
            for (int r = 0; r < n; ++r)
                for (int k = 0; k < n; ++k) wrong += w[r * pitch + k] != clamped(p, x + k, y + r);
        }
    return wrong;
}

TEST(BorderedFrame, WindowsLeavingThePictureReadItExtendedByItsEdges)
{
    const int sizes[][2] = {{16, 16}, {32, 16}, {16, 48}, {48, 80}, {96, 64}, {200, 120}};
    std::mt19937 rng(7);
    for (const auto &s : sizes) {
        SCOPED_TRACE(testing::Message() << s[0] << "x" << s[1]);
        Bordered pic(s[0], s[1]);
        ASSERT_NE(pic.f, nullptr);
        EXPECT_EQ(pic.f->Lpitch, s[0]);  // handed on as bare planes
        EXPECT_EQ(pic.f->Cpitch, s[0] / 2);
        for (int round = 0; round < 2; ++round) {  // filled again after a change
            fill_random(pic.f, rng);
            fill_frame_edges(pic.f);
            for (int c = -1; c < 2; ++c) EXPECT_EQ(wrong_windows(pic.f, c), 0) << "plane " << c;
        }
    }
}

TEST(BorderedFrame, StartsMidGreyAndRefusesBadSizes)
{
    Bordered pic(32, 16);
    ASSERT_NE(pic.f, nullptr);
    for (int c = -1; c < 2; ++c) {
        const Plane p = plane_of(pic.f, c);
        for (int y = 0; y < p.h; ++y)
            for (int x = 0; x < p.w; ++x) ASSERT_EQ(p.p[y * p.pitch + x], 128);
        EXPECT_EQ(wrong_windows(pic.f, c), 0);
    }
    EXPECT_EQ(alloc_bordered_frame(0, 16), nullptr);
    EXPECT_EQ(alloc_bordered_frame(16, -1), nullptr);
    free_bordered_frame(nullptr);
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
// on a bordered reference against MotionCompensateMB on a bare copy of it.
TEST(BorderedMotion, ThroughTheBorderEqualsTheEdgeWindowPath)
{
    const ExactCentre rule;
    const int W = 80, H = 48;
    std::mt19937 rng(2026);
    Bordered ref(W, H);
    fill_random(ref.f, rng);
    fill_frame_edges(ref.f);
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
                        Bare area_out(W, H), mb_out(W, H);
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
TEST(BorderedMotion, EveryPositionAroundTheBorderEdge)
{
    const ExactCentre rule;
    const int W = 96, H = 96;  // the ring leaves an interior it does not cover
    std::mt19937 rng(5);
    Bordered ref(W, H);
    fill_random(ref.f, rng);
    fill_frame_edges(ref.f);
    Bare bare_ref(W, H);
    copy_into(bare_ref.f, ref.f);
    Mpi mpi(W, H);
    std::fill(mpi.m->RefIdx, mpi.m->RefIdx + mpi.m->TbPitch * mpi.m->TbHeight, 0);
    dsp_table table;
    dsp_fill(&table, 1);
    for (int corner : {0, W - 16})  // the top-left and the bottom-right macroblock
        for (int n : {16, 8, 4})
            for (int frac = 0; frac < 64; ++frac)  // luma quarter and chroma eighth positions
                for (int d = -FRAME_BORDER - 24; d <= FRAME_BORDER + 24; d += 3) {
                    const int mvx = 4 * d + (frac & 7), mvy = 4 * (d / 2) + (frac >> 3);
                    Bare out(W, H), old_out(W, H);
                    const int b0 = (corner / 4) * mpi.m->TbPitch + corner / 4;
                    for (int by = 0; by < 4; ++by)
                        for (int bx = 0; bx < 4; ++bx) {
                            mpi.m->MVx[b0 + by * mpi.m->TbPitch + bx] = mvx;
                            mpi.m->MVy[b0 + by * mpi.m->TbPitch + bx] = mvy;
                        }
                    // Only the first n x n area is compared: the macroblock
                    // path predicts it with the same vector.
                    MotionCompensateArea(out.f, ref.f, corner, corner, n, mvx, mvy, &table);
                    MotionCompensateMB(old_out.f, bare_ref.f, mpi.m, corner, corner);
                    for (int c = -1; c < 2; ++c) {
                        const Plane p = plane_of(out.f, c), q = plane_of(old_out.f, c);
                        const int m = c < 0 ? n : n / 2, at = c < 0 ? corner : corner / 2;
                        for (int y = at; y < at + m; ++y)
                            ASSERT_EQ(memcmp(p.p + y * p.pitch + at, q.p + y * q.pitch + at, size_t(m)), 0)
                                << "corner " << corner << " n " << n << " mv " << mvx << "," << mvy
                                << " plane " << c << " row " << y;
                    }
                }
}

}  // namespace
