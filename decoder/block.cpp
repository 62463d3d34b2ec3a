// Coefficient scan, the DC transforms of Intra 16x16 luma and of chroma, and
// entering one 4x4 block's residual into the picture.
#include "block.h"

#include <stdint.h>
#include <string.h>
#if defined(__SSE2__) && !defined(CORVINA_DSP_PLAIN)
#include <emmintrin.h>
#define CORVINA_DEQUANT_SSE2 1
#endif

#include "coretrans.h"
#include "dsp.h"

static_assert(sizeof(int) == sizeof(int32_t), "coefficient arrays are core_block items");

namespace {

// The stream chooses qp; no value may index a table out of range.
constexpr int clamp_qp(int qp) { return qp < 0 ? 0 : qp > 51 ? 51 : qp; }

core_block scanned(const int *coeffs)
{
    core_block r;
    coeff_scan(r.item, coeffs);
    return r;
}

// LevelScale4x4 / 16 of H.264 8.5.9 with flat scaling lists, per qp % 6 and
// raster position: the even class at 0, 2, 8, 10, the odd class at 5, 7, 13, 15,
// the mixed class elsewhere.
#define CLASS_ROW(e, o, m) {e, m, e, m, m, o, m, o, e, m, e, m, m, o, m, o}
constexpr int32_t kDequantFactors[6][16] = {
    CLASS_ROW(10, 16, 13), CLASS_ROW(11, 18, 14), CLASS_ROW(13, 20, 16),
    CLASS_ROW(14, 23, 18), CLASS_ROW(16, 25, 20), CLASS_ROW(18, 29, 23),
};
#undef CLASS_ROW

constexpr int kZigZag[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};

// The factor times 2^(qp / 6) of each scan position, per qp: one product per level.
struct scan_factors {
    int32_t f[52][16];
    constexpr scan_factors() : f()
    {
        for (int qp = 0; qp < 52; ++qp)
            for (int k = 0; k < 16; ++k) f[qp][k] = kDequantFactors[qp % 6][kZigZag[k]] << (qp / 6);
    }
};
constexpr scan_factors kScanFactors;

// The same factors in 16 bits, where they fit (the largest is 23 << 8).
struct scan_factors16 {
    alignas(16) int16_t f[52][16];
    constexpr scan_factors16() : f()
    {
        for (int qp = 0; qp < 52; ++qp)
            for (int k = 0; k < 16; ++k) f[qp][k] = int16_t(kScanFactors.f[qp][k]);
    }
};
constexpr scan_factors16 kScanFactors16;
static_assert([] {
    for (int qp = 0; qp < 52; ++qp)
        for (int k = 0; k < 16; ++k)
            if (kScanFactors.f[qp][k] > 23 << 8 || kScanFactors16.f[qp][k] != kScanFactors.f[qp][k]) return false;
    return true;
}());

// Dequantises the levels into 16-bit storage, in their scan order, where every
// coefficient of a conforming stream fits (H.264 8.5.12.1 bounds them so).
// false when a level or a coefficient does not: the caller then takes the wide
// form, and d is not used. No overflow for any level.
#ifdef CORVINA_DEQUANT_SSE2
// A level fits 16 bits when adding 2^15 (wrapping, as the lanes do) leaves its
// high half zero; packed, each product is then exact in 16 bits when its high
// half is the sign of its low half.
bool dequantize16(const int *coeffs, int qp, int start, int16_t *d)
{
    const __m128i *c = reinterpret_cast<const __m128i *>(coeffs);
    const __m128i c0 = _mm_loadu_si128(c), c1 = _mm_loadu_si128(c + 1);
    const __m128i c2 = _mm_loadu_si128(c + 2), c3 = _mm_loadu_si128(c + 3);
    const __m128i bias = _mm_set1_epi32(0x8000);
    const __m128i biased = _mm_or_si128(_mm_or_si128(_mm_add_epi32(c0, bias), _mm_add_epi32(c1, bias)),
                                        _mm_or_si128(_mm_add_epi32(c2, bias), _mm_add_epi32(c3, bias)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_srli_epi32(biased, 16), _mm_setzero_si128())) != 0xffff) return false;
    const __m128i p0 = _mm_packs_epi32(c0, c1), p1 = _mm_packs_epi32(c2, c3);
    __m128i same;
    const __m128i *f = reinterpret_cast<const __m128i *>(kScanFactors16.f[qp]);
    __m128i f0 = _mm_load_si128(f);
    if (start) f0 = _mm_insert_epi16(f0, 1, 0);  // the DC is entered as it is
    const __m128i f1 = _mm_load_si128(f + 1);
    const __m128i lo0 = _mm_mullo_epi16(p0, f0), lo1 = _mm_mullo_epi16(p1, f1);
    same = _mm_and_si128(_mm_cmpeq_epi16(_mm_mulhi_epi16(p0, f0), _mm_srai_epi16(lo0, 15)),
                         _mm_cmpeq_epi16(_mm_mulhi_epi16(p1, f1), _mm_srai_epi16(lo1, 15)));
    if (_mm_movemask_epi8(same) != 0xffff) return false;
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d), lo0);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 8), lo1);
    return true;
}
#else
bool dequantize16(const int *coeffs, int qp, int start, int16_t *d)
{
    // Levels outside 16 bits cannot give a 16-bit coefficient; inside, the
    // products stay below 2^15 * 23 * 2^8 and 32-bit arithmetic is exact.
    uint32_t outside = 0;
    for (int k = 0; k < 16; ++k) outside |= (uint32_t(coeffs[k]) + 32768u) >> 16;
    if (outside) return false;
    const int32_t *f = kScanFactors.f[qp];
    int32_t v[16];
    for (int k = 0; k < 16; ++k) v[k] = coeffs[k] * f[k];
    if (start) v[0] = coeffs[0];
    for (int k = 0; k < 16; ++k) {
        outside |= (uint32_t(v[k]) + 32768u) >> 16;
        d[k] = int16_t(v[k]);
    }
    return !outside;
}
#endif

