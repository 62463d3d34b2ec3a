// The plain forms of the sample kernels and the constant table that holds
// them, for dsp.cpp and for the tables of the faster levels (dsp_x86.cpp),
// which start from it. Internal to the kernel module.
#ifndef CORVINA_DSP_PLAIN_H
#define CORVINA_DSP_PLAIN_H
#include <cstring>
#include <utility>

#include "dsp.h"
#include "dsp_rgb565.h"

namespace dsp_plain {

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
// H.264's (8.4.2.2.1) filters the sums themselves and rounds once.
template <bool EXACT>
inline int centre_half_sample(const int *v)
{
    if constexpr (EXACT) return clip1((six_tap(v) + 512) >> 10);
    return half(six_tap(half(v[0]), half(v[1]), half(v[2]), half(v[3]), half(v[4]), half(v[5])));
}

// One luma sample of fraction (XF, YF) (H.264 8.4.2.2.1). g points at G; v holds
// the six unrounded vertical sums of the columns G-2 .. G+3, needed only with j.
template <int XF, int YF, bool EXACT>
inline int luma_sample(const uint8_t *g, ptrdiff_t s, const int *v)
{
    auto b = [&] { return half(six_tap(g - 2, 1)); };
    auto s_ = [&] { return half(six_tap(g + s - 2, 1)); };
    constexpr bool with_j = (XF == 2 && YF != 0) || (YF == 2 && XF != 0);
    auto h = [&] { return with_j ? half(v[2]) : half(six_tap(g - 2 * s, s)); };
    auto m = [&] { return with_j ? half(v[3]) : half(six_tap(g - 2 * s + 1, s)); };
    auto j = [&] { return centre_half_sample<EXACT>(v); };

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

// Stores a predicted sample, or (AVG) its average with the sample already there.
template <bool AVG>
inline void put(uint8_t &d, int pred)
{
    d = uint8_t(AVG ? avg(d, pred) : pred);
}

// Copies (or averages in) N rows of N samples; the fixed size of the copy
// becomes plain moves.
template <int N, bool AVG>
void copy_block(uint8_t *d, ptrdiff_t ds, const uint8_t *s, ptrdiff_t ss)
{
    for (int r = 0; r < N; ++r)
        if constexpr (AVG)
            for (int c = 0; c < N; ++c) put<true>(d[r * ds + c], s[r * ss + c]);
        else
            memcpy(d + r * ds, s + r * ss, N);
}

template <int XF, int YF, bool EXACT, int N, bool AVG>
void luma(uint8_t *d, ptrdiff_t ds, const uint8_t *g, ptrdiff_t s)
{
    if constexpr (XF == 0 && YF == 0) {
        copy_block<N, AVG>(d, ds, g, s);
    } else {
        constexpr bool with_j = (XF == 2 && YF != 0) || (YF == 2 && XF != 0);
        // Vertical sums of the columns -2 .. N+2, shared by the samples of a row.
        int v[N][N + 5];
        if constexpr (with_j)
            for (int r = 0; r < N; ++r)
                for (int k = 0; k < N + 5; ++k) v[r][k] = six_tap(g + (r - 2) * s + k - 2, s);
        for (int r = 0; r < N; ++r)
            for (int c = 0; c < N; ++c) put<AVG>(d[r * ds + c], luma_sample<XF, YF, EXACT>(g + r * s + c, s, &v[r][c]));
    }
}

// H.264 8.4.2.2.2.
template <int N, bool AVG>
void chroma(uint8_t *d, ptrdiff_t ds, const uint8_t *v, ptrdiff_t vs, int xF, int yF)
{
    const int wTL = (8 - xF) * (8 - yF), wTR = xF * (8 - yF), wBL = (8 - xF) * yF, wBR = xF * yF;
    if (wTL == 64) {
        copy_block<N, AVG>(d, ds, v, vs);
        return;
    }
    for (int r = 0; r < N; ++r, d += ds, v += vs)
        for (int c = 0; c < N; ++c)
            put<AVG>(d[c], (wTL * v[c] + wTR * v[c + 1] + wBL * v[vs + c] + wBR * v[vs + c + 1] + 32) >> 6);
}

// One butterfly of the inverse transform (H.264 8.5.12.2) over four values
// `step` apart. From 16-bit inputs no 32-bit value can overflow.
inline void inverse_butterfly(int32_t *v, int step)
{
    int32_t d0 = v[0], d1 = v[step], d2 = v[2 * step], d3 = v[3 * step];
    int32_t e0 = d0 + d2, e1 = d0 - d2;
    int32_t e2 = (d1 >> 1) - d3, e3 = d1 + (d3 >> 1);
    v[0] = e0 + e3;
    v[step] = e1 + e2;
    v[2 * step] = e1 - e2;
    v[3 * step] = e0 - e3;
}

inline void idct_add(uint8_t *dst, ptrdiff_t stride, const int16_t c[16])
{
    int32_t v[16];
    for (int i = 0; i < 16; ++i) v[i] = c[i];
    for (int row = 0; row < 4; ++row) inverse_butterfly(v + 4 * row, 1);
    for (int col = 0; col < 4; ++col) inverse_butterfly(v + col, 4);
    for (int row = 0; row < 4; ++row, dst += stride)
        for (int col = 0; col < 4; ++col) dst[col] = uint8_t(clip1(dst[col] + ((v[4 * row + col] + 32) >> 6)));
}

// Raster position of each 4x4 zig-zag scan position.
constexpr int kZigzag4x4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};

inline void idct_add_scan(uint8_t *dst, ptrdiff_t stride, const int16_t c[16])
{
    int16_t raster[16];
    for (int k = 0; k < 16; ++k) raster[kZigzag4x4[k]] = c[k];
    idct_add(dst, stride, raster);
}

// With only the DC set both passes spread it unchanged over the block.
inline void dc_add(uint8_t *dst, ptrdiff_t stride, int dc)
{
    const int r = (dc + 32) >> 6;
    for (int row = 0; row < 4; ++row, dst += stride)
        for (int col = 0; col < 4; ++col) dst[col] = uint8_t(clip1(dst[col] + r));
}

// One 1-D pass of the 8x8 inverse transform (H.264 8.5.13) over eight values
// `step` apart. From 16-bit inputs the first pass stays below 2^18 and the
// second below 2^21 in magnitude: no 32-bit value can overflow.
inline void inverse_butterfly8(int32_t *v, int step)
{
    const int32_t d0 = v[0], d1 = v[step], d2 = v[2 * step], d3 = v[3 * step];
    const int32_t d4 = v[4 * step], d5 = v[5 * step], d6 = v[6 * step], d7 = v[7 * step];
    const int32_t a0 = d0 + d4, a4 = d0 - d4;
    const int32_t a2 = (d2 >> 1) - d6, a6 = d2 + (d6 >> 1);
    const int32_t b0 = a0 + a6, b2 = a4 + a2, b4 = a4 - a2, b6 = a0 - a6;
    const int32_t a1 = -d3 + d5 - d7 - (d7 >> 1);
    const int32_t a3 = d1 + d7 - d3 - (d3 >> 1);
    const int32_t a5 = -d1 + d7 + d5 + (d5 >> 1);
    const int32_t a7 = d3 + d5 + d1 + (d1 >> 1);
    const int32_t b1 = a1 + (a7 >> 2), b7 = a7 - (a1 >> 2);
    const int32_t b3 = a3 + (a5 >> 2), b5 = (a3 >> 2) - a5;
    v[0] = b0 + b7;
    v[step] = b2 + b5;
    v[2 * step] = b4 + b3;
    v[3 * step] = b6 + b1;
    v[4 * step] = b6 - b1;
    v[5 * step] = b4 - b3;
    v[6 * step] = b2 - b5;
    v[7 * step] = b0 - b7;
}

// Rows first, then columns, as the rounding of the halvings needs.
inline void idct8_add(uint8_t *dst, ptrdiff_t stride, const int16_t c[64])
{
    int32_t v[64];
    for (int i = 0; i < 64; ++i) v[i] = c[i];
    for (int row = 0; row < 8; ++row) inverse_butterfly8(v + 8 * row, 1);
    for (int col = 0; col < 8; ++col) inverse_butterfly8(v + col, 8);
    for (int row = 0; row < 8; ++row, dst += stride)
        for (int col = 0; col < 8; ++col) dst[col] = uint8_t(clip1(dst[col] + ((v[8 * row + col] + 32) >> 6)));
}

// A lone DC passes both 1-D passes unchanged.
inline void dc8_add(uint8_t *dst, ptrdiff_t stride, int dc)
{
    const int r = (dc + 32) >> 6;
    for (int row = 0; row < 8; ++row, dst += stride)
        for (int col = 0; col < 8; ++col) dst[col] = uint8_t(clip1(dst[col] + r));
}

// Explicit weighting (H.264 8.4.2.3.2), one list.
template <int W>
void weight(uint8_t *d, ptrdiff_t s, int height, int log_wd, int w, int o)
{
    for (int r = 0; r < height; ++r, d += s)
        for (int c = 0; c < W; ++c) {
            const int p = d[c];
            if (log_wd >= 1) d[c] = uint8_t(clip1(((p * w + (1 << (log_wd - 1))) >> log_wd) + o));
            else d[c] = uint8_t(clip1(p * w + o));
        }
}

// Bi-predictive weighting (H.264 8.4.2.3.2), both lists.
template <int W>
void biweight(uint8_t *d, ptrdiff_t ds, const uint8_t *src, ptrdiff_t ss, int height, int log_wd, int w0, int w1,
              int o0, int o1)
{
    for (int r = 0; r < height; ++r, d += ds, src += ss)
        for (int c = 0; c < W; ++c)
            d[c] = uint8_t(clip1(((d[c] * w0 + src[c] * w1 + (1 << log_wd)) >> (log_wd + 1)) + ((o0 + o1 + 1) >> 1)));
}

// The same of p0 at a and p1 at b into d.
template <int W>
void biweight_two(uint8_t *d, ptrdiff_t ds, const uint8_t *a, ptrdiff_t as, const uint8_t *b, ptrdiff_t bs,
                  int height, int log_wd, int w0, int w1, int o0, int o1)
{
    for (int r = 0; r < height; ++r, d += ds, a += as, b += bs)
        for (int c = 0; c < W; ++c)
            d[c] = uint8_t(clip1(((a[c] * w0 + b[c] * w1 + (1 << log_wd)) >> (log_wd + 1)) + ((o0 + o1 + 1) >> 1)));
}

// ---- Intra prediction (16x16 luma, 8x8 chroma) ----------------------------

template <int N>
void intra_vertical(uint8_t *d, ptrdiff_t s, const uint8_t *top, const uint8_t *)
{
    for (int r = 0; r < N; ++r) memcpy(d + r * s, top, N);
}

template <int N>
void intra_horizontal(uint8_t *d, ptrdiff_t s, const uint8_t *, const uint8_t *left)
{
    for (int r = 0; r < N; ++r) memset(d + r * s, left[r], N);
}

// DC of the 16x16 block from the sides it takes (LEFT, TOP); neither gives 128.
template <bool LEFT, bool TOP>
void intra16_dc(uint8_t *d, ptrdiff_t s, const uint8_t *top, const uint8_t *left)
{
    int sum_left = 0, sum_top = 0;
    for (int i = 0; i < 16; ++i) {
        sum_left += left[i];
        sum_top += top[i];
    }
    const int v = LEFT && TOP ? (sum_left + sum_top + 16) >> 5 : LEFT ? (sum_left + 8) >> 4 : TOP ? (sum_top + 8) >> 4 : 128;
    for (int r = 0; r < 16; ++r) memset(d + r * s, v, 16);
}

// Chroma DC per 4x4 quarter (qx, qy): a quarter on the diagonal averages its
// own left and top sums, the other two prefer the side they touch.
template <bool LEFT, bool TOP>
void intra_chroma_dc(uint8_t *d, ptrdiff_t s, const uint8_t *top, const uint8_t *left)
{
    int sl[2] = {0, 0}, st[2] = {0, 0};
    for (int i = 0; i < 8; ++i) {
        sl[i >> 2] += left[i];
        st[i >> 2] += top[i];
    }
    for (int qy = 0; qy < 2; ++qy)
        for (int qx = 0; qx < 2; ++qx) {
            int v;
            if (LEFT && TOP) {
                if (qx == qy) v = (sl[qy] + st[qx] + 4) >> 3;
                else v = qy == 0 ? (st[qx] + 2) >> 2 : (sl[qy] + 2) >> 2;
            } else if (LEFT) {
                v = (sl[qy] + 2) >> 2;
            } else if (TOP) {
                v = (st[qx] + 2) >> 2;
            } else {
                v = 128;
            }
            for (int r = 0; r < 4; ++r) memset(d + (4 * qy + r) * s + 4 * qx, v, 4);
        }
}

// The gradients b (per column) and c (per row) and the start a - (n/2 - 1)(b + c) + 16
// of plane prediction, n = 16 (luma) or 8 (chroma).
struct plane_params {
    int b, c, start;
};

template <int N>
inline plane_params plane_of(const uint8_t *top, const uint8_t *left)
{
    constexpr int half = N / 2;
    int H = 0, V = 0;
    for (int i = 0; i < half; ++i) {
        // p[half + i, -1] - p[half - 2 - i, -1] and the same down the left
        // column; index -1 is the corner.
        H += (i + 1) * (top[half + i] - top[half - 2 - i]);
        V += (i + 1) * (left[half + i] - left[half - 2 - i]);
    }
    const int b = N == 16 ? (5 * H + 32) >> 6 : (17 * H + 16) >> 5;
    const int c = N == 16 ? (5 * V + 32) >> 6 : (17 * V + 16) >> 5;
    const int a = 16 * (left[N - 1] + top[N - 1]);
    return {b, c, a - (half - 1) * (b + c) + 16};
}

// Stepped by b per column and c per row instead of multiplied per sample.
template <int N>
void intra_plane(uint8_t *d, ptrdiff_t s, const uint8_t *top, const uint8_t *left)
{
    const plane_params p = plane_of<N>(top, left);
    int row_start = p.start;
    for (int r = 0; r < N; ++r, row_start += p.c) {
        int v = row_start;
        for (int col = 0; col < N; ++col, v += p.b) d[r * s + col] = uint8_t(clip1(v >> 5));
    }
}

// ---- Intra 8x8 luma ---------------------------------------------------------

// The path's index of the corner p[-1,-1]: p[-1, j] is at 7 - j, p[i, -1] at 9 + i.
constexpr int kI8Corner = 8;
constexpr int kI8Path = 25;

inline int smooth3(int a, int b, int c) { return (a + 2 * b + c + 2) >> 2; }

// The top row smoothed; its first sample takes the corner only when the
// corner is there, and its last sample weighs itself three times.
inline void intra8_smooth_top(const uint8_t *raw, uint8_t *out, bool corner)
{
    const uint8_t *t = raw + kI8Corner + 1;
    uint8_t *o = out + kI8Corner + 1;
    o[0] = uint8_t(corner ? smooth3(t[-1], t[0], t[1]) : (3 * t[0] + t[1] + 2) >> 2);
    for (int i = 1; i < 15; ++i) o[i] = uint8_t(smooth3(t[i - 1], t[i], t[i + 1]));
    o[15] = uint8_t((t[14] + 3 * t[15] + 2) >> 2);
}

// The same down the left column (the path runs upwards, so p[-1, j + 1]
// is the path sample before p[-1, j]).
inline void intra8_smooth_left(const uint8_t *raw, uint8_t *out, bool corner)
{
    const uint8_t *l = raw + kI8Corner - 1;  // l[-j] = p[-1, j]
    uint8_t *o = out + kI8Corner - 1;
    o[0] = uint8_t(corner ? smooth3(l[1], l[0], l[-1]) : (3 * l[0] + l[-1] + 2) >> 2);
    for (int j = 1; j < 7; ++j) o[-j] = uint8_t(smooth3(l[-j + 1], l[-j], l[-j - 1]));
    o[-7] = uint8_t((l[-6] + 3 * l[-7] + 2) >> 2);
}

// The corner leans on whichever of its two neighbours is there.
inline int intra8_smooth_corner(const uint8_t *raw, bool top, bool left)
{
    const int c = raw[kI8Corner], t0 = raw[kI8Corner + 1], l0 = raw[kI8Corner - 1];
    if (top && left) return smooth3(t0, c, l0);
    if (top) return (3 * c + t0 + 2) >> 2;
    if (left) return (3 * c + l0 + 2) >> 2;
    return c;
}

inline void intra8_filter(uint8_t *out, const uint8_t *raw, unsigned avail)
{
    memset(out, 128, 32);
    const bool top = avail & 2, left = avail & 1, corner = avail & 8;
    if (top) intra8_smooth_top(raw, out, corner);
    if (left) intra8_smooth_left(raw, out, corner);
    if (corner) out[kI8Corner] = uint8_t(intra8_smooth_corner(raw, top, left));
}

inline int i8_top(const uint8_t *p, int i) { return p[kI8Corner + 1 + i]; }   // p[i, -1], i = -1..15
inline int i8_left(const uint8_t *p, int j) { return p[kI8Corner - 1 - j]; }  // p[-1, j], j = -1..7

// Two- and three-tap averages along the path: avg2[i] of samples i, i + 1;
// avg3[i] centred on sample i (avg3[0] and avg3[24] unused).
struct intra8_taps {
    uint8_t avg2[kI8Path - 1];
    uint8_t avg3[kI8Path];
};

inline intra8_taps intra8_taps_of(const uint8_t *p)
{
    intra8_taps t;
    for (int i = 0; i + 1 < kI8Path; ++i) t.avg2[i] = uint8_t((p[i] + p[i + 1] + 1) >> 1);
    t.avg3[0] = t.avg3[kI8Path - 1] = 0;
    for (int i = 1; i + 1 < kI8Path; ++i) t.avg3[i] = uint8_t(smooth3(p[i - 1], p[i], p[i + 1]));
    return t;
}

inline void intra8_vertical(uint8_t *d, ptrdiff_t s, const uint8_t *p)
{
    for (int y = 0; y < 8; ++y) memcpy(d + y * s, p + kI8Corner + 1, 8);
}

inline void intra8_horizontal(uint8_t *d, ptrdiff_t s, const uint8_t *p)
{
    for (int y = 0; y < 8; ++y) memset(d + y * s, i8_left(p, y), 8);
}

template <bool LEFT, bool TOP>
void intra8_dc(uint8_t *d, ptrdiff_t s, const uint8_t *p)
{
    int top = 0, left = 0;
    for (int i = 0; i < 8; ++i) top += i8_top(p, i), left += i8_left(p, i);
    const int v = LEFT && TOP ? (top + left + 8) >> 4 : LEFT ? (left + 4) >> 3 : TOP ? (top + 4) >> 3 : 128;
    for (int y = 0; y < 8; ++y) memset(d + y * s, v, 8);
}

// Down-left: sample (x, y) is centred on p[x + y + 1, -1]; the last one
// weighs p[15, -1] three times.
inline void intra8_down_left(uint8_t *d, ptrdiff_t s, const uint8_t *p)
{
    const intra8_taps t = intra8_taps_of(p);
    uint8_t line[15];
    memcpy(line, t.avg3 + kI8Corner + 2, 14);
    line[14] = uint8_t((i8_top(p, 14) + 3 * i8_top(p, 15) + 2) >> 2);
    for (int y = 0; y < 8; ++y) memcpy(d + y * s, line + y, 8);
}

// Down-right: sample (x, y) is centred on the path sample x - y steps
// from the corner.
inline void intra8_down_right(uint8_t *d, ptrdiff_t s, const uint8_t *p)
{
    const intra8_taps t = intra8_taps_of(p);
    for (int y = 0; y < 8; ++y) memcpy(d + y * s, t.avg3 + kI8Corner - y, 8);
}

// Vertical-right: zVR = 2x - y; even ones average two samples of the top,
// odd ones (and -1, the corner) three; below the diagonal the left column.
inline void intra8_vertical_right(uint8_t *d, ptrdiff_t s, const uint8_t *p)
{
    const intra8_taps t = intra8_taps_of(p);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const int z = 2 * x - y, i = kI8Corner + x - (y >> 1);
            d[y * s + x] = z >= 0 && !(z & 1) ? t.avg2[i] : z >= -1 ? t.avg3[i] : t.avg3[kI8Corner + 1 + 2 * x - y];
        }
}

