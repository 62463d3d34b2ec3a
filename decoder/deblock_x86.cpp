// SSE2 forms of the deblocking filter's edge kernels (H.264 8.7.2.3, 8.7.2.4)
// and of an inter macroblock's boundary strengths (8.7.2.1), and the choice
// between them and the plain forms. All the lines of an edge are filtered at
// once, one lane per line: bS < 4 in bytes through exact average and
// saturation steps, bS 4 with samples widened to 16 bits so that every sum of
// its equations is exact. A horizontal edge loads its rows as they lie; a
// vertical edge is transposed in, filtered and transposed back. Lanes whose
// filterSamplesFlag is 0 get back the samples they came with.
#include "deblock.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__SSE2__)
#include <emmintrin.h>
#define CORVINA_DEBLOCK_SSE2 1
#endif

namespace {

#ifdef CORVINA_DEBLOCK_SSE2

using vec = __m128i;

// p3..q3 of up to 16 lines: bytes, one lane per line.
struct edge_bytes {
    vec p3, p2, p1, p0, q0, q1, q2, q3;
};
// The same for 8 lines, widened to 16 bits.
struct edge_words {
    vec p3, p2, p1, p0, q0, q1, q2, q3;
};

inline vec load8(const uint8_t *p) { return _mm_loadl_epi64(reinterpret_cast<const vec *>(p)); }
inline vec load16(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const vec *>(p)); }
inline vec load4(const uint8_t *p)
{
    int32_t v;
    memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}
inline void store8(uint8_t *p, vec v) { _mm_storel_epi64(reinterpret_cast<vec *>(p), v); }
inline void store16(uint8_t *p, vec v) { _mm_storeu_si128(reinterpret_cast<vec *>(p), v); }
inline void store4(uint8_t *p, vec v)
{
    const int32_t x = _mm_cvtsi128_si32(v);
    memcpy(p, &x, 4);
}

inline vec absdiff(vec a, vec b) { return _mm_max_epi16(_mm_sub_epi16(a, b), _mm_sub_epi16(b, a)); }
inline vec select(vec mask, vec a, vec b) { return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b)); }

// Lanes half (0: lines 0..7, 1: lines 8..15) of the bytes, widened.
inline edge_words widen(const edge_bytes &b, int half)
{
    const vec z = _mm_setzero_si128();
    auto w = [&](vec x) { return half ? _mm_unpackhi_epi8(x, z) : _mm_unpacklo_epi8(x, z); };
    return edge_words{w(b.p3), w(b.p2), w(b.p1), w(b.p0), w(b.q0), w(b.q1), w(b.q2), w(b.q3)};
}

inline void narrow(edge_bytes &b, const edge_words &lo, const edge_words &hi)
{
    b.p2 = _mm_packus_epi16(lo.p2, hi.p2);
    b.p1 = _mm_packus_epi16(lo.p1, hi.p1);
    b.p0 = _mm_packus_epi16(lo.p0, hi.p0);
    b.q0 = _mm_packus_epi16(lo.q0, hi.q0);
    b.q1 = _mm_packus_epi16(lo.q1, hi.q1);
    b.q2 = _mm_packus_epi16(lo.q2, hi.q2);
}

// filterSamplesFlag of 8.7.2.2 without its bS term, all lanes.
inline vec filter_samples_flag(const edge_words &s, vec alpha, vec beta)
{
    const vec a = _mm_cmplt_epi16(absdiff(s.p0, s.q0), alpha);
    const vec b = _mm_cmplt_epi16(absdiff(s.p1, s.p0), beta);
    const vec c = _mm_cmplt_epi16(absdiff(s.q1, s.q0), beta);
    return _mm_and_si128(a, _mm_and_si128(b, c));
}

// (a + b + c + d + Round) >> Shift, the bS 4 sums (2044 at most).
template <int Round, int Shift>
inline vec sum_shift(vec a, vec b, vec c, vec d)
{
    const vec s = _mm_add_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, d));
    return _mm_srli_epi16(_mm_add_epi16(s, _mm_set1_epi16(Round)), Shift);
}

// 8.7.2.4, bS 4. Luma may move p2..q2, chroma only p0 and q0.
template <bool Luma>
inline void filter_bs4(edge_words &s, vec alpha, vec beta)
{
    const vec mask = filter_samples_flag(s, alpha, beta);
    // (2 * p1 + p0 + q1 + 2) >> 2 and its mirror: chroma's filter, luma's weak one.
    const vec p0w = sum_shift<2, 2>(s.p1, s.p1, s.p0, s.q1);
    const vec q0w = sum_shift<2, 2>(s.q1, s.q1, s.q0, s.p1);
    if (!Luma) {
        s.p0 = select(mask, p0w, s.p0);
        s.q0 = select(mask, q0w, s.q0);
        return;
    }
    const vec strong = _mm_cmplt_epi16(absdiff(s.p0, s.q0),
                                       _mm_add_epi16(_mm_srli_epi16(alpha, 2), _mm_set1_epi16(2)));
    const vec ap = _mm_and_si128(mask, _mm_and_si128(strong, _mm_cmplt_epi16(absdiff(s.p2, s.p0), beta)));
    const vec aq = _mm_and_si128(mask, _mm_and_si128(strong, _mm_cmplt_epi16(absdiff(s.q2, s.q0), beta)));
    const vec pq0 = _mm_add_epi16(s.p0, s.q0);
    // p0' = (p2 + 2p1 + 2p0 + 2q0 + q1 + 4) >> 3, p1' = (p2 + p1 + p0 + q0 + 2) >> 2,
    // p2' = (2p3 + 3p2 + p1 + p0 + q0 + 4) >> 3; q the same mirrored.
    const vec p0s = sum_shift<4, 3>(s.p2, _mm_add_epi16(s.p1, s.p1), _mm_add_epi16(pq0, pq0), s.q1);
    const vec p1s = sum_shift<2, 2>(s.p2, s.p1, pq0, _mm_setzero_si128());
    const vec p2s = sum_shift<4, 3>(_mm_add_epi16(s.p3, s.p3),
                                          _mm_add_epi16(s.p2, _mm_add_epi16(s.p2, s.p2)), s.p1, pq0);
    const vec q0s = sum_shift<4, 3>(s.q2, _mm_add_epi16(s.q1, s.q1), _mm_add_epi16(pq0, pq0), s.p1);
    const vec q1s = sum_shift<2, 2>(s.q2, s.q1, pq0, _mm_setzero_si128());
    const vec q2s = sum_shift<4, 3>(_mm_add_epi16(s.q3, s.q3),
                                          _mm_add_epi16(s.q2, _mm_add_epi16(s.q2, s.q2)), s.q1, pq0);
    s.p0 = select(ap, p0s, select(mask, p0w, s.p0));
    s.p1 = select(ap, p1s, s.p1);
    s.p2 = select(ap, p2s, s.p2);
    s.q0 = select(aq, q0s, select(mask, q0w, s.q0));
    s.q1 = select(aq, q1s, s.q1);
    s.q2 = select(aq, q2s, s.q2);
}

// ---- Moving lines in and out ------------------------------------------------

