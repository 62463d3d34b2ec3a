// The deblocking filter's High profile rules: macroblocks with the 8x8
// transform (MB_TRANSFORM_8X8) have no inner edges 1 and 3 and count their
// 8x8 blocks' coefficients for bS 2; Cr's QP from its own offset; no chroma
// filtering for monochrome. Checked with both strengths tables the machine
// has, against the rule written here per 4x4 block, and against the filter
// with one chroma offset.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "deblock.h"
#include "mb_record.h"
#include "mode_pred.h"
#include "test_frames.h"

namespace {

using test_frames::copy_frame;
using test_frames::FramePtr;

constexpr int kP16x16 = 0, kINxN = 5;

struct Record {
    mode_pred_info *m;
    Record(int w, int h) : m(alloc_mode_pred_info(w, h)) { clear_mode_pred_info(m); }
    ~Record() { free_mode_pred_info(m); }
    Record(const Record &) = delete;
    Record &operator=(const Record &) = delete;
    int addr(int mx, int my) const { return my * m->MbPitch + mx; }
    int blk(int x, int y) const { return y * m->TbPitch + x; }  // 4x4 block column, row
    void set_mb(int mx, int my, int mode, int qp, bool t8x8)
    {
        m->MbMode[addr(mx, my)] = mode;
        m->MbQP[addr(mx, my)] = qp;
        m->MbSlice[addr(mx, my)] = 0;
        m->MbFlags[addr(mx, my)] = int32_t((mode == kINxN ? MB_INTRA_4X4 : MB_INTER) | (t8x8 ? MB_TRANSFORM_8X8 : 0u));
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) {
                const int b = blk(mx * 4 + c, my * 4 + r);
                const bool intra = mode == kINxN;
                m->MVx[b] = intra ? MV_NONE : 0;
                m->MVy[b] = intra ? MV_NONE : 0;
                m->RefPic[b] = intra ? -1 : 0;
                m->TotalCoeffL[b] = 0;
            }
    }
    bool t8x8(int x, int y) const { return m->MbFlags[addr(x / 4, y / 4)] & MB_TRANSFORM_8X8; }
    bool intra(int x, int y) const { return m->MbMode[addr(x / 4, y / 4)] == kINxN; }
    // Whether block (x, y) counts as coded: its own count, or its 8x8 block's
    // in a macroblock with the 8x8 transform.
    bool coded(int x, int y) const
    {
        if (!t8x8(x, y)) return m->TotalCoeffL[blk(x, y)] != 0;
        const int x0 = x & ~1, y0 = y & ~1;
        return (m->TotalCoeffL[blk(x0, y0)] | m->TotalCoeffL[blk(x0 + 1, y0)] | m->TotalCoeffL[blk(x0, y0 + 1)] |
                m->TotalCoeffL[blk(x0 + 1, y0 + 1)]) != 0;
    }
    // bS between blocks p and q (one picture, frames only), the edge being
    // inner edge `edge` (0: the macroblock edge) of q's macroblock.
    int strength(int px, int py, int qx, int qy, int edge) const
    {
        if (edge && t8x8(qx, qy) && edge % 2) return 0;
        if (intra(px, py) || intra(qx, qy)) return edge ? 3 : 4;
        if (coded(px, py) || coded(qx, qy)) return 2;
        const int p = blk(px, py), q = blk(qx, qy);
        return m->RefPic[p] != m->RefPic[q] || std::abs(m->MVx[p] - m->MVx[q]) >= 4 ||
               std::abs(m->MVy[p] - m->MVy[q]) >= 4;
    }
};

std::vector<const deblock_dsp *> tables()
{
    std::vector<const deblock_dsp *> t = {&deblock_dsp_plain};
    if (deblock_dsp_sse2()) t.push_back(deblock_dsp_sse2());
    return t;
}