// Horizontal-down: the same mirrored about the diagonal (zHD = 2y - x).
inline void intra8_horizontal_down(uint8_t *d, ptrdiff_t s, const uint8_t *p)
{
    const intra8_taps t = intra8_taps_of(p);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const int z = 2 * y - x, i = kI8Corner - y + (x >> 1);
            d[y * s + x] = z >= 0 && !(z & 1) ? t.avg2[i - 1] : z >= -1 ? t.avg3[i] : t.avg3[kI8Corner - 1 + x - 2 * y];
        }
}

// Vertical-left: even rows average two samples of the top, odd rows three,
// moving one sample right every two rows.
inline void intra8_vertical_left(uint8_t *d, ptrdiff_t s, const uint8_t *p)
{
    const intra8_taps t = intra8_taps_of(p);
    for (int y = 0; y < 8; ++y) {
        const uint8_t *row = y & 1 ? t.avg3 + kI8Corner + 2 + (y >> 1) : t.avg2 + kI8Corner + 1 + (y >> 1);
        memcpy(d + y * s, row, 8);
    }
}

// Horizontal-up: zHU = x + 2y walks down the left column; past its end
// (zHU > 13) everything is p[-1, 7].
inline void intra8_horizontal_up(uint8_t *d, ptrdiff_t s, const uint8_t *p)
{
    const intra8_taps t = intra8_taps_of(p);
    uint8_t line[22];  // line[zHU]
    for (int k = 0; k < 7; ++k) {
        line[2 * k] = t.avg2[kI8Corner - 2 - k];
        if (k < 6) line[2 * k + 1] = t.avg3[kI8Corner - 2 - k];
    }
    line[13] = uint8_t((i8_left(p, 6) + 3 * i8_left(p, 7) + 2) >> 2);
    memset(line + 14, i8_left(p, 7), 8);
    for (int y = 0; y < 8; ++y) memcpy(d + y * s, line + 2 * y, 8);
}