// 16 rows of 8 bytes (p3..q3 of a vertical edge) into one vector per column.
inline edge_bytes transpose_in_16x8(const uint8_t *src, ptrdiff_t pitch)
{
    vec t[8];
    for (int k = 0; k < 8; ++k)
        t[k] = _mm_unpacklo_epi8(load8(src + 2 * k * pitch), load8(src + (2 * k + 1) * pitch));
    vec c[8];
    for (int h = 0; h < 2; ++h) {  // rows 0..7, then 8..15
        const vec *th = t + 4 * h;
        const vec u0 = _mm_unpacklo_epi16(th[0], th[1]), u1 = _mm_unpackhi_epi16(th[0], th[1]);
        const vec u2 = _mm_unpacklo_epi16(th[2], th[3]), u3 = _mm_unpackhi_epi16(th[2], th[3]);
        c[4 * h + 0] = _mm_unpacklo_epi32(u0, u2);  // columns 0, 1
        c[4 * h + 1] = _mm_unpackhi_epi32(u0, u2);  // columns 2, 3
        c[4 * h + 2] = _mm_unpacklo_epi32(u1, u3);  // columns 4, 5
        c[4 * h + 3] = _mm_unpackhi_epi32(u1, u3);  // columns 6, 7
    }
    return edge_bytes{_mm_unpacklo_epi64(c[0], c[4]), _mm_unpackhi_epi64(c[0], c[4]),
                      _mm_unpacklo_epi64(c[1], c[5]), _mm_unpackhi_epi64(c[1], c[5]),
                      _mm_unpacklo_epi64(c[2], c[6]), _mm_unpackhi_epi64(c[2], c[6]),
                      _mm_unpacklo_epi64(c[3], c[7]), _mm_unpackhi_epi64(c[3], c[7])};
}

// Four 4-byte groups (one per row) out of a vector, to rows dst, dst + pitch, ...
inline void store_rows4(uint8_t *dst, ptrdiff_t pitch, vec v)
{
    for (int k = 0; k < 4; ++k, v = _mm_srli_si128(v, 4)) store4(dst + k * pitch, v);
}

// Columns a, b, c, d of n rows (8 or 16) back as 4 bytes a row.
inline void transpose_out_4(uint8_t *dst, ptrdiff_t pitch, vec a, vec b, vec c, vec d, int n)
{
    const vec ab = _mm_unpacklo_epi8(a, b), cd = _mm_unpacklo_epi8(c, d);
    store_rows4(dst, pitch, _mm_unpacklo_epi16(ab, cd));
    store_rows4(dst + 4 * pitch, pitch, _mm_unpackhi_epi16(ab, cd));
    if (n < 16) return;
    const vec ab2 = _mm_unpackhi_epi8(a, b), cd2 = _mm_unpackhi_epi8(c, d);
    store_rows4(dst + 8 * pitch, pitch, _mm_unpacklo_epi16(ab2, cd2));
    store_rows4(dst + 12 * pitch, pitch, _mm_unpackhi_epi16(ab2, cd2));
}

// All 8 columns of 16 rows back as 8 bytes a row (p3 and q3 unchanged).
inline void transpose_out_16x8(uint8_t *dst, ptrdiff_t pitch, const edge_bytes &e)
{
    for (int h = 0; h < 2; ++h, dst += 8 * pitch) {
        auto u = [h](vec x, vec y) { return h ? _mm_unpackhi_epi8(x, y) : _mm_unpacklo_epi8(x, y); };
        const vec a0 = u(e.p3, e.p2), a1 = u(e.p1, e.p0), a2 = u(e.q0, e.q1), a3 = u(e.q2, e.q3);
        const vec b0 = _mm_unpacklo_epi16(a0, a1), b1 = _mm_unpackhi_epi16(a0, a1);
        const vec b2 = _mm_unpacklo_epi16(a2, a3), b3 = _mm_unpackhi_epi16(a2, a3);
        const vec rows[4] = {_mm_unpacklo_epi32(b0, b2), _mm_unpackhi_epi32(b0, b2),
                             _mm_unpacklo_epi32(b1, b3), _mm_unpackhi_epi32(b1, b3)};
        for (int k = 0; k < 4; ++k) {
            store8(dst + 2 * k * pitch, rows[k]);
            store8(dst + (2 * k + 1) * pitch, _mm_srli_si128(rows[k], 8));
        }
    }
}

// 8 rows of 4 bytes (p1..q1 of a vertical chroma edge) into columns.
inline edge_bytes transpose_in_8x4(const uint8_t *src, ptrdiff_t pitch)
{
    vec t[4];
    for (int k = 0; k < 4; ++k)
        t[k] = _mm_unpacklo_epi8(load4(src + 2 * k * pitch), load4(src + (2 * k + 1) * pitch));
    const vec u0 = _mm_unpacklo_epi16(t[0], t[1]), u1 = _mm_unpacklo_epi16(t[2], t[3]);
    const vec c01 = _mm_unpacklo_epi32(u0, u1), c23 = _mm_unpackhi_epi32(u0, u1);
    const vec z = _mm_setzero_si128();
    return edge_bytes{z, z, c01, _mm_srli_si128(c01, 8), c23, _mm_srli_si128(c23, 8), z, z};
}

// ---- The kernels ---------------------------------------------------------

// bS 4 in 16-bit lanes.
template <bool Luma>
inline void filter_words(edge_words &s, int alpha, int beta)
{
    filter_bs4<Luma>(s, _mm_set1_epi16(int16_t(alpha)), _mm_set1_epi16(int16_t(beta)));
}

// ---- bS < 4 in bytes: 16 lines at once ------------------------------------
// Every sum of 8.7.2.3 rebuilt from averages and saturating steps whose
// results are exact:
//   (p2 + ((p0 + q0 + 1) >> 1)) >> 1 is pavgb(p2, avg) less the carry bit
//   (p2 ^ avg) & 1, and p1 + Clip3(-tC0, tC0, that - p1) is that clamped to
//   p1 -+ tC0 (the saturation at 0 and 255 cannot cut into 0..255).
//   delta + 161, with delta = (4 (q0 - p0) + (p1 - q1) + 4) >> 3, is
//   ((q0 - p0 + 256) >> 1) + ((((p1 - q1 + 256) >> 1) + 4 >> 1) + e + 1 >> 1)
//   for e = (q0 - p0) & 1: with q0 - p0 = 2k + e, delta = k +
//   floor((floor((p1 - q1) / 4) + e + 1) / 2), and 161 + delta lies in
//   2..255 (a saturated sum still exceeds any tC). Its parts above and below
//   161, each clipped to tC, move p0 and q0 by saturating steps: Clip1.

// |a - b| < t (t 1..255) in each lane, as -1.
inline vec below(vec a, vec b, vec t_minus_1)
{
    const vec d = _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
    return _mm_cmpeq_epi8(_mm_subs_epu8(d, t_minus_1), _mm_setzero_si128());
}