// Random 3x3 macroblock pictures, every one a mix of intra and inter, 8x8
// transform or not, sparse coefficients (CAVLC: one 4x4 block of an 8x8 one
// may be coded alone) and vectors: the middle macroblock's strengths as the
// rule gives them.
TEST(HighDeblock, StrengthsWithTheTransform8x8)
{
    std::mt19937 rng(21);
    std::uniform_int_distribution<int> pick(0, 7), mv(-6, 6);
    int inner_skipped = 0, raised = 0;
    for (const deblock_dsp *dsp : tables()) {
        deblock_set_dsp(dsp);
        for (int iter = 0; iter < 3000; ++iter) {
            Record r(48, 48);
            for (int my = 0; my < 3; ++my)
                for (int mx = 0; mx < 3; ++mx) r.set_mb(mx, my, pick(rng) == 0 ? kINxN : kP16x16, 30, pick(rng) < 5);
            for (int y = 0; y < 12; ++y)
                for (int x = 0; x < 12; ++x) {
                    const int b = r.blk(x, y);
                    if (r.intra(x, y)) continue;
                    r.m->TotalCoeffL[b] = pick(rng) == 0 ? 1 + pick(rng) : 0;
                    if (pick(rng) < 2) r.m->MVx[b] = mv(rng);
                    if (pick(rng) < 2) r.m->RefPic[b] = pick(rng) % 2;
                }
            int8_t bS[2][4][4];
            deblock_mb_strengths(r.m, 1, 1, 1, 1, bS);
            for (int edge = 0; edge < 4; ++edge)
                for (int k = 0; k < 4; ++k) {
                    const int vx = 4 + edge, vy = 4 + k;  // q of the vertical edge, then of the horizontal one
                    const int want_v = r.strength(vx - 1, vy, vx, vy, edge);
                    const int want_h = r.strength(vy, vx - 1, vy, vx, edge);
                    ASSERT_EQ(bS[0][edge][k], want_v) << "vertical edge " << edge << " quarter " << k << ", iteration " << iter;
                    ASSERT_EQ(bS[1][edge][k], want_h) << "horizontal edge " << edge << " quarter " << k << ", iteration " << iter;
                    if (edge % 2 && r.t8x8(4, 4)) inner_skipped += 1;
                    const bool own_only = r.m->TotalCoeffL[r.blk(vx - 1, vy)] == 0 && r.m->TotalCoeffL[r.blk(vx, vy)] == 0;
                    raised += want_v == 2 && own_only;
                }
        }
    }
    deblock_set_dsp(nullptr);
    // The cases the rule is there for were met.
    EXPECT_GT(inner_skipped, 1000);
    EXPECT_GT(raised, 200);
}

// One intra 8x8 macroblock, vertical (then horizontal) stripes 4 samples
// wide: the edges at 4 and 12 stay as they are, the one at 8 is filtered
// (bS 3: p1 .. q1, samples 6 .. 9, all of them here). Without the 8x8
// transform all three are.
TEST(HighDeblock, InnerEdgesOfAnIntra8x8MacroblockUntouched)
{
    for (const deblock_dsp *dsp : tables())
        for (int dir = 0; dir < 2; ++dir)
            for (bool t8x8 : {true, false}) {
                Record r(16, 16);
                r.set_mb(0, 0, kINxN, 36, t8x8);
                FramePtr f(alloc_frame(16, 16));
                for (int y = 0; y < 16; ++y)
                    for (int x = 0; x < 16; ++x) {
                        const int across = dir ? y : x;
                        f->L[y * f->Lpitch + x] = uint8_t(100 + 6 * (across / 4));
                    }
                memset(f->C[0], 128, size_t(f->Cpitch * 8));
                memset(f->C[1], 128, size_t(f->Cpitch * 8));
                FramePtr before = copy_frame(f.get());
                const deblock_slice_params sp = {0, 0, 0, 0};
                deblock_picture_dsp(f.get(), r.m, &sp, 1, dsp);
                for (int y = 0; y < 16; ++y)
                    for (int x = 0; x < 16; ++x) {
                        const int across = dir ? y : x;
                        const bool near_4_or_12 = across <= 5 || across >= 10;  // p2 .. q2 of edges 4 and 12
                        const bool changed = f->L[y * f->Lpitch + x] != before->L[y * f->Lpitch + x];
                        if (t8x8) {
                            ASSERT_EQ(changed, !near_4_or_12) << x << "," << y << " dir " << dir;
                        } else if (across == 3 || across == 4 || across == 7 || across == 8 || across == 11 ||
                                   across == 12) {
                            ASSERT_TRUE(changed) << x << "," << y << " dir " << dir;  // p0 and q0 of each edge
                        }
                    }
            }
}

// Random pictures: 4x3 macroblocks, intra and inter, QPs 0..51.
void random_picture(std::mt19937 &rng, Record &r)
{
    std::uniform_int_distribution<int> pick(0, 7), qp(0, 51), mv(-8, 8);
    for (int my = 0; my < 3; ++my)
        for (int mx = 0; mx < 4; ++mx) r.set_mb(mx, my, pick(rng) < 3 ? kINxN : kP16x16, qp(rng), pick(rng) < 3);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x) {
            if (r.intra(x, y)) continue;
            const int b = r.blk(x, y);
            r.m->TotalCoeffL[b] = pick(rng) < 2;
            r.m->MVx[b] = mv(rng);
        }
}

