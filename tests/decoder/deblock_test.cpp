// The deblocking filter. The random comparison runs against a per-sample form
// of H.264 8.7 written here from the standard's text: its own copy of Tables
// 8-15..8-17, its own boundary strength derivation (8.7.2.1) from the luma
// sample positions of p0 and q0, the thresholds of 8.7.2.2 and the sample
// equations of 8.7.2.3 and 8.7.2.4, one set of 8 samples at a time.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "deblock.h"
#include "test_frames.h"

namespace {

using test_frames::copy_frame;
using test_frames::FramePtr;

constexpr int kPSkip = 255, kP16x16 = 0, kP8x8 = 3, kINxN = 5, kI16x16 = 6, kIPCM = 30;

// ------------------------------------------------ the per-sample form of 8.7

namespace plain {

// Table 8-16 and 8-17 rows: index, alpha', beta', tC0' for bS 1, 2, 3.
const int kThresholds[52][6] = {
    {0, 0, 0, 0, 0, 0},      {1, 0, 0, 0, 0, 0},      {2, 0, 0, 0, 0, 0},
    {3, 0, 0, 0, 0, 0},      {4, 0, 0, 0, 0, 0},      {5, 0, 0, 0, 0, 0},
    {6, 0, 0, 0, 0, 0},      {7, 0, 0, 0, 0, 0},      {8, 0, 0, 0, 0, 0},
    {9, 0, 0, 0, 0, 0},      {10, 0, 0, 0, 0, 0},     {11, 0, 0, 0, 0, 0},
    {12, 0, 0, 0, 0, 0},     {13, 0, 0, 0, 0, 0},     {14, 0, 0, 0, 0, 0},
    {15, 0, 0, 0, 0, 0},     {16, 4, 2, 0, 0, 0},     {17, 4, 2, 0, 0, 1},
    {18, 5, 2, 0, 0, 1},     {19, 6, 3, 0, 0, 1},     {20, 7, 3, 0, 0, 1},
    {21, 8, 3, 0, 1, 1},     {22, 9, 3, 0, 1, 1},     {23, 10, 4, 1, 1, 1},
    {24, 12, 4, 1, 1, 1},    {25, 13, 4, 1, 1, 1},    {26, 15, 6, 1, 1, 1},
    {27, 17, 6, 1, 1, 2},    {28, 20, 7, 1, 1, 2},    {29, 22, 7, 1, 1, 2},
    {30, 25, 8, 1, 1, 2},    {31, 28, 8, 1, 2, 3},    {32, 32, 9, 1, 2, 3},
    {33, 36, 9, 2, 2, 3},    {34, 40, 10, 2, 2, 4},   {35, 45, 10, 2, 3, 4},
    {36, 50, 11, 2, 3, 4},   {37, 56, 11, 3, 3, 5},   {38, 63, 12, 3, 4, 6},
    {39, 71, 12, 3, 4, 6},   {40, 80, 13, 4, 5, 7},   {41, 90, 13, 4, 5, 8},
    {42, 101, 14, 4, 6, 9},  {43, 113, 14, 5, 7, 10}, {44, 127, 15, 6, 8, 11},
    {45, 144, 15, 6, 8, 13}, {46, 162, 16, 7, 10, 14}, {47, 182, 16, 8, 11, 16},
    {48, 203, 17, 9, 12, 18}, {49, 226, 17, 10, 13, 20}, {50, 255, 18, 11, 15, 23},
    {51, 255, 18, 13, 17, 25},
};

// Table 8-15: QPC by qPI.
int QPc(int qPI)
{
    static const int above29[22] = {29, 30, 31, 32, 32, 33, 34, 34, 35, 35, 36,
                                    36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39};
    return qPI < 30 ? qPI : above29[qPI - 30];
}

int Clip3(int x, int y, int z) { return z < x ? x : z > y ? y : z; }
int Clip1(int x) { return Clip3(0, 255, x); }

struct Picture {
    frame *f;
    const mode_pred_info *m;
    const deblock_slice_params *slices;
    int slice_count;

