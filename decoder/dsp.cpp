// The plain forms of the sample kernels, the table that holds them, and its
// one-time selection by the CPU's features.
#include "dsp.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "dsp_x86.h"

namespace {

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

// Copies N rows of N samples; the fixed size becomes plain moves.
template <int N>
void copy_block(uint8_t *d, ptrdiff_t ds, const uint8_t *s, ptrdiff_t ss)
{
    for (int r = 0; r < N; ++r) memcpy(d + r * ds, s + r * ss, N);
}

template <int XF, int YF, bool EXACT, int N>
void luma_plain(uint8_t *d, ptrdiff_t ds, const uint8_t *g, ptrdiff_t s)
{
    if constexpr (XF == 0 && YF == 0) {
        copy_block<N>(d, ds, g, s);
    } else {
        constexpr bool with_j = (XF == 2 && YF != 0) || (YF == 2 && XF != 0);
        // Vertical sums of the columns -2 .. N+2, shared by the samples of a row.
        int v[N][N + 5];
        if constexpr (with_j)
            for (int r = 0; r < N; ++r)
                for (int k = 0; k < N + 5; ++k) v[r][k] = six_tap(g + (r - 2) * s + k - 2, s);
        for (int r = 0; r < N; ++r)
            for (int c = 0; c < N; ++c)
                d[r * ds + c] = uint8_t(luma_sample<XF, YF, EXACT>(g + r * s + c, s, &v[r][c]));
    }
}

template <bool EXACT, int N, int... P>
void fill_luma(dsp_luma_fn *out, std::integer_sequence<int, P...>)
{
    ((out[P] = luma_plain<P % 4, P / 4, EXACT, N>), ...);
}

template <int N>
void chroma_plain(uint8_t *d, ptrdiff_t ds, const uint8_t *v, ptrdiff_t vs, int xF, int yF)
{
    const int wTL = (8 - xF) * (8 - yF), wTR = xF * (8 - yF), wBL = (8 - xF) * yF, wBR = xF * yF;
    if (wTL == 64) {
        copy_block<N>(d, ds, v, vs);
        return;
    }
    for (int r = 0; r < N; ++r, d += ds, v += vs)
        for (int c = 0; c < N; ++c)
            d[c] = uint8_t((wTL * v[c] + wTR * v[c + 1] + wBL * v[vs + c] + wBR * v[vs + c + 1] + 32) >> 6);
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

void idct_add_plain(uint8_t *dst, ptrdiff_t stride, const int16_t c[16])
{
    int32_t v[16];
    for (int i = 0; i < 16; ++i) v[i] = c[i];
    for (int row = 0; row < 4; ++row) inverse_butterfly(v + 4 * row, 1);
    for (int col = 0; col < 4; ++col) inverse_butterfly(v + col, 4);
    for (int row = 0; row < 4; ++row, dst += stride)
        for (int col = 0; col < 4; ++col) dst[col] = uint8_t(clip1(dst[col] + ((v[4 * row + col] + 32) >> 6)));
}

// With only the DC set both passes spread it unchanged over the block.
void dc_add_plain(uint8_t *dst, ptrdiff_t stride, int dc)
{
    const int r = (dc + 32) >> 6;
    for (int row = 0; row < 4; ++row, dst += stride)
        for (int col = 0; col < 4; ++col) dst[col] = uint8_t(clip1(dst[col] + r));
}

void fill_plain(dsp_table *t)
{
    using positions = std::make_integer_sequence<int, 16>;
    fill_luma<false, 16>(t->luma[0][0], positions());
    fill_luma<false, 8>(t->luma[0][1], positions());
    fill_luma<false, 4>(t->luma[0][2], positions());
    fill_luma<true, 16>(t->luma[1][0], positions());
    fill_luma<true, 8>(t->luma[1][1], positions());
    fill_luma<true, 4>(t->luma[1][2], positions());
    t->chroma[0] = chroma_plain<8>;
    t->chroma[1] = chroma_plain<4>;
    t->chroma[2] = chroma_plain<2>;
    t->idct_add = idct_add_plain;
    t->dc_add = dc_add_plain;
    t->name = "plain";
}

dsp_table plain_table()
{
    dsp_table t;
    fill_plain(&t);
    return t;
}

bool plain_forced()
{
#ifdef CORVINA_DSP_PLAIN
    return true;
#else
    const char *e = getenv("CORVINA_DSP");
    return e && e[0] == 'p';  // "plain"
#endif
}

}  // namespace

extern "C" {

// The plain forms until dsp_select runs, so every caller before it is served.
dsp_table dsp = plain_table();

const char *dsp_fill(dsp_table *t, int fast)
{
    fill_plain(t);
    if (fast) dsp_fill_x86(t);
    return t->name;
}

const dsp_luma_fn (*dsp_luma_rule)[16] = dsp.luma[0];

void dsp_use_centre_rule(int exact_centre)
{
    dsp_luma_rule = dsp.luma[exact_centre ? 1 : 0];
}

void dsp_select(int /*exact_centre*/)
{
    static bool selected;
    if (selected) return;
    selected = true;
    dsp_fill(&dsp, !plain_forced());
}

}  // extern "C"

namespace {
// Chosen once, before main: the CPU's features do not change while it runs.
const bool selected_at_start = (dsp_select(0), true);
}  // namespace
