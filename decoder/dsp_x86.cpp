// SSE2, SSSE3 and AVX2 forms of the sample kernels, and the constant tables of
// those levels. Each form computes what its plain form in dsp_plain.h
// computes, in 16-bit lanes where no sum can leave that range (some forms
// check their inputs for it first) and in 32-bit lanes where one can. Loads
// never reach past the rows and columns the plain form reads: blocks of 2 load
// 2 bytes, blocks of 4 load 4, blocks of 8 load 8, blocks of 16 load 16, and
// the Intra 8x8 filter reads its 32-byte path whole. The SSE2 parts need
// nothing beyond x86-64's baseline; the SSSE3 and AVX2 parts carry their own
// target attribute and are only chosen when the CPU has it.
#include "dsp_x86.h"

#include <emmintrin.h>
#include <immintrin.h>
#include <tmmintrin.h>

#include <array>
#include <cstring>
#include <utility>

#include "dsp_plain.h"

namespace {

// ------------------------------------------------------------ loads, stores

// W bytes from p into the low bytes of a register (the rest zero).
template <int W>
inline __m128i load(const uint8_t *p)
{
    if constexpr (W == 16) return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    else if constexpr (W == 8) return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
    else if constexpr (W == 4) {
        int32_t v;
        memcpy(&v, p, 4);
        return _mm_cvtsi32_si128(v);
    } else {
        uint16_t v;
        memcpy(&v, p, 2);
        return _mm_cvtsi32_si128(v);
    }
}

template <int W>
inline void store(uint8_t *p, __m128i v)
{
    if constexpr (W == 16) _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
    else if constexpr (W == 8) _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v);
    else if constexpr (W == 4) {
        int32_t x = _mm_cvtsi128_si32(v);
        memcpy(p, &x, 4);
    } else {
        uint16_t x = uint16_t(_mm_cvtsi128_si32(v));
        memcpy(p, &x, 2);
    }
}

// Stores W predicted samples, or (AVG) their averages with the samples there.
template <int W, bool AVG>
inline void put(uint8_t *p, __m128i v)
{
    if constexpr (AVG) v = _mm_avg_epu8(load<W>(p), v);
    store<W>(p, v);
}

// W (4 or 8) samples as 16-bit lanes.
template <int W>
inline __m128i load16(const uint8_t *p)
{
    return _mm_unpacklo_epi8(load<W>(p), _mm_setzero_si128());
}

inline __m128i loadw(const int16_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }

// ------------------------------------------------------------ luma

// e0 - 5 e1 + 20 e2 + 20 e3 - 5 e4 + e5 in 16-bit lanes: from samples the sum
// lies in -2550 .. 10710.
inline __m128i six_tap16(__m128i e0, __m128i e1, __m128i e2, __m128i e3, __m128i e4, __m128i e5)
{
    const __m128i outer = _mm_add_epi16(e0, e5), mid = _mm_add_epi16(e1, e4), inner = _mm_add_epi16(e2, e3);
    const __m128i t = _mm_sub_epi16(_mm_slli_epi16(inner, 2), mid);  // 4 inner - mid
    return _mm_add_epi16(outer, _mm_add_epi16(t, _mm_slli_epi16(t, 2)));  // outer + 5 t
}

template <int W>
inline __m128i h_sum(const uint8_t *p)
{
    return six_tap16(load16<W>(p - 2), load16<W>(p - 1), load16<W>(p), load16<W>(p + 1),
                     load16<W>(p + 2), load16<W>(p + 3));
}

template <int W>
inline __m128i v_sum(const uint8_t *p, ptrdiff_t s)
{
    return six_tap16(load16<W>(p - 2 * s), load16<W>(p - s), load16<W>(p), load16<W>(p + s),
                     load16<W>(p + 2 * s), load16<W>(p + 3 * s));
}

// (sum + 16) >> 5 as 16-bit lanes, before the clip.
inline __m128i round5(__m128i sum) { return _mm_srai_epi16(_mm_add_epi16(sum, _mm_set1_epi16(16)), 5); }
// Clipped to 0..255 and packed to bytes.
inline __m128i pack(__m128i v) { return _mm_packus_epi16(v, v); }
// A clipped half-sample kept in 16-bit lanes.
inline __m128i half16(__m128i sum) { return _mm_unpacklo_epi8(pack(round5(sum)), _mm_setzero_si128()); }

// The vertical sums (EXACT) or their half-samples (the decoder's own rule) of
// the columns -2 .. N+2 of N rows, at T[r][col + 2]. The chunks of 8 columns
// overlap at the right end instead of reading past it.
constexpr int kTPitch = 24;

template <bool EXACT, int N>
void centre_columns(int16_t (*T)[kTPitch], const uint8_t *g, ptrdiff_t s)
{
    constexpr int cols = N + 5;
    for (int r = 0; r < N; ++r) {
        const uint8_t *row = g + r * s - 2;
        for (int c = 0;; c += 8) {
            if (c + 8 > cols) c = cols - 8;
            __m128i v = v_sum<8>(row + c, s);
            if constexpr (!EXACT) v = half16(v);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(&T[r][c]), v);
            if (c + 8 >= cols) break;
        }
    }
}

// The centre half-samples j of W columns from c, row r, as bytes.
template <bool EXACT, int W>
inline __m128i centre(const int16_t (*T)[kTPitch], int r, int c)
{
    const int16_t *t = &T[r][c];
    if constexpr (!EXACT) {
        return pack(round5(six_tap16(loadw(t), loadw(t + 1), loadw(t + 2), loadw(t + 3), loadw(t + 4),
                                     loadw(t + 5))));
    } else {
        // The sums of sums reach 450000: 32-bit lanes, (sum + 512) >> 10.
        const __m128i outer = _mm_add_epi16(loadw(t), loadw(t + 5));
        const __m128i mid = _mm_add_epi16(loadw(t + 1), loadw(t + 4));
        const __m128i inner = _mm_add_epi16(loadw(t + 2), loadw(t + 3));
        const __m128i k1 = _mm_set1_epi32(0xFFFB0001);  // pairs (1, -5)
        const __m128i k2 = _mm_set1_epi32(0x02000014);  // pairs (20, 512)
        const __m128i one = _mm_set1_epi16(1);
        auto half_of = [&](__m128i om, __m128i io) {
            return _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(om, k1), _mm_madd_epi16(io, k2)), 10);
        };
        const __m128i lo = half_of(_mm_unpacklo_epi16(outer, mid), _mm_unpacklo_epi16(inner, one));
        const __m128i hi = half_of(_mm_unpackhi_epi16(outer, mid), _mm_unpackhi_epi16(inner, one));
        return pack(_mm_packs_epi32(lo, hi));
    }
}

// W output samples of fraction (XF, YF) at row r, column c of the block.
template <int XF, int YF, bool EXACT, int W>
inline __m128i luma_chunk(const uint8_t *g, ptrdiff_t s, const int16_t (*T)[kTPitch], int r, int c)
{
    const uint8_t *p = g + r * s + c;
    auto b = [&] { return pack(round5(h_sum<W>(p))); };
    auto s_ = [&] { return pack(round5(h_sum<W>(p + s))); };
    auto h = [&] { return pack(round5(v_sum<W>(p, s))); };
    auto m = [&] { return pack(round5(v_sum<W>(p + 1, s))); };
    auto j = [&] { return centre<EXACT, W>(T, r, c); };
    auto G = [&](const uint8_t *q) { return load<W>(q); };

    if constexpr (XF == 1 && YF == 0) return _mm_avg_epu8(G(p), b());
    else if constexpr (XF == 2 && YF == 0) return b();
    else if constexpr (XF == 3 && YF == 0) return _mm_avg_epu8(G(p + 1), b());
    else if constexpr (XF == 0 && YF == 1) return _mm_avg_epu8(G(p), h());
    else if constexpr (XF == 0 && YF == 2) return h();
    else if constexpr (XF == 0 && YF == 3) return _mm_avg_epu8(G(p + s), h());
    else if constexpr (XF == 1 && YF == 1) return _mm_avg_epu8(b(), h());
    else if constexpr (XF == 3 && YF == 1) return _mm_avg_epu8(b(), m());
    else if constexpr (XF == 1 && YF == 3) return _mm_avg_epu8(h(), s_());
    else if constexpr (XF == 3 && YF == 3) return _mm_avg_epu8(m(), s_());
    else if constexpr (XF == 2 && YF == 1) return _mm_avg_epu8(b(), j());
    else if constexpr (XF == 2 && YF == 3) return _mm_avg_epu8(s_(), j());
    else if constexpr (XF == 1 && YF == 2) return _mm_avg_epu8(h(), j());
    else if constexpr (XF == 3 && YF == 2) return _mm_avg_epu8(m(), j());
    else return j();
}

