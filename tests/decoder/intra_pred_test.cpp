// Intra prediction against the equations of H.264 (clauses 8.3.1.2, 8.3.3,
// 8.3.4) written plainly here with p[x, y] indexing, on random pictures. The
// planes are allocated at their exact size, so under ASan any read outside
// them fails; neighbours outside the picture read as 128.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common.h"
#include "intra_pred.h"
#include "main.h"
#include "mode_pred.h"
#include "rules.h"
#include "test_frames.h"

namespace {

struct MpiDeleter {
    void operator()(mode_pred_info *m) const { free_mode_pred_info(m); }
};
using test_frames::FramePtr;
using test_frames::random_frame;
using test_frames::copy_frame;
using MpiPtr = std::unique_ptr<mode_pred_info, MpiDeleter>;

MpiPtr fresh_mpi(int w, int h)
{
    MpiPtr m(alloc_mode_pred_info(w, h));
    clear_mode_pred_info(m.get());
    return m;
}

void set_mb(mode_pred_info *m, int mbx, int mby, int mode) { m->MbMode[mby * m->MbPitch + mbx] = mode; }
void set_i4(mode_pred_info *m, int x, int y, int mode) { m->Intra4x4PredMode[(y >> 2) * m->TbPitch + (x >> 2)] = mode; }

// Plane sample, 128 outside the picture.
struct Plane {
    const uint8_t *s;
    int w, h, pitch;
    int at(int x, int y) const { return x < 0 || y < 0 || x >= w || y >= h ? 128 : s[y * pitch + x]; }
};
Plane luma(const frame *f) { return {f->L, f->Lwidth, f->Lheight, f->Lpitch}; }
Plane chroma(const frame *f, int p) { return {f->C[p], f->Cwidth, f->Cheight, f->Cpitch}; }

int clip1(int v) { return std::clamp(v, 0, 255); }

// The n x n area at (x, y) of the plane, row by row.
std::vector<int> area(const Plane &pl, int x, int y, int n)
{
    std::vector<int> v;
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) v.push_back(pl.at(x + c, y + r));
    return v;
}

// Everything outside the n x n area at (x, y) is as before.
bool rest_unchanged(const Plane &a, const Plane &b, int x, int y, int n)
{
    for (int r = 0; r < a.h; ++r)
        for (int c = 0; c < a.w; ++c)
            if (!(c >= x && c < x + n && r >= y && r < y + n) && a.at(c, r) != b.at(c, r)) return false;
    return true;
}

// ---- Intra 4x4 reference -------------------------------------------------

int luma_blk_idx(int bx, int by) { return 8 * (by / 2) + 4 * (bx / 2) + 2 * (by % 2) + (bx % 2); }

// Whether the sample (sx, sy) above and to the right of the block at (x, y)
// with index blk has been decoded: it lies in the picture and in a macroblock
// row above, or in the same macroblock in a block that comes earlier.
bool top_right_decoded(const frame *f, int x, int y, int blk, int sx, int sy)
{
    if (sy < 0 || sx >= f->Lwidth) return false;
    if ((sy >> 4) < (y >> 4)) return true;
    if ((sx >> 4) != (x >> 4)) return false;
    return luma_blk_idx((sx & 15) >> 2, (sy & 15) >> 2) < blk;
}

