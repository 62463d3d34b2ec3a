// Motion compensation: quarter-sample luma with the six-tap filter, eighth-sample
// bilinear chroma, every reference position clamped into the picture.
#include "mocomp.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "rules.h"

namespace {

// Areas of 4x4, 8x8 or 16x16 luma samples are predicted in one pass when their
// 4x4 blocks share a vector: every sample depends only on its own position and
// vector, so the result equals that of sixteen separate 4x4 blocks.
constexpr int kMaxArea = 16;
constexpr int kMaxLumaWindow = kMaxArea + 5;       // 2 samples before, 3 after, each way
constexpr int kMaxChromaWindow = kMaxArea / 2 + 1;  // 1 sample after
constexpr unsigned kMaxRefs = 32;

inline int clip1(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
inline int avg(int a, int b) { return (a + b + 1) >> 1; }

inline int six_tap(int e0, int e1, int e2, int e3, int e4, int e5)
{
    return e0 - 5 * e1 + 20 * e2 + 20 * e3 - 5 * e4 + e5;
}
inline int six_tap(const uint8_t *p, ptrdiff_t step)
{
    return six_tap(p[0], p[step], p[2 * step], p[3 * step], p[4 * step], p[5 * step]);
}
inline int six_tap(const int *v) { return six_tap(v[0], v[1], v[2], v[3], v[4], v[5]); }

// A half-sample from its unrounded filter sum.
inline int half(int sum) { return clip1((sum + 16) >> 5); }

// The centre half-sample j from the six unrounded vertical sums around it. The
// decoder's own rule filters the half-samples already rounded and clipped;
// H.264's filters the sums themselves and rounds once.
inline int centre_half_sample(const int *v, bool exact)
{
    if (exact) return clip1((six_tap(v) + 512) >> 10);
    return half(six_tap(half(v[0]), half(v[1]), half(v[2]), half(v[3]), half(v[4]), half(v[5])));
}

inline int64_t clamp64(int64_t v, int64_t hi) { return v < 0 ? 0 : v > hi ? hi : v; }

// The n x n reference window with top-left sample (x0, y0): the plane itself
// when the window lies inside it, else a copy in buf with every sample position
// clamped into the plane (the picture extended by its edge samples).
const uint8_t *fetch_window(const uint8_t *plane, int width, int height, int pitch, int64_t x0,
                            int64_t y0, int n, uint8_t *buf, ptrdiff_t *stride)
{
    if (x0 >= 0 && y0 >= 0 && x0 + n <= width && y0 + n <= height) {
        *stride = pitch;
        return plane + y0 * pitch + x0;
    }
    int64_t col[kMaxLumaWindow];
    for (int c = 0; c < n; ++c) col[c] = clamp64(x0 + c, width - 1);
    for (int r = 0; r < n; ++r) {
        const uint8_t *row = plane + clamp64(y0 + r, height - 1) * pitch;
        for (int c = 0; c < n; ++c) buf[r * n + c] = row[col[c]];
    }
    *stride = n;
    return buf;
}

// Copies n rows of n samples; sizes known at compile time become plain moves.
inline void copy_rows(uint8_t *d, ptrdiff_t ds, const uint8_t *s, ptrdiff_t ss, int n)
{
    auto rows = [&](auto size) {
        for (int r = 0; r < n; ++r) memcpy(d + r * ds, s + r * ss, size);
    };
    switch (n) {
    case 2: rows(std::integral_constant<size_t, 2>()); break;
    case 4: rows(std::integral_constant<size_t, 4>()); break;
    case 8: rows(std::integral_constant<size_t, 8>()); break;
    default: rows(std::integral_constant<size_t, 16>()); break;
    }
}

// One luma sample of fraction (XF, YF). g points at G in the window; v holds the
// six unrounded vertical sums of the columns G-2 .. G+3, needed only with j.
template <int XF, int YF>
inline int luma_sample(const uint8_t *g, ptrdiff_t s, const int *v, bool exact)
{
    auto b = [&] { return half(six_tap(g - 2, 1)); };
    auto s_ = [&] { return half(six_tap(g + s - 2, 1)); };
    constexpr bool with_j = (XF == 2 && YF != 0) || (YF == 2 && XF != 0);
    auto h = [&] { return with_j ? half(v[2]) : half(six_tap(g - 2 * s, s)); };
    auto m = [&] { return with_j ? half(v[3]) : half(six_tap(g - 2 * s + 1, s)); };
    auto j = [&] { return centre_half_sample(v, exact); };

    if constexpr (XF == 0 && YF == 0) return g[0];
    else if constexpr (XF == 1 && YF == 0) return avg(g[0], b());
    else if constexpr (XF == 2 && YF == 0) return b();
    else if constexpr (XF == 3 && YF == 0) return avg(g[1], b());
    else if constexpr (XF == 0 && YF == 1) return avg(g[0], h());
    else if constexpr (XF == 0 && YF == 2) return h();
    else if constexpr (XF == 0 && YF == 3) return avg(g[s], h());
    else if constexpr (XF == 1 && YF == 1) return avg(b(), h());
    else if constexpr (XF == 3 && YF == 1) return avg(b(), m());
    else if constexpr (XF == 1 && YF == 3) return avg(h(), s_());
    else if constexpr (XF == 3 && YF == 3) return avg(m(), s_());
    else if constexpr (XF == 2 && YF == 1) return avg(b(), j());
    else if constexpr (XF == 2 && YF == 3) return avg(s_(), j());
    else if constexpr (XF == 1 && YF == 2) return avg(h(), j());
    else if constexpr (XF == 3 && YF == 2) return avg(m(), j());
    else return j();
}

// The n x n luma area of fraction (XF, YF) from the (n + 5) x (n + 5) window w.
template <int XF, int YF>
void luma_block(uint8_t *d, ptrdiff_t ds, const uint8_t *w, ptrdiff_t ws, bool exact, int n)
{
    if constexpr (XF == 0 && YF == 0) {
        copy_rows(d, ds, w + 2 * ws + 2, ws, n);
        return;
    }
    constexpr bool with_j = (XF == 2 && YF != 0) || (YF == 2 && XF != 0);
    // Vertical sums of every window column, shared by the samples of a row.
    int v[kMaxArea][kMaxLumaWindow];
    if constexpr (with_j)
        for (int r = 0; r < n; ++r)
            for (int k = 0; k < n + 5; ++k) v[r][k] = six_tap(w + r * ws + k, ws);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            d[r * ds + c] = uint8_t(luma_sample<XF, YF>(w + (r + 2) * ws + c + 2, ws, &v[r][c], exact));
}

using luma_fn = void (*)(uint8_t *, ptrdiff_t, const uint8_t *, ptrdiff_t, bool, int);
// Indexed [xFrac][yFrac].
constexpr luma_fn kLumaCases[4][4] = {
    {luma_block<0, 0>, luma_block<0, 1>, luma_block<0, 2>, luma_block<0, 3>},
    {luma_block<1, 0>, luma_block<1, 1>, luma_block<1, 2>, luma_block<1, 3>},
    {luma_block<2, 0>, luma_block<2, 1>, luma_block<2, 2>, luma_block<2, 3>},
    {luma_block<3, 0>, luma_block<3, 1>, luma_block<3, 2>, luma_block<3, 3>},
};

void luma_area(frame *dst, const frame *ref, int x, int y, int n, int mvx, int mvy)
{
    uint8_t buf[kMaxLumaWindow * kMaxLumaWindow];
    ptrdiff_t ws;
    const uint8_t *w = fetch_window(ref->L, ref->Lwidth, ref->Lheight, ref->Lpitch,
                                    int64_t(x) + (mvx >> 2) - 2, int64_t(y) + (mvy >> 2) - 2,
                                    n + 5, buf, &ws);
    bool exact = h264_rules.exact_centre_half_sample != 0;
    kLumaCases[mvx & 3][mvy & 3](dst->L + ptrdiff_t(y) * dst->Lpitch + x, dst->Lpitch, w, ws, exact, n);
}

// The n x n chroma area at (cx, cy) of one plane.
void chroma_area(frame *dst, const frame *ref, int plane, int cx, int cy, int n, int mvx, int mvy)
{
    uint8_t buf[kMaxChromaWindow * kMaxChromaWindow];
    ptrdiff_t vs;
    const uint8_t *v = fetch_window(ref->C[plane], ref->Cwidth, ref->Cheight, ref->Cpitch,
                                    int64_t(cx) + (mvx >> 3), int64_t(cy) + (mvy >> 3),
                                    n + 1, buf, &vs);
    int xF = mvx & 7, yF = mvy & 7;
    int wTL = (8 - xF) * (8 - yF), wTR = xF * (8 - yF), wBL = (8 - xF) * yF, wBR = xF * yF;
    ptrdiff_t ds = dst->Cpitch;
    uint8_t *d = dst->C[plane] + ptrdiff_t(cy) * ds + cx;
    if (wTL == 64) {
        copy_rows(d, ds, v, vs, n);
        return;
    }
    for (int r = 0; r < n; ++r, d += ds, v += vs)
        for (int c = 0; c < n; ++c)
            d[c] = uint8_t((wTL * v[c] + wTR * v[c + 1] + wBL * v[vs + c] + wBR * v[vs + c + 1] + 32) >> 6);
}

// The n x n luma area at (x, y) and its chroma, all with one vector.
void predict_area(frame *dst, const frame *ref, int x, int y, int n, int mvx, int mvy)
{
    luma_area(dst, ref, x, y, n, mvx, mvy);
    chroma_area(dst, ref, 0, x >> 1, y >> 1, n >> 1, mvx, mvy);
    chroma_area(dst, ref, 1, x >> 1, y >> 1, n >> 1, mvx, mvy);
}

// Whether the n/4 x n/4 blocks from block (bx, by) on all hold the vector of the first.
bool same_vector(const mode_pred_info *mpi, int bx, int by, int blocks)
{
    const int32_t *vx = mpi->MVx + by * mpi->TbPitch + bx, *vy = mpi->MVy + by * mpi->TbPitch + bx;
    for (int i = 0; i < blocks; ++i)
        for (int j = 0; j < blocks; ++j)
            if (vx[i * mpi->TbPitch + j] != vx[0] || vy[i * mpi->TbPitch + j] != vy[0]) return false;
    return true;
}

// The area of n luma samples at (x, y), split into quarters until each part has one vector.
void predict_split(frame *dst, const frame *ref, const mode_pred_info *mpi, int x, int y, int n)
{
    int bx = x >> 2, by = y >> 2, k = by * mpi->TbPitch + bx;
    if (n == 4 || same_vector(mpi, bx, by, n >> 2)) {
        predict_area(dst, ref, x, y, n, mpi->MVx[k], mpi->MVy[k]);
        return;
    }
    int h = n >> 1;
    predict_split(dst, ref, mpi, x, y, h);
    predict_split(dst, ref, mpi, x + h, y, h);
    predict_split(dst, ref, mpi, x, y + h, h);
    predict_split(dst, ref, mpi, x + h, y + h, h);
}

// Whether the blocks from (bx, by) on share the first one's vector and refIdx.
bool same_vector_and_ref(const mode_pred_info *mpi, int bx, int by, int blocks)
{
    const int32_t *r = mpi->RefIdx + by * mpi->TbPitch + bx;
    for (int i = 0; i < blocks; ++i)
        for (int j = 0; j < blocks; ++j)
            if (r[i * mpi->TbPitch + j] != r[0]) return false;
    return same_vector(mpi, bx, by, blocks);
}

// predict_split with the reference each block's refIdx names.
void predict_split_refs(frame *dst, const frame *const *refs, const mode_pred_info *mpi, int x,
                        int y, int n)
{
    int bx = x >> 2, by = y >> 2, k = by * mpi->TbPitch + bx;
    if (n == 4 || same_vector_and_ref(mpi, bx, by, n >> 2)) {
        unsigned r = unsigned(mpi->RefIdx[k]);
        predict_area(dst, refs[r < kMaxRefs ? r : 0], x, y, n, mpi->MVx[k], mpi->MVy[k]);
        return;
    }
    int h = n >> 1;
    predict_split_refs(dst, refs, mpi, x, y, h);
    predict_split_refs(dst, refs, mpi, x + h, y, h);
    predict_split_refs(dst, refs, mpi, x, y + h, h);
    predict_split_refs(dst, refs, mpi, x + h, y + h, h);
}

}  // namespace

extern "C" {

void MotionCompensateTB(frame *dst, const frame *ref, int x, int y, int mvx, int mvy)
{
    predict_area(dst, ref, x, y, 4, mvx, mvy);
}

void MotionCompensateMB(frame *dst, const frame *ref, const mode_pred_info *mpi, int x, int y)
{
    predict_split(dst, ref, mpi, x, y, kMaxArea);
}

void MotionCompensateMB_refs(frame *dst, const frame *const *refs, const mode_pred_info *mpi,
                             int x, int y)
{
    predict_split_refs(dst, refs, mpi, x, y, kMaxArea);
}

}  // extern "C"