// p0 and q0 moved by delta clipped to tc (0 leaves them).
inline void filter_p0_q0(edge_bytes &e, vec tc)
{
    const vec ones = _mm_cmpeq_epi8(tc, tc), one = _mm_set1_epi8(1), k161 = _mm_set1_epi8(int8_t(161));
    const vec half_pq = _mm_avg_epu8(_mm_xor_si128(e.p0, ones), e.q0);  // (q0 - p0 + 256) >> 1
    vec r = _mm_avg_epu8(_mm_xor_si128(e.q1, ones), e.p1);             // (p1 - q1 + 256) >> 1
    r = _mm_avg_epu8(r, _mm_set1_epi8(3));                              // (that + 4) >> 1
    r = _mm_avg_epu8(r, _mm_and_si128(_mm_xor_si128(e.p0, e.q0), one));
    const vec d = _mm_adds_epu8(half_pq, r);  // delta + 161
    const vec down = _mm_min_epu8(_mm_subs_epu8(k161, d), tc);
    const vec up = _mm_min_epu8(_mm_subs_epu8(d, k161), tc);
    e.p0 = _mm_adds_epu8(_mm_subs_epu8(e.p0, down), up);
    e.q0 = _mm_adds_epu8(_mm_subs_epu8(e.q0, up), down);
}

// tc0 per line (bytes, -1 where bS is 0) filters p1..q1 of 16 lanes; lanes
// past the edge's lines may hold anything and are not stored. Luma returns
// false, e untouched, where no line is to change: at edges of real detail
// (|p0 - q0| >= alpha) and of bS 0 nothing need be computed or stored (at
// chroma edges the test cost more than it saved: it is left out, true).
template <bool Luma>
inline bool filter_lt4_bytes(edge_bytes &e, int alpha, int beta, vec tc0)
{
    const vec a1 = _mm_set1_epi8(int8_t(alpha - 1)), b1 = _mm_set1_epi8(int8_t(beta - 1));
    const vec ones = _mm_cmpeq_epi8(tc0, tc0), one = _mm_set1_epi8(1);
    vec mask = _mm_and_si128(below(e.p0, e.q0, a1),
                             _mm_and_si128(below(e.p1, e.p0, b1), below(e.q1, e.q0, b1)));
    mask = _mm_andnot_si128(_mm_cmpeq_epi8(tc0, ones), mask);  // bS 0
    if (Luma && _mm_movemask_epi8(mask) == 0) return false;
    vec tc;
    if (Luma) {
        const vec tc0m = _mm_and_si128(tc0, mask);
        const vec ap = _mm_and_si128(mask, below(e.p2, e.p0, b1));
        const vec aq = _mm_and_si128(mask, below(e.q2, e.q0, b1));
        tc = _mm_sub_epi8(_mm_sub_epi8(tc0m, ap), aq);  // the masks are -1
        const vec avg = _mm_avg_epu8(e.p0, e.q0);
        auto side = [&](vec x2, vec x1, vec a) {  // p1' or q1'; x1 where a is 0
            const vec t = _mm_and_si128(tc0m, a);
            vec v = _mm_avg_epu8(x2, avg);
            v = _mm_subs_epu8(v, _mm_and_si128(_mm_xor_si128(x2, avg), one));
            return _mm_min_epu8(_mm_max_epu8(v, _mm_subs_epu8(x1, t)), _mm_adds_epu8(x1, t));
        };
        const vec p1 = side(e.p2, e.p1, ap), q1 = side(e.q2, e.q1, aq);
        filter_p0_q0(e, tc);  // from the unfiltered p1 and q1
        e.p1 = p1;
        e.q1 = q1;
    } else {
        tc = _mm_and_si128(mask, _mm_add_epi8(tc0, one));
        filter_p0_q0(e, tc);
    }
    return true;
}

// The 16 lines of a luma edge, whatever their layout.
// False where no line changes (bS < 4 only) and nothing need be stored.
template <bool Bs4>
inline bool filter_luma16(edge_bytes &e, int alpha, int beta, const int8_t *tc0)
{
    if (!Bs4) {
        vec t = load4(reinterpret_cast<const uint8_t *>(tc0));
        t = _mm_unpacklo_epi8(t, t);  // 4 lines a quarter
        return filter_lt4_bytes<true>(e, alpha, beta, _mm_unpacklo_epi16(t, t));
    }
    edge_words lo = widen(e, 0), hi = widen(e, 1);
    filter_words<true>(lo, alpha, beta);
    filter_words<true>(hi, alpha, beta);
    narrow(e, lo, hi);
    return true;
}

// The 8 lines of a chroma edge (lanes 0..7 of e).
template <bool Bs4>
inline bool filter_chroma8(edge_bytes &e, int alpha, int beta, const int8_t *tc0)
{
    if (!Bs4) {
        const vec t = load4(reinterpret_cast<const uint8_t *>(tc0));
        return filter_lt4_bytes<false>(e, alpha, beta, _mm_unpacklo_epi8(t, t));  // 2 lines a quarter
    }
    edge_words s = widen(e, 0);
    filter_words<false>(s, alpha, beta);
    e.p0 = _mm_packus_epi16(s.p0, s.p0);
    e.q0 = _mm_packus_epi16(s.q0, s.q0);
    return true;
}

template <bool Bs4>
void luma_h(uint8_t *pix, int pitch, int alpha, int beta, const int8_t *tc0)
{
    const ptrdiff_t p = pitch;
    const vec z = _mm_setzero_si128();
    edge_bytes e{Bs4 ? load16(pix - 4 * p) : z, load16(pix - 3 * p), load16(pix - 2 * p),
                 load16(pix - p), load16(pix), load16(pix + p), load16(pix + 2 * p),
                 Bs4 ? load16(pix + 3 * p) : z};
    if (!filter_luma16<Bs4>(e, alpha, beta, tc0)) return;
    if (Bs4) store16(pix - 3 * p, e.p2);
    store16(pix - 2 * p, e.p1);
    store16(pix - p, e.p0);
    store16(pix, e.q0);
    store16(pix + p, e.q1);
    if (Bs4) store16(pix + 2 * p, e.q2);
}

template <bool Bs4>
void luma_v(uint8_t *pix, int pitch, int alpha, int beta, const int8_t *tc0)
{
    edge_bytes e = transpose_in_16x8(pix - 4, pitch);
    if (!filter_luma16<Bs4>(e, alpha, beta, tc0)) return;
    if (Bs4)
        transpose_out_16x8(pix - 4, pitch, e);
    else
        transpose_out_4(pix - 2, pitch, e.p1, e.p0, e.q0, e.q1, 16);
}

template <bool Bs4>
void chroma_h(uint8_t *pix, int pitch, int alpha, int beta, const int8_t *tc0)
{
    const ptrdiff_t p = pitch;
    const vec z = _mm_setzero_si128();
    edge_bytes e{z, z, load8(pix - 2 * p), load8(pix - p), load8(pix), load8(pix + p), z, z};
    if (!filter_chroma8<Bs4>(e, alpha, beta, tc0)) return;
    store8(pix - p, e.p0);
    store8(pix, e.q0);
}

template <bool Bs4>
void chroma_v(uint8_t *pix, int pitch, int alpha, int beta, const int8_t *tc0)
{
    edge_bytes e = transpose_in_8x4(pix - 2, pitch);
    if (!filter_chroma8<Bs4>(e, alpha, beta, tc0)) return;
    transpose_out_4(pix - 2, pitch, e.p1, e.p0, e.q0, e.q1, 8);
}

// Both chroma planes' edge in the 16 lanes: Cb's 8 lines, then Cr's.
inline vec tc0_pair(const int8_t *tc0)
{
    vec t = load4(reinterpret_cast<const uint8_t *>(tc0));
    t = _mm_unpacklo_epi8(t, t);  // 2 lines a quarter
    return _mm_unpacklo_epi64(t, t);
}