template <int XF, int YF, bool EXACT, int N, bool AVG>
void luma_sse2(uint8_t *d, ptrdiff_t ds, const uint8_t *g, ptrdiff_t s)
{
    if constexpr (XF == 0 && YF == 0) {
        for (int r = 0; r < N; ++r) put<N, AVG>(d + r * ds, load<N>(g + r * s));
    } else {
        constexpr int W = N == 4 ? 4 : 8;
        constexpr bool with_j = (XF == 2 && YF != 0) || (YF == 2 && XF != 0);
        // Blocks of 4 read lanes 9 .. 12 of the centre columns; they never reach
        // the result but are set all the same.
        alignas(16) int16_t T[with_j ? N : 1][kTPitch];
        if constexpr (with_j) {
            if constexpr (N == 4) memset(T, 0, sizeof T);
            centre_columns<EXACT, N>(T, g, s);
        }
        for (int r = 0; r < N; ++r)
            for (int c = 0; c < N; c += W) put<W, AVG>(d + r * ds + c, luma_chunk<XF, YF, EXACT, W>(g, s, T, r, c));
    }
}

template <int X, int Y, bool EXACT, int N, bool AVG>
struct sse2_luma {
    static constexpr dsp_luma_fn fn = luma_sse2<X, Y, EXACT, N, AVG>;
};

// ------------------------------------------------------------ luma, AVX2

// The 16x16 luma blocks with a whole row of 16 samples in the 16-bit lanes of
// one register; the same sums as the SSE2 form.
#define AVX2 __attribute__((target("avx2")))

AVX2 inline __m256i wide16(const uint8_t *p) { return _mm256_cvtepu8_epi16(load<16>(p)); }
AVX2 inline __m256i wide16(const int16_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }

AVX2 inline __m256i six_tap16(__m256i e0, __m256i e1, __m256i e2, __m256i e3, __m256i e4, __m256i e5)
{
    const __m256i outer = _mm256_add_epi16(e0, e5), mid = _mm256_add_epi16(e1, e4), inner = _mm256_add_epi16(e2, e3);
    const __m256i t = _mm256_sub_epi16(_mm256_slli_epi16(inner, 2), mid);
    return _mm256_add_epi16(outer, _mm256_add_epi16(t, _mm256_slli_epi16(t, 2)));
}

template <typename T>
AVX2 inline __m256i h_sum16(const T *p)
{
    return six_tap16(wide16(p - 2), wide16(p - 1), wide16(p), wide16(p + 1), wide16(p + 2), wide16(p + 3));
}

AVX2 inline __m256i v_sum16(const uint8_t *p, ptrdiff_t s)
{
    return six_tap16(wide16(p - 2 * s), wide16(p - s), wide16(p), wide16(p + s), wide16(p + 2 * s),
                     wide16(p + 3 * s));
}

AVX2 inline __m256i round5(__m256i sum)
{
    return _mm256_srai_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(16)), 5);
}

// 16 lanes clipped to 0..255, as 16 bytes in order.
AVX2 inline __m128i pack16(__m256i v)
{
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0xD8));
}

constexpr int kWidePitch = 24;

// As centre_columns: the columns -2 .. 18 of 16 rows, in two overlapping chunks.
template <bool EXACT>
AVX2 void centre_columns16(int16_t (*T)[kWidePitch], const uint8_t *g, ptrdiff_t s)
{
    for (int r = 0; r < 16; ++r)
        for (int c : {0, 5}) {
            __m256i v = v_sum16(g + r * s - 2 + c, s);
            if constexpr (!EXACT) v = _mm256_cvtepu8_epi16(pack16(round5(v)));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(&T[r][c]), v);
        }
}

template <bool EXACT>
AVX2 inline __m128i centre16(const int16_t *t)
{
    if constexpr (!EXACT) {
        return pack16(round5(h_sum16(t + 2)));
    } else {
        const __m256i outer = _mm256_add_epi16(wide16(t), wide16(t + 5));
        const __m256i mid = _mm256_add_epi16(wide16(t + 1), wide16(t + 4));
        const __m256i inner = _mm256_add_epi16(wide16(t + 2), wide16(t + 3));
        const __m256i k1 = _mm256_set1_epi32(int32_t(0xFFFB0001));  // pairs (1, -5)
        const __m256i k2 = _mm256_set1_epi32(0x02000014);           // pairs (20, 512)
        const __m256i one = _mm256_set1_epi16(1);
        auto half_of = [&](__m256i om, __m256i io) AVX2 {
            return _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(om, k1), _mm256_madd_epi16(io, k2)), 10);
        };
        // unpack works within each 128-bit half, so packs puts the lanes back in order.
        const __m256i lo = half_of(_mm256_unpacklo_epi16(outer, mid), _mm256_unpacklo_epi16(inner, one));
        const __m256i hi = half_of(_mm256_unpackhi_epi16(outer, mid), _mm256_unpackhi_epi16(inner, one));
        return pack16(_mm256_packs_epi32(lo, hi));
    }
}

template <int XF, int YF, bool EXACT>
AVX2 inline __m128i luma_row16(const uint8_t *g, ptrdiff_t s, const int16_t (*T)[kWidePitch], int r)
{
    const uint8_t *p = g + r * s;
    auto b = [&]() AVX2 { return pack16(round5(h_sum16(p))); };
    auto s_ = [&]() AVX2 { return pack16(round5(h_sum16(p + s))); };
    auto h = [&]() AVX2 { return pack16(round5(v_sum16(p, s))); };
    auto m = [&]() AVX2 { return pack16(round5(v_sum16(p + 1, s))); };
    auto j = [&]() AVX2 { return centre16<EXACT>(&T[r][0]); };
    auto G = [&](const uint8_t *q) { return load<16>(q); };

    if constexpr (XF == 1 && YF == 0) return _mm_avg_epu8(G(p), b());
    else if constexpr (XF == 2 && YF == 0) return b();
    else if constexpr (XF == 3 && YF == 0) return _mm_avg_epu8(G(p + 1), b());
    else if constexpr (XF == 0 && YF == 1) return _mm_avg_epu8(G(p), h());
    else if constexpr (XF == 0 && YF == 2) return h();
    else if constexpr (XF == 0 && YF == 3) return _mm_avg_epu8(G(p + s), h());
    else if constexpr (XF == 1 && YF == 1) return _mm_avg_epu8(b(), h());
    else if constexpr (XF == 3 && YF == 1) return _mm_avg_epu8(b(), m());
    else if constexpr (XF == 1 && YF == 3) return _mm_avg_epu8(h(), s_());
    else if constexpr (XF == 3 && YF == 3) return _mm_avg_epu8(m(), s_());
    else if constexpr (XF == 2 && YF == 1) return _mm_avg_epu8(b(), j());
    else if constexpr (XF == 2 && YF == 3) return _mm_avg_epu8(s_(), j());
    else if constexpr (XF == 1 && YF == 2) return _mm_avg_epu8(h(), j());
    else if constexpr (XF == 3 && YF == 2) return _mm_avg_epu8(m(), j());
    else return j();
}

template <int XF, int YF, bool EXACT, bool AVG>
AVX2 void luma16_avx2(uint8_t *d, ptrdiff_t ds, const uint8_t *g, ptrdiff_t s)
{
    constexpr bool with_j = (XF == 2 && YF != 0) || (YF == 2 && XF != 0);
    alignas(32) int16_t T[with_j ? 16 : 1][kWidePitch];
    if constexpr (with_j) centre_columns16<EXACT>(T, g, s);
    for (int r = 0; r < 16; ++r) put<16, AVG>(d + r * ds, luma_row16<XF, YF, EXACT>(g, s, T, r));
}

// Position 0 (the full sample) stays with the SSE2 copy.
template <bool EXACT, bool AVG, int... P>
constexpr void fill_luma16_avx2(dsp_luma_fn *out, std::integer_sequence<int, P...>)
{
    ((out[P + 1] = luma16_avx2<(P + 1) % 4, (P + 1) / 4, EXACT, AVG>), ...);
}

// ------------------------------------------------------------ chroma

// A row as W interleaved pairs (v[c], v[c + 1]).
template <int W>
inline __m128i chroma_pairs(const uint8_t *v)
{
    return _mm_unpacklo_epi8(load<W>(v), load<W>(v + 1));
}

// H.264 8.4.2.2.2: ((8 - xF)(8 - yF) A + xF (8 - yF) B + (8 - xF) yF C + xF yF D + 32) >> 6,
// each product at most 64 * 255, the sum at most 16320.
template <int N, bool AVG>
__attribute__((target("ssse3"))) void chroma_ssse3(uint8_t *d, ptrdiff_t ds, const uint8_t *v,
                                                   ptrdiff_t vs, int xF, int yF)
{
    if (xF == 0 && yF == 0) {
        for (int r = 0; r < N; ++r) put<N, AVG>(d + r * ds, load<N>(v + r * vs));
        return;
    }
    const int wTL = (8 - xF) * (8 - yF), wTR = xF * (8 - yF), wBL = (8 - xF) * yF, wBR = xF * yF;
    const __m128i top = _mm_set1_epi16(int16_t(wTR << 8 | wTL));
    const __m128i bottom = _mm_set1_epi16(int16_t(wBR << 8 | wBL));
    const __m128i round = _mm_set1_epi16(32);
    // Each row's pairs serve as the bottom of one output row and the top of the next.
    __m128i upper = chroma_pairs<N>(v);
    for (int r = 0; r < N; ++r, d += ds) {
        v += vs;
        const __m128i lower = chroma_pairs<N>(v);
        const __m128i sum = _mm_add_epi16(_mm_maddubs_epi16(upper, top), _mm_maddubs_epi16(lower, bottom));
        put<N, AVG>(d, pack(_mm_srli_epi16(_mm_add_epi16(sum, round), 6)));
        upper = lower;
    }
}