std::vector<int> reference_intra4x4(const frame *f, int x, int y, int blk, int mode, bool dc_left, bool dc_top)
{
    const Plane pl = luma(f);
    auto p = [&](int i, int j) {
        if (j == -1 && i >= 4)
            return top_right_decoded(f, x, y, blk, x + i, y - 1) ? pl.at(x + i, y - 1) : pl.at(x + 3, y - 1);
        return pl.at(x + i, y + j);
    };
    std::vector<int> out;
    for (int yy = 0; yy < 4; ++yy)
        for (int xx = 0; xx < 4; ++xx) {
            int v = 0;
            switch (mode) {
            case 0: v = p(xx, -1); break;
            case 1: v = p(-1, yy); break;
            case 2: {
                int sl = p(-1, 0) + p(-1, 1) + p(-1, 2) + p(-1, 3);
                int st = p(0, -1) + p(1, -1) + p(2, -1) + p(3, -1);
                v = dc_left && dc_top ? (sl + st + 4) >> 3 : dc_left ? (sl + 2) >> 2 : dc_top ? (st + 2) >> 2 : 128;
                break;
            }
            case 3:
                if (xx == 3 && yy == 3) v = (p(6, -1) + 3 * p(7, -1) + 2) >> 2;
                else v = (p(xx + yy, -1) + 2 * p(xx + yy + 1, -1) + p(xx + yy + 2, -1) + 2) >> 2;
                break;
            case 4:
                if (xx > yy) v = (p(xx - yy - 2, -1) + 2 * p(xx - yy - 1, -1) + p(xx - yy, -1) + 2) >> 2;
                else if (xx < yy) v = (p(-1, yy - xx - 2) + 2 * p(-1, yy - xx - 1) + p(-1, yy - xx) + 2) >> 2;
                else v = (p(0, -1) + 2 * p(-1, -1) + p(-1, 0) + 2) >> 2;
                break;
            case 5: {
                int z = 2 * xx - yy;
                if (z >= 0 && z % 2 == 0) v = (p(xx - (yy >> 1) - 1, -1) + p(xx - (yy >> 1), -1) + 1) >> 1;
                else if (z >= 0) v = (p(xx - (yy >> 1) - 2, -1) + 2 * p(xx - (yy >> 1) - 1, -1) + p(xx - (yy >> 1), -1) + 2) >> 2;
                else if (z == -1) v = (p(-1, 0) + 2 * p(-1, -1) + p(0, -1) + 2) >> 2;
                else v = (p(-1, yy - 1) + 2 * p(-1, yy - 2) + p(-1, yy - 3) + 2) >> 2;
                break;
            }
            case 6: {
                int z = 2 * yy - xx;
                if (z >= 0 && z % 2 == 0) v = (p(-1, yy - (xx >> 1) - 1) + p(-1, yy - (xx >> 1)) + 1) >> 1;
                else if (z >= 0) v = (p(-1, yy - (xx >> 1) - 2) + 2 * p(-1, yy - (xx >> 1) - 1) + p(-1, yy - (xx >> 1)) + 2) >> 2;
                else if (z == -1) v = (p(-1, 0) + 2 * p(-1, -1) + p(0, -1) + 2) >> 2;
                else v = (p(xx - 1, -1) + 2 * p(xx - 2, -1) + p(xx - 3, -1) + 2) >> 2;
                break;
            }
            case 7:
                if (yy % 2 == 0) v = (p(xx + (yy >> 1), -1) + p(xx + (yy >> 1) + 1, -1) + 1) >> 1;
                else v = (p(xx + (yy >> 1), -1) + 2 * p(xx + (yy >> 1) + 1, -1) + p(xx + (yy >> 1) + 2, -1) + 2) >> 2;
                break;
            case 8: {
                int z = xx + 2 * yy;
                if (z == 0 || z == 2 || z == 4) v = (p(-1, yy + (xx >> 1)) + p(-1, yy + (xx >> 1) + 1) + 1) >> 1;
                else if (z == 1 || z == 3) v = (p(-1, yy + (xx >> 1)) + 2 * p(-1, yy + (xx >> 1) + 1) + p(-1, yy + (xx >> 1) + 2) + 2) >> 2;
                else if (z == 5) v = (p(-1, 2) + 3 * p(-1, 3) + 2) >> 2;
                else v = p(-1, 3);
                break;
            }
            }
            out.push_back(v);
        }
    return out;
}

constexpr int kBlockX[16] = {0, 4, 0, 4, 8, 12, 8, 12, 0, 4, 0, 4, 8, 12, 8, 12};
constexpr int kBlockY[16] = {0, 0, 4, 4, 0, 0, 4, 4, 8, 8, 12, 12, 8, 8, 12, 12};