void chroma_pair_h(uint8_t *cb, uint8_t *cr, int pitch, int alpha, int beta, const int8_t *tc0)
{
    const ptrdiff_t p = pitch;
    auto both = [](const uint8_t *a, const uint8_t *b) { return _mm_unpacklo_epi64(load8(a), load8(b)); };
    const vec z = _mm_setzero_si128();
    edge_bytes e{z, z, both(cb - 2 * p, cr - 2 * p), both(cb - p, cr - p), both(cb, cr), both(cb + p, cr + p), z, z};
    if (!filter_lt4_bytes<false>(e, alpha, beta, tc0_pair(tc0))) return;
    store8(cb - p, e.p0);
    store8(cb, e.q0);
    store8(cr - p, _mm_srli_si128(e.p0, 8));
    store8(cr, _mm_srli_si128(e.q0, 8));
}

void chroma_pair_v(uint8_t *cb, uint8_t *cr, int pitch, int alpha, int beta, const int8_t *tc0)
{
    const edge_bytes a = transpose_in_8x4(cb - 2, pitch), b = transpose_in_8x4(cr - 2, pitch);
    const vec z = _mm_setzero_si128();
    edge_bytes e{z, z, _mm_unpacklo_epi64(a.p1, b.p1), _mm_unpacklo_epi64(a.p0, b.p0),
                 _mm_unpacklo_epi64(a.q0, b.q0), _mm_unpacklo_epi64(a.q1, b.q1), z, z};
    if (!filter_lt4_bytes<false>(e, alpha, beta, tc0_pair(tc0))) return;
    transpose_out_4(cb - 2, pitch, e.p1, e.p0, e.q0, e.q1, 8);
    transpose_out_4(cr - 2, pitch, _mm_srli_si128(e.p1, 8), _mm_srli_si128(e.p0, 8), _mm_srli_si128(e.q0, 8),
                    _mm_srli_si128(e.q1, 8), 8);
}

// The table's signatures; alpha or beta 0 filters no line.
void luma_v_sse2(uint8_t *pix, int pitch, int alpha, int beta, const int8_t tc0[4])
{
    if (alpha > 0 && beta > 0) luma_v<false>(pix, pitch, alpha, beta, tc0);
}
void luma_h_sse2(uint8_t *pix, int pitch, int alpha, int beta, const int8_t tc0[4])
{
    if (alpha > 0 && beta > 0) luma_h<false>(pix, pitch, alpha, beta, tc0);
}
void chroma_v_sse2(uint8_t *pix, int pitch, int alpha, int beta, const int8_t tc0[4])
{
    if (alpha > 0 && beta > 0) chroma_v<false>(pix, pitch, alpha, beta, tc0);
}
void chroma_h_sse2(uint8_t *pix, int pitch, int alpha, int beta, const int8_t tc0[4])
{
    if (alpha > 0 && beta > 0) chroma_h<false>(pix, pitch, alpha, beta, tc0);
}
void chroma_pair_v_sse2(uint8_t *cb, uint8_t *cr, int pitch, int alpha, int beta, const int8_t tc0[4])
{
    if (alpha > 0 && beta > 0) chroma_pair_v(cb, cr, pitch, alpha, beta, tc0);
}
void chroma_pair_h_sse2(uint8_t *cb, uint8_t *cr, int pitch, int alpha, int beta, const int8_t tc0[4])
{
    if (alpha > 0 && beta > 0) chroma_pair_h(cb, cr, pitch, alpha, beta, tc0);
}
void luma_v_bs4_sse2(uint8_t *pix, int pitch, int alpha, int beta)
{
    if (alpha > 0 && beta > 0) luma_v<true>(pix, pitch, alpha, beta, nullptr);
}
void luma_h_bs4_sse2(uint8_t *pix, int pitch, int alpha, int beta)
{
    if (alpha > 0 && beta > 0) luma_h<true>(pix, pitch, alpha, beta, nullptr);
}
void chroma_v_bs4_sse2(uint8_t *pix, int pitch, int alpha, int beta)
{
    if (alpha > 0 && beta > 0) chroma_v<true>(pix, pitch, alpha, beta, nullptr);
}
void chroma_h_bs4_sse2(uint8_t *pix, int pitch, int alpha, int beta)
{
    if (alpha > 0 && beta > 0) chroma_h<true>(pix, pitch, alpha, beta, nullptr);
}

// ---- Boundary strengths of an inter macroblock (8.7.2.1) ---------------------
// Four blocks side by side at a time, one 32-bit lane each: the p sides of the
// vertical edges are the rows loaded one block to the left, those of the
// horizontal edges the rows one up, so every edge of a direction is one
// lane-wise comparison of shifted copies.

// The records of blocks b..b+3; coded is -1 where TotalCoeffL > 0.
struct blocks4 {
    vec coded, ref, mvx, mvy;
};

inline vec load_i32(const int32_t *p) { return _mm_loadu_si128(reinterpret_cast<const vec *>(p)); }

inline blocks4 load_blocks(const mode_pred_info *mpi, int b)
{
    return blocks4{_mm_cmpgt_epi32(load_i32(mpi->TotalCoeffL + b), _mm_setzero_si128()),
                   load_i32(mpi->RefPic + b), load_i32(mpi->MVx + b), load_i32(mpi->MVy + b)};
}

// The lanes moved up by one, lane 0 zero: the p sides of a row whose left
// neighbour is not read (its edge 0 is masked later).
inline blocks4 shifted_right(const blocks4 &q)
{
    return blocks4{_mm_slli_si128(q.coded, 4), _mm_slli_si128(q.ref, 4), _mm_slli_si128(q.mvx, 4),
                   _mm_slli_si128(q.mvy, 4)};
}

// Sign bits set in lanes whose vector lies outside -2^30..2^30-1.
inline vec out_of_range(const blocks4 &b)
{
    const vec bias = _mm_set1_epi32(1 << 30);
    return _mm_or_si128(_mm_add_epi32(b.mvx, bias), _mm_add_epi32(b.mvy, bias));
}

// A q side's vectors plus 3 and with the sign bit flipped: |q - p| >= 4 is
// then one signed comparison of qb - p (q - p + 3 > 6 unsigned), exact for
// vectors inside -2^30..2^30-1.
struct biased {
    vec mvx, mvy;
};
inline biased bias(const blocks4 &q)
{
    const vec b = _mm_set1_epi32(int32_t(0x80000003u));
    return biased{_mm_add_epi32(q.mvx, b), _mm_add_epi32(q.mvy, b)};
}

// Per lane: two, -1 where a side has coefficients; same, -1 where both
// predict from one picture with vectors less than 4 quarter samples apart.
struct pair_masks {
    vec two, same;
};

inline pair_masks compare(const blocks4 &p, const blocks4 &q, const biased &qb)
{
    const vec six = _mm_set1_epi32(INT32_MIN + 6);
    const vec far = _mm_or_si128(_mm_cmpgt_epi32(_mm_sub_epi32(qb.mvx, p.mvx), six),
                                 _mm_cmpgt_epi32(_mm_sub_epi32(qb.mvy, p.mvy), six));
    return pair_masks{_mm_or_si128(p.coded, q.coded),
                      _mm_andnot_si128(far, _mm_cmpeq_epi32(p.ref, q.ref))};
}