// ------------------------------------------------------------ weighting

// Explicit weighting in 16-bit lanes: |p * w| <= 255 * 128 = 32640, the rounding
// adds at most 64 and the offset is added after the shift (with log_wd 0 the sum
// stays within -32768 .. 32767), so nothing overflows; packing clips.
struct weight_k {
    __m128i w, round, o, shift;
    weight_k(int log_wd, int w_, int o_)
        : w(_mm_set1_epi16(int16_t(w_))), round(_mm_set1_epi16(int16_t(log_wd ? 1 << (log_wd - 1) : 0))),
          o(_mm_set1_epi16(int16_t(o_))), shift(_mm_cvtsi32_si128(log_wd))
    {
    }
};

inline __m128i weigh(__m128i p, const weight_k &k)
{
    return _mm_add_epi16(_mm_sra_epi16(_mm_add_epi16(_mm_mullo_epi16(p, k.w), k.round), k.shift), k.o);
}

// Two rows of W (4 or 2) samples side by side in the low bytes, and back.
template <int W>
inline __m128i load_two(const uint8_t *p, ptrdiff_t s)
{
    if constexpr (W == 4) return _mm_unpacklo_epi32(load<4>(p), load<4>(p + s));
    else return _mm_unpacklo_epi16(load<2>(p), load<2>(p + s));
}

template <int W>
inline void store_two(uint8_t *p, ptrdiff_t s, __m128i v)
{
    store<W>(p, v);
    store<W>(p + s, _mm_srli_si128(v, W));
}

template <int W>
void weight_sse2(uint8_t *d, ptrdiff_t s, int height, int log_wd, int w, int o)
{
    const weight_k k(log_wd, w, o);
    const __m128i z = _mm_setzero_si128();
    int r = 0;
    // Narrow blocks two rows at a time.
    if constexpr (W <= 4)
        for (; r + 1 < height; r += 2, d += 2 * s) {
            const __m128i v = weigh(_mm_unpacklo_epi8(load_two<W>(d, s), z), k);
            store_two<W>(d, s, _mm_packus_epi16(v, v));
        }
    for (; r < height; ++r, d += s) {
        const __m128i x = load<W>(d);
        const __m128i lo = weigh(_mm_unpacklo_epi8(x, z), k);
        const __m128i hi = W == 16 ? weigh(_mm_unpackhi_epi8(x, z), k) : lo;
        store<W>(d, _mm_packus_epi16(lo, hi));
    }
}

// Bi-predictive weighting in 32-bit lanes, the sample pairs (p0, p1) against the
// weight pairs (w0, w1). The offset joins the rounding term before the shift:
// adding o * 2^(log_wd + 1) there adds exactly o after it.
struct biweight_k {
    __m128i w, round, shift;
    biweight_k(int log_wd, int w0, int w1, int o0, int o1)
        : w(_mm_set_epi16(int16_t(w1), int16_t(w0), int16_t(w1), int16_t(w0), int16_t(w1), int16_t(w0),
                          int16_t(w1), int16_t(w0))),
          round(_mm_set1_epi32((1 << log_wd) + ((o0 + o1 + 1) >> 1) * (1 << (log_wd + 1)))),
          shift(_mm_cvtsi32_si128(log_wd + 1))
    {
    }
};

// Four sample pairs (16-bit lanes) weighed into four 32-bit results.
inline __m128i biweigh(__m128i pairs, const biweight_k &k)
{
    return _mm_sra_epi32(_mm_add_epi32(_mm_madd_epi16(pairs, k.w), k.round), k.shift);
}

// Eight interleaved byte pairs into eight 16-bit results (saturated, which keeps
// the clip that follows right).
inline __m128i biweigh8(__m128i pairs8, const biweight_k &k)
{
    const __m128i z = _mm_setzero_si128();
    return _mm_packs_epi32(biweigh(_mm_unpacklo_epi8(pairs8, z), k), biweigh(_mm_unpackhi_epi8(pairs8, z), k));
}

// p0 from p (stride ps), p1 from src, into d; the in-place form reads p0 at d.
template <int W>
void biweight_two_sse2(uint8_t *d, ptrdiff_t ds, const uint8_t *p, ptrdiff_t ps, const uint8_t *src, ptrdiff_t ss,
                       int height, int log_wd, int w0, int w1, int o0, int o1)
{
    const biweight_k k(log_wd, w0, w1, o0, o1);
    int r = 0;
    if constexpr (W <= 4)
        for (; r + 1 < height; r += 2, d += 2 * ds, p += 2 * ps, src += 2 * ss) {
            const __m128i v = biweigh8(_mm_unpacklo_epi8(load_two<W>(p, ps), load_two<W>(src, ss)), k);
            store_two<W>(d, ds, _mm_packus_epi16(v, v));
        }
    for (; r < height; ++r, d += ds, p += ps, src += ss) {
        const __m128i a = load<W>(p), b = load<W>(src);
        const __m128i lo = biweigh8(_mm_unpacklo_epi8(a, b), k);
        const __m128i hi = W == 16 ? biweigh8(_mm_unpackhi_epi8(a, b), k) : lo;
        store<W>(d, _mm_packus_epi16(lo, hi));
    }
}

template <int W>
void biweight_sse2(uint8_t *d, ptrdiff_t ds, const uint8_t *src, ptrdiff_t ss, int height, int log_wd, int w0,
                   int w1, int o0, int o1)
{
    biweight_two_sse2<W>(d, ds, d, ds, src, ss, height, log_wd, w0, w1, o0, o1);
}

// Bi-predictive weighting in 16-bit lanes when |w0| + |w1| <= 127 (the
// default and the usual implicit weights): both weights are then signed
// bytes, pmaddubsw forms p0 w0 + p1 w1 exactly (|.| <= 255 * 127) and the
// rounding, the shift and the offset stay within 16 bits. Other weights take
// the SSE2 form.
inline bool narrow_weights(int w0, int w1) { return (w0 < 0 ? -w0 : w0) + (w1 < 0 ? -w1 : w1) <= 127; }

struct biweight_b {
    __m128i w, round, o, shift;
    biweight_b(int log_wd, int w0, int w1, int o0, int o1)
        : w(_mm_set1_epi16(int16_t(uint16_t(uint8_t(w1)) << 8 | uint8_t(w0)))),
          round(_mm_set1_epi16(int16_t(1 << log_wd))), o(_mm_set1_epi16(int16_t((o0 + o1 + 1) >> 1))),
          shift(_mm_cvtsi32_si128(log_wd + 1))
    {
    }
};

// Eight interleaved byte pairs (p0, p1) into eight 16-bit results.
__attribute__((target("ssse3"))) inline __m128i biweigh_b(__m128i pairs, const biweight_b &k)
{
    return _mm_add_epi16(_mm_sra_epi16(_mm_add_epi16(_mm_maddubs_epi16(pairs, k.w), k.round), k.shift), k.o);
}

template <int W>
__attribute__((target("ssse3"))) void biweight_two_ssse3(uint8_t *d, ptrdiff_t ds, const uint8_t *p, ptrdiff_t ps,
                                                         const uint8_t *src, ptrdiff_t ss, int height, int log_wd,
                                                         int w0, int w1, int o0, int o1)
{
    if (!narrow_weights(w0, w1)) return biweight_two_sse2<W>(d, ds, p, ps, src, ss, height, log_wd, w0, w1, o0, o1);
    const biweight_b k(log_wd, w0, w1, o0, o1);
    int r = 0;
    if constexpr (W <= 4)
        for (; r + 1 < height; r += 2, d += 2 * ds, p += 2 * ps, src += 2 * ss) {
            const __m128i v = biweigh_b(_mm_unpacklo_epi8(load_two<W>(p, ps), load_two<W>(src, ss)), k);
            store_two<W>(d, ds, _mm_packus_epi16(v, v));
        }
    for (; r < height; ++r, d += ds, p += ps, src += ss) {
        const __m128i a = load<W>(p), b = load<W>(src);
        const __m128i lo = biweigh_b(_mm_unpacklo_epi8(a, b), k);
        const __m128i hi = W == 16 ? biweigh_b(_mm_unpackhi_epi8(a, b), k) : lo;
        store<W>(d, _mm_packus_epi16(lo, hi));
    }
}

template <int W>
__attribute__((target("ssse3"))) void biweight_ssse3(uint8_t *d, ptrdiff_t ds, const uint8_t *src, ptrdiff_t ss,
                                                     int height, int log_wd, int w0, int w1, int o0, int o1)
{
    biweight_two_ssse3<W>(d, ds, d, ds, src, ss, height, log_wd, w0, w1, o0, o1);
}

// Two full-sample blocks averaged, a row a step (pavgb rounds as the plain
// form); the square blocks motion compensation passes without a loop.
template <int W>
inline void average_row(uint8_t *d, const uint8_t *a, const uint8_t *b)
{
    store<W>(d, _mm_avg_epu8(load<W>(a), load<W>(b)));
}

template <int W>
void average_sse2(uint8_t *d, ptrdiff_t ds, const uint8_t *a, ptrdiff_t as, const uint8_t *b, ptrdiff_t bs, int height)
{
    if (height == W) {
#pragma GCC unroll 16
        for (int r = 0; r < W; ++r) average_row<W>(d + r * ds, a + r * as, b + r * bs);
        return;
    }
    for (int r = 0; r < height; ++r, d += ds, a += as, b += bs) average_row<W>(d, a, b);
}

