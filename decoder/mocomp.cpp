// Motion compensation: the blocks of a macroblock with their vectors and
// references, every reference position clamped into the picture (by copying
// the window, or, for bordered frames, by reading the surroundings kept
// beside them);
// the sample interpolation itself is in the DSP table (dsp.h).
#include "mocomp.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dsp.h"
#include "rules.h"
#include "weights.h"

namespace {

// Areas of 4x4, 8x8 or 16x16 luma samples are predicted in one pass when their
// 4x4 blocks share a vector: every sample depends only on its own position and
// vector, so the result equals that of sixteen separate 4x4 blocks.
constexpr int kMaxArea = 16;
constexpr int kMaxLumaWindow = kMaxArea + 5;       // 2 samples before, 3 after, each way
constexpr int kMaxChromaWindow = kMaxArea / 2 + 1;  // 1 sample after
constexpr unsigned kMaxRefs = 32;
static_assert(kMaxLumaWindow <= FRAME_RING + 1 && kMaxChromaWindow <= FRAME_RING / 2 + 1,
              "a window leaving the picture lies within the surroundings frame_edge_window keeps");

// The steps of one area's prediction, inlined into their callers: each is
// little more than its call.
#define MC_INLINE __attribute__((always_inline)) inline

inline int64_t clamp64(int64_t v, int64_t hi) { return v < 0 ? 0 : v > hi ? hi : v; }

// The n x n reference window with top-left sample (x0, y0): the plane itself
// when the window lies inside it, else a copy in buf with every sample position
// clamped into the plane (the picture extended by its edge samples).
const uint8_t *copy_edge_window(const uint8_t *plane, int width, int height, int pitch, int64_t x0,
                                int64_t y0, int n, uint8_t *buf, ptrdiff_t *stride);

inline const uint8_t *fetch_window(const uint8_t *plane, int width, int height, int pitch, int64_t x0,
                                   int64_t y0, int n, uint8_t *buf, ptrdiff_t *stride)
{
    if (x0 >= 0 && y0 >= 0 && x0 + n <= width && y0 + n <= height) {
        *stride = pitch;
        return plane + y0 * pitch + x0;
    }
    return copy_edge_window(plane, width, height, pitch, x0, y0, n, buf, stride);
}

const uint8_t *copy_edge_window(const uint8_t *plane, int width, int height, int pitch, int64_t x0,
                                int64_t y0, int n, uint8_t *buf, ptrdiff_t *stride)
{
    // Per row: the columns left of the plane repeat its first sample, those
    // right of it its last, the ones between are copied.
    const int left = int(clamp64(-x0, n)), right = int(clamp64(width - x0, n));
    const int inside = right > left ? right - left : 0;
    for (int r = 0; r < n; ++r) {
        const uint8_t *row = plane + clamp64(y0 + r, height - 1) * pitch;
        uint8_t *out = buf + r * n;
        if (left) memset(out, row[0], size_t(left));
        if (inside) memcpy(out + left, row + x0 + left, size_t(inside));
        if (left + inside < n) memset(out + left + inside, row[width - 1], size_t(n - left - inside));
    }
    *stride = n;
    return buf;
}

// The kernels motion compensation calls: luma of one centre rule,
// [size][xFrac + 4 * yFrac], and chroma by size.
using luma_set = const dsp_luma_fn (*)[16];
struct kernels {
    luma_set luma;
    const dsp_chroma_fn *chroma;
};

// How the reference planes are read outside the picture.
enum class edges {
    copy,    // bare planes: a window reaching outside is copied, positions clamped
    border,  // alloc_bordered_frame: a window leaving the picture is read from
             // the picture's surroundings kept beside it (frame_edge_window)
};

inline bool window_inside(int64_t x0, int64_t y0, int n, int width, int height)
{
    return x0 >= 0 && y0 >= 0 && x0 + n <= width && y0 + n <= height;
}

// The n x n luma area at (x, y), its reference window (n + 5 samples each way,
// from 2 before the block) at the integer part of the vector.
// The same into out (stride os), bordered references only.
MC_INLINE void luma_area_to(const kernels k, uint8_t *out, ptrdiff_t os, const frame *ref, int x, int y, int n, int mvx,
                  int mvy)
{
    dsp_luma_fn fn = k.luma[DSP_LUMA_SIZE(n)][(mvx & 3) + 4 * (mvy & 3)];
    const int64_t x0 = int64_t(x) + (mvx >> 2), y0 = int64_t(y) + (mvy >> 2);
    if (window_inside(x0 - 2, y0 - 2, n + 5, ref->Lwidth, ref->Lheight)) {
        fn(out, os, ref->L + y0 * ref->Lpitch + x0, ref->Lpitch);
        return;
    }
    ptrdiff_t ws;
    const uint8_t *w = frame_edge_window(ref, -1, x0 - 2, y0 - 2, n + 5, &ws);
    fn(out, os, w + 2 * ws + 2, ws);
}

template <edges E>
MC_INLINE void luma_area(const kernels k, frame *dst, const frame *ref, int x, int y, int n, int mvx, int mvy)
{
    uint8_t *out = dst->L + ptrdiff_t(y) * dst->Lpitch + x;
    if constexpr (E == edges::border) {
        luma_area_to(k, out, dst->Lpitch, ref, x, y, n, mvx, mvy);
    } else {
        dsp_luma_fn fn = k.luma[DSP_LUMA_SIZE(n)][(mvx & 3) + 4 * (mvy & 3)];
        const int64_t x0 = int64_t(x) + (mvx >> 2), y0 = int64_t(y) + (mvy >> 2);
        uint8_t buf[kMaxLumaWindow * kMaxLumaWindow];
        ptrdiff_t ws;
        const uint8_t *w = fetch_window(ref->L, ref->Lwidth, ref->Lheight, ref->Lpitch, x0 - 2, y0 - 2,
                                        n + 5, buf, &ws);
        fn(out, dst->Lpitch, w + 2 * ws + 2, ws);
    }
}

// Both chroma planes' areas at (cx, cy) into out0 (Cb) and out1 (Cr): the
// planes share their size and pitch, so the window is placed once for both.
MC_INLINE void chroma_pair_to(const kernels k, uint8_t *out0, uint8_t *out1, ptrdiff_t os, const frame *ref, int cx, int cy,
                    int n, int mvx, int mvy)
{
    dsp_chroma_fn fn = k.chroma[DSP_CHROMA_SIZE(n)];
    const int64_t x0 = int64_t(cx) + (mvx >> 3), y0 = int64_t(cy) + (mvy >> 3);
    const int xF = mvx & 7, yF = mvy & 7;
    if (window_inside(x0, y0, n + 1, ref->Cwidth, ref->Cheight)) {
        const ptrdiff_t at = y0 * ref->Cpitch + x0;
        fn(out0, os, ref->C[0] + at, ref->Cpitch, xF, yF);
        fn(out1, os, ref->C[1] + at, ref->Cpitch, xF, yF);
        return;
    }
    ptrdiff_t vs;
    const uint8_t *v = frame_edge_window(ref, 0, x0, y0, n + 1, &vs);
    fn(out0, os, v, vs, xF, yF);
    v = frame_edge_window(ref, 1, x0, y0, n + 1, &vs);
    fn(out1, os, v, vs, xF, yF);
}

// The n x n chroma area at (cx, cy) of one plane of a bare reference; its
// window is n + 1 samples each way. (Bordered references predict both planes
// at once, chroma_pair_to.)
template <edges E>
void chroma_area(const kernels k, frame *dst, const frame *ref, int plane, int cx, int cy, int n, int mvx,
                 int mvy)
{
    static_assert(E == edges::copy, "bordered references take chroma_pair_to");
    uint8_t *out = dst->C[plane] + ptrdiff_t(cy) * dst->Cpitch + cx;
    dsp_chroma_fn fn = k.chroma[DSP_CHROMA_SIZE(n)];
    const int64_t x0 = int64_t(cx) + (mvx >> 3), y0 = int64_t(cy) + (mvy >> 3);
    uint8_t buf[kMaxChromaWindow * kMaxChromaWindow];
    ptrdiff_t vs;
    const uint8_t *v = fetch_window(ref->C[plane], ref->Cwidth, ref->Cheight, ref->Cpitch, x0, y0, n + 1, buf, &vs);
    fn(out, dst->Cpitch, v, vs, mvx & 7, mvy & 7);
}

// Warms the cache for the macroblocks to come: the reference rows of the
// next cache line to the right (64 samples on), which the macroblocks four
// (luma) and eight (chroma) columns on read if they move as the one at
// (x, y) does. Each call touches four luma rows and one row of each chroma
// plane, chosen by the macroblock's column, so that four neighbours cover
// the 16 luma rows and eight the chroma ones. (Measured on the 1080p x264
// streams: the full-sample copies' share of the time halves.) Each plane's
// lines are tested by their row and column, in int (a vector part shifted
// right lies within -2^29 .. 2^29): those outside the plane's samples are
// left alone (a block reaching out of the picture reads the surroundings
// kept beside it instead, and past a row's end no macroblock reads on).
// Always inlined: g++ takes a function of nothing but prefetches for one
// without effects and drops its calls.
__attribute__((always_inline)) inline void prefetch_ahead(const frame *ref, int x, int y, int mvx, int mvy)
{
    const int col = x >> 4;
    const int lr = y + (mvy >> 2) + (col & 3) * 4, lc = x + (mvx >> 2) + 72;
    if (lr >= 0 && lr <= ref->Lheight - 4 && unsigned(lc) < unsigned(ref->Lwidth)) {
        const uint8_t *l = ref->L + ptrdiff_t(lr) * ref->Lpitch + lc;
        for (int r = 0; r < 4; ++r) __builtin_prefetch(l + r * ref->Lpitch);
    }
    const int cr = (y >> 1) + (mvy >> 3) + (col & 7), cc = (x >> 1) + (mvx >> 3) + 68;
    if (unsigned(cr) < unsigned(ref->Cheight) && unsigned(cc) < unsigned(ref->Cwidth)) {
        const ptrdiff_t c = ptrdiff_t(cr) * ref->Cpitch + cc;
        __builtin_prefetch(ref->C[0] + c);
        __builtin_prefetch(ref->C[1] + c);
    }
}

// The n x n luma area at (x, y) and its chroma, all with one vector.
template <edges E>
MC_INLINE void predict_area(const kernels k, frame *dst, const frame *ref, int x, int y, int n, int mvx, int mvy)
{
    luma_area<E>(k, dst, ref, x, y, n, mvx, mvy);
    if constexpr (E == edges::border) {
        const ptrdiff_t at = ptrdiff_t(y >> 1) * dst->Cpitch + (x >> 1);
        chroma_pair_to(k, dst->C[0] + at, dst->C[1] + at, dst->Cpitch, ref, x >> 1, y >> 1, n >> 1, mvx, mvy);
    } else {
        chroma_area<E>(k, dst, ref, 0, x >> 1, y >> 1, n >> 1, mvx, mvy);
        chroma_area<E>(k, dst, ref, 1, x >> 1, y >> 1, n >> 1, mvx, mvy);
    }
}

// The N x N samples at s (stride ss) copied to d (stride ds).
template <int N>
MC_INLINE void copy_block(uint8_t *d, ptrdiff_t ds, const uint8_t *s, ptrdiff_t ss)
{
    for (int r = 0; r < N; ++r) memcpy(d + r * ds, s + r * ss, N);
}

// Where the n x n luma block at (x, y) and its chroma lie in a reference for
// a vector of whole chroma samples (both parts multiples of 8), as offsets
// from each plane's first sample: false when either block reaches outside.
// The luma block's test answers for the chroma one: its corner (x0, y0) and
// its far side x0 + n are even here, so 0 <= x0 and x0 + n <= Lwidth give
// 0 <= x0 / 2 and x0 / 2 + n / 2 <= Lwidth >> 1 = Cwidth (rows alike), and
// x0 / 2 = (x >> 1) + (mv >> 3) is the chroma block's corner.
struct whole_block {
    ptrdiff_t luma, chroma;
};

MC_INLINE bool whole_inside(const frame *ref, int x, int y, int n, const int32_t mv[2], whole_block *at)
{
    // In int: a vector part shifted right lies within -2^29 .. 2^29 and
    // (x, y) is a position in the picture, so no sum here leaves the range.
    const int x0 = x + (mv[0] >> 2), y0 = y + (mv[1] >> 2);
    if ((x0 | y0) < 0 || x0 > ref->Lwidth - n || y0 > ref->Lheight - n) return false;
    at->luma = ptrdiff_t(y0) * ref->Lpitch + x0;
    at->chroma = ptrdiff_t(y0 >> 1) * ref->Cpitch + (x0 >> 1);
    return true;
}

// The 16 x 16 luma area at (x, y) and its chroma when the vector is a whole
// number of chroma samples (both components multiples of 8, so the luma
// ones whole samples too) and its blocks lie inside the reference: then the
// prediction is a copy, done here without the kernels' calls. False, with
// nothing written, otherwise.
MC_INLINE bool copy_macroblock(frame *dst, const frame *ref, int x, int y, int mvx, int mvy)
{
    const int32_t mv[2] = {mvx, mvy};
    whole_block from;
    if (((mvx | mvy) & 7) || !whole_inside(ref, x, y, kMaxArea, mv, &from)) return false;
    copy_block<kMaxArea>(dst->L + ptrdiff_t(y) * dst->Lpitch + x, dst->Lpitch, ref->L + from.luma, ref->Lpitch);
    const ptrdiff_t at = ptrdiff_t(y >> 1) * dst->Cpitch + (x >> 1);
    for (int plane = 0; plane < 2; ++plane)
        copy_block<kMaxArea / 2>(dst->C[plane] + at, dst->Cpitch, ref->C[plane] + from.chroma, ref->Cpitch);
    return true;
}

// Where the Blocks x Blocks entries from a differ from the first one, as bits:
// no branch per entry, two entries per 64-bit word (Blocks is even).
template <int Blocks>
inline uint64_t differs_in(const int32_t *a, int pitch)
{
    const uint64_t first = uint64_t(uint32_t(a[0])) * 0x100000001u;
    uint64_t d = 0;
    for (int i = 0; i < Blocks; ++i)
        for (int j = 0; j < Blocks; j += 2) {
            uint64_t pair;
            memcpy(&pair, a + i * pitch + j, sizeof pair);
            d |= pair ^ first;
        }
    return d;
}

// Whether the n/4 x n/4 blocks from block (bx, by) on all hold the vector of the first.
bool same_vector(const mode_pred_info *mpi, int bx, int by, int blocks)
{
    const int32_t *vx = mpi->MVx + by * mpi->TbPitch + bx, *vy = mpi->MVy + by * mpi->TbPitch + bx;
    if (blocks == 1) return true;
    // Two vectors per 64-bit word against the first one twice; blocks is 2 or 4.
    auto pair = [](int32_t v) { return uint64_t(uint32_t(v)) * 0x100000001u; };
    auto word = [](const int32_t *p) {
        uint64_t w;
        memcpy(&w, p, sizeof w);
        return w;
    };
    const uint64_t x = pair(vx[0]), y = pair(vy[0]);
    uint64_t diff = 0;
    for (int i = 0; i < blocks; ++i) {
        const int32_t *rx = vx + i * mpi->TbPitch, *ry = vy + i * mpi->TbPitch;
        for (int j = 0; j < blocks; j += 2) diff |= (word(rx + j) ^ x) | (word(ry + j) ^ y);
    }
    return diff == 0;
}

// The decoder's own rules: every block predicts from the one reference.
struct one_reference {
    const frame *ref;
    bool same(const mode_pred_info *mpi, int bx, int by, int blocks) const
    {
        return same_vector(mpi, bx, by, blocks);
    }
    const frame *of(const mode_pred_info *, int) const { return ref; }
};

// The standard rules: each block from the entry of RefPicList0 its refIdx names.
struct reference_list {
    const frame *const *refs;
    bool same(const mode_pred_info *mpi, int bx, int by, int blocks) const
    {
        const int32_t *r = mpi->RefIdx + by * mpi->TbPitch + bx;
        const uint64_t d = blocks == 4 ? differs_in<4>(r, mpi->TbPitch) : differs_in<2>(r, mpi->TbPitch);
        return !d && same_vector(mpi, bx, by, blocks);
    }
    const frame *of(const mode_pred_info *mpi, int k) const
    {
        unsigned r = unsigned(mpi->RefIdx[k]);
        return refs[r < kMaxRefs ? r : 0];
    }
};

// What follows the prediction of a part: nothing, or its weighting.
struct as_predicted {
    void operator()(frame *, const mode_pred_info *, int, int, int, int) const {}
};

// One-list explicit weighting, in place, of the components mask names
// (pred_weights_uni_mask: 1 luma, 2 Cb, 4 Cr) of the n x n luma area at
// (x, y) and its chroma, predicted from entry r of the list. Rare (most
// entries of a table keep their samples as predicted), so out of line.
__attribute__((noinline)) void weigh_one(const pred_weights *pw, const dsp_table *t, frame *dst, int list, int r,
                                         unsigned mask, int x, int y, int n)
{
    int log_wd = 0, w = 1, o = 0;
    if (mask & 1) {
        pred_weights_uni(pw, list, r, 0, &log_wd, &w, &o);
        t->weight[DSP_WIDTH(n)](dst->L + ptrdiff_t(y) * dst->Lpitch + x, dst->Lpitch, n, log_wd, w, o);
    }
    const int c = n >> 1;
    const ptrdiff_t at = ptrdiff_t(y >> 1) * dst->Cpitch + (x >> 1);
    for (int plane = 0; plane < 2; ++plane)
        if (mask >> (plane + 1) & 1) {
            pred_weights_uni(pw, list, r, plane + 1, &log_wd, &w, &o);
            t->weight[DSP_WIDTH(c)](dst->C[plane] + at, dst->Cpitch, c, log_wd, w, o);
        }
}

// One-list explicit weighting of a part of n luma samples at (x, y) and its
// chroma, with the parameters of its reference index b names. A sample's
// weighting depends only on its own value and that index, so a part
// predicted in one pass is weighted in one pass too.
struct weighted_list0 {
    const pred_weights *pw;
    const dsp_table *t;
    void operator()(frame *dst, const mode_pred_info *mpi, int b, int x, int y, int n) const
    {
        const int r = mpi->RefIdx[b];
        if (const unsigned mask = pred_weights_uni_mask(pw, 0, r)) weigh_one(pw, t, dst, 0, r, mask, x, y, n);
    }
};

// The area of n luma samples at (x, y), split into quarters until each part
// has one vector (and reference); each part then goes through after.
template <edges E, class Refs, class After = as_predicted>
void predict_split(const kernels k, frame *dst, const Refs &refs, const mode_pred_info *mpi, int x,
                   int y, int n, const After &after = After{})
{
    int bx = x >> 2, by = y >> 2, b = by * mpi->TbPitch + bx;
    if (n == 4 || refs.same(mpi, bx, by, n >> 2)) {
        predict_area<E>(k, dst, refs.of(mpi, b), x, y, n, mpi->MVx[b], mpi->MVy[b]);
        after(dst, mpi, b, x, y, n);
        return;
    }
    int h = n >> 1;
    predict_split<E>(k, dst, refs, mpi, x, y, h, after);
    predict_split<E>(k, dst, refs, mpi, x + h, y, h, after);
    predict_split<E>(k, dst, refs, mpi, x, y + h, h, after);
    predict_split<E>(k, dst, refs, mpi, x + h, y + h, h, after);
}

// ---- B slices: blocks from list 0, list 1 or both

struct two_lists {
    const frame *const *refs[2];
    const pred_weights *pw;
    kernels put, avg;
    const dsp_table *t;
};

template <int Blocks>
bool same_two_n(const mode_pred_info *mpi, int b)
{
    const int p = mpi->TbPitch;
    return !(differs_in<Blocks>(mpi->RefIdx + b, p) | differs_in<Blocks>(mpi->RefIdxL1 + b, p) |
             differs_in<Blocks>(mpi->MVx + b, p) | differs_in<Blocks>(mpi->MVy + b, p) |
             differs_in<Blocks>(mpi->MVxL1 + b, p) | differs_in<Blocks>(mpi->MVyL1 + b, p));
}

// Four entries at once (the compilers' vector types: SSE2 on x86-64, plain
// words elsewhere) for the 4 x 4 blocks of a whole macroblock.
typedef uint32_t u32x4 __attribute__((vector_size(16)));

// Non-zero where the 4 x 4 entries from a are not all alike: the first row
// against itself turned by one entry (alike only if its four are), the
// others against the first row; no entry is broadcast from a scalar.
inline u32x4 differs_in_4x4(const int32_t *a, int pitch)
{
    u32x4 first;
    memcpy(&first, a, sizeof first);
    u32x4 d = first ^ __builtin_shufflevector(first, first, 1, 2, 3, 0);
    for (int i = 1; i < 4; ++i) {
        u32x4 row;
        memcpy(&row, a + i * pitch, sizeof row);
        d |= row ^ first;
    }
    return d;
}

bool same_two_4x4(const mode_pred_info *mpi, int b)
{
    const int p = mpi->TbPitch;
    const u32x4 d = differs_in_4x4(mpi->RefIdx + b, p) | differs_in_4x4(mpi->RefIdxL1 + b, p) |
                    differs_in_4x4(mpi->MVx + b, p) | differs_in_4x4(mpi->MVy + b, p) |
                    differs_in_4x4(mpi->MVxL1 + b, p) | differs_in_4x4(mpi->MVyL1 + b, p);
    uint64_t half[2];
    memcpy(half, &d, sizeof half);
    return !(half[0] | half[1]);
}

// Whether the blocks x blocks entries from b (4 x 4 or 2 x 2: the areas
// split further are 16 or 8 samples wide) share one motion in both lists.
bool same_two(const mode_pred_info *mpi, int b, int blocks)
{
    return blocks == 4 ? same_two_4x4(mpi, b) : same_two_n<2>(mpi, b);
}

inline const frame *ref_of(const frame *const *refs, int r) { return refs[unsigned(r) < kMaxRefs ? r : 0]; }

// predict_area of a bordered reference; a whole macroblock that is a copy
// (copy_macroblock) is copied without the kernels' calls.
MC_INLINE void predict_whole_or_area(const kernels k, frame *dst, const frame *ref, int x, int y, int n, int mvx,
                                     int mvy)
{
    if (n != kMaxArea || !copy_macroblock(dst, ref, x, y, mvx, mvy))
        predict_area<edges::border>(k, dst, ref, x, y, n, mvx, mvy);
}

// A prediction from one list, weighted where the slice's table says so.
void predict_one(const two_lists &c, frame *dst, int list, int r, int x, int y, int n, int mvx, int mvy)
{
    predict_whole_or_area(c.put, dst, ref_of(c.refs[list], r), x, y, n, mvx, mvy);
    if (const unsigned mask = pred_weights_uni_mask(c.pw, list, r)) weigh_one(c.pw, c.t, dst, list, r, mask, x, y, n);
}

// Whether one component's bi-predictive weights give the plain average
// (p0 + p1 + 1) >> 1: both weights 2^log_wd and the offsets cancelling, as
// with no table, the implicit weights of a picture midway between its
// references, or the entries an explicit table leaves out. Then
// ((p0 + p1) 2^log_wd + 2^log_wd) >> (log_wd + 1) is that average exactly.
inline bool plain_average(int log_wd, int w0, int w1, int o0, int o1)
{
    return w0 == w1 && w0 == 1 << log_wd && ((o0 + o1 + 1) >> 1) == 0;
}

struct bi_params {
    int log_wd, w0, w1, o0, o1;
    bool average;
};

// The n x n full-sample block at (x0, y0) of a plane (-1 luma, 0 and 1
// chroma) of a bordered reference: in the plane, or in the surroundings kept
// beside it.
const uint8_t *full_window(const frame *ref, int plane, int64_t x0, int64_t y0, int n, ptrdiff_t *stride)
{
    const bool luma = plane < 0;
    const int width = luma ? ref->Lwidth : ref->Cwidth, height = luma ? ref->Lheight : ref->Cheight;
    if (window_inside(x0, y0, n, width, height)) {
        *stride = luma ? ref->Lpitch : ref->Cpitch;
        return (luma ? ref->L : ref->C[plane]) + y0 * *stride + x0;
    }
    return frame_edge_window(ref, plane, x0, y0, n, stride);
}

// One list's prediction of an n x n luma area for the weighting: the
// reference itself at a full-sample vector, else predicted into buf
// (stride kMaxArea).
const uint8_t *luma_source(const kernels k, uint8_t *buf, const frame *ref, int x, int y, int n, int mvx, int mvy,
                           ptrdiff_t *stride)
{
    if ((mvx | mvy) & 3) {
        luma_area_to(k, buf, kMaxArea, ref, x, y, n, mvx, mvy);
        *stride = kMaxArea;
        return buf;
    }
    return full_window(ref, -1, int64_t(x) + (mvx >> 2), int64_t(y) + (mvy >> 2), n, stride);
}

// The default bi-prediction (the average of the lists) of the n x n luma area
// at (x, y) and its chroma: a component whose four vector parts are all
// full-sample averages the two reference blocks in one pass; otherwise list 0
// is predicted into dst and list 1 averaged in. Both give the same samples.
void average_both(const two_lists &c, frame *dst, const frame *ref0, const frame *ref1, int x, int y, int n,
                  const int32_t mv[2][2])
{
    const int32_t fractions = mv[0][0] | mv[0][1] | mv[1][0] | mv[1][1];
    ptrdiff_t s0, s1;
    uint8_t *out = dst->L + ptrdiff_t(y) * dst->Lpitch + x;
    // The usual case first: both vectors whole chroma samples, both blocks
    // inside their references; the planes are read where they lie.
    whole_block w0, w1;
    if (!(fractions & 7) && whole_inside(ref0, x, y, n, mv[0], &w0) && whole_inside(ref1, x, y, n, mv[1], &w1)) {
        c.t->average[DSP_WIDTH(n)](out, dst->Lpitch, ref0->L + w0.luma, ref0->Lpitch, ref1->L + w1.luma,
                                   ref1->Lpitch, n);
        const ptrdiff_t at = ptrdiff_t(y >> 1) * dst->Cpitch + (x >> 1);
        const dsp_average_fn avg = c.t->average[DSP_WIDTH(n >> 1)];
        avg(dst->C[0] + at, dst->Cpitch, ref0->C[0] + w0.chroma, ref0->Cpitch, ref1->C[0] + w1.chroma, ref1->Cpitch,
            n >> 1);
        avg(dst->C[1] + at, dst->Cpitch, ref0->C[1] + w0.chroma, ref0->Cpitch, ref1->C[1] + w1.chroma, ref1->Cpitch,
            n >> 1);
        return;
    }
    if (fractions & 3) {
        luma_area_to(c.put, out, dst->Lpitch, ref0, x, y, n, mv[0][0], mv[0][1]);
        luma_area_to(c.avg, out, dst->Lpitch, ref1, x, y, n, mv[1][0], mv[1][1]);
    } else {
        const uint8_t *a = full_window(ref0, -1, int64_t(x) + (mv[0][0] >> 2), int64_t(y) + (mv[0][1] >> 2), n, &s0);
        const uint8_t *b = full_window(ref1, -1, int64_t(x) + (mv[1][0] >> 2), int64_t(y) + (mv[1][1] >> 2), n, &s1);
        c.t->average[DSP_WIDTH(n)](out, dst->Lpitch, a, s0, b, s1, n);
    }
    const int cx = x >> 1, cy = y >> 1, cn = n >> 1;
    const ptrdiff_t at = ptrdiff_t(cy) * dst->Cpitch + cx;
    if (fractions & 7) {
        chroma_pair_to(c.put, dst->C[0] + at, dst->C[1] + at, dst->Cpitch, ref0, cx, cy, cn, mv[0][0], mv[0][1]);
        chroma_pair_to(c.avg, dst->C[0] + at, dst->C[1] + at, dst->Cpitch, ref1, cx, cy, cn, mv[1][0], mv[1][1]);
        return;
    }
    const int64_t x0 = int64_t(cx) + (mv[0][0] >> 3), y0 = int64_t(cy) + (mv[0][1] >> 3);
    const int64_t x1 = int64_t(cx) + (mv[1][0] >> 3), y1 = int64_t(cy) + (mv[1][1] >> 3);
    for (int pl = 0; pl < 2; ++pl) {
        const uint8_t *a = full_window(ref0, pl, x0, y0, cn, &s0);
        const uint8_t *b = full_window(ref1, pl, x1, y1, cn, &s1);
        c.t->average[DSP_WIDTH(cn)](dst->C[pl] + at, dst->Cpitch, a, s0, b, s1, cn);
    }
}

// One component of a weighted bi-prediction: the predictions at a and b
// (either the reference planes themselves or predicted blocks) combined into
// out in one pass, averaged where the weights say so.
MC_INLINE void combine_two(const two_lists &c, const bi_params &w, uint8_t *out, ptrdiff_t os, const uint8_t *a,
                           ptrdiff_t as, const uint8_t *b, ptrdiff_t bs, int n)
{
    if (w.average) c.t->average[DSP_WIDTH(n)](out, os, a, as, b, bs, n);
    else c.t->biweight_two[DSP_WIDTH(n)](out, os, a, as, b, bs, n, w.log_wd, w.w0, w.w1, w.o0, w.o1);
}

// The weighted bi-prediction of the n x n luma area at (x, y) and its chroma,
// the weights of luma, Cb and Cr given: each list's prediction read where it
// lies at a full-sample vector, else predicted into a block of its own, and
// the two combined into dst in one pass.
void weigh_both(const two_lists &c, frame *dst, const frame *ref0, const frame *ref1, int x, int y, int n,
                const int32_t mv[2][2], const bi_params &luma, const bi_params &cb, const bi_params &cr)
{
    uint8_t *const out = dst->L + ptrdiff_t(y) * dst->Lpitch + x;
    const ptrdiff_t at = ptrdiff_t(y >> 1) * dst->Cpitch + (x >> 1);
    // The usual case first, as average_both takes it: both vectors whole
    // chroma samples, both blocks inside their references.
    whole_block w0, w1;
    if (!((mv[0][0] | mv[0][1] | mv[1][0] | mv[1][1]) & 7) && whole_inside(ref0, x, y, n, mv[0], &w0) &&
        whole_inside(ref1, x, y, n, mv[1], &w1)) {
        combine_two(c, luma, out, dst->Lpitch, ref0->L + w0.luma, ref0->Lpitch, ref1->L + w1.luma, ref1->Lpitch, n);
        combine_two(c, cb, dst->C[0] + at, dst->Cpitch, ref0->C[0] + w0.chroma, ref0->Cpitch, ref1->C[0] + w1.chroma,
                    ref1->Cpitch, n >> 1);
        combine_two(c, cr, dst->C[1] + at, dst->Cpitch, ref0->C[1] + w0.chroma, ref0->Cpitch, ref1->C[1] + w1.chroma,
                    ref1->Cpitch, n >> 1);
        return;
    }
    alignas(16) uint8_t p0[kMaxArea * kMaxArea], p1[kMaxArea * kMaxArea];
    ptrdiff_t s0, s1;
    const uint8_t *a = luma_source(c.put, p0, ref0, x, y, n, mv[0][0], mv[0][1], &s0);
    const uint8_t *b = luma_source(c.put, p1, ref1, x, y, n, mv[1][0], mv[1][1], &s1);
    combine_two(c, luma, out, dst->Lpitch, a, s0, b, s1, n);
    const int cx = x >> 1, cy = y >> 1, cn = n >> 1;
    const bi_params *w[2] = {&cb, &cr};
    // A fractional vector predicts both planes side by side, its window
    // placed once; a full-sample one reads them where they lie.
    const uint8_t *from[2][2];
    ptrdiff_t stride[2][2];
    uint8_t *const pc[2][2] = {{p0, p0 + kMaxArea / 2}, {p1, p1 + kMaxArea / 2}};
    const frame *refs[2] = {ref0, ref1};
    for (int l = 0; l < 2; ++l) {
        if ((mv[l][0] | mv[l][1]) & 7) {
            chroma_pair_to(c.put, pc[l][0], pc[l][1], kMaxArea, refs[l], cx, cy, cn, mv[l][0], mv[l][1]);
            from[l][0] = pc[l][0], from[l][1] = pc[l][1];
            stride[l][0] = stride[l][1] = kMaxArea;
            continue;
        }
        const int64_t x0 = int64_t(cx) + (mv[l][0] >> 3), y0 = int64_t(cy) + (mv[l][1] >> 3);
        for (int pl = 0; pl < 2; ++pl) from[l][pl] = full_window(refs[l], pl, x0, y0, cn, &stride[l][pl]);
    }
    for (int pl = 0; pl < 2; ++pl)
        combine_two(c, *w[pl], dst->C[pl] + at, dst->Cpitch, from[0][pl], stride[0][pl], from[1][pl], stride[1][pl],
                    cn);
}

// Both lists: their average (always without a table), else the two
// predictions combined by the weights.
void predict_both(const two_lists &c, frame *dst, int r0, int r1, int x, int y, int n, const int32_t mv[2][2])
{
    const frame *ref0 = ref_of(c.refs[0], r0), *ref1 = ref_of(c.refs[1], r1);
    // Without a table, and with implicit weights of 32 (every component
    // alike), the samples average: the common cases, decided first.
    const int mode = c.pw ? c.pw->mode : PRED_WEIGHTS_DEFAULT;
    if (mode == PRED_WEIGHTS_DEFAULT) {
        average_both(c, dst, ref0, ref1, x, y, n, mv);
        return;
    }
    if (mode == PRED_WEIGHTS_IMPLICIT) {
        // Implicit weights are the same for every component, without
        // offsets, and (w1 not 32) never the average.
        const int w1 = c.pw->implicit_w1[r0 & 31][r1 & 31];
        if (w1 == 32) {
            average_both(c, dst, ref0, ref1, x, y, n, mv);
            return;
        }
        const bi_params w{5, 64 - w1, w1, 0, 0, false};
        weigh_both(c, dst, ref0, ref1, x, y, n, mv, w, w, w);
        return;
    }
    bi_params w[3];
    bool all_average = true;
    for (int comp = 0; comp < 3; ++comp) {
        bi_params &b = w[comp];
        pred_weights_bi(c.pw, r0, r1, comp, &b.log_wd, &b.w0, &b.w1, &b.o0, &b.o1);
        b.average = plain_average(b.log_wd, b.w0, b.w1, b.o0, b.o1);
        all_average &= b.average;
    }
    if (all_average) average_both(c, dst, ref0, ref1, x, y, n, mv);
    else weigh_both(c, dst, ref0, ref1, x, y, n, mv, w[0], w[1], w[2]);
}

// One part of one motion: its indices r0, r1 (-1: the list unused) and its
// vectors mv[list] = {x, y}.
MC_INLINE void predict_part_two(const two_lists &c, frame *dst, int r0, int r1, int x, int y, int n,
                                const int32_t mv[2][2])
{
    if (r0 >= 0 && r1 >= 0)
        predict_both(c, dst, r0, r1, x, y, n, mv);
    else if (r1 >= 0)
        predict_one(c, dst, 1, r1, x, y, n, mv[1][0], mv[1][1]);
    else
        predict_one(c, dst, 0, r0 < 0 ? 0 : r0, x, y, n, r0 < 0 ? 0 : mv[0][0], r0 < 0 ? 0 : mv[0][1]);
}

void predict_split_two(const two_lists &c, frame *dst, const mode_pred_info *mpi, int x, int y, int n)
{
    const int b = (y >> 2) * mpi->TbPitch + (x >> 2);
    if (n > 4 && !same_two(mpi, b, n >> 2)) {
        const int h = n >> 1;
        predict_split_two(c, dst, mpi, x, y, h);
        predict_split_two(c, dst, mpi, x + h, y, h);
        predict_split_two(c, dst, mpi, x, y + h, h);
        predict_split_two(c, dst, mpi, x + h, y + h, h);
        return;
    }
    const int32_t mv[2][2] = {{mpi->MVx[b], mpi->MVy[b]}, {mpi->MVxL1[b], mpi->MVyL1[b]}};
    predict_part_two(c, dst, mpi->RefIdx[b], mpi->RefIdxL1[b], x, y, n, mv);
}

// prefetch_ahead with the vector and reference of the macroblock's first block.
__attribute__((always_inline)) inline void prefetch_first(const frame *const *refs, const mode_pred_info *mpi, int x, int y)
{
    const int b = (y >> 2) * mpi->TbPitch + (x >> 2);
    prefetch_ahead(reference_list{refs}.of(mpi, b), x, y, mpi->MVx[b], mpi->MVy[b]);
}

// The decoder's own rules: the kernels of the centre rule chosen when the
// stream opened.
kernels rule_kernels() { return kernels{dsp_luma_rule, dsp.chroma}; }

// The standard rules: the table's kernels with the exact centre half-sample.
kernels standard_kernels(const dsp_table *t) { return kernels{t->luma[1], t->chroma}; }

}  // namespace