// Two rows' masks packed to 16 bits, the first row in lanes 0..3.
inline pair_masks pack_rows(const pair_masks &r0, const pair_masks &r1)
{
    return pair_masks{_mm_packs_epi32(r0.two, r1.two), _mm_packs_epi32(r0.same, r1.same)};
}

// Four rows' masks (two packed pairs) as 16 strengths, row i in bytes 4i..4i+3.
inline vec strengths16(const pair_masks &r01, const pair_masks &r23)
{
    const vec two = _mm_packs_epi16(r01.two, r23.two), same = _mm_packs_epi16(r01.same, r23.same);
    return _mm_max_epu8(_mm_and_si128(two, _mm_set1_epi8(2)),
                        _mm_andnot_si128(same, _mm_set1_epi8(1)));
}

// A 4x4 matrix of bytes transposed: byte 4r + c to 4c + r.
inline vec transpose_4x4_bytes(vec x)
{
    x = _mm_unpacklo_epi8(x, _mm_srli_si128(x, 8));
    return _mm_unpacklo_epi8(x, _mm_srli_si128(x, 8));
}

// Row b of the macroblock against the blocks one to the left (v: lane c is
// vertical edge c) and the row above, prev (h); prev becomes this row. The
// vectors' range is gathered for the check at the end.
template <bool FilterLeft>
[[gnu::always_inline]] inline void row_strengths(const mode_pred_info *mpi, int b, blocks4 &prev,
                                                 vec &range, pair_masks &v, pair_masks &h)
{
    const blocks4 q = load_blocks(mpi, b);
    const blocks4 p = FilterLeft ? load_blocks(mpi, b - 1) : shifted_right(q);
    range = _mm_or_si128(range, _mm_or_si128(out_of_range(q), out_of_range(p)));
    const biased qb = bias(q);
    v = compare(p, q, qb);
    h = compare(prev, q, qb);
    prev = q;
}

// One comparison's strengths in bytes 0..3, the other bytes 0.
inline vec strengths4(const pair_masks &m)
{
    const vec zero = _mm_setzero_si128();
    const pair_masks none{zero, _mm_cmpeq_epi32(zero, zero)};
    return strengths16(pack_rows(m, none), pack_rows(none, none));
}

// Blocks b - 1 + r * pitch (r 0..3): the left neighbour's last column.
inline blocks4 left_column(const mode_pred_info *mpi, int b)
{
    const int pitch = mpi->TbPitch;
    auto column = [&](const int32_t *a) {
        a += b - 1;
        return _mm_setr_epi32(a[0], a[pitch], a[2 * pitch], a[3 * pitch]);
    };
    return blocks4{_mm_cmpgt_epi32(column(mpi->TotalCoeffL), _mm_setzero_si128()),
                   column(mpi->RefPic), column(mpi->MVx), column(mpi->MVy)};
}

// Edge 0 between block p of a neighbour of one motion without coefficients
// and this macroblock of one motion (block b0): one comparison for all four
// quarters, exact in 64 bits.
inline uint32_t one_motion_edge(const mode_pred_info *mpi, int p, int b0)
{
    auto far = [](int32_t a, int32_t b) { return uint64_t(int64_t(a) - b + 3) > 6; };
    const bool moved = mpi->RefPic[p] != mpi->RefPic[b0] || far(mpi->MVx[p], mpi->MVx[b0]) ||
                       far(mpi->MVy[p], mpi->MVy[b0]);
    return moved ? 0x01010101u : 0;
}

// Whether the macroblock at block b0 has one motion (list 0) and no
// coefficients: every block holds the reference and vector of b0, given back
// in all four lanes of ref, mvx and mvy.
inline bool holds_one_motion(const mode_pred_info *mpi, int b0, vec &ref, vec &mvx, vec &mvy)
{
    const int pitch = mpi->TbPitch;
    ref = _mm_shuffle_epi32(load_i32(mpi->RefPic + b0), 0);
    mvx = _mm_shuffle_epi32(load_i32(mpi->MVx + b0), 0);
    mvy = _mm_shuffle_epi32(load_i32(mpi->MVy + b0), 0);
    auto row_differs = [&](int b) {
        return _mm_or_si128(
            _mm_or_si128(load_i32(mpi->TotalCoeffL + b), _mm_xor_si128(load_i32(mpi->RefPic + b), ref)),
            _mm_or_si128(_mm_xor_si128(load_i32(mpi->MVx + b), mvx),
                         _mm_xor_si128(load_i32(mpi->MVy + b), mvy)));
    };
    const vec differs = _mm_or_si128(_mm_or_si128(row_differs(b0), row_differs(b0 + pitch)),
                                     _mm_or_si128(row_differs(b0 + 2 * pitch),
                                                  row_differs(b0 + 3 * pitch)));
    return _mm_movemask_epi8(_mm_cmpeq_epi32(differs, _mm_setzero_si128())) == 0xFFFF;
}

// A macroblock whose 16 blocks have no coefficients and one reference and
// vector (P_Skip, the most frequent by far, and many others): its inner
// edges are all 0, and edge 0 compares the neighbour's blocks with that one
// motion. False, with nothing written, for any other macroblock. Inlined
// into its callers; the general form below is kept out of line instead
// (merged with it, the compilers load its rows before the test and keep
// them, spilled, through this short path).
// Top 2: the upper neighbour is one of those too (filter_top 2), its edge
// one comparison of its block above b0.
template <bool FilterLeft, int Top>
[[gnu::always_inline]] inline bool uniform_strengths(const mode_pred_info *mpi, int b0, int8_t bS[2][4][4])
{
    const int pitch = mpi->TbPitch;
    vec ref, mvx, mvy;
    if (!holds_one_motion(mpi, b0, ref, mvx, mvy)) return false;
    const blocks4 q{_mm_setzero_si128(), ref, mvx, mvy};
    const biased qb = bias(q);
    vec range = out_of_range(q), vertical = _mm_setzero_si128(), horizontal = vertical;
    if (FilterLeft) {
        const blocks4 p = left_column(mpi, b0);
        range = _mm_or_si128(range, out_of_range(p));
        vertical = strengths4(compare(p, q, qb));
    }
    if (Top == 1) {
        const blocks4 p = load_blocks(mpi, b0 - pitch);
        range = _mm_or_si128(range, out_of_range(p));
        horizontal = strengths4(compare(p, q, qb));
    }
    if (_mm_movemask_epi8(range) & 0x8888) return false;
    if (Top == 2) horizontal = _mm_cvtsi32_si128(int(one_motion_edge(mpi, b0 - pitch, b0)));
    _mm_storeu_si128(reinterpret_cast<vec *>(bS[0]), vertical);
    _mm_storeu_si128(reinterpret_cast<vec *>(bS[1]), horizontal);
    return true;
}