// The intra entries of a table, every one a plain form.
constexpr void fill_intra(dsp_table &t)
{
    t.intra16[DSP_I16_V] = intra_vertical<16>;
    t.intra16[DSP_I16_H] = intra_horizontal<16>;
    t.intra16[DSP_I16_DC] = intra16_dc<true, true>;
    t.intra16[DSP_I16_PLANE] = intra_plane<16>;
    t.intra16[DSP_I16_DC_LEFT] = intra16_dc<true, false>;
    t.intra16[DSP_I16_DC_TOP] = intra16_dc<false, true>;
    t.intra16[DSP_I16_DC_128] = intra16_dc<false, false>;
    t.intra_chroma[DSP_ICH_DC] = intra_chroma_dc<true, true>;
    t.intra_chroma[DSP_ICH_H] = intra_horizontal<8>;
    t.intra_chroma[DSP_ICH_V] = intra_vertical<8>;
    t.intra_chroma[DSP_ICH_PLANE] = intra_plane<8>;
    t.intra_chroma[DSP_ICH_DC_LEFT] = intra_chroma_dc<true, false>;
    t.intra_chroma[DSP_ICH_DC_TOP] = intra_chroma_dc<false, true>;
    t.intra_chroma[DSP_ICH_DC_128] = intra_chroma_dc<false, false>;
    t.intra8_filter = intra8_filter;
    t.intra8[0] = intra8_vertical;
    t.intra8[1] = intra8_horizontal;
    t.intra8[DSP_I8_DC] = intra8_dc<true, true>;
    t.intra8[3] = intra8_down_left;
    t.intra8[4] = intra8_down_right;
    t.intra8[5] = intra8_vertical_right;
    t.intra8[6] = intra8_horizontal_down;
    t.intra8[7] = intra8_vertical_left;
    t.intra8[8] = intra8_horizontal_up;
    t.intra8[DSP_I8_DC_LEFT] = intra8_dc<true, false>;
    t.intra8[DSP_I8_DC_TOP] = intra8_dc<false, true>;
    t.intra8[DSP_I8_DC_128] = intra8_dc<false, false>;
}