FramePtr noisy_frame(std::mt19937 &rng, int w, int h)
{
    FramePtr f(alloc_frame(w, h));
    std::uniform_int_distribution<int> noise(-6, 6);
    auto fill = [&](uint8_t *plane, int pw, int ph, int pitch, int block) {
        for (int y = 0; y < ph; ++y)
            for (int x = 0; x < pw; ++x) plane[y * pitch + x] = uint8_t(100 + 8 * (((x / block) + (y / block)) % 3) + noise(rng));
    };
    fill(f->L, w, h, f->Lpitch, 4);
    fill(f->C[0], w / 2, h / 2, f->Cpitch, 2);
    fill(f->C[1], w / 2, h / 2, f->Cpitch, 4);
    return f;
}

bool plane_equal(const uint8_t *a, const uint8_t *b, int pitch, int w, int h)
{
    for (int y = 0; y < h; ++y)
        if (memcmp(a + y * pitch, b + y * pitch, size_t(w))) return false;
    return true;
}

// Cr filtered with second_chroma_qp_index_offset is Cr filtered by the
// one-offset filter with that offset; Cb and luma as with Cb's offset.
TEST(HighDeblock, CrTakesItsOwnOffset)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> off(-12, 12), div2(-6, 6);
    int differed = 0;
    for (const deblock_dsp *dsp : tables())
        for (int iter = 0; iter < 300; ++iter) {
            Record r(64, 48);
            random_picture(rng, r);
            const int cb = off(rng), cr = off(rng), a = 2 * div2(rng), b = 2 * div2(rng);
            FramePtr two = noisy_frame(rng, 64, 48);
            FramePtr with_cb = copy_frame(two.get()), with_cr = copy_frame(two.get());
            deblock_slice_params sp = {0, a, b, cb};
            sp.separate_cr_offset = 1;
            sp.second_chroma_qp_index_offset = cr;
            deblock_picture_dsp(two.get(), r.m, &sp, 1, dsp);
            const deblock_slice_params one_cb = {0, a, b, cb}, one_cr = {0, a, b, cr};
            deblock_picture_dsp(with_cb.get(), r.m, &one_cb, 1, dsp);
            deblock_picture_dsp(with_cr.get(), r.m, &one_cr, 1, dsp);
            ASSERT_TRUE(plane_equal(two->L, with_cb->L, two->Lpitch, 64, 48)) << iter;
            ASSERT_TRUE(plane_equal(two->C[0], with_cb->C[0], two->Cpitch, 32, 24)) << iter;
            ASSERT_TRUE(plane_equal(two->C[1], with_cr->C[1], two->Cpitch, 32, 24)) << iter;
            differed += !plane_equal(with_cb->C[1], with_cr->C[1], two->Cpitch, 32, 24);
        }
    EXPECT_GT(differed, 100);  // the offsets made a difference
}

// Monochrome: the chroma planes are left alone, luma filtered as ever.
TEST(HighDeblock, MonochromeLeavesChromaAlone)
{
    std::mt19937 rng(3);
    for (const deblock_dsp *dsp : tables())
        for (int iter = 0; iter < 50; ++iter) {
            Record r(64, 48);
            random_picture(rng, r);
            FramePtr mono = noisy_frame(rng, 64, 48);
            FramePtr color = copy_frame(mono.get()), before = copy_frame(mono.get());
            deblock_slice_params sp = {0, 0, 0, 0};
            sp.no_chroma = 1;
            deblock_picture_dsp(mono.get(), r.m, &sp, 1, dsp);
            const deblock_slice_params plain = {0, 0, 0, 0};
            deblock_picture_dsp(color.get(), r.m, &plain, 1, dsp);
            ASSERT_TRUE(plane_equal(mono->L, color->L, mono->Lpitch, 64, 48));
            ASSERT_TRUE(plane_equal(mono->C[0], before->C[0], mono->Cpitch, 32, 24));
            ASSERT_TRUE(plane_equal(mono->C[1], before->C[1], mono->Cpitch, 32, 24));
            ASSERT_FALSE(plane_equal(color->C[0], before->C[0], mono->Cpitch, 32, 24));
        }
}

}  // namespace