// Runs one 4x4 prediction on a copy of pic and checks it against the reference.
void check_intra4x4(const frame *pic, mode_pred_info *m, int x, int y, int blk, int mode, bool dc_left,
                    bool dc_top)
{
    set_i4(m, x, y, mode);
    FramePtr out = copy_frame(pic);
    Intra_4x4_Dispatch(out.get(), m, x, y, blk);
    ASSERT_EQ(area(luma(out.get()), x, y, 4), reference_intra4x4(pic, x, y, blk, mode, dc_left, dc_top))
        << "mode " << mode << " block " << blk << " at " << x << "," << y;
    ASSERT_TRUE(rest_unchanged(luma(out.get()), luma(pic), x, y, 4));
}

// Every directional mode for every block of every macroblock of a 3x3
// macroblock picture: corners, edges and the interior.
TEST(Intra4x4, DirectionalModesMatchTheStandardEverywhere)
{
    std::mt19937 rng(8);
    for (int round = 0; round < 3; ++round) {
        FramePtr pic = random_frame(rng, 48, 48);
        MpiPtr m = fresh_mpi(48, 48);
        for (int mby = 0; mby < 3; ++mby)
            for (int mbx = 0; mbx < 3; ++mbx)
                for (int blk = 0; blk < 16; ++blk)
                    for (int mode : {0, 1, 3, 4, 5, 6, 7, 8})
                        check_intra4x4(pic.get(), m.get(), 16 * mbx + kBlockX[blk], 16 * mby + kBlockY[blk], blk, mode,
                                       false, false);
    }
}

// Top-right samples: block 5 takes the macroblock above-right unless it is at
// the right picture edge; block 3 never takes block 4's samples even though
// they lie in the picture.
TEST(Intra4x4, TopRightRules)
{
    FramePtr pic(alloc_frame(32, 32));
    MpiPtr m = fresh_mpi(32, 32);
    uint8_t *L = pic->L;
    std::fill(L, L + 32 * 32, uint8_t(200));
    std::fill(L + 15 * 32 + 12, L + 15 * 32 + 16, uint8_t(40));  // above block 5 of macroblock (0, 1)
    std::fill(L + 15 * 32 + 28, L + 15 * 32 + 32, uint8_t(40));  // above block 5 of macroblock (1, 1)
    std::fill(L + 19 * 32 + 4, L + 19 * 32 + 8, uint8_t(40));    // above block 3 of macroblock (0, 1)
    struct Case {
        int x, y, blk, mode, c, r, want;
    };
    const Case cases[] = {
        {28, 16, 5, 3, 3, 3, 40},              // diagonal down left at the right edge: p[7, -1] = p[3, -1]
        {12, 16, 5, 3, 3, 3, 200},             // further left: the macroblock above-right
        {12, 16, 5, 3, 2, 0, (40 + 80 + 200 + 2) >> 2},
        {4, 20, 3, 7, 3, 1, 40},               // vertical left: p[4], p[5] are p[3, -1]
    };
    for (const Case &k : cases) {
        FramePtr out = copy_frame(pic.get());
        set_i4(m.get(), k.x, k.y, k.mode);
        Intra_4x4_Dispatch(out.get(), m.get(), k.x, k.y, k.blk);
        EXPECT_EQ(out->L[(k.y + k.r) * 32 + k.x + k.c], k.want) << "block " << k.blk << " at " << k.x;
    }
}