    int mb_addr(int x, int y) const { return (y / 16) * m->MbPitch + x / 16; }
    int blk(int x, int y) const { return (y / 4) * m->TbPitch + x / 4; }
    bool intra(int addr) const { return m->MbMode[addr] >= 5 && m->MbMode[addr] <= 30; }
    bool reached(int addr) const { return m->MbSlice[addr] >= 0 && m->MbSlice[addr] < slice_count; }
    uint8_t &sample(int plane, int x, int y) const
    {
        return plane == 0 ? f->L[y * f->Lpitch + x] : f->C[plane - 1][y * f->Cpitch + x];
    }
};

// 8.7.2.1 for frame macroblocks of P and I slices, from the luma samples p0 and q0.
int bS(const Picture &pic, int px, int py, int qx, int qy)
{
    const int P = pic.mb_addr(px, py), Q = pic.mb_addr(qx, qy);
    const bool mb_edge = P != Q;
    if (mb_edge && (pic.intra(P) || pic.intra(Q))) return 4;
    if (pic.intra(P) || pic.intra(Q)) return 3;
    const int bp = pic.blk(px, py), bq = pic.blk(qx, qy);
    if (pic.m->TotalCoeffL[bp] != 0 || pic.m->TotalCoeffL[bq] != 0) return 2;
    if (pic.m->RefPic[bp] != pic.m->RefPic[bq]) return 1;
    if (std::llabs((long long)pic.m->MVx[bp] - pic.m->MVx[bq]) >= 4) return 1;
    if (std::llabs((long long)pic.m->MVy[bp] - pic.m->MVy[bq]) >= 4) return 1;
    return 0;
}

// 8.7.2: one set of samples p0..p3 / q0..q3 across the edge.
void filter_samples(int plane, int bS_, int qPp, int qPq,
                    const deblock_slice_params &sp, uint8_t *p[4], uint8_t *q[4])
{
    const bool chromaEdgeFlag = plane != 0;
    const int qPav = (qPp + qPq + 1) >> 1;
    const int indexA = Clip3(0, 51, qPav + sp.FilterOffsetA);
    const int indexB = Clip3(0, 51, qPav + sp.FilterOffsetB);
    const int alpha = kThresholds[indexA][1], beta = kThresholds[indexB][2];
    const int p0 = *p[0], p1 = *p[1], p2 = *p[2], p3 = *p[3];
    const int q0 = *q[0], q1 = *q[1], q2 = *q[2], q3 = *q[3];
    const bool filterSamplesFlag = bS_ != 0 && std::abs(p0 - q0) < alpha &&
                                   std::abs(p1 - p0) < beta && std::abs(q1 - q0) < beta;
    if (!filterSamplesFlag) return;
    const int ap = std::abs(p2 - p0), aq = std::abs(q2 - q0);
    if (bS_ < 4) {
        const int tC0 = kThresholds[indexA][2 + bS_];
        const int tC = chromaEdgeFlag ? tC0 + 1 : tC0 + (ap < beta ? 1 : 0) + (aq < beta ? 1 : 0);
        const int delta = Clip3(-tC, tC, (((q0 - p0) << 2) + (p1 - q1) + 4) >> 3);
        *p[0] = uint8_t(Clip1(p0 + delta));
        *q[0] = uint8_t(Clip1(q0 - delta));
        if (!chromaEdgeFlag && ap < beta)
            *p[1] = uint8_t(p1 + Clip3(-tC0, tC0, (p2 + ((p0 + q0 + 1) >> 1) - (p1 << 1)) >> 1));
        if (!chromaEdgeFlag && aq < beta)
            *q[1] = uint8_t(q1 + Clip3(-tC0, tC0, (q2 + ((p0 + q0 + 1) >> 1) - (q1 << 1)) >> 1));
        return;
    }
    if (!chromaEdgeFlag && ap < beta && std::abs(p0 - q0) < ((alpha >> 2) + 2)) {
        *p[0] = uint8_t((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
        *p[1] = uint8_t((p2 + p1 + p0 + q0 + 2) >> 2);
        *p[2] = uint8_t((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
    } else {
        *p[0] = uint8_t((2 * p1 + p0 + q1 + 2) >> 2);
    }
    if (!chromaEdgeFlag && aq < beta && std::abs(p0 - q0) < ((alpha >> 2) + 2)) {
        *q[0] = uint8_t((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
        *q[1] = uint8_t((p0 + q0 + q1 + q2 + 2) >> 2);
        *q[2] = uint8_t((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
    } else {
        *q[0] = uint8_t((2 * q1 + q0 + p1 + 2) >> 2);
    }
}

// qPp / qPq of 8.7.2.2: QPY, 0 for I_PCM, through Table 8-15 for chroma.
int edge_qp(const Picture &pic, int plane, int addr, const deblock_slice_params &sp)
{
    const int qpy = pic.m->MbMode[addr] == kIPCM ? 0 : pic.m->MbQP[addr];
    return plane == 0 ? qpy : QPc(Clip3(0, 51, qpy + sp.chroma_qp_index_offset));
}

// 8.7.1: one edge of macroblock (mx, my), in plane samples; e is the edge's
// offset from the macroblock's left (vertical) or top (horizontal) side.
void filter_edge(const Picture &pic, int plane, int mx, int my, bool vertical, int e,
                 const deblock_slice_params &sp)
{
    const int size = plane == 0 ? 16 : 8, scale = 16 / size;  // plane sample to luma sample
    for (int k = 0; k < size; ++k) {
        const int qx = mx * size + (vertical ? e : k), qy = my * size + (vertical ? k : e);
        const int dx = vertical ? -1 : 0, dy = vertical ? 0 : -1;
        uint8_t *p[4], *q[4];
        for (int i = 0; i < 4; ++i) {
            p[i] = &pic.sample(plane, qx + dx * (i + 1), qy + dy * (i + 1));
            q[i] = &pic.sample(plane, qx - dx * i, qy - dy * i);
        }
        // Luma positions of q0 and p0 (for chroma: the corresponding luma edge sample).
        const int lqx = qx * scale, lqy = qy * scale;
        const int lpx = lqx + dx, lpy = lqy + dy;
        const int strength = bS(pic, lpx, lpy, lqx, lqy);
        filter_samples(plane, strength, edge_qp(pic, plane, pic.mb_addr(lpx, lpy), sp),
                       edge_qp(pic, plane, pic.mb_addr(lqx, lqy), sp), sp, p, q);
    }
}

// 8.7: macroblocks in raster order; in each, luma vertical edges left to
// right, then horizontal edges top to bottom, then the same for Cb and Cr.
void deblock(const Picture &pic)
{
    const mode_pred_info *m = pic.m;
    for (int my = 0; my < m->MbHeight; ++my)
        for (int mx = 0; mx < m->MbWidth; ++mx) {
            const int addr = my * m->MbPitch + mx;
            if (!pic.reached(addr)) continue;
            const deblock_slice_params &sp = pic.slices[m->MbSlice[addr]];
            const int idc = sp.disable_deblocking_filter_idc;
            if (idc == 1) continue;
            auto neighbour_ok = [&](int n) {
                return pic.reached(n) && (idc != 2 || m->MbSlice[n] == m->MbSlice[addr]);
            };
            const bool filterLeftMbEdgeFlag = mx > 0 && neighbour_ok(addr - 1);
            const bool filterTopMbEdgeFlag = my > 0 && neighbour_ok(addr - m->MbPitch);
            for (int plane = 0; plane < 3; ++plane) {
                // Edges 4 samples apart: 4 in luma, 2 in chroma (transform_size_8x8_flag 0).
                const int edges = plane == 0 ? 4 : 2;
                for (int i = filterLeftMbEdgeFlag ? 0 : 1; i < edges; ++i)
                    filter_edge(pic, plane, mx, my, true, 4 * i, sp);
                for (int i = filterTopMbEdgeFlag ? 0 : 1; i < edges; ++i)
                    filter_edge(pic, plane, mx, my, false, 4 * i, sp);
            }
        }
}

}  // namespace plain

// ------------------------------------------------------------ test records

struct Record {
    mode_pred_info *m;
    Record(int w, int h) : m(alloc_mode_pred_info(w, h)) { clear_mode_pred_info(m); }
    ~Record() { free_mode_pred_info(m); }
    Record(const Record &) = delete;
    Record &operator=(const Record &) = delete;
    int &mb(int mx, int my, int32_t *a) const { return a[my * m->MbPitch + mx]; }
    // Sets a whole macroblock: type, QPY, slice; inter ones get vector (vx, vy) from picture ref.
    void set_mb(int mx, int my, int mode, int qp, int slice, int vx = 0, int vy = 0, int ref = 0)
    {
        mb(mx, my, m->MbMode) = mode;
        mb(mx, my, m->MbQP) = mode == kIPCM ? 0 : qp;
        mb(mx, my, m->MbSlice) = slice;
        const bool intra = mode >= 5 && mode <= 30;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) {
                const int b = (my * 4 + r) * m->TbPitch + mx * 4 + c;
                m->MVx[b] = intra ? MV_NONE : vx;
                m->MVy[b] = intra ? MV_NONE : vy;
                m->RefPic[b] = intra ? -1 : ref;
                m->TotalCoeffL[b] = 0;
            }
    }
};

// A picture whose blocks are smooth with steps between them, so that many
// edges pass the alpha/beta tests; now and then the extremes, for the clips.
FramePtr blocky_frame(std::mt19937 &rng, int w, int h)
{
    FramePtr f(alloc_frame(w, h));
    std::uniform_int_distribution<int> base(0, 255), step(-24, 24), noise(-3, 3), pick(0, 15);
    auto fill = [&](uint8_t *plane, int pw, int ph, int pitch, int block) {
        for (int by = 0; by < ph; by += block)
            for (int bx = 0; bx < pw; bx += block) {
                const int kind = pick(rng);
                const int level = kind == 0 ? 0 : kind == 1 ? 255 : base(rng);
                const int slope = step(rng) / 8;
                for (int y = by; y < by + block; ++y)
                    for (int x = bx; x < bx + block; ++x)
                        plane[y * pitch + x] = uint8_t(
                            plain::Clip1(level + slope * (x - bx) + (kind < 2 ? 0 : noise(rng))));
            }
    };
    fill(f->L, w, h, f->Lpitch, 4);
    for (int p = 0; p < 2; ++p) fill(f->C[p], w / 2, h / 2, f->Cpitch, 2);
    // Steps between blocks are softened now and then: small ones pass the
    // alpha/beta tests, and smooth p and q sides reach the strong filter.
    auto soften = [&](uint8_t *plane, int pw, int ph, int pitch) {
        for (int y = 0; y < ph; ++y)
            for (int x = 1; x < pw; ++x)
                if (pick(rng) < 10) {
                    uint8_t &v = plane[y * pitch + x];
                    v = uint8_t(plain::Clip1((plane[y * pitch + x - 1] + v + 1) / 2 + noise(rng)));
                }
    };
    soften(f->L, w, h, f->Lpitch);
    for (int p = 0; p < 2; ++p) soften(f->C[p], w / 2, h / 2, f->Cpitch);
    return f;
}

// Random macroblock data: type mixes, QPs 0..51, coefficients, vectors with
// small differences, several reference identities, slices in raster runs
// with now and then a macroblock no slice reached.
void random_records(std::mt19937 &rng, Record &r, int slice_count)
{
    static const int kModes[] = {kPSkip, kP16x16, 1, 2, kP8x8, 4, kINxN, kI16x16, 17, 29, kIPCM};
    std::uniform_int_distribution<int> mode(0, 10), qp(0, 51), pct(0, 99), mv(-6, 6), ref(0, 2);
    const int mbs = r.m->MbWidth * r.m->MbHeight;
    int slice = 0;
    const int intra_bias = pct(rng);  // some pictures mostly intra, some mostly inter
    for (int a = 0; a < mbs; ++a) {
        const int mx = a % r.m->MbWidth, my = a / r.m->MbWidth;
        if (slice + 1 < slice_count && pct(rng) < 100 / (mbs / slice_count + 1) + 5) ++slice;
        int s = slice;
        if (pct(rng) < 4) s = -1;
        if (pct(rng) < 2) s = slice_count;  // out of range: treated as not reached
        int md = kModes[mode(rng)];
        if (pct(rng) < intra_bias / 2) md = kModes[6 + pct(rng) % 5];
        const int q = pct(rng) < 40 ? 30 + pct(rng) % 22 : qp(rng);
        r.set_mb(mx, my, md, q, s);
        const bool intra = md >= 5 && md <= 30;
        const int vx = mv(rng), vy = mv(rng), id = ref(rng);
        for (int k = 0; k < 16; ++k) {
            const int b = (my * 4 + k / 4) * r.m->TbPitch + mx * 4 + k % 4;
            r.m->TotalCoeffL[b] = pct(rng) < 25 ? 1 + pct(rng) % 16 : 0;
            if (intra) continue;
            const bool own = md != kPSkip && md != kP16x16 && pct(rng) < 30;
            r.m->MVx[b] = own ? vx + mv(rng) : vx;
            r.m->MVy[b] = own ? vy + mv(rng) : vy;
            r.m->RefPic[b] = own && pct(rng) < 30 ? ref(rng) : id;
        }
        if (md == kIPCM || md == kPSkip)  // P_Skip: one motion, no coefficients
            for (int k = 0; k < 16; ++k)
                r.m->TotalCoeffL[(my * 4 + k / 4) * r.m->TbPitch + mx * 4 + k % 4] = md == kIPCM ? 16 : 0;
    }
}

bool frames_equal(const frame *a, const frame *b)
{
    for (int i = 0; i < a->Lheight * a->Lpitch; ++i)
        if (a->L[i] != b->L[i]) return false;
    for (int p = 0; p < 2; ++p)
        for (int i = 0; i < a->Cheight * a->Cpitch; ++i)
            if (a->C[p][i] != b->C[p][i]) return false;
    return true;
}

int changed_samples(const frame *a, const frame *b)
{
    int n = 0;
    for (int i = 0; i < a->Lheight * a->Lpitch; ++i) n += a->L[i] != b->L[i];
    for (int p = 0; p < 2; ++p)
        for (int i = 0; i < a->Cheight * a->Cpitch; ++i) n += a->C[p][i] != b->C[p][i];
    return n;
}

// ------------------------------------------------ against the per-sample form

// deblock_picture with kernel table dsp (null: the plain forms) against the
// per-sample form on random pictures.
void random_pictures_match(const deblock_dsp *dsp)
{
    struct Table {  // the plain forms back however the test ends
        explicit Table(const deblock_dsp *d) { deblock_set_dsp(d); }
        ~Table() { deblock_set_dsp(nullptr); }
    } table(dsp);
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int> mbs(1, 6), slices(1, 4), idc(0, 2), div2(-6, 6),
        cqp(-12, 12);
    int filtered_pictures = 0;
    for (int iter = 0; iter < 400; ++iter) {
        const int w = 16 * mbs(rng), h = 16 * mbs(rng), n = slices(rng);
        Record r(w, h);
        random_records(rng, r, n);
        std::vector<deblock_slice_params> sp(static_cast<size_t>(n));
        for (auto &p : sp) p = {idc(rng), div2(rng) * 2, div2(rng) * 2, cqp(rng)};
        FramePtr ours = blocky_frame(rng, w, h);
        FramePtr theirs = copy_frame(ours.get());
        FramePtr before = copy_frame(ours.get());
        deblock_picture(ours.get(), r.m, sp.data(), n);
        plain::deblock(plain::Picture{theirs.get(), r.m, sp.data(), n});
        ASSERT_TRUE(frames_equal(ours.get(), theirs.get()))
            << "picture " << iter << ": " << w << "x" << h << ", " << n << " slices, "
            << changed_samples(ours.get(), theirs.get()) << " samples differ";
        filtered_pictures += changed_samples(ours.get(), before.get()) > 0;
    }
    // The data must reach the filter's branches, not pass every edge by.
    EXPECT_GT(filtered_pictures, 300);
}

TEST(Deblock, RandomPicturesMatchThePerSampleForm) { random_pictures_match(nullptr); }

TEST(Deblock, FastKernelsMatchThePerSampleForm)
{
    random_pictures_match(deblock_dsp_fast());
    if (deblock_dsp_sse2()) random_pictures_match(deblock_dsp_sse2());
}

// Every branch taken somewhere: picture by picture, one macroblock type over
// the whole picture and one idc, with the offsets at both ends; with the
// plain kernels and the SSE2 ones.
TEST(Deblock, UniformPicturesMatchThePerSampleForm)
{
    struct Case {
        int mode, idc, offset_a, offset_b, cqp;
    } cases[] = {
        {kINxN, 0, 0, 0, 0},      {kI16x16, 0, 12, 12, 12}, {kIPCM, 0, 12, 12, -12},
        {kPSkip, 0, 0, 0, 0},     {kP16x16, 0, 12, 12, 0},  {kP8x8, 2, -12, -12, 3},
        {kINxN, 2, 12, -12, -4},  {kP16x16, 1, 12, 12, 0},
    };
    for (const deblock_dsp *dsp : {&deblock_dsp_plain, deblock_dsp_sse2()}) {
        if (!dsp) continue;
        deblock_set_dsp(dsp);
        std::mt19937 rng(99);
        for (const Case &c : cases) {
            Record r(64, 48);
            random_records(rng, r, 3);
            for (int a = 0; a < 12; ++a) {
                const int mx = a % 4, my = a / 4;
                const int qp = r.mb(mx, my, r.m->MbQP) + 20 > 51 ? 51 : r.mb(mx, my, r.m->MbQP) + 20;
                const int slice = a / 5;
                r.mb(mx, my, r.m->MbMode) = c.mode;
                r.mb(mx, my, r.m->MbQP) = c.mode == kIPCM ? 0 : qp;
                r.mb(mx, my, r.m->MbSlice) = slice;
                if (c.mode >= 5 && c.mode <= 30)
                    for (int k = 0; k < 16; ++k) {
                        const int b = (my * 4 + k / 4) * r.m->TbPitch + mx * 4 + k % 4;
                        r.m->MVx[b] = r.m->MVy[b] = MV_NONE;
                        r.m->RefPic[b] = -1;
                    }
            }
            deblock_slice_params sp[3];
            for (auto &p : sp) p = {c.idc, c.offset_a, c.offset_b, c.cqp};
            FramePtr ours = blocky_frame(rng, 64, 48);
            FramePtr theirs = copy_frame(ours.get());
            FramePtr before = copy_frame(ours.get());
            deblock_picture(ours.get(), r.m, sp, 3);
            plain::deblock(plain::Picture{theirs.get(), r.m, sp, 3});
            EXPECT_TRUE(frames_equal(ours.get(), theirs.get()))
                << "mode " << c.mode << " idc " << c.idc << (dsp == &deblock_dsp_plain ? ", plain" : ", SSE2");
            if (c.idc == 1) {
                EXPECT_TRUE(frames_equal(ours.get(), before.get()));
            }
        }
    }
    deblock_set_dsp(nullptr);
}

// ------------------------------------------------ strengths one by one

// Every strength deblock_picture filters with against 8.7.2.1 from the sample
// positions, on random records with now and then what only a damaged stream
// leaves: vectors missing or at the ends of int32, reference ids of intra
// blocks in inter ones, macroblock types no slice writes. With the inter
// strengths of table dsp.
void strengths_match_8721(const deblock_dsp *dsp)
{
    struct Table {  // the plain forms back however the test ends
        explicit Table(const deblock_dsp *d) { deblock_set_dsp(d); }
        ~Table() { deblock_set_dsp(nullptr); }
    } table(dsp);
    std::mt19937 rng(8721);
    std::uniform_int_distribution<int> mbs(1, 5), pct(0, 99);
    // Also both sides of +-2^30, where the fast form hands over to the plain one.
    const int32_t odd_values[] = {MV_NONE,         INT32_MIN,   INT32_MAX,       -3, 3, 4, -4,
                                  (1 << 30) - 1,   1 << 30,     -(1 << 30),      -(1 << 30) - 1,
                                  (1 << 30) - 4,   -(1 << 30) + 3};
    constexpr int kOddValues = sizeof odd_values / sizeof odd_values[0];
    const int odd_modes[] = {-1, 31, 100, 254};
    int counts[5] = {};
    for (int iter = 0; iter < 300; ++iter) {
        const int w = 16 * mbs(rng), h = 16 * mbs(rng);
        Record r(w, h);
        random_records(rng, r, 1);
        const bool hostile = iter % 3 == 0;
        const int blocks = r.m->TbPitch * r.m->TbHeight;
        for (int b = 0; hostile && b < blocks; ++b) {
            if (pct(rng) < 10) r.m->MVx[b] = odd_values[pct(rng) % kOddValues];
            if (pct(rng) < 10) r.m->MVy[b] = odd_values[pct(rng) % kOddValues];
            if (pct(rng) < 5) r.m->RefPic[b] = pct(rng) % 3 - 1;
        }
        for (int a = 0; hostile && a < r.m->MbWidth * r.m->MbHeight; ++a)
            if (pct(rng) < 5) r.m->MbMode[a / r.m->MbWidth * r.m->MbPitch + a % r.m->MbWidth] = odd_modes[pct(rng) % 4];
        const plain::Picture pic{nullptr, r.m, nullptr, 0};
        for (int my = 0; my < r.m->MbHeight; ++my)
            for (int mx = 0; mx < r.m->MbWidth; ++mx) {
                const bool left = pct(rng) < 80, top = pct(rng) < 80;
                int8_t bS[2][4][4];
                deblock_mb_strengths(r.m, mx, my, left, top, bS);
                for (int dir = 0; dir < 2; ++dir)
                    for (int e = 0; e < 4; ++e)
                        for (int k = 0; k < 4; ++k) {
                            const int qx = 16 * mx + 4 * (dir ? k : e), qy = 16 * my + 4 * (dir ? e : k);
                            const bool filtered = e > 0 || (dir ? top && my > 0 : left && mx > 0);
                            const int want =
                                filtered ? plain::bS(pic, qx - (dir ? 0 : 1), qy - (dir ? 1 : 0), qx, qy) : 0;
                            ASSERT_EQ(bS[dir][e][k], want)
                                << (dsp == &deblock_dsp_plain ? "plain" : "fast") << ", picture "
                                << iter << ", macroblock " << mx << "," << my << ", "
                                << (dir ? "horizontal" : "vertical") << " edge " << e << ", quarter " << k;
                            ++counts[want];
                        }
            }
    }
    for (int v = 0; v < 5; ++v) EXPECT_GT(counts[v], 1000) << "bS " << v;
    // Outside the picture: nothing.
    Record r(32, 32);
    int8_t bS[2][4][4];
    deblock_mb_strengths(r.m, 2, 0, 1, 1, bS);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(bS[i / 16][i / 4 % 4][i % 4], 0);
}

TEST(Deblock, StrengthsMatch8721)
{
    strengths_match_8721(&deblock_dsp_plain);
    strengths_match_8721(deblock_dsp_fast());
    if (deblock_dsp_sse2()) strengths_match_8721(deblock_dsp_sse2());
}

// ------------------------------------------------ edges computed by hand

struct FlatCase {
    const char *what;
    int left, right;           // flat sample values either side of the edge at x = 16
    int plane;                 // 0 luma, 1 Cb
    int left_mode, right_mode; // macroblock types
    int right_vx;              // vector of the right macroblock (the left one has 0)
    uint8_t want[8];           // p3 p2 p1 p0 q0 q1 q2 q3 after filtering
};

// Two macroblocks of QPY 30 side by side, flat either side of their common
// edge; every row along the edge comes out the same.
TEST(Deblock, HandComputedEdges)
{
    const FlatCase cases[] = {
        // bS 4 luma, QPY 30: indexA 30, alpha 25, beta 8; |p0 - q0| = 5 < (25 >> 2) + 2 = 8.
        //   p0' = (70 + 2*70 + 2*70 + 2*75 + 75 + 4) >> 3 = 579 >> 3 = 72
        //   p1' = (70 + 70 + 70 + 75 + 2) >> 2 = 71,  p2' = (2*70 + 3*70 + 70 + 70 + 75 + 4) >> 3 = 71
        //   q0' = (70 + 2*70 + 2*75 + 2*75 + 75 + 4) >> 3 = 73
        //   q1' = (70 + 75 + 75 + 75 + 2) >> 2 = 74,  q2' = (2*75 + 3*75 + 75 + 75 + 70 + 4) >> 3 = 74
        {"bS 4 luma, strong", 70, 75, 0, kINxN, kP16x16, 0, {70, 71, 71, 72, 73, 74, 74, 75}},
        // Same, |p0 - q0| = 10 >= 8: p0' = (2*70 + 70 + 80 + 2) >> 2 = 73, q0' = (2*80 + 80 + 70 + 2) >> 2 = 78.
        {"bS 4 luma, weak", 70, 80, 0, kP16x16, kI16x16, 0, {70, 70, 70, 73, 78, 80, 80, 80}},
        // bS 1 chroma (vectors 4 quarter samples apart), QPc(30) = 29: alpha 22, beta 7, tC0 1, tC 2.
        //   delta = Clip3(-2, 2, ((110 - 100) * 4 + (100 - 110) + 4) >> 3 = 34 >> 3 = 4) = 2
        {"bS 1 chroma", 100, 110, 1, kP16x16, kP16x16, 4, {100, 100, 100, 102, 108, 110, 110, 110}},
        // Vectors 3 apart: bS 0, nothing moves.
        {"bS 0 chroma", 100, 110, 1, kP16x16, kP16x16, 3, {100, 100, 100, 100, 110, 110, 110, 110}},
    };
    for (const FlatCase &c : cases) {
        Record r(32, 16);
        r.set_mb(0, 0, c.left_mode, 30, 0);
        r.set_mb(1, 0, c.right_mode, 30, 0, c.right_vx, 0);
        FramePtr f(alloc_frame(32, 16));
        const int scale = c.plane ? 2 : 1, pw = 32 / scale, ph = 16 / scale;
        uint8_t *plane = c.plane ? f->C[c.plane - 1] : f->L;
        const int pitch = c.plane ? f->Cpitch : f->Lpitch;
        for (int y = 0; y < ph; ++y)
            for (int x = 0; x < pw; ++x) plane[y * pitch + x] = uint8_t(x < pw / 2 ? c.left : c.right);
        const deblock_slice_params sp = {0, 0, 0, 0};
        deblock_picture(f.get(), r.m, &sp, 1);
        for (int y = 0; y < ph; ++y)
            for (int i = 0; i < 8; ++i)
                ASSERT_EQ(plane[y * pitch + pw / 2 - 4 + i], c.want[i])
                    << c.what << ", row " << y << ", sample " << i;
    }
}

// ------------------------------------------------ the kernel table

int kernel_calls;
void count_luma_v(uint8_t *p, int pitch, int a, int b, const int8_t tc0[4])
{
    ++kernel_calls;
    deblock_dsp_plain.luma_edge_v(p, pitch, a, b, tc0);
}

TEST(Deblock, KernelsComeFromTheTable)
{
    std::mt19937 rng(5);
    Record r(64, 64);
    random_records(rng, r, 1);
    const deblock_slice_params sp = {0, 12, 12, 0};
    FramePtr f = blocky_frame(rng, 64, 64);
    FramePtr g = copy_frame(f.get());
    deblock_dsp counting = deblock_dsp_plain;
    counting.luma_edge_v = count_luma_v;
    kernel_calls = 0;
    deblock_set_dsp(&counting);
    deblock_picture(f.get(), r.m, &sp, 1);
    deblock_set_dsp(nullptr);
    deblock_picture(g.get(), r.m, &sp, 1);
    EXPECT_GT(kernel_calls, 0);
    EXPECT_TRUE(frames_equal(f.get(), g.get()));
    const int after_reset = kernel_calls;
    deblock_picture(g.get(), r.m, &sp, 1);
    EXPECT_EQ(kernel_calls, after_reset) << "null must put the plain forms back";
}

// ------------------------------------------------ records a damaged stream leaves

TEST(Deblock, HostileRecordsStayInBounds)
{
    std::mt19937 rng(77);
    Record r(48, 32);
    random_records(rng, r, 2);
    // Undecoded types inside a slice, vectors missing in inter blocks, QPs
    // outside 0..51, and offsets and idc values no encoder writes.
    r.mb(0, 0, r.m->MbMode) = -1;
    r.mb(1, 0, r.m->MbQP) = INT_MAX;
    r.mb(2, 1, r.m->MbQP) = INT_MIN;
    r.mb(1, 1, r.m->MbMode) = kP16x16;
    r.mb(1, 1, r.m->MbSlice) = 0;
    for (int k = 0; k < 4; ++k) r.m->MVx[(4 + k) * r.m->TbPitch + 4] = MV_NONE;
    r.m->MVy[5 * r.m->TbPitch + 5] = INT_MIN;
    const deblock_slice_params sp[2] = {{0, INT_MAX, INT_MIN, INT_MAX}, {7, 0, 0, INT_MIN}};
    FramePtr f = blocky_frame(rng, 48, 32);
    deblock_picture(f.get(), r.m, sp, 2);
    // Null arguments and no slices do nothing.
    FramePtr before = copy_frame(f.get());
    deblock_picture(f.get(), r.m, sp, 0);
    deblock_picture(f.get(), r.m, nullptr, 2);
    deblock_picture(nullptr, r.m, sp, 2);
    deblock_picture(f.get(), nullptr, sp, 2);
    EXPECT_TRUE(frames_equal(f.get(), before.get()));
}

}  // namespace