// ------------------------------------------------------------ weighting, AVX2

// Rows of 16 in one register, the same sums as the SSE2 forms.
AVX2 void weight16_avx2(uint8_t *d, ptrdiff_t s, int height, int log_wd, int w, int o)
{
    const __m256i vw = _mm256_set1_epi16(int16_t(w)), vo = _mm256_set1_epi16(int16_t(o));
    const __m256i round = _mm256_set1_epi16(int16_t(log_wd ? 1 << (log_wd - 1) : 0));
    const __m128i shift = _mm_cvtsi32_si128(log_wd);
    for (int r = 0; r < height; ++r, d += s) {
        const __m256i p = wide16(d);
        store<16>(d, pack16(_mm256_add_epi16(
                         _mm256_sra_epi16(_mm256_add_epi16(_mm256_mullo_epi16(p, vw), round), shift), vo)));
    }
}

// Two 128-bit halves as one register, lo in the low half.
AVX2 inline __m256i join(__m128i lo, __m128i hi) { return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1); }

// ------------------------------------------------------------ chroma, AVX2

// The 8x8 chroma blocks two rows a register (row r in the low half, r + 1 in
// the high half), with chroma_ssse3's sums; each row's pairs serve two output
// rows, as there.
template <bool AVG>
AVX2 void chroma8_avx2(uint8_t *d, ptrdiff_t ds, const uint8_t *v, ptrdiff_t vs, int xF, int yF)
{
    if (xF == 0 && yF == 0) {
        for (int r = 0; r < 8; ++r) put<8, AVG>(d + r * ds, load<8>(v + r * vs));
        return;
    }
    const int wTL = (8 - xF) * (8 - yF), wTR = xF * (8 - yF), wBL = (8 - xF) * yF, wBR = xF * yF;
    const __m256i top = _mm256_set1_epi16(int16_t(wTR << 8 | wTL));
    const __m256i bottom = _mm256_set1_epi16(int16_t(wBR << 8 | wBL));
    const __m256i round = _mm256_set1_epi16(32);
    __m128i first = chroma_pairs<8>(v);
    for (int r = 0; r < 8; r += 2, d += 2 * ds) {
        const __m128i second = chroma_pairs<8>(v + (r + 1) * vs), third = chroma_pairs<8>(v + (r + 2) * vs);
        const __m256i sum = _mm256_add_epi16(_mm256_maddubs_epi16(join(first, second), top),
                                             _mm256_maddubs_epi16(join(second, third), bottom));
        const __m256i res = _mm256_srli_epi16(_mm256_add_epi16(sum, round), 6);
        const __m256i out = _mm256_packus_epi16(res, res);  // each half: its row's 8 samples first
        put<8, AVG>(d, _mm256_castsi256_si128(out));
        put<8, AVG>(d + ds, _mm256_extracti128_si256(out, 1));
        first = third;
    }
}

// With narrow weights (biweight_ssse3) two rows of 16 a register in 16-bit
// lanes, the last odd row by the SSSE3 form.
AVX2 void biweight16_narrow_avx2(uint8_t *d, ptrdiff_t ds, const uint8_t *p, ptrdiff_t ps, const uint8_t *src,
                                 ptrdiff_t ss, int height, int log_wd, int w0, int w1, int o0, int o1)
{
    const __m256i vw = _mm256_set1_epi16(int16_t(uint16_t(uint8_t(w1)) << 8 | uint8_t(w0)));
    const __m256i round = _mm256_set1_epi16(int16_t(1 << log_wd)), o = _mm256_set1_epi16(int16_t((o0 + o1 + 1) >> 1));
    const __m128i shift = _mm_cvtsi32_si128(log_wd + 1);
    auto weigh = [&](__m256i pairs) AVX2 {
        return _mm256_add_epi16(_mm256_sra_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(pairs, vw), round), shift), o);
    };
    int r = 0;
    for (; r + 1 < height; r += 2, d += 2 * ds, p += 2 * ps, src += 2 * ss) {
        const __m256i a = join(load<16>(p), load<16>(p + ps)), b = join(load<16>(src), load<16>(src + ss));
        // Each 128-bit half is one row: unpacking and packing stay within it.
        const __m256i v = _mm256_packus_epi16(weigh(_mm256_unpacklo_epi8(a, b)), weigh(_mm256_unpackhi_epi8(a, b)));
        store<16>(d, _mm256_castsi256_si128(v));
        store<16>(d + ds, _mm256_extracti128_si256(v, 1));
    }
    if (r < height) biweight_two_ssse3<16>(d, ds, p, ps, src, ss, 1, log_wd, w0, w1, o0, o1);
}

AVX2 void biweight_two16_avx2(uint8_t *d, ptrdiff_t ds, const uint8_t *p, ptrdiff_t ps, const uint8_t *src,
                              ptrdiff_t ss, int height, int log_wd, int w0, int w1, int o0, int o1)
{
    if (narrow_weights(w0, w1)) return biweight16_narrow_avx2(d, ds, p, ps, src, ss, height, log_wd, w0, w1, o0, o1);
    const __m256i vw = _mm256_set_epi16(int16_t(w1), int16_t(w0), int16_t(w1), int16_t(w0), int16_t(w1),
                                        int16_t(w0), int16_t(w1), int16_t(w0), int16_t(w1), int16_t(w0),
                                        int16_t(w1), int16_t(w0), int16_t(w1), int16_t(w0), int16_t(w1),
                                        int16_t(w0));
    const __m256i round = _mm256_set1_epi32((1 << log_wd) + ((o0 + o1 + 1) >> 1) * (1 << (log_wd + 1)));
    const __m128i shift = _mm_cvtsi32_si128(log_wd + 1);
    auto weigh = [&](__m256i pairs) AVX2 {
        return _mm256_sra_epi32(_mm256_add_epi32(_mm256_madd_epi16(pairs, vw), round), shift);
    };
    for (int r = 0; r < height; ++r, d += ds, p += ps, src += ss) {
        const __m256i a = wide16(p), b = wide16(src);
        // unpack works within each 128-bit half, so packs puts the lanes back in order.
        const __m256i lo = weigh(_mm256_unpacklo_epi16(a, b)), hi = weigh(_mm256_unpackhi_epi16(a, b));
        store<16>(d, pack16(_mm256_packs_epi32(lo, hi)));
    }
}

AVX2 void biweight16_avx2(uint8_t *d, ptrdiff_t ds, const uint8_t *src, ptrdiff_t ss, int height, int log_wd,
                          int w0, int w1, int o0, int o1)
{
    biweight_two16_avx2(d, ds, d, ds, src, ss, height, log_wd, w0, w1, o0, o1);
}

// ------------------------------------------------------------ RGB565 conversion

// The plain form's products Y * 1225732, V * 1436 * 1170, ... exactly, in
// 32-bit lanes: each constant K = 65536 Kh + Kl with Kl in -32768 .. 32767, so
// x1 K1 + x2 K2 = (x1 K1h + x2 K2h) << 16 + (x1 K1l + x2 K2l), the first a
// 16-bit product sum (|.| < 8000 here), the second one pmaddwd. Every sum the
// plain form makes fits 32 bits, so the lanes hold it exactly.
struct split_k {
    int16_t hi, lo;
};
constexpr split_k split(int32_t k) { return {int16_t((k + 32768) >> 16), int16_t(k - ((k + 32768) >> 16) * 65536)}; }

constexpr int32_t kYk = 1225732, kRv = 1436 * 1170, kGu = -352 * 1170, kGv = -731 * 1170, kBu = 1815 * 1170;

// The low 16 bits of k1 and k2 as the pairs pmaddwd takes.
constexpr int32_t pair_lo(int32_t k1, int32_t k2)
{
    return int32_t(uint32_t(uint16_t(split(k1).lo)) | uint32_t(uint16_t(split(k2).lo)) << 16);
}

// x1 * k1 + x2 * k2 for the low (LO) or high four 16-bit lanes of x1, x2.
template <int32_t K1, int32_t K2, bool LO>
inline __m128i product_sum(__m128i x1, __m128i x2)
{
    const __m128i hi = _mm_add_epi16(_mm_mullo_epi16(x1, _mm_set1_epi16(split(K1).hi)),
                                     _mm_mullo_epi16(x2, _mm_set1_epi16(split(K2).hi)));
    const __m128i z = _mm_setzero_si128(), k = _mm_set1_epi32(pair_lo(K1, K2));
    if constexpr (LO) return _mm_add_epi32(_mm_unpacklo_epi16(z, hi), _mm_madd_epi16(_mm_unpacklo_epi16(x1, x2), k));
    else return _mm_add_epi32(_mm_unpackhi_epi16(z, hi), _mm_madd_epi16(_mm_unpackhi_epi16(x1, x2), k));
}

// One channel of eight pixels: (sum >> 20) clamped to 0..255, in 16-bit lanes.
inline __m128i channel(__m128i lo, __m128i hi)
{
    const __m128i v = _mm_packs_epi32(_mm_srai_epi32(lo, 20), _mm_srai_epi32(hi, 20));
    return _mm_min_epi16(_mm_max_epi16(v, _mm_setzero_si128()), _mm_set1_epi16(255));
}