// DC neighbour rules, the decoder's own and the standard's, for the block at
// the top-left corner of macroblock (1, 1) whose neighbours lie in
// macroblocks (0, 1) and (1, 0), and for blocks at the picture edges.
TEST(Intra4x4, DcNeighbourRules)
{
    struct Case {
        const char *what;
        int x, y;
        int left_mb, left_mode, top_mb, top_mode;
        int standard, constrained;
        bool want_left, want_top;
    };
    const Case cases[] = {
        {"picture corner", 0, 0, -1, -1, -1, -1, 0, 0, false, false},
        {"top row, left in the same macroblock", 4, 0, 5, 1, -1, -1, 0, 0, true, false},
        {"left column, top in the same macroblock", 0, 4, -1, -1, 5, 0, 0, 0, false, true},
        {"both intra 4x4", 16, 16, 5, 0, 5, 8, 0, 0, true, true},
        {"intra 16x16 neighbours (mode 2 stored)", 16, 16, 6, 2, 29, 2, 0, 0, true, true},
        {"left is a P macroblock", 16, 16, 0, -1, 5, 3, 0, 0, false, true},
        {"left is skipped, top row", 16, 0, 255, -1, -1, -1, 0, 0, false, false},
        {"top is I_PCM", 16, 16, 5, 1, 30, -1, 0, 0, true, false},
        {"constrained flag does not matter to own rule", 16, 16, 0, -1, 5, 3, 0, 1, false, true},
        {"standard: inter neighbours count", 16, 16, 0, -1, 255, -1, 1, 0, true, true},
        {"standard: constrained drops inter", 16, 16, 0, -1, 255, -1, 1, 1, false, false},
        {"standard: constrained keeps I_PCM", 16, 16, 30, -1, 2, -1, 1, 1, true, false},
        {"standard: undecoded does not count", 16, 16, -1, -1, 5, 0, 1, 0, false, true},
        {"standard: picture corner", 0, 0, -1, -1, -1, -1, 1, 0, false, false},
    };
    std::mt19937 rng(10);
    const decoder_rules saved_rules = h264_rules;
    const int saved_flag = pps.constrained_intra_pred_flag;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        FramePtr pic = random_frame(rng, 48, 48);
        MpiPtr m = fresh_mpi(48, 48);
        int mbx = k.x >> 4, mby = k.y >> 4;
        set_mb(m.get(), mbx, mby, 5);
        // Neighbours inside the current macroblock are described by the
        // left/top entries too; only set other macroblocks' types.
        if (k.x >= 4) {
            if (((k.x - 4) >> 4) != mbx) set_mb(m.get(), (k.x - 4) >> 4, mby, k.left_mb);
            set_i4(m.get(), k.x - 4, k.y, k.left_mode);
        }
        if (k.y >= 4) {
            if (((k.y - 4) >> 4) != mby) set_mb(m.get(), mbx, (k.y - 4) >> 4, k.top_mb);
            set_i4(m.get(), k.x, k.y - 4, k.top_mode);
        }
        h264_rules.standard_intra4x4_neighbours = k.standard;
        pps.constrained_intra_pred_flag = k.constrained;
        int blk = luma_blk_idx((k.x & 15) >> 2, (k.y & 15) >> 2);
        check_intra4x4(pic.get(), m.get(), k.x, k.y, blk, 2, k.want_left, k.want_top);
    }
    h264_rules = saved_rules;
    pps.constrained_intra_pred_flag = saved_flag;
}

// ---- Intra 16x16 and chroma reference --------------------------------------

std::vector<int> reference_intra16x16(const frame *f, int x, int y, int mode, bool left, bool top)
{
    const Plane pl = luma(f);
    auto p = [&](int i, int j) { return pl.at(x + i, y + j); };
    int sl = 0, st = 0, H = 0, V = 0;
    for (int i = 0; i < 16; ++i) sl += p(-1, i), st += p(i, -1);
    for (int i = 0; i <= 7; ++i) {
        H += (i + 1) * (p(8 + i, -1) - p(6 - i, -1));
        V += (i + 1) * (p(-1, 8 + i) - p(-1, 6 - i));
    }
    int a = 16 * (p(-1, 15) + p(15, -1)), b = (5 * H + 32) >> 6, c = (5 * V + 32) >> 6;
    std::vector<int> out;
    for (int yy = 0; yy < 16; ++yy)
        for (int xx = 0; xx < 16; ++xx) switch (mode) {
            case 0: out.push_back(p(xx, -1)); break;
            case 1: out.push_back(p(-1, yy)); break;
            case 2:
                out.push_back(left && top ? (sl + st + 16) >> 5 : left ? (sl + 8) >> 4 : top ? (st + 8) >> 4 : 128);
                break;
            default: out.push_back(clip1((a + b * (xx - 7) + c * (yy - 7) + 16) >> 5)); break;
            }
    return out;
}

