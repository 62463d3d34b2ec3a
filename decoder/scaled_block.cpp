// Dequantisation with scaling matrices, and entering the blocks into the picture.
#include "scaled_block.h"

#include "coretrans.h"
#include "dsp.h"
#include "scaling.h"

namespace scaled {

namespace {

constexpr int clamp_qp(int qp) { return qp < 0 ? 0 : qp > 51 ? 51 : qp; }

bool fits16(int64_t v) { return v >= INT16_MIN && v <= INT16_MAX; }

int16_t clip16(int64_t v) { return int16_t(v < INT16_MIN ? INT16_MIN : v > INT16_MAX ? INT16_MAX : v); }

// One 4x4 coefficient: the level times its factor, scaled by 2^(qP / 6 - 4)
// with rounding below qP 24. 64 bits hold it for any level.
int64_t scale4x4(int level, int qp, int32_t factor)
{
    const int q = qp / 6;
    const int64_t p = int64_t(level) * factor;
    return q >= 4 ? p << (q - 4) : (p + (int64_t(1) << (3 - q))) >> (4 - q);
}

// One 8x8 coefficient: scaled by 2^(qP / 6 - 6), rounding below qP 36.
int64_t scale8x8(int level, int qp, int32_t factor)
{
    const int q = qp / 6;
    const int64_t p = int64_t(level) * factor;
    return q >= 6 ? p << (q - 6) : (p + (int64_t(1) << (5 - q))) >> (6 - q);
}

// Luma DC after its transform: as an 8x8 coefficient.
int64_t scale_luma_dc(int64_t f, int qp, int32_t factor)
{
    const int q = qp / 6;
    const int64_t p = f * factor;
    return q >= 6 ? p << (q - 6) : (p + (int64_t(1) << (5 - q))) >> (6 - q);
}

bool any_ac(const int *coeffs, int n)
{
    int acc = 0;
    for (int k = 1; k < n; ++k) acc |= coeffs[k];
    return acc != 0;
}

}  // namespace

void dequant4x4(const int *coeffs, int qp, int start, const int32_t (*ls)[16], int64_t out[16])
{
    qp = clamp_qp(qp);
    const int32_t *f = ls[qp % 6];
    for (int k = 0; k < 16; ++k) {
        const int pos = scaling::kZigzag4x4[k];
        out[pos] = scale4x4(coeffs[k], qp, f[pos]);
    }
    if (start) out[0] = coeffs[0];
}

void enter_block4x4(const dsp_table &t, const int *coeffs, uint8_t *dst, int pitch, int qp, int start,
                    const int32_t (*ls)[16])
{
    const bool ac = any_ac(coeffs, 16);
    if (!ac && !coeffs[0]) return;
    int64_t d[16];
    dequant4x4(coeffs, qp, start, ls, d);
    if (!ac && fits16(d[0])) {
        t.dc_add(dst, pitch, int(d[0]));
        return;
    }
    if (ac) {
        bool fit = true;
        int16_t c[16];
        for (int p = 0; p < 16; ++p) {
            fit = fit && fits16(d[p]);
            c[p] = clip16(d[p]);
        }
        if (fit) {
            t.idct_add(dst, pitch, c);
            return;
        }
    }
    // Levels of a damaged stream: the wide form, on what the flat path keeps.
    core_block x;
    for (int p = 0; p < 16; ++p) x.item[p] = int32_t(d[p]);
    direct_ict(dst, pitch, x);
}

void dequant8x8(const int *coeffs, const uint8_t scan[64], int qp, const int32_t (*ls)[64], int16_t out[64])
{
    qp = clamp_qp(qp);
    const int32_t *f = ls[qp % 6];
    for (int k = 0; k < 64; ++k) {
        const int pos = scan[k] & 63;
        out[pos] = clip16(scale8x8(coeffs[k], qp, f[pos]));
    }
}

void enter_block8x8(const dsp_table &t, const int *coeffs, const uint8_t scan[64], uint8_t *dst, int pitch, int qp,
                    const int32_t (*ls)[64])
{
    const bool ac = any_ac(coeffs, 64);
    if (!ac && !coeffs[0]) return;
    if (!ac) {
        qp = clamp_qp(qp);
        t.dc8_add(dst, pitch, clip16(scale8x8(coeffs[0], qp, ls[qp % 6][scan[0] & 63])));
        return;
    }
    // Most levels of a block are zero, and so are their coefficients: only the
    // groups of four with a non-zero level are dequantised.
    qp = clamp_qp(qp);
    const int32_t *f = ls[qp % 6];
    int16_t c[64] = {};
    for (int g = 0; g < 64; g += 4) {
        if (!(coeffs[g] | coeffs[g + 1] | coeffs[g + 2] | coeffs[g + 3])) continue;
        for (int k = g; k < g + 4; ++k) {
            const int pos = scan[k] & 63;
            c[pos] = clip16(scale8x8(coeffs[k], qp, f[pos]));
        }
    }
    t.idct8_add(dst, pitch, c);
}

void transform_luma_dc(int *dc, int blocks[16][16], int qp, const int32_t (*ls)[16])
{
    // Luma 4x4 block index of each raster position of the DC matrix.
    static constexpr int kBlockOf[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};
    qp = clamp_qp(qp);
    core_block x;
    for (int k = 0; k < 16; ++k) x.item[scaling::kZigzag4x4[k]] = dc[k];
    const core_block f = hadamard(x);
    const int32_t factor = ls[qp % 6][0];
    for (int p = 0; p < 16; ++p) blocks[kBlockOf[p]][0] = int32_t(scale_luma_dc(f.item[p], qp, factor));
}

void transform_chroma_dc(int *c, int qp, const int32_t (*ls)[16])
{
    qp = clamp_qp(qp);
    const int64_t c0 = c[0], c1 = c[1], c2 = c[2], c3 = c[3];
    const int64_t f[4] = {c0 + c1 + c2 + c3, c0 - c1 + c2 - c3, c0 + c1 - c2 - c3, c0 - c1 - c2 + c3};
    const int64_t factor = ls[qp % 6][0];
    for (int k = 0; k < 4; ++k) c[k] = int32_t(((f[k] * factor) << (qp / 6)) >> 5);
}

}  // namespace scaled