inline __m128i pixels565(__m128i r, __m128i g, __m128i b)
{
    const __m128i r5 = _mm_slli_epi16(_mm_srli_epi16(r, 3), 11), g6 = _mm_slli_epi16(_mm_srli_epi16(g, 2), 5);
    return _mm_or_si128(_mm_or_si128(r5, g6), _mm_srli_epi16(b, 3));
}

// Eight pixels from luma (Y - 16) and chroma (Cb - 128, Cr - 128) already
// doubled to one value a pixel, 16-bit lanes.
inline __m128i rgb565_8(__m128i y, __m128i u, __m128i v)
{
    const __m128i z = _mm_setzero_si128();
    const __m128i r = channel(product_sum<kYk, kRv, true>(y, v), product_sum<kYk, kRv, false>(y, v));
    const __m128i b = channel(product_sum<kYk, kBu, true>(y, u), product_sum<kYk, kBu, false>(y, u));
    const __m128i yl = product_sum<kYk, 0, true>(y, z), yh = product_sum<kYk, 0, false>(y, z);
    const __m128i g = channel(_mm_add_epi32(yl, product_sum<kGu, kGv, true>(u, v)),
                              _mm_add_epi32(yh, product_sum<kGu, kGv, false>(u, v)));
    return pixels565(r, g, b);
}

// Stores n converted pixels zoom times each (2 * n * zoom bytes): a pixel's
// copies as one or two 16-byte stores of it repeated, each reaching into the
// next pixels' place, which their own stores then overwrite; the last pixels,
// whose stores would reach past the n pixels' place, one copy at a time.
inline uint8_t *put_zoomed(uint8_t *dst, const uint16_t *px, int n, int zoom)
{
    const int span = zoom <= 8 ? 16 : 32, step = 2 * zoom, end = n * step;
    int i = 0;
    for (; i < n && i * step + span <= end; ++i) {
        const __m128i v = _mm_set1_epi16(int16_t(px[i]));
        store<16>(dst + i * step, v);
        if (span == 32) store<16>(dst + i * step + 16, v);
    }
    dst += i * step;
    for (; i < n; ++i) dst = dsp_plain::put_pixels(dst, px[i], zoom);
    return dst;
}

// Eight pixels a step; zoom 1 and 2 stored from the register, larger zooms
// through put_zoomed; the last width % 8 pixels by the plain form.
void rgb565_row_sse2(uint8_t *dst, const uint8_t *luma, const uint8_t *cb, const uint8_t *cr, int width, int zoom)
{
    const __m128i z = _mm_setzero_si128(), k16 = _mm_set1_epi16(16), k128 = _mm_set1_epi16(128);
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m128i y = _mm_sub_epi16(_mm_unpacklo_epi8(load<8>(luma + x), z), k16);
        const __m128i c0 = load<4>(cb + x / 2), c1 = load<4>(cr + x / 2);
        const __m128i u = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_unpacklo_epi8(c0, c0), z), k128);
        const __m128i v = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_unpacklo_epi8(c1, c1), z), k128);
        const __m128i px = rgb565_8(y, u, v);
        if (zoom == 1) {
            store<16>(dst, px);
            dst += 16;
        } else if (zoom == 2) {
            store<16>(dst, _mm_unpacklo_epi16(px, px));
            store<16>(dst + 16, _mm_unpackhi_epi16(px, px));
            dst += 32;
        } else {
            alignas(16) uint16_t p[8];
            _mm_store_si128(reinterpret_cast<__m128i *>(p), px);
            dst = put_zoomed(dst, p, 8, zoom);
        }
    }
    dsp_plain::rgb565_row_from(dst, luma, cb, cr, x, width, zoom);
}

// The same sums on 16 pixels a step, each 128-bit half of a register as one
// SSE2 register (unpacking works within the halves, packing puts the lanes
// back in order).
template <int32_t K1, int32_t K2, bool LO>
AVX2 inline __m256i product_sum(__m256i x1, __m256i x2)
{
    const __m256i hi = _mm256_add_epi16(_mm256_mullo_epi16(x1, _mm256_set1_epi16(split(K1).hi)),
                                        _mm256_mullo_epi16(x2, _mm256_set1_epi16(split(K2).hi)));
    const __m256i z = _mm256_setzero_si256(), k = _mm256_set1_epi32(pair_lo(K1, K2));
    if constexpr (LO)
        return _mm256_add_epi32(_mm256_unpacklo_epi16(z, hi), _mm256_madd_epi16(_mm256_unpacklo_epi16(x1, x2), k));
    else
        return _mm256_add_epi32(_mm256_unpackhi_epi16(z, hi), _mm256_madd_epi16(_mm256_unpackhi_epi16(x1, x2), k));
}

AVX2 inline __m256i channel(__m256i lo, __m256i hi)
{
    const __m256i v = _mm256_packs_epi32(_mm256_srai_epi32(lo, 20), _mm256_srai_epi32(hi, 20));
    return _mm256_min_epi16(_mm256_max_epi16(v, _mm256_setzero_si256()), _mm256_set1_epi16(255));
}

AVX2 inline __m256i rgb565_16(__m256i y, __m256i u, __m256i v)
{
    const __m256i z = _mm256_setzero_si256();
    const __m256i r = channel(product_sum<kYk, kRv, true>(y, v), product_sum<kYk, kRv, false>(y, v));
    const __m256i b = channel(product_sum<kYk, kBu, true>(y, u), product_sum<kYk, kBu, false>(y, u));
    const __m256i yl = product_sum<kYk, 0, true>(y, z), yh = product_sum<kYk, 0, false>(y, z);
    const __m256i g = channel(_mm256_add_epi32(yl, product_sum<kGu, kGv, true>(u, v)),
                              _mm256_add_epi32(yh, product_sum<kGu, kGv, false>(u, v)));
    const __m256i r5 = _mm256_slli_epi16(_mm256_srli_epi16(r, 3), 11), g6 = _mm256_slli_epi16(_mm256_srli_epi16(g, 2), 5);
    return _mm256_or_si256(_mm256_or_si256(r5, g6), _mm256_srli_epi16(b, 3));
}

AVX2 void rgb565_row_avx2(uint8_t *dst, const uint8_t *luma, const uint8_t *cb, const uint8_t *cr, int width, int zoom)
{
    const __m256i k16 = _mm256_set1_epi16(16), k128 = _mm256_set1_epi16(128);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m256i y = _mm256_sub_epi16(_mm256_cvtepu8_epi16(load<16>(luma + x)), k16);
        const __m128i c0 = load<8>(cb + x / 2), c1 = load<8>(cr + x / 2);
        const __m256i u = _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi8(c0, c0)), k128);
        const __m256i v = _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi8(c1, c1)), k128);
        const __m256i px = rgb565_16(y, u, v);
        if (zoom == 1) {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst), px);
            dst += 32;
        } else if (zoom == 2) {
            const __m256i lo = _mm256_unpacklo_epi16(px, px), hi = _mm256_unpackhi_epi16(px, px);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst), _mm256_permute2x128_si256(lo, hi, 0x20));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + 32), _mm256_permute2x128_si256(lo, hi, 0x31));
            dst += 64;
        } else {
            alignas(32) uint16_t p[16];
            _mm256_store_si256(reinterpret_cast<__m256i *>(p), px);
            dst = put_zoomed(dst, p, 16, zoom);
        }
    }
    // The rest (up to 15 pixels) eight at a time, then one by one.
    rgb565_row_sse2(dst, luma + x, cb + x / 2, cr + x / 2, width - x, zoom);
}

#undef AVX2

// ------------------------------------------------------------ inverse transform

inline void transpose4(__m128i &r0, __m128i &r1, __m128i &r2, __m128i &r3)
{
    const __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpacklo_epi32(r2, r3);
    const __m128i t2 = _mm_unpackhi_epi32(r0, r1), t3 = _mm_unpackhi_epi32(r2, r3);
    r0 = _mm_unpacklo_epi64(t0, t1);
    r1 = _mm_unpackhi_epi64(t0, t1);
    r2 = _mm_unpacklo_epi64(t2, t3);
    r3 = _mm_unpackhi_epi64(t2, t3);
}

// H.264 8.5.12.2's butterfly on four registers of 32-bit lanes.
inline void butterfly(__m128i &d0, __m128i &d1, __m128i &d2, __m128i &d3)
{
    const __m128i e0 = _mm_add_epi32(d0, d2), e1 = _mm_sub_epi32(d0, d2);
    const __m128i e2 = _mm_sub_epi32(_mm_srai_epi32(d1, 1), d3), e3 = _mm_add_epi32(d1, _mm_srai_epi32(d3, 1));
    d0 = _mm_add_epi32(e0, e3);
    d1 = _mm_add_epi32(e1, e2);
    d2 = _mm_sub_epi32(e1, e2);
    d3 = _mm_sub_epi32(e0, e3);
}