// Clause 8.3.4 for 4:2:0 (xCF = yCF = 0): mode 0 DC, 1 horizontal, 2 vertical, 3 plane.
std::vector<int> reference_chroma(const Plane &pl, int cx, int cy, int mode, bool left, bool top)
{
    auto p = [&](int i, int j) { return pl.at(cx + i, cy + j); };
    int H = 0, V = 0;
    for (int i = 0; i <= 3; ++i) {
        H += (i + 1) * (p(4 + i, -1) - p(2 - i, -1));
        V += (i + 1) * (p(-1, 4 + i) - p(-1, 2 - i));
    }
    int a = 16 * (p(-1, 7) + p(7, -1)), b = (34 * H + 32) >> 6, c = (34 * V + 32) >> 6;
    auto dc = [&](int xO, int yO) {
        int st = 0, sl = 0;
        for (int i = 0; i < 4; ++i) st += p(xO + i, -1), sl += p(-1, yO + i);
        if ((xO == 0 && yO == 0) || (xO > 0 && yO > 0)) {
            if (left && top) return (st + sl + 4) >> 3;
            if (left) return (sl + 2) >> 2;
            if (top) return (st + 2) >> 2;
        } else if (xO > 0) {
            if (top) return (st + 2) >> 2;
            if (left) return (sl + 2) >> 2;
        } else {
            if (left) return (sl + 2) >> 2;
            if (top) return (st + 2) >> 2;
        }
        return 128;
    };
    std::vector<int> out;
    for (int yy = 0; yy < 8; ++yy)
        for (int xx = 0; xx < 8; ++xx) switch (mode) {
            case 0: out.push_back(dc(xx & 4, yy & 4)); break;
            case 1: out.push_back(p(-1, yy)); break;
            case 2: out.push_back(p(xx, -1)); break;
            default: out.push_back(clip1((a + b * (xx - 3) + c * (yy - 3) + 16) >> 5)); break;
            }
    return out;
}

void check_16x16(const frame *pic, mode_pred_info *m, int x, int y, int mode, int cip, bool left, bool top)
{
    FramePtr out = copy_frame(pic);
    Intra_16x16_Dispatch(out.get(), m, mode, x, y, cip);
    ASSERT_EQ(area(luma(out.get()), x, y, 16), reference_intra16x16(pic, x, y, mode, left, top))
        << "mode " << mode << " at " << x << "," << y;
    ASSERT_TRUE(rest_unchanged(luma(out.get()), luma(pic), x, y, 16));
}

void check_chroma(const frame *pic, mode_pred_info *m, int cx, int cy, int mode, int cip, bool left, bool top)
{
    FramePtr out = copy_frame(pic);
    Intra_Chroma_Dispatch(out.get(), m, mode, cx, cy, cip);
    for (int p = 0; p < 2; ++p) {
        ASSERT_EQ(area(chroma(out.get(), p), cx, cy, 8), reference_chroma(chroma(pic, p), cx, cy, mode, left, top))
            << "plane " << p << " mode " << mode << " at " << cx << "," << cy;
        ASSERT_TRUE(rest_unchanged(chroma(out.get(), p), chroma(pic, p), cx, cy, 8));
    }
    ASSERT_TRUE(rest_unchanged(luma(out.get()), luma(pic), 0, 0, 0));
}

// All modes for every macroblock of a 3x3 picture whose macroblocks are all
// intra: DC neighbours are those inside the picture.
TEST(Intra16x16AndChroma, ModesMatchTheStandardEverywhere)
{
    std::mt19937 rng(11);
    for (int round = 0; round < 4; ++round) {
        FramePtr pic = random_frame(rng, 48, 48);
        MpiPtr m = fresh_mpi(48, 48);
        for (int i = 0; i < 9; ++i) m->MbMode[i] = 5 + i;
        for (int mby = 0; mby < 3; ++mby)
            for (int mbx = 0; mbx < 3; ++mbx)
                for (int mode = 0; mode < 4; ++mode) {
                    check_16x16(pic.get(), m.get(), 16 * mbx, 16 * mby, mode, 0, mbx > 0, mby > 0);
                    check_chroma(pic.get(), m.get(), 8 * mbx, 8 * mby, mode, 0, mbx > 0, mby > 0);
                }
    }
}