// Row by row, the masks packed as soon as two rows have them: few vectors
// live at once. Written out rather than looped: the compilers keep such
// loops, and their counters cost as much as the comparisons. Vectors as far
// out as only damaged records hold go to the plain form.
template <bool FilterLeft, bool FilterTop>
[[gnu::noinline]] void general_strengths(const mode_pred_info *mpi, int b0, int8_t bS[2][4][4])
{
    const int pitch = mpi->TbPitch;
    blocks4 prev = load_blocks(mpi, FilterTop ? b0 - pitch : b0);
    vec range = out_of_range(prev);
    pair_masks v0, h0, v1, h1;
    row_strengths<FilterLeft>(mpi, b0, prev, range, v0, h0);
    row_strengths<FilterLeft>(mpi, b0 + pitch, prev, range, v1, h1);
    const pair_masks v01 = pack_rows(v0, v1), h01 = pack_rows(h0, h1);
    row_strengths<FilterLeft>(mpi, b0 + 2 * pitch, prev, range, v0, h0);
    row_strengths<FilterLeft>(mpi, b0 + 3 * pitch, prev, range, v1, h1);
    const pair_masks v23 = pack_rows(v0, v1), h23 = pack_rows(h0, h1);
    const vec keep_edge0 = _mm_set_epi32(-1, -1, -1, 0);
    vec vertical = transpose_4x4_bytes(strengths16(v01, v23)), horizontal = strengths16(h01, h23);
    if (!FilterLeft) vertical = _mm_and_si128(vertical, keep_edge0);
    if (!FilterTop) horizontal = _mm_and_si128(horizontal, keep_edge0);
    _mm_storeu_si128(reinterpret_cast<vec *>(bS[0]), vertical);
    _mm_storeu_si128(reinterpret_cast<vec *>(bS[1]), horizontal);
    // Checked last, so that no row has to be kept for it.
    if (_mm_movemask_epi8(range) & 0x8888)
        deblock_dsp_plain.inter_strengths(mpi, b0, FilterLeft, FilterTop, bS);
}

template <bool FilterLeft, bool FilterTop>
void inter_strengths(const mode_pred_info *mpi, int b0, int8_t bS[2][4][4])
{
    if (uniform_strengths<FilterLeft, FilterTop ? 1 : 0>(mpi, b0, bS)) return;
    general_strengths<FilterLeft, FilterTop>(mpi, b0, bS);
}

// uniform_strengths where the left neighbour is such a macroblock too: its
// blocks all hold the motion of its last one, block b0 - 1, so edge 0
// compares that one block with this macroblock's motion, exactly in 64
// bits, all four quarters alike (no side has coefficients); Top 2: the
// upper one too.
template <int Top>
[[gnu::always_inline]] inline bool uniform_after_uniform(const mode_pred_info *mpi, int b0, int8_t bS[2][4][4])
{
    const int pitch = mpi->TbPitch;
    vec ref, mvx, mvy;
    if (!holds_one_motion(mpi, b0, ref, mvx, mvy)) return false;
    vec horizontal = _mm_setzero_si128();
    if (Top == 1) {
        const blocks4 q{_mm_setzero_si128(), ref, mvx, mvy};
        const blocks4 p = load_blocks(mpi, b0 - pitch);
        if (_mm_movemask_epi8(_mm_or_si128(out_of_range(q), out_of_range(p))) & 0x8888) return false;
        horizontal = strengths4(compare(p, q, bias(q)));
    }
    if (Top == 2) horizontal = _mm_cvtsi32_si128(int(one_motion_edge(mpi, b0 - pitch, b0)));
    _mm_storeu_si128(reinterpret_cast<vec *>(bS[0]), _mm_cvtsi32_si128(int(one_motion_edge(mpi, b0 - 1, b0))));
    _mm_storeu_si128(reinterpret_cast<vec *>(bS[1]), horizontal);
    return true;
}

// inter_strengths_sse2 that says whether the macroblock was one of one
// motion without coefficients (uniform_strengths took it), and takes the
// word of the left neighbour's call (filter_left 2).
template <bool FilterLeft, int Top>
int strengths_saying(const mode_pred_info *mpi, int b0, int, int, int8_t bS[2][4][4])
{
    if (uniform_strengths<FilterLeft, Top>(mpi, b0, bS)) return 1;
    general_strengths<FilterLeft, Top != 0>(mpi, b0, bS);
    return 0;
}

template <int Top>
int strengths_after_uniform(const mode_pred_info *mpi, int b0, int, int, int8_t bS[2][4][4])
{
    if (uniform_after_uniform<Top>(mpi, b0, bS)) return 1;
    general_strengths<true, Top != 0>(mpi, b0, bS);
    return 0;
}

// By the words of both neighbours (0, 1, 2 each): one instance each.
// The words themselves are not read again: each instance is for its pair.
using saying_fn = deblock_uniform_strengths_fn;
constexpr saying_fn kSaying[3][3] = {
    {strengths_saying<false, 0>, strengths_saying<false, 1>, strengths_saying<false, 2>},
    {strengths_saying<true, 0>, strengths_saying<true, 1>, strengths_saying<true, 2>},
    {strengths_after_uniform<0>, strengths_after_uniform<1>, strengths_after_uniform<2>},
};

int uniform_strengths_sse2(const mode_pred_info *mpi, int b0, int filter_left, int filter_top,
                           int8_t bS[2][4][4])
{
    const int l = filter_left == 2 ? 2 : filter_left ? 1 : 0, t = filter_top == 2 ? 2 : filter_top ? 1 : 0;
    return kSaying[l][t](mpi, b0, l, t, bS);
}

void inter_strengths_sse2(const mode_pred_info *mpi, int b0, int filter_left, int filter_top,
                          int8_t bS[2][4][4])
{
    if (filter_left)
        (filter_top ? inter_strengths<true, true> : inter_strengths<true, false>)(mpi, b0, bS);
    else
        (filter_top ? inter_strengths<false, true> : inter_strengths<false, false>)(mpi, b0, bS);
}

// ---- Two lists (pictures with B slices)
// Per row of four blocks, the pairs across each edge are compared in all six
// motion arrays at once: a pair of one motion is 0 (or 2 with coefficients),
// and only the pairs of coded-free blocks whose motion differs somewhere go
// through the plain comparison, which weighs the pictures and vectors.

inline vec coded_at(const mode_pred_info *mpi, int b)
{
    return _mm_cmpgt_epi32(load_i32(mpi->TotalCoeffL + b), _mm_setzero_si128());
}

// The strengths of one direction from its byte masks (one per pair, 16):
// 2 where coded, 1 where the motion is not the same, 0 where keep is not.
// check: the pairs (bit per byte) the plain comparison has to settle: no
// coefficients, kept, motion not the same (1 until it says otherwise).
inline vec first_strengths(vec two, vec same, vec keep, unsigned &check)
{
    const vec s = _mm_max_epu8(_mm_and_si128(two, _mm_set1_epi8(2)), _mm_andnot_si128(same, _mm_set1_epi8(1)));
    check = unsigned(_mm_movemask_epi8(_mm_andnot_si128(_mm_or_si128(two, same), keep)));
    return _mm_and_si128(s, keep);
}

// Bytes -1 where bit i (0..15) of m is set, else 0.
inline vec bytes_of_mask(unsigned m)
{
    const vec bits = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    const vec x = _mm_unpacklo_epi64(_mm_set1_epi8(char(m & 0xFF)), _mm_set1_epi8(char(m >> 8 & 0xFF)));
    return _mm_cmpeq_epi8(_mm_and_si128(x, bits), bits);
}