// ---- Two full-sample blocks averaged --------------------------------------

template <int W>
void average(uint8_t *d, ptrdiff_t ds, const uint8_t *a, ptrdiff_t as, const uint8_t *b, ptrdiff_t bs, int height)
{
    for (int r = 0; r < height; ++r, d += ds, a += as, b += bs)
        for (int c = 0; c < W; ++c) d[c] = uint8_t((a[c] + b[c] + 1) >> 1);
}

// ---- The viewer's RGB565 rows (the pixel is dsp_rgb565.h's) ----------------

// Stores pixel count times from dst on; memcpy keeps unaligned surfaces legal.
inline uint8_t *put_pixels(uint8_t *dst, uint16_t pixel, int count)
{
    for (int i = 0; i < count; ++i, dst += 2) memcpy(dst, &pixel, 2);
    return dst;
}

// Pixels x0 (even) .. width - 1 of the row.
inline void rgb565_row_from(uint8_t *dst, const uint8_t *luma, const uint8_t *cb, const uint8_t *cr, int x0,
                            int width, int zoom)
{
    for (int x = x0; x < width; x += 2) {
        // One chroma pair colours two neighbouring pixels; scaled once for both.
        int32_t u = (cb[x / 2] - 128) * 1170;
        int32_t v = (cr[x / 2] - 128) * 1170;
        dst = put_pixels(dst, rgb565(luma[x], u, v), zoom);
        if (x + 1 < width) dst = put_pixels(dst, rgb565(luma[x + 1], u, v), zoom);
    }
}