// Two rows of residual (16-bit lanes) added to the samples, clipped.
inline void add_rows(uint8_t *dst, ptrdiff_t stride, __m128i res)
{
    const __m128i z = _mm_setzero_si128();
    const __m128i pix = _mm_unpacklo_epi8(_mm_unpacklo_epi32(load<4>(dst), load<4>(dst + stride)), z);
    const __m128i out = pack(_mm_add_epi16(pix, res));
    store<4>(dst, out);
    store<4>(dst + stride, _mm_srli_si128(out, 4));
}

// The 4x4 butterfly on [d0 | d1] and [d2 | d3] (four 16-bit lanes each), giving
// [f0 | f1] and [f3 | f2].
inline void butterfly16(__m128i &lo, __m128i &hi)
{
    const __m128i sum = _mm_add_epi16(lo, hi), diff = _mm_sub_epi16(lo, hi);  // e0, e1 in the low halves
    const __m128i e3 = _mm_add_epi16(lo, _mm_srai_epi16(hi, 1)), e2 = _mm_sub_epi16(_mm_srai_epi16(lo, 1), hi);
    const __m128i p = _mm_unpacklo_epi64(sum, diff), q = _mm_unpackhi_epi64(e3, e2);  // [e0 | e1], [e3 | e2]
    lo = _mm_add_epi16(p, q);
    hi = _mm_sub_epi16(p, q);
}

// [v0 | v1] and [v2 | v3] (four 16-bit lanes each) transposed into the same form.
inline void transpose16(__m128i &lo, __m128i &hi)
{
    const __m128i x = _mm_unpacklo_epi16(lo, _mm_unpackhi_epi64(lo, lo));
    const __m128i y = _mm_unpacklo_epi16(hi, _mm_unpackhi_epi64(hi, hi));
    lo = _mm_unpacklo_epi32(x, y);
    hi = _mm_unpackhi_epi32(x, y);
}

// With every coefficient within -2048 .. 2047 the row pass stays within
// +-3.5 * 2^11 and the column pass, rounded, within +-3.5^2 * 2^11 + 32 < 2^15:
// 16-bit lanes then hold every value the 32-bit form computes.
inline bool small_coefficients(__m128i a, __m128i b)
{
    const __m128i bias = _mm_set1_epi16(2048), top = _mm_set1_epi16(4095);
    const __m128i over = _mm_or_si128(_mm_subs_epu16(_mm_add_epi16(a, bias), top), _mm_subs_epu16(_mm_add_epi16(b, bias), top));
    return _mm_movemask_epi8(_mm_cmpeq_epi16(over, _mm_setzero_si128())) == 0xFFFF;
}

// The 16-bit form for small coefficients, from lo, hi: [column 0 | column 1],
// [column 2 | column 3].
inline void idct_add_small_columns(uint8_t *dst, ptrdiff_t stride, __m128i lo, __m128i hi)
{
    butterfly16(lo, hi);  // the row transforms: [f0 | f1], [f3 | f2] of every row
    hi = _mm_shuffle_epi32(hi, 0x4E);
    transpose16(lo, hi);  // [row 0 | row 1], [row 2 | row 3]
    butterfly16(lo, hi);  // the column transforms: [row 0 | row 1], [row 3 | row 2]
    const __m128i round = _mm_set1_epi16(32);
    add_rows(dst, stride, _mm_srai_epi16(_mm_add_epi16(lo, round), 6));
    add_rows(dst + 3 * stride, -stride, _mm_srai_epi16(_mm_add_epi16(hi, round), 6));
}

// The 32-bit form, from a, b: rows [0 | 1], [2 | 3].
inline void idct_add_wide_rows(uint8_t *dst, ptrdiff_t stride, __m128i a, __m128i b)
{
    __m128i r0 = _mm_srai_epi32(_mm_unpacklo_epi16(a, a), 16), r1 = _mm_srai_epi32(_mm_unpackhi_epi16(a, a), 16);
    __m128i r2 = _mm_srai_epi32(_mm_unpacklo_epi16(b, b), 16), r3 = _mm_srai_epi32(_mm_unpackhi_epi16(b, b), 16);
    transpose4(r0, r1, r2, r3);  // register k: element k of every row
    butterfly(r0, r1, r2, r3);   // the row transforms
    transpose4(r0, r1, r2, r3);  // register k: row k
    butterfly(r0, r1, r2, r3);   // the column transforms
    const __m128i round = _mm_set1_epi32(32);
    auto shift = [&](__m128i v) { return _mm_srai_epi32(_mm_add_epi32(v, round), 6); };
    // The residuals lie within +-6300: packing to 16 bits keeps them exact.
    add_rows(dst, stride, _mm_packs_epi32(shift(r0), shift(r1)));
    add_rows(dst + 2 * stride, stride, _mm_packs_epi32(shift(r2), shift(r3)));
}

// 32-bit lanes: from 16-bit inputs no intermediate can overflow; small
// coefficients (the usual case) take 16-bit lanes. a, b: rows [0 | 1], [2 | 3].
inline void idct_add_rows(uint8_t *dst, ptrdiff_t stride, __m128i a, __m128i b)
{
    if (small_coefficients(a, b)) {
        transpose16(a, b);  // [column 0 | column 1], [column 2 | column 3]
        idct_add_small_columns(dst, stride, a, b);
        return;
    }
    idct_add_wide_rows(dst, stride, a, b);
}

void idct_add_sse2(uint8_t *dst, ptrdiff_t stride, const int16_t c[16])
{
    idct_add_rows(dst, stride, loadw(c), loadw(c + 8));
}

// Without byte shuffles the coefficients are put in raster order one by one.
void idct_add_scan_sse2(uint8_t *dst, ptrdiff_t stride, const int16_t c[16])
{
    alignas(16) int16_t raster[16];
    for (int k = 0; k < 16; ++k) raster[dsp_plain::kZigzag4x4[k]] = c[k];
    idct_add_rows(dst, stride, loadw(raster), loadw(raster + 8));
}

// The coefficients straight into the column order the 16-bit form starts
// from, by two byte shuffles per half: columns 0 and 1 (raster 0, 4, 8, 12,
// 1, 5, 9, 13) take scan positions 0, 2, 3, 9, 1, 4, 8, 10, columns 2 and 3
// take 5, 7, 11, 14, 6, 12, 13, 15 (a: the first eight, b: the rest).
__attribute__((target("ssse3"))) void idct_add_scan_ssse3(uint8_t *dst, ptrdiff_t stride, const int16_t c[16])
{
    const __m128i a = loadw(c), b = loadw(c + 8);
    const __m128i lo_a = _mm_setr_epi8(0, 1, 4, 5, 6, 7, -1, -1, 2, 3, 8, 9, -1, -1, -1, -1);
    const __m128i lo_b = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 3, -1, -1, -1, -1, 0, 1, 4, 5);
    const __m128i hi_a = _mm_setr_epi8(10, 11, 14, 15, -1, -1, -1, -1, 12, 13, -1, -1, -1, -1, -1, -1);
    const __m128i hi_b = _mm_setr_epi8(-1, -1, -1, -1, 6, 7, 12, 13, -1, -1, 8, 9, 10, 11, 14, 15);
    __m128i lo = _mm_or_si128(_mm_shuffle_epi8(a, lo_a), _mm_shuffle_epi8(b, lo_b));
    __m128i hi = _mm_or_si128(_mm_shuffle_epi8(a, hi_a), _mm_shuffle_epi8(b, hi_b));
    if (small_coefficients(lo, hi)) {
        idct_add_small_columns(dst, stride, lo, hi);
        return;
    }
    transpose16(lo, hi);  // back to rows [0 | 1], [2 | 3]
    idct_add_wide_rows(dst, stride, lo, hi);
}

void dc_add_sse2(uint8_t *dst, ptrdiff_t stride, int dc)
{
    const __m128i res = _mm_set1_epi16(int16_t((dc + 32) >> 6));  // |dc| < 2^15
    add_rows(dst, stride, res);
    add_rows(dst + 2 * stride, stride, res);
}

// ------------------------------------------------------------ 8x8 inverse transform

// The 1-D pass of the 8x8 transform (dsp_plain::inverse_butterfly8) on eight
// registers of 32-bit lanes, one lane per row or column.
inline void butterfly8(__m128i *d)
{
    auto add = [](__m128i a, __m128i b) { return _mm_add_epi32(a, b); };
    auto sub = [](__m128i a, __m128i b) { return _mm_sub_epi32(a, b); };
    auto half = [](__m128i a) { return _mm_srai_epi32(a, 1); };
    auto quarter = [](__m128i a) { return _mm_srai_epi32(a, 2); };
    const __m128i a0 = add(d[0], d[4]), a4 = sub(d[0], d[4]);
    const __m128i a2 = sub(half(d[2]), d[6]), a6 = add(d[2], half(d[6]));
    const __m128i b0 = add(a0, a6), b2 = add(a4, a2), b4 = sub(a4, a2), b6 = sub(a0, a6);
    const __m128i a1 = sub(sub(d[5], d[3]), add(d[7], half(d[7])));
    const __m128i a3 = sub(add(d[1], d[7]), add(d[3], half(d[3])));
    const __m128i a5 = add(sub(d[7], d[1]), add(d[5], half(d[5])));
    const __m128i a7 = add(add(d[3], d[5]), add(d[1], half(d[1])));
    const __m128i b1 = add(a1, quarter(a7)), b7 = sub(a7, quarter(a1));
    const __m128i b3 = add(a3, quarter(a5)), b5 = sub(quarter(a3), a5);
    d[0] = add(b0, b7);
    d[1] = add(b2, b5);
    d[2] = add(b4, b3);
    d[3] = add(b6, b1);
    d[4] = sub(b6, b1);
    d[5] = sub(b4, b3);
    d[6] = sub(b2, b5);
    d[7] = sub(b0, b7);
}