// The pairs of check (bits i: block b0 + (i >> 2) * pitch + (i & 3) against
// the one step before it) whose motion the plain comparison finds close
// enough for bS 0, as a mask. Gathered in a register rather than written
// into the strengths byte by byte: a vector read of such bytes would wait
// for them (no store forwarding).
inline unsigned settled_zero(const mode_pred_info *mpi, int b0, int step, unsigned check)
{
    const int pitch = mpi->TbPitch;
    unsigned zero = 0;
    for (; check; check &= check - 1) {
        const int i = __builtin_ctz(check), q = b0 + (i >> 2) * pitch + (i & 3);
        if (!deblock_motion_differs_two(mpi, q - step, q)) zero |= 1u << i;
    }
    return zero;
}

// One row of four blocks against the blocks one to the left (v) and the row
// above (h, prev: that row's motion, replaced by this row's), all six motion
// arrays: lanes -1 where the pair holds the same motion in both lists. Each
// row is loaded once, and is the next row's row above. Without FilterLeft
// the blocks to the left are the row's own lanes moved up by one (lane 0 is
// masked by the caller): the left neighbour is not to be read. Without Up
// (row 0, top edge not filtered) h is left as it is.
template <bool FilterLeft, bool Up>
[[gnu::always_inline]] inline void same_motion_row(const int32_t *const arrays[6], int b, vec prev[6], vec &v,
                                                   vec &h)
{
    vec sv = _mm_set1_epi32(-1), sh = sv;
    for (int i = 0; i < 6; ++i) {
        const vec q = load_i32(arrays[i] + b);
        const vec p = FilterLeft ? load_i32(arrays[i] + b - 1) : _mm_slli_si128(q, 4);
        sv = _mm_and_si128(sv, _mm_cmpeq_epi32(p, q));
        if (Up) sh = _mm_and_si128(sh, _mm_cmpeq_epi32(prev[i], q));
        prev[i] = q;
    }
    v = sv;
    if (Up) h = sh;
}

// Coded masks of one row: two_v against the blocks to the left, two_h
// against above (which becomes this row's).
template <bool FilterLeft>
[[gnu::always_inline]] inline void coded_row(const mode_pred_info *mpi, int b, vec &above, vec &two_v,
                                             vec &two_h)
{
    const vec coded = coded_at(mpi, b);
    const vec left = FilterLeft ? coded_at(mpi, b - 1) : _mm_slli_si128(coded, 4);
    two_v = _mm_or_si128(coded, left);
    two_h = _mm_or_si128(coded, above);
    above = coded;
}

// Written out row by row, two rows' masks packed as soon as they are there:
// few vectors live at once, and no row is loaded twice.
template <bool FilterLeft, bool FilterTop>
void two_list_strengths(const mode_pred_info *mpi, int b0, int8_t bS[2][4][4])
{
    const int pitch = mpi->TbPitch;
    const int32_t *const arrays[6] = {mpi->RefPic, mpi->RefPicL1, mpi->MVx, mpi->MVy, mpi->MVxL1, mpi->MVyL1};
    vec prev[6];
    if (FilterTop)
        for (int i = 0; i < 6; ++i) prev[i] = load_i32(arrays[i] + b0 - pitch);
    vec above = coded_at(mpi, FilterTop ? b0 - pitch : b0);
    const vec all = _mm_set1_epi32(-1);
    vec tv0, th0, tv1, th1, sv0, sh0 = all, sv1, sh1;
    coded_row<FilterLeft>(mpi, b0, above, tv0, th0);
    same_motion_row<FilterLeft, FilterTop>(arrays, b0, prev, sv0, sh0);
    coded_row<FilterLeft>(mpi, b0 + pitch, above, tv1, th1);
    same_motion_row<FilterLeft, true>(arrays, b0 + pitch, prev, sv1, sh1);
    const vec tv01 = _mm_packs_epi32(tv0, tv1), th01 = _mm_packs_epi32(th0, th1);
    const vec sv01 = _mm_packs_epi32(sv0, sv1), sh01 = _mm_packs_epi32(sh0, sh1);
    coded_row<FilterLeft>(mpi, b0 + 2 * pitch, above, tv0, th0);
    same_motion_row<FilterLeft, true>(arrays, b0 + 2 * pitch, prev, sv0, sh0);
    coded_row<FilterLeft>(mpi, b0 + 3 * pitch, above, tv1, th1);
    same_motion_row<FilterLeft, true>(arrays, b0 + 3 * pitch, prev, sv1, sh1);
    const vec two_v = _mm_packs_epi16(tv01, _mm_packs_epi32(tv0, tv1));
    const vec two_h = _mm_packs_epi16(th01, _mm_packs_epi32(th0, th1));
    const vec same_v = _mm_packs_epi16(sv01, _mm_packs_epi32(sv0, sv1));
    const vec same_h = _mm_packs_epi16(sh01, _mm_packs_epi32(sh0, sh1));
    // Edge 0 (lane 0 of each row, vertical; row 0, horizontal) only where filtered.
    const vec keep_v = FilterLeft ? all : _mm_set1_epi32(int32_t(0xFFFFFF00u));
    const vec keep_h = FilterTop ? all : _mm_set_epi32(-1, -1, -1, 0);
    // v: row r, edge e in byte 4r + e; h: edge r, block e
    unsigned check_v, check_h;
    vec v = first_strengths(two_v, same_v, keep_v, check_v);
    vec h = first_strengths(two_h, same_h, keep_h, check_h);
    if (const unsigned zero = check_v ? settled_zero(mpi, b0, 1, check_v) : 0)
        v = _mm_andnot_si128(bytes_of_mask(zero), v);
    if (const unsigned zero = check_h ? settled_zero(mpi, b0, pitch, check_h) : 0)
        h = _mm_andnot_si128(bytes_of_mask(zero), h);
    _mm_storeu_si128(reinterpret_cast<vec *>(bS[0]), transpose_4x4_bytes(v));
    _mm_storeu_si128(reinterpret_cast<vec *>(bS[1]), h);
}

// ---- Two lists, macroblocks of one motion
// A macroblock whose 16 blocks hold block b0's motion in all six arrays and
// no coefficients has inner edges of bS 0, and its edge 0 is each
// neighbouring block against b0 alone; a neighbour of one motion too (its
// word 2) makes it one comparison for all four quarters.

struct one_motion {
    vec m[6];  // block b0's entry of each array, in all lanes
};

inline bool one_motion_two(const mode_pred_info *mpi, const int32_t *const arrays[6], int b0, one_motion &o)
{
    const int pitch = mpi->TbPitch;
    vec differs = _mm_or_si128(_mm_or_si128(load_i32(mpi->TotalCoeffL + b0), load_i32(mpi->TotalCoeffL + b0 + pitch)),
                               _mm_or_si128(load_i32(mpi->TotalCoeffL + b0 + 2 * pitch),
                                            load_i32(mpi->TotalCoeffL + b0 + 3 * pitch)));
    for (int i = 0; i < 6; ++i) {
        const int32_t *a = arrays[i] + b0;
        const vec m = _mm_shuffle_epi32(load_i32(a), 0);
        o.m[i] = m;
        const vec d = _mm_or_si128(_mm_or_si128(_mm_xor_si128(load_i32(a), m), _mm_xor_si128(load_i32(a + pitch), m)),
                                   _mm_or_si128(_mm_xor_si128(load_i32(a + 2 * pitch), m),
                                                _mm_xor_si128(load_i32(a + 3 * pitch), m)));
        differs = _mm_or_si128(differs, d);
    }
    return _mm_movemask_epi8(_mm_cmpeq_epi32(differs, _mm_setzero_si128())) == 0xFFFF;
}