inline void rgb565_row(uint8_t *dst, const uint8_t *luma, const uint8_t *cb, const uint8_t *cr, int width, int zoom)
{
    rgb565_row_from(dst, luma, cb, cr, 0, width, zoom);
}

// The 2 x 3 x 16 entries of a luma set from one kernel family K, whose
// K<xFrac, yFrac, exact, size, avg>::fn is one kernel; every level's table
// fills its sets so.
template <template <int, int, bool, int, bool> class K, bool EXACT, int N, bool AVG, int... P>
constexpr void fill_luma(dsp_luma_fn *out, std::integer_sequence<int, P...>)
{
    ((out[P] = K<P % 4, P / 4, EXACT, N, AVG>::fn), ...);
}

template <template <int, int, bool, int, bool> class K, bool AVG>
constexpr void fill_luma_set(dsp_luma_fn (*set)[DSP_SIZES][16])
{
    using positions = std::make_integer_sequence<int, 16>;
    fill_luma<K, false, 16, AVG>(set[0][0], positions());
    fill_luma<K, false, 8, AVG>(set[0][1], positions());
    fill_luma<K, false, 4, AVG>(set[0][2], positions());
    fill_luma<K, true, 16, AVG>(set[1][0], positions());
    fill_luma<K, true, 8, AVG>(set[1][1], positions());
    fill_luma<K, true, 4, AVG>(set[1][2], positions());
}