// The public chroma modes are the dispatcher's modes 1 to 3.
TEST(Intra16x16AndChroma, ChromaModeFunctions)
{
    std::mt19937 rng(12);
    FramePtr pic = random_frame(rng, 32, 32);
    void (*fns[3])(frame *, int, int) = {Intra_Chroma_Horizontal, Intra_Chroma_Vertical, Intra_Chroma_Plane};
    for (int k = 0; k < 3; ++k) {
        FramePtr out = copy_frame(pic.get());
        fns[k](out.get(), 8, 8);
        for (int p = 0; p < 2; ++p)
            EXPECT_EQ(area(chroma(out.get(), p), 8, 8, 8), reference_chroma(chroma(pic.get(), p), 8, 8, k + 1, 0, 0));
    }
}

// Which neighbour macroblocks the DC modes use: decoded ones, except inter
// ones when constrained intra prediction is on.
TEST(Intra16x16AndChroma, DcAvailability)
{
    std::mt19937 rng(13);
    const int kinds[] = {-1, 0, 3, 4, 255, 5, 17, 30};
    for (int cip = 0; cip <= 1; ++cip)
        for (int left_mb : kinds)
            for (int top_mb : kinds) {
                FramePtr pic = random_frame(rng, 32, 32);
                MpiPtr m = fresh_mpi(32, 32);
                set_mb(m.get(), 1, 1, 6);
                set_mb(m.get(), 0, 1, left_mb);
                set_mb(m.get(), 1, 0, top_mb);
                auto usable = [&](int mb) { return mb != -1 && !(cip && (mb <= 4 || mb == 255)); };
                SCOPED_TRACE(testing::Message() << "left " << left_mb << " top " << top_mb << " cip " << cip);
                check_16x16(pic.get(), m.get(), 16, 16, 2, cip, usable(left_mb), usable(top_mb));
                check_chroma(pic.get(), m.get(), 8, 8, 0, cip, usable(left_mb), usable(top_mb));
            }
}

TEST(Intra16x16AndChroma, PlaneFlatAndSaturating)
{
    FramePtr pic(alloc_frame(32, 32));
    MpiPtr m = fresh_mpi(32, 32);
    // Flat neighbourhood: v everywhere.
    std::fill(pic->L, pic->L + 32 * 32, uint8_t(93));
    std::fill(pic->C[0], pic->C[0] + 256, uint8_t(7));
    std::fill(pic->C[1], pic->C[1] + 256, uint8_t(250));
    Intra_16x16_Dispatch(pic.get(), m.get(), 3, 16, 16, 0);
    Intra_Chroma_Plane(pic.get(), 8, 8);
    for (int v : area(luma(pic.get()), 16, 16, 16)) ASSERT_EQ(v, 93);
    for (int v : area(chroma(pic.get(), 0), 8, 8, 8)) ASSERT_EQ(v, 7);
    for (int v : area(chroma(pic.get(), 1), 8, 8, 8)) ASSERT_EQ(v, 250);

    // Neighbours that step halfway along the top row and down the left
    // column: the plane runs from far below 0 to far above 255. (The chroma
    // slopes are too small to do that from one corner to the other, so there
    // the two steps go opposite ways.)
    auto step_edges = [](uint8_t *plane, int pitch, int x, int y, int n, int top_lo, int left_lo) {
        for (int i = -1; i < n; ++i) {
            plane[(y - 1) * pitch + x + i] = uint8_t(i < n / 2 ? top_lo : 255 - top_lo);
            plane[(y + i) * pitch + x - 1] = uint8_t(i < n / 2 ? left_lo : 255 - left_lo);
        }
    };
    step_edges(pic->L, 32, 16, 16, 16, 0, 0);
    step_edges(pic->C[0], 16, 8, 8, 8, 0, 255);
    step_edges(pic->C[1], 16, 8, 8, 8, 255, 0);
    FramePtr before = copy_frame(pic.get());
    check_16x16(before.get(), m.get(), 16, 16, 3, 0, false, false);
    check_chroma(before.get(), m.get(), 8, 8, 3, 0, false, false);
    Intra_16x16_Dispatch(pic.get(), m.get(), 3, 16, 16, 0);
    Intra_Chroma_Plane(pic.get(), 8, 8);
    std::vector<int> l = area(luma(pic.get()), 16, 16, 16), cb = area(chroma(pic.get(), 0), 8, 8, 8),
                     cr = area(chroma(pic.get(), 1), 8, 8, 8);
    for (const auto &v : {l, cb, cr}) {
        EXPECT_EQ(*std::min_element(v.begin(), v.end()), 0);
        EXPECT_EQ(*std::max_element(v.begin(), v.end()), 255);
    }
}