// bS of block p against the motion of b0 (which has no coefficients).
inline int8_t against_one_motion(const mode_pred_info *mpi, int p, int b0)
{
    if (mpi->TotalCoeffL[p] > 0) return 2;
    return int8_t(deblock_motion_differs_two(mpi, p, b0));
}

// Left, Top: 0 edge not filtered, 1 filtered, 2 filtered with a neighbour
// of one motion. Returns whether the macroblock was of one motion; else
// the general form has written the strengths.
template <int Left, int Top>
int two_lists_saying(const mode_pred_info *mpi, int b0, int, int, int8_t bS[2][4][4])
{
    const int pitch = mpi->TbPitch;
    const int32_t *const arrays[6] = {mpi->RefPic, mpi->RefPicL1, mpi->MVx, mpi->MVy, mpi->MVxL1, mpi->MVyL1};
    one_motion o;
    if (!one_motion_two(mpi, arrays, b0, o)) {
        two_list_strengths<Left != 0, Top != 0>(mpi, b0, bS);
        return 0;
    }
    // The strengths of edge 0, byte k quarter k, gathered in registers
    // (bytes stored one by one and read back as a word would stall).
    uint32_t vw = 0, hw = 0;
    // A neighbour of one motion: its block next to b0 against o in all six
    // arrays (lane 0); only one that differs somewhere is weighed.
    int same_left = 1, same_top = 1;
    if (Left == 2 || Top == 2) {
        vec l = _mm_set1_epi32(-1), t = l;
        for (int i = 0; i < 6; ++i) {
            if (Left == 2) l = _mm_and_si128(l, _mm_cmpeq_epi32(load_i32(arrays[i] + b0 - 1), o.m[i]));
            if (Top == 2) t = _mm_and_si128(t, _mm_cmpeq_epi32(load_i32(arrays[i] + b0 - pitch), o.m[i]));
        }
        same_left = _mm_cvtsi128_si32(l) == -1;
        same_top = _mm_cvtsi128_si32(t) == -1;
    }
    if (Left == 2 && !same_left) vw = deblock_motion_differs_two(mpi, b0 - 1, b0) ? 0x01010101u : 0;
    if (Left == 1)
        for (int r = 0; r < 4; ++r) vw |= uint32_t(uint8_t(against_one_motion(mpi, b0 - 1 + r * pitch, b0))) << (8 * r);
    if (Top == 2 && !same_top) hw = deblock_motion_differs_two(mpi, b0 - pitch, b0) ? 0x01010101u : 0;
    if (Top == 1) {
        // The row above in all six arrays at once: blocks of b0's motion are 0.
        const int up = b0 - pitch;
        vec same = _mm_cmpeq_epi32(load_i32(mpi->TotalCoeffL + up), _mm_setzero_si128());
        for (int i = 0; i < 6; ++i) same = _mm_and_si128(same, _mm_cmpeq_epi32(load_i32(arrays[i] + up), o.m[i]));
        const unsigned settled = unsigned(_mm_movemask_ps(_mm_castsi128_ps(same)));
        for (int c = 0; c < 4; ++c)
            if (!(settled >> c & 1)) hw |= uint32_t(uint8_t(against_one_motion(mpi, up + c, b0))) << (8 * c);
    }
    _mm_storeu_si128(reinterpret_cast<vec *>(bS[0]), _mm_cvtsi32_si128(int(vw)));
    _mm_storeu_si128(reinterpret_cast<vec *>(bS[1]), _mm_cvtsi32_si128(int(hw)));
    return 1;
}

constexpr saying_fn kTwoListsSaying[3][3] = {
    {two_lists_saying<0, 0>, two_lists_saying<0, 1>, two_lists_saying<0, 2>},
    {two_lists_saying<1, 0>, two_lists_saying<1, 1>, two_lists_saying<1, 2>},
    {two_lists_saying<2, 0>, two_lists_saying<2, 1>, two_lists_saying<2, 2>},
};

int uniform_two_lists_sse2(const mode_pred_info *mpi, int b0, int filter_left, int filter_top,
                           int8_t bS[2][4][4])
{
    const int l = filter_left == 2 ? 2 : filter_left ? 1 : 0, t = filter_top == 2 ? 2 : filter_top ? 1 : 0;
    return kTwoListsSaying[l][t](mpi, b0, l, t, bS);
}

[[gnu::always_inline]] inline void two_lists_sse2(const mode_pred_info *mpi, int b0, int filter_left, int filter_top,
                                                  int8_t bS[2][4][4])
{
    if (filter_left)
        (filter_top ? two_list_strengths<true, true> : two_list_strengths<true, false>)(mpi, b0, bS);
    else
        (filter_top ? two_list_strengths<false, true> : two_list_strengths<false, false>)(mpi, b0, bS);
}

const deblock_dsp kSse2 = {
    luma_v_sse2,     luma_h_sse2,     chroma_v_sse2,     chroma_h_sse2,
    luma_v_bs4_sse2, luma_h_bs4_sse2, chroma_v_bs4_sse2, chroma_h_bs4_sse2,
    inter_strengths_sse2, chroma_pair_v_sse2, chroma_pair_h_sse2,
    uniform_strengths_sse2, inter_strengths_sse2, uniform_two_lists_sse2,
    kSaying, kTwoListsSaying,
};

#endif  // CORVINA_DEBLOCK_SSE2

// CORVINA_DSP=plain in the environment keeps the plain forms.
const deblock_dsp *choose()
{
    const char *force = getenv("CORVINA_DSP");
    if (force && strcmp(force, "plain") == 0) return &deblock_dsp_plain;
#ifdef CORVINA_DEBLOCK_SSE2
    return &kSse2;  // SSE2 is part of every x86-64 processor
#else
    return &deblock_dsp_plain;
#endif
}

}  // namespace

extern "C" {

const deblock_dsp *deblock_dsp_sse2(void)
{
#ifdef CORVINA_DEBLOCK_SSE2
    return &kSse2;
#else
    return nullptr;
#endif
}

#ifdef CORVINA_DEBLOCK_SSE2
// The entry point pictures with B slices use is the SSE2 form itself: no
// second call on the way.
void deblock_inter_strengths_two_lists(const mode_pred_info *mpi, int b0, int filter_left, int filter_top,
                                       int8_t bS[2][4][4])
{
    two_lists_sse2(mpi, b0, filter_left, filter_top, bS);
}
#endif

deblock_strengths_fn deblock_two_lists_strengths_sse2(void)
{
#ifdef CORVINA_DEBLOCK_SSE2
    return deblock_inter_strengths_two_lists;
#else
    return nullptr;
#endif
}

// Chosen anew at each call (once per stream): nothing to keep.
const deblock_dsp *deblock_dsp_fast(void)
{
    return choose();
}

}  // extern "C"