// The 8x8 block of 32-bit values as four 4x4 quarters: q[2 * i + j][k] holds
// row 4i + k, columns 4j .. 4j+3. Transposing
// every quarter and swapping the two off the diagonal transposes the block.
inline void transpose8(__m128i (&q)[4][4])
{
    for (auto &quarter : q) transpose4(quarter[0], quarter[1], quarter[2], quarter[3]);
    for (int k = 0; k < 4; ++k) std::swap(q[1][k], q[2][k]);
}

// One 1-D pass over the block in quarters, along the index the registers
// stand for (4 * quarter row + register), for both halves of the lanes.
inline void pass8(__m128i (&q)[4][4])
{
    for (int half = 0; half < 2; ++half) {
        __m128i d[8];
        for (int k = 0; k < 4; ++k) {
            d[k] = q[half][k];
            d[4 + k] = q[2 + half][k];
        }
        butterfly8(d);
        for (int k = 0; k < 4; ++k) {
            q[half][k] = d[k];
            q[2 + half][k] = d[4 + k];
        }
    }
}

// 32-bit lanes: from any 16-bit input no intermediate can overflow.
void idct8_add_sse2(uint8_t *dst, ptrdiff_t stride, const int16_t c[64])
{
    __m128i q[4][4];
    for (int r = 0; r < 8; ++r) {
        const __m128i v = loadw(c + 8 * r);
        q[2 * (r / 4)][r % 4] = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
        q[2 * (r / 4) + 1][r % 4] = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
    }
    transpose8(q);  // register k of a quarter: one column, lanes along the rows
    pass8(q);       // the row transforms
    transpose8(q);  // register k: one row again
    pass8(q);       // the column transforms
    const __m128i round = _mm_set1_epi32(32), z = _mm_setzero_si128();
    auto shift = [&](__m128i v) { return _mm_srai_epi32(_mm_add_epi32(v, round), 6); };
    for (int r = 0; r < 8; ++r, dst += stride) {
        // The residuals lie within +-2^15 after the shift: packing keeps them exact.
        const __m128i res = _mm_packs_epi32(shift(q[2 * (r / 4)][r % 4]), shift(q[2 * (r / 4) + 1][r % 4]));
        store<8>(dst, pack(_mm_add_epi16(_mm_unpacklo_epi8(load<8>(dst), z), res)));
    }
}

void dc8_add_sse2(uint8_t *dst, ptrdiff_t stride, int dc)
{
    const __m128i res = _mm_set1_epi16(int16_t((dc + 32) >> 6)), z = _mm_setzero_si128();  // |dc| < 2^15
    for (int r = 0; r < 8; ++r, dst += stride)
        store<8>(dst, pack(_mm_add_epi16(_mm_unpacklo_epi8(load<8>(dst), z), res)));
}

// ------------------------------------------------------------ intra prediction

// 16 samples all v.
inline __m128i splat(int v) { return _mm_set1_epi8(char(v)); }

template <int N>
void intra_vertical_sse2(uint8_t *d, ptrdiff_t s, const uint8_t *top, const uint8_t *)
{
    const __m128i row = load<N>(top);
    for (int r = 0; r < N; ++r) store<N>(d + r * s, row);
}

template <int N>
void intra_horizontal_sse2(uint8_t *d, ptrdiff_t s, const uint8_t *, const uint8_t *left)
{
    for (int r = 0; r < N; ++r) store<N>(d + r * s, splat(left[r]));
}

// The sum of N (16 or 8) samples.
template <int N>
inline int sum_of(const uint8_t *p)
{
    const __m128i sad = _mm_sad_epu8(load<N>(p), _mm_setzero_si128());
    if constexpr (N == 8) return _mm_cvtsi128_si32(sad);
    else return _mm_cvtsi128_si32(_mm_add_epi32(sad, _mm_srli_si128(sad, 8)));
}

template <bool LEFT, bool TOP>
void intra16_dc_sse2(uint8_t *d, ptrdiff_t s, const uint8_t *top, const uint8_t *left)
{
    int v = 128;
    if constexpr (LEFT && TOP) v = (sum_of<16>(left) + sum_of<16>(top) + 16) >> 5;
    else if constexpr (LEFT) v = (sum_of<16>(left) + 8) >> 4;
    else if constexpr (TOP) v = (sum_of<16>(top) + 8) >> 4;
    const __m128i row = splat(v);
    for (int r = 0; r < 16; ++r) store<16>(d + r * s, row);
}

// The sums of samples 0..3 and 4..7.
inline void quarter_sums(const uint8_t *p, int &s0, int &s1)
{
    const __m128i sad = _mm_sad_epu8(_mm_unpacklo_epi32(load<8>(p), _mm_setzero_si128()), _mm_setzero_si128());
    s0 = _mm_cvtsi128_si32(sad);
    s1 = _mm_cvtsi128_si32(_mm_srli_si128(sad, 8));
}

// The quarters' values as the plain form gives them, then rows of two.
template <bool LEFT, bool TOP>
void intra_chroma_dc_sse2(uint8_t *d, ptrdiff_t s, const uint8_t *top, const uint8_t *left)
{
    int sl0 = 0, sl1 = 0, st0 = 0, st1 = 0;
    if constexpr (LEFT) quarter_sums(left, sl0, sl1);
    if constexpr (TOP) quarter_sums(top, st0, st1);
    int v00 = 128, v01 = 128, v10 = 128, v11 = 128;  // v[qy][qx]
    if constexpr (LEFT && TOP) {
        v00 = (sl0 + st0 + 4) >> 3;
        v01 = (st1 + 2) >> 2;
        v10 = (sl1 + 2) >> 2;
        v11 = (sl1 + st1 + 4) >> 3;
    } else if constexpr (LEFT) {
        v00 = v01 = (sl0 + 2) >> 2;
        v10 = v11 = (sl1 + 2) >> 2;
    } else if constexpr (TOP) {
        v00 = v10 = (st0 + 2) >> 2;
        v01 = v11 = (st1 + 2) >> 2;
    }
    const __m128i upper = _mm_unpacklo_epi32(_mm_set1_epi8(char(v00)), _mm_set1_epi8(char(v01)));
    const __m128i lower = _mm_unpacklo_epi32(_mm_set1_epi8(char(v10)), _mm_set1_epi8(char(v11)));
    for (int r = 0; r < 4; ++r) {
        store<8>(d + r * s, upper);
        store<8>(d + (r + 4) * s, lower);
    }
}

// The plain form's sums in 16-bit lanes: every v of the block lies within
// -12000 .. 20000 (|b|, |c| <= 717 for 16x16, 1355 for 8x8).
template <int N>
void intra_plane_sse2(uint8_t *d, ptrdiff_t s, const uint8_t *top, const uint8_t *left)
{
    const dsp_plain::plane_params p = dsp_plain::plane_of<N>(top, left);
    const __m128i step = _mm_set1_epi16(int16_t(p.c));
    const __m128i ramp = _mm_mullo_epi16(_mm_set1_epi16(int16_t(p.b)), _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7));
    __m128i lo = _mm_add_epi16(_mm_set1_epi16(int16_t(p.start)), ramp);
    __m128i hi = _mm_add_epi16(lo, _mm_set1_epi16(int16_t(8 * p.b)));
    for (int r = 0; r < N; ++r) {
        const __m128i a = _mm_srai_epi16(lo, 5);
        store<N>(d + r * s, _mm_packus_epi16(a, N == 16 ? _mm_srai_epi16(hi, 5) : a));
        lo = _mm_add_epi16(lo, step);
        if constexpr (N == 16) hi = _mm_add_epi16(hi, step);
    }
}

// Per set of sides (avail 0..15), the lanes of the path's two registers
// (samples 0..15 and 16..31) where the filter takes the sample itself instead
// of its neighbour before (prev) or after (next) it, and the lanes kept (the
// others become 128).
struct filter8_masks {
    uint8_t prev_a[16], next_a[16], keep_a[16], keep_b[16];
};

constexpr filter8_masks filter8_masks_of(unsigned avail)
{
    const bool top = avail & 2, left = avail & 1, corner = avail & 8;
    filter8_masks m{};
    constexpr int c = dsp_plain::kI8Corner;
    m.prev_a[0] = 0xFF;                            // p[-1, 7] weighs itself three times
    if (!corner) m.prev_a[c + 1] = m.next_a[c - 1] = 0xFF;  // the first samples of both sides
    if (!left) m.prev_a[c] = 0xFF;                 // the corner leans on the top alone
    if (!top) m.next_a[c] = 0xFF;                  // or on the left alone
    for (int i = 0; i < 16; ++i) {
        const bool keep = i < c ? left : i == c ? corner : top;
        m.keep_a[i] = keep ? 0xFF : 0;
        m.keep_b[i] = top && i <= 24 - 16 ? 0xFF : 0;
    }
    return m;
}