// true when a level past the first of the 16 is non-zero.
inline bool any_ac(const int *coeffs)
{
#ifdef CORVINA_DEQUANT_SSE2
    const __m128i *c = reinterpret_cast<const __m128i *>(coeffs);
    const __m128i rest = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(c + 1), _mm_loadu_si128(c + 2)),
                                      _mm_loadu_si128(c + 3));
    const __m128i all = _mm_or_si128(rest, _mm_srli_si128(_mm_loadu_si128(c), 4));
    return _mm_movemask_epi8(_mm_cmpeq_epi32(all, _mm_setzero_si128())) != 0xffff;
#else
    // Words of two levels each: the test is eight ORs.
    uint64_t w[8];
    memcpy(w, coeffs, sizeof w);
    return (w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) != 0 || coeffs[1] != 0;
#endif
}

// A block whose levels past the first are zero, level its first.
void enter_dc_level(const dsp_table &t, int level, uint8_t *dst, int pitch, int qp, int start)
{
    // One product, in 64 bits for any level.
    const int64_t dc = start ? level : int64_t(level) * kScanFactors.f[qp][0];
    if (dc >= -32768 && dc <= 32767) {
        t.dc_add(dst, pitch, int(dc));
        return;
    }
    int coeffs[16] = {level};
    direct_ict(dst, pitch, inverse_quantize(scanned(coeffs), qp, start));
}

// A block with a non-zero level past the first.
void enter_ac_levels(const dsp_table &t, const int *coeffs, uint8_t *dst, int pitch, int qp, int start)
{
    int16_t d[16];
    if (dequantize16(coeffs, qp, start, d)) {
        t.idct_add_scan(dst, pitch, d);
        return;
    }
    // Levels of a damaged stream: the 64-bit plain form.
    direct_ict(dst, pitch, inverse_quantize(scanned(coeffs), qp, start));
}

}  // namespace

void enter_block(const dsp_table &t, const int *coeffs, uint8_t *dst, int pitch, int qp, int start)
{
    // An all-zero block adds nothing: most blocks of a picture are like that.
    const bool ac = any_ac(coeffs);
    if (!ac && !coeffs[0]) return;
    qp = clamp_qp(qp);
    if (ac)
        enter_ac_levels(t, coeffs, dst, pitch, qp, start);
    else
        enter_dc_level(t, coeffs[0], dst, pitch, qp, start);
}

void enter_block_clearing(const dsp_table &t, int *coeffs, uint8_t *dst, int pitch, int qp, int start)
{
    qp = clamp_qp(qp);
    if (!any_ac(coeffs)) {
        if (!coeffs[0]) return;
        enter_dc_level(t, coeffs[0], dst, pitch, qp, start);
        coeffs[0] = 0;
        return;
    }
    enter_ac_levels(t, coeffs, dst, pitch, qp, start);
    memset(coeffs, 0, 16 * sizeof *coeffs);
}

void enter_dc(const dsp_table &t, int level, uint8_t *dst, int pitch, int qp, int start)
{
    if (level) enter_dc_level(t, level, dst, pitch, clamp_qp(qp), start);
}


extern "C" {

constexpr int ZigZagOrder[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
static_assert([] {
    for (int k = 0; k < 16; ++k)
        if (ZigZagOrder[k] != kZigZag[k]) return false;
    return true;
}(), "the scan factors follow the zig-zag scan");
const int LevelScale[6] = {10, 11, 13, 14, 16, 18};

void coeff_scan(int *out, const int *in)
{
    for (int k = 0; k < 16; ++k) out[ZigZagOrder[k]] = in[k];
}

void transform_luma_dc(int *dc, int blocks[16][16], int qp)
{
    // Luma 4x4 block index of each raster position of the DC matrix.
    static constexpr int ScanOrder[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};
    qp = clamp_qp(qp);
    const core_block f = hadamard(scanned(dc));
    const int64_t s = LevelScale[qp % 6];
    const int q = qp / 6;
    // 64-bit products: the sums of sixteen levels times the scale and the
    // shift stay far inside the range for any level.
    for (int p = 0; p < 16; ++p) {
        int64_t v = f.item[p] * s;
        v = q >= 2 ? v << (q - 2) : (v + (int64_t(1) << (1 - q))) >> (2 - q);
        blocks[ScanOrder[p]][0] = int32_t(v);
    }
}

void transform_chroma_dc(int *c, int qp)
{
    qp = clamp_qp(qp);
    const int64_t c0 = c[0], c1 = c[1], c2 = c[2], c3 = c[3];
    const int64_t f[4] = {c0 + c1 + c2 + c3, c0 - c1 + c2 - c3, c0 + c1 - c2 - c3, c0 - c1 - c2 + c3};
    const int64_t s = LevelScale[qp % 6];
    const int q = qp / 6;
    for (int k = 0; k < 4; ++k) c[k] = int32_t(q >= 1 ? (f[k] * s) << (q - 1) : (f[k] * s) >> 1);
}

void enter_luma_block(int *coeffs, frame *pic, int x, int y, int qp, int start)
{
    enter_luma_block(dsp, coeffs, pic, x, y, qp, start);
}

void enter_chroma_block(int *coeffs, frame *pic, int iCbCr, int x, int y, int qp, int start)
{
    enter_chroma_block(dsp, coeffs, pic, iCbCr, x, y, qp, start);
}

}  // extern "C"