template <int X, int Y, bool EXACT, int N, bool AVG>
struct plain_luma {
    static constexpr dsp_luma_fn fn = luma<X, Y, EXACT, N, AVG>;
};

// Built at compile time: every entry a plain form.
constexpr dsp_table table()
{
    dsp_table t{};
    fill_luma_set<plain_luma, false>(t.luma);
    fill_luma_set<plain_luma, true>(t.luma_avg);
    t.chroma[0] = chroma<8, false>;
    t.chroma[1] = chroma<4, false>;
    t.chroma[2] = chroma<2, false>;
    t.chroma_avg[0] = chroma<8, true>;
    t.chroma_avg[1] = chroma<4, true>;
    t.chroma_avg[2] = chroma<2, true>;
    t.idct_add = idct_add;
    t.idct_add_scan = idct_add_scan;
    t.dc_add = dc_add;
    t.weight[0] = weight<16>;
    t.weight[1] = weight<8>;
    t.weight[2] = weight<4>;
    t.weight[3] = weight<2>;
    t.biweight[0] = biweight<16>;
    t.biweight[1] = biweight<8>;
    t.biweight[2] = biweight<4>;
    t.biweight[3] = biweight<2>;
    t.idct8_add = idct8_add;
    t.dc8_add = dc8_add;
    fill_intra(t);
    t.rgb565_row = rgb565_row;
    t.average[0] = average<16>;
    t.average[1] = average<8>;
    t.average[2] = average<4>;
    t.average[3] = average<2>;
    t.biweight_two[0] = biweight_two<16>;
    t.biweight_two[1] = biweight_two<8>;
    t.biweight_two[2] = biweight_two<4>;
    t.biweight_two[3] = biweight_two<2>;
    t.name = "plain";
    return t;
}

}  // namespace dsp_plain

#endif