template <unsigned... A>
constexpr std::array<filter8_masks, 16> all_filter8_masks(std::integer_sequence<unsigned, A...>)
{
    return {filter8_masks_of(A)...};
}
constexpr std::array<filter8_masks, 16> kFilter8Masks = all_filter8_masks(std::make_integer_sequence<unsigned, 16>());

// x where m is set, y elsewhere.
inline __m128i select(__m128i m, __m128i x, __m128i y) { return _mm_or_si128(_mm_and_si128(m, x), _mm_andnot_si128(m, y)); }

// The filter along the whole path at once, (a + 2b + c + 2) >> 2 as
// avg(floor((a + c) / 2), b). Where the plain form weighs a sample itself
// instead of a missing or absent neighbour, the neighbour's lane takes the
// sample; the missing sides become 128.
void intra8_filter_sse2(uint8_t *out, const uint8_t *raw, unsigned avail)
{
    const filter8_masks &m = kFilter8Masks[avail & 15];
    auto mask = [](const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); };
    const __m128i a = load<16>(raw), b = load<16>(raw + 16);
    const __m128i prev_a = select(mask(m.prev_a), a, _mm_slli_si128(a, 1));
    const __m128i next_a = select(mask(m.next_a), a, _mm_or_si128(_mm_srli_si128(a, 1), _mm_slli_si128(b, 15)));
    const __m128i prev_b = _mm_or_si128(_mm_slli_si128(b, 1), _mm_srli_si128(a, 15));
    // p[15, -1] (lane 8) weighs itself three times.
    const __m128i next_b = select(_mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0), b, _mm_srli_si128(b, 1));
    auto smooth = [](__m128i p, __m128i c, __m128i n) {
        const __m128i half_sum = _mm_sub_epi8(_mm_avg_epu8(p, n), _mm_and_si128(_mm_xor_si128(p, n), splat(1)));
        return _mm_avg_epu8(half_sum, c);
    };
    store<16>(out, select(mask(m.keep_a), smooth(prev_a, a, next_a), splat(128)));
    store<16>(out + 16, select(mask(m.keep_b), smooth(prev_b, b, next_b), splat(128)));
}

void intra8_vertical_sse2(uint8_t *d, ptrdiff_t s, const uint8_t *p)
{
    intra_vertical_sse2<8>(d, s, p + dsp_plain::kI8Corner + 1, nullptr);
}

void intra8_horizontal_sse2(uint8_t *d, ptrdiff_t s, const uint8_t *p)
{
    for (int y = 0; y < 8; ++y) store<8>(d + y * s, splat(p[dsp_plain::kI8Corner - 1 - y]));
}

template <bool LEFT, bool TOP>
void intra8_dc_sse2(uint8_t *d, ptrdiff_t s, const uint8_t *p)
{
    int v = 128;
    if constexpr (LEFT && TOP) v = (sum_of<8>(p) + sum_of<8>(p + dsp_plain::kI8Corner + 1) + 8) >> 4;
    else if constexpr (LEFT) v = (sum_of<8>(p) + 4) >> 3;
    else if constexpr (TOP) v = (sum_of<8>(p + dsp_plain::kI8Corner + 1) + 4) >> 3;
    const __m128i row = splat(v);
    for (int y = 0; y < 8; ++y) store<8>(d + y * s, row);
}

constexpr void fill_intra_sse2(dsp_table &t)
{
    t.intra16[DSP_I16_V] = intra_vertical_sse2<16>;
    t.intra16[DSP_I16_H] = intra_horizontal_sse2<16>;
    t.intra16[DSP_I16_DC] = intra16_dc_sse2<true, true>;
    t.intra16[DSP_I16_PLANE] = intra_plane_sse2<16>;
    t.intra16[DSP_I16_DC_LEFT] = intra16_dc_sse2<true, false>;
    t.intra16[DSP_I16_DC_TOP] = intra16_dc_sse2<false, true>;
    t.intra16[DSP_I16_DC_128] = intra16_dc_sse2<false, false>;
    t.intra_chroma[DSP_ICH_DC] = intra_chroma_dc_sse2<true, true>;
    t.intra_chroma[DSP_ICH_H] = intra_horizontal_sse2<8>;
    t.intra_chroma[DSP_ICH_V] = intra_vertical_sse2<8>;
    t.intra_chroma[DSP_ICH_PLANE] = intra_plane_sse2<8>;
    t.intra_chroma[DSP_ICH_DC_LEFT] = intra_chroma_dc_sse2<true, false>;
    t.intra_chroma[DSP_ICH_DC_TOP] = intra_chroma_dc_sse2<false, true>;
    t.intra_chroma[DSP_ICH_DC_128] = intra_chroma_dc_sse2<false, false>;
    t.intra8_filter = intra8_filter_sse2;
    t.intra8[0] = intra8_vertical_sse2;
    t.intra8[1] = intra8_horizontal_sse2;
    t.intra8[DSP_I8_DC] = intra8_dc_sse2<true, true>;
    t.intra8[DSP_I8_DC_LEFT] = intra8_dc_sse2<true, false>;
    t.intra8[DSP_I8_DC_TOP] = intra8_dc_sse2<false, true>;
    t.intra8[DSP_I8_DC_128] = intra8_dc_sse2<false, false>;
}

// ------------------------------------------------------------ the tables

// Each level: the level below with the entries it has faster forms for.
constexpr dsp_table sse2_table()
{
    dsp_table t = dsp_plain::table();
    dsp_plain::fill_luma_set<sse2_luma, false>(t.luma);
    dsp_plain::fill_luma_set<sse2_luma, true>(t.luma_avg);
    t.idct_add = idct_add_sse2;
    t.idct_add_scan = idct_add_scan_sse2;
    t.dc_add = dc_add_sse2;
    t.idct8_add = idct8_add_sse2;
    t.dc8_add = dc8_add_sse2;
    t.weight[0] = weight_sse2<16>;
    t.weight[1] = weight_sse2<8>;
    t.weight[2] = weight_sse2<4>;
    t.weight[3] = weight_sse2<2>;
    t.biweight[0] = biweight_sse2<16>;
    t.biweight[1] = biweight_sse2<8>;
    t.biweight[2] = biweight_sse2<4>;
    t.biweight[3] = biweight_sse2<2>;
    fill_intra_sse2(t);
    t.rgb565_row = rgb565_row_sse2;
    t.average[0] = average_sse2<16>;
    t.average[1] = average_sse2<8>;
    t.average[2] = average_sse2<4>;
    t.average[3] = average_sse2<2>;
    t.biweight_two[0] = biweight_two_sse2<16>;
    t.biweight_two[1] = biweight_two_sse2<8>;
    t.biweight_two[2] = biweight_two_sse2<4>;
    t.biweight_two[3] = biweight_two_sse2<2>;
    t.name = "sse2";
    return t;
}

constexpr dsp_table ssse3_table()
{
    dsp_table t = sse2_table();
    t.chroma[0] = chroma_ssse3<8, false>;
    t.chroma[1] = chroma_ssse3<4, false>;
    t.chroma_avg[0] = chroma_ssse3<8, true>;
    t.chroma_avg[1] = chroma_ssse3<4, true>;
    t.biweight[0] = biweight_ssse3<16>;
    t.biweight[1] = biweight_ssse3<8>;
    t.biweight[2] = biweight_ssse3<4>;
    t.biweight[3] = biweight_ssse3<2>;
    t.biweight_two[0] = biweight_two_ssse3<16>;
    t.biweight_two[1] = biweight_two_ssse3<8>;
    t.biweight_two[2] = biweight_two_ssse3<4>;
    t.biweight_two[3] = biweight_two_ssse3<2>;
    t.chroma[2] = chroma_ssse3<2, false>;
    t.chroma_avg[2] = chroma_ssse3<2, true>;
    t.idct_add_scan = idct_add_scan_ssse3;
    t.name = "ssse3";
    return t;
}

constexpr dsp_table avx2_table()
{
    dsp_table t = ssse3_table();
    using positions = std::make_integer_sequence<int, 15>;
    fill_luma16_avx2<false, false>(t.luma[0][0], positions());
    fill_luma16_avx2<true, false>(t.luma[1][0], positions());
    fill_luma16_avx2<false, true>(t.luma_avg[0][0], positions());
    fill_luma16_avx2<true, true>(t.luma_avg[1][0], positions());
    t.chroma[0] = chroma8_avx2<false>;
    t.chroma_avg[0] = chroma8_avx2<true>;
    t.weight[0] = weight16_avx2;
    t.biweight[0] = biweight16_avx2;
    t.biweight_two[0] = biweight_two16_avx2;
    t.rgb565_row = rgb565_row_avx2;
    t.name = "avx2";
    return t;
}

constexpr dsp_table kSse2 = sse2_table(), kSsse3 = ssse3_table(), kAvx2 = avx2_table();

}  // namespace

extern "C" const dsp_table *dsp_x86_table(int level)
{
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("sse2")) return nullptr;
    if (level == DSP_LEVEL_SSE2) return &kSse2;
    if (!__builtin_cpu_supports("ssse3")) return nullptr;
    if (level == DSP_LEVEL_SSSE3) return &kSsse3;
    if (!__builtin_cpu_supports("avx2")) return nullptr;
    if (level == DSP_LEVEL_AVX2) return &kAvx2;
    return nullptr;
}