extern "C" {

void MotionCompensateTB(frame *dst, const frame *ref, int x, int y, int mvx, int mvy)
{
    predict_area<edges::copy>(rule_kernels(), dst, ref, x, y, 4, mvx, mvy);
}

void MotionCompensateMB(frame *dst, const frame *ref, const mode_pred_info *mpi, int x, int y)
{
    predict_split<edges::copy>(rule_kernels(), dst, one_reference{ref}, mpi, x, y, kMaxArea);
}

void MotionCompensateMB_table(frame *dst, const frame *ref, const mode_pred_info *mpi, int x, int y,
                              const dsp_table *t, int exact_centre)
{
    const kernels k{t->luma[exact_centre ? 1 : 0], t->chroma};
    const int b = (y >> 2) * mpi->TbPitch + (x >> 2);
    prefetch_ahead(ref, x, y, mpi->MVx[b], mpi->MVy[b]);
    predict_split<edges::copy>(k, dst, one_reference{ref}, mpi, x, y, kMaxArea);
}

void MotionCompensateArea(frame *dst, const frame *ref, int x, int y, int n, int mvx, int mvy,
                          const dsp_table *t)
{
    prefetch_ahead(ref, x, y, mvx, mvy);
    // The callers' usual area, a whole macroblock, with its sizes known here.
    if (n != kMaxArea) predict_area<edges::border>(standard_kernels(t), dst, ref, x, y, n, mvx, mvy);
    else if (!copy_macroblock(dst, ref, x, y, mvx, mvy))
        predict_area<edges::border>(standard_kernels(t), dst, ref, x, y, kMaxArea, mvx, mvy);
}

void MotionCompensateMB_refs(frame *dst, const frame *const *refs, const mode_pred_info *mpi,
                             int x, int y, const dsp_table *t)
{
    prefetch_first(refs, mpi, x, y);
    predict_split<edges::border>(standard_kernels(t), dst, reference_list{refs}, mpi, x, y, kMaxArea);
}

void MotionCompensateMB_refs_weighted(frame *dst, const frame *const *refs, const mode_pred_info *mpi, int x,
                                      int y, const dsp_table *t, const pred_weights *pw)
{
    prefetch_first(refs, mpi, x, y);
    predict_split<edges::border>(standard_kernels(t), dst, reference_list{refs}, mpi, x, y, kMaxArea,
                                 weighted_list0{pw, t});
}

void MotionCompensateArea_weighted(frame *dst, const frame *const *refs, const mode_pred_info *mpi, int x,
                                   int y, const dsp_table *t, const pred_weights *pw)
{
    const int b = (y >> 2) * mpi->TbPitch + (x >> 2);
    const int r = mpi->RefIdx[b], mvx = mpi->MVx[b], mvy = mpi->MVy[b];
    const frame *ref = ref_of(refs, r);
    prefetch_ahead(ref, x, y, mvx, mvy);
    // The weights are looked up before the samples are written, which the
    // compiler cannot tell from the tables.
    const unsigned mask = pred_weights_uni_mask(pw, 0, r);
    if (!copy_macroblock(dst, ref, x, y, mvx, mvy))
        predict_area<edges::border>(standard_kernels(t), dst, ref, x, y, kMaxArea, mvx, mvy);
    if (mask) weigh_one(pw, t, dst, 0, r, mask, x, y, kMaxArea);
}

void MotionCompensateMB_bi(frame *dst, const frame *const *refs0, const frame *const *refs1,
                           const mode_pred_info *mpi, int x, int y, const dsp_table *t, const pred_weights *pw)
{
    const two_lists c{{refs0, refs1}, pw, standard_kernels(t), kernels{t->luma_avg[1], t->chroma_avg}, t};
    const int b = (y >> 2) * mpi->TbPitch + (x >> 2);
    // The first block's motion, read once: it warms the cache for both lists
    // and, the usual case, is the whole macroblock's.
    const int r0 = mpi->RefIdx[b], r1 = mpi->RefIdxL1[b];
    const int32_t mv[2][2] = {{mpi->MVx[b], mpi->MVy[b]}, {mpi->MVxL1[b], mpi->MVyL1[b]}};
    if (r0 >= 0) prefetch_ahead(ref_of(refs0, r0), x, y, mv[0][0], mv[0][1]);
    if (r1 >= 0) prefetch_ahead(ref_of(refs1, r1), x, y, mv[1][0], mv[1][1]);
    if (!same_two_4x4(mpi, b)) {
        const int h = kMaxArea / 2;
        predict_split_two(c, dst, mpi, x, y, h);
        predict_split_two(c, dst, mpi, x + h, y, h);
        predict_split_two(c, dst, mpi, x, y + h, h);
        predict_split_two(c, dst, mpi, x + h, y + h, h);
        return;
    }
    predict_part_two(c, dst, r0, r1, x, y, kMaxArea, mv);
}

}  // extern "C"
