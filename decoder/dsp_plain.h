// The plain forms of the sample kernels and the constant table that holds
// them, for dsp.cpp and for the tables of the faster levels (dsp_x86.cpp),
// which start from it. Internal to the kernel module.
#ifndef CORVINA_DSP_PLAIN_H
#define CORVINA_DSP_PLAIN_H
#include <cstring>
#include <utility>

#include "dsp.h"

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
    t.name = "plain";
    return t;
}

}  // namespace dsp_plain

#endif
