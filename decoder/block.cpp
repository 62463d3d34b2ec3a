// Coefficient scan, the DC transforms of Intra 16x16 luma and of chroma, and
// entering one 4x4 block's residual into the picture.
#include "block.h"

#include <stdint.h>

#include "coretrans.h"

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

void enter_block(int *coeffs, uint8_t *dst, int pitch, int qp, int start)
{
    // An all-zero block adds nothing: most blocks of a picture are like that.
    int any = 0;
    for (int k = 0; k < 16; ++k) any |= coeffs[k];
    if (!any) return;
    direct_ict(dst, pitch, inverse_quantize(scanned(coeffs), clamp_qp(qp), start));
}

}  // namespace

extern "C" {

const int ZigZagOrder[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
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
    enter_block(coeffs, pic->L + y * pic->Lpitch + x, pic->Lpitch, qp, start);
}

void enter_chroma_block(int *coeffs, frame *pic, int iCbCr, int x, int y, int qp, int start)
{
    enter_block(coeffs, pic->C[iCbCr] + y * pic->Cpitch + x, pic->Cpitch, qp, start);
}

}  // extern "C"