// A one-macroblock picture: every mode at the corner reads neighbours outside
// the picture, which count as 128; the exact-size planes make any read
// outside them an ASan failure.
TEST(IntraPrediction, NeighboursOutsideThePictureReadAs128)
{
    std::mt19937 rng(14);
    FramePtr pic = random_frame(rng, 16, 16);
    MpiPtr m = fresh_mpi(16, 16);
    set_mb(m.get(), 0, 0, 5);
    for (int blk = 0; blk < 16; ++blk)
        for (int mode = 0; mode <= 8; ++mode)
            if (mode != 2) check_intra4x4(pic.get(), m.get(), kBlockX[blk], kBlockY[blk], blk, mode, false, false);
    for (int mode = 0; mode < 4; ++mode) {
        check_16x16(pic.get(), m.get(), 0, 0, mode, 0, false, false);
        check_chroma(pic.get(), m.get(), 0, 0, mode, 0, false, false);
    }
    // Said plainly for the corner: everything it could read is missing.
    FramePtr out = copy_frame(pic.get());
    for (int mode : {0, 1, 2, 3}) {
        Intra_16x16_Dispatch(out.get(), m.get(), mode, 0, 0, 0);
        for (int v : area(luma(out.get()), 0, 0, 16)) ASSERT_EQ(v, 128) << "mode " << mode;
        Intra_Chroma_Dispatch(out.get(), m.get(), mode, 0, 0, 0);
        for (int p = 0; p < 2; ++p)
            for (int v : area(chroma(out.get(), p), 0, 0, 8)) ASSERT_EQ(v, 128) << "chroma mode " << mode;
    }
}

TEST(IntraPrediction, UnsupportedModesPrintAndLeaveTheSamples)
{
    std::mt19937 rng(15);
    FramePtr pic = random_frame(rng, 48, 48);
    MpiPtr m = fresh_mpi(48, 48);
    struct Case {
        int which, mode;  // which: 0 Intra 4x4, 1 Intra 16x16, 2 chroma
        std::string message;
    };
    const Case cases[] = {
        {0, 9, "unsupported Intra4x4PredMode 9 at 4,8!\n"},
        {0, -1, "unsupported Intra4x4PredMode -1 at 4,8!\n"},
        {1, 4, "unsupported Intra16x16PredMode 4 at 16,32!\n"},
        {1, -2, "unsupported Intra16x16PredMode -2 at 16,32!\n"},
        {2, 4, "unsupported IntraChromaPredMode 4 at 16,32!\n"},
    };
    for (const Case &k : cases) {
        FramePtr out = copy_frame(pic.get());
        testing::internal::CaptureStdout();
        if (k.which == 0) {
            set_i4(m.get(), 4, 8, k.mode);
            Intra_4x4_Dispatch(out.get(), m.get(), 4, 8, 9);
        } else if (k.which == 1) {
            Intra_16x16_Dispatch(out.get(), m.get(), k.mode, 16, 32, 0);
        } else {
            Intra_Chroma_Dispatch(out.get(), m.get(), k.mode, 8, 16, 0);
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(), k.message);
        EXPECT_TRUE(rest_unchanged(luma(out.get()), luma(pic.get()), 0, 0, 0));
        for (int p = 0; p < 2; ++p) EXPECT_TRUE(rest_unchanged(chroma(out.get(), p), chroma(pic.get(), p), 0, 0, 0));
    }
}

}  // namespace
