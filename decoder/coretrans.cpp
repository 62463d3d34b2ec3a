// 4x4 integer transforms and quantisers. Also delivered alone as an object
// module, so it needs nothing but the C library: no C++ runtime, no
// exceptions, no statics with dynamic initialisation.
//
// Arithmetic is done in wider or unsigned types wherever a value that the
// stream controls could overflow 32 bits; for every value a conforming stream
// produces the results are those of plain 32-bit arithmetic.
#include "coretrans.h"

#include <stdint.h>
#include <stdio.h>

static_assert(sizeof(core_block) == 16 * sizeof(int32_t), "core_block is 16 packed integers");

namespace {

// Quantiser parameters reach here straight from the stream; a value outside
// 0..51 must never index a table out of range.
constexpr int clamp_qp(int qp) { return qp < 0 ? 0 : qp > 51 ? 51 : qp; }

// Per qp % 6, the value of each raster position: even class at 0, 2, 8, 10,
// odd class at 5, 7, 13, 15, mixed class elsewhere.
#define CLASS_ROW(e, o, m) {e, m, e, m, m, o, m, o, e, m, e, m, m, o, m, o}
static constexpr int32_t kInverseFactors[6][16] = {
    CLASS_ROW(10, 16, 13), CLASS_ROW(11, 18, 14), CLASS_ROW(13, 20, 16),
    CLASS_ROW(14, 23, 18), CLASS_ROW(16, 25, 20), CLASS_ROW(18, 29, 23),
};
static constexpr int32_t kForwardFactors[6][16] = {
    CLASS_ROW(13107, 5243, 8066), CLASS_ROW(11916, 4660, 7490), CLASS_ROW(10082, 4194, 6554),
    CLASS_ROW(9362, 3647, 5825),  CLASS_ROW(8192, 3355, 5243),  CLASS_ROW(7282, 2893, 4559),
};
#undef CLASS_ROW

// One butterfly of the inverse transform, in place over four values that lie
// `step` apart.
inline void inverse_butterfly(int64_t *v, int step)
{
    int64_t d0 = v[0], d1 = v[step], d2 = v[2 * step], d3 = v[3 * step];
    int64_t e0 = d0 + d2, e1 = d0 - d2;
    int64_t e2 = (d1 >> 1) - d3, e3 = d1 + (d3 >> 1);
    v[0] = e0 + e3;
    v[step] = e1 + e2;
    v[2 * step] = e1 - e2;
    v[3 * step] = e0 - e3;
}

// Both passes of the inverse transform, before the final rounding shift.
// 64-bit intermediates: no input can overflow them.
inline void inverse_passes(int64_t *v, const core_block &x)
{
    for (int i = 0; i < 16; ++i) v[i] = x.item[i];
    for (int row = 0; row < 4; ++row) inverse_butterfly(v + 4 * row, 1);
    for (int col = 0; col < 4; ++col) inverse_butterfly(v + col, 4);
}

// Branch-free clip to 0..255 for values far inside the int64 range.
inline uint8_t clip_sample(int64_t v)
{
    v &= ~(v >> 63);       // negative: 0
    v |= (255 - v) >> 63;  // above 255: all ones, whose low byte is 255
    return uint8_t(v);
}

}  // namespace

extern "C" {

core_block core_block_multiply(core_block a, core_block b)
{
    // Unsigned sums give the 32-bit two's complement result without
    // overflow for any input.
    core_block r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            uint32_t s = 0;
            for (int k = 0; k < 4; ++k) s += uint32_t(a.item[4 * i + k]) * uint32_t(b.item[4 * k + j]);
            r.item[4 * i + j] = int32_t(s);
        }
    return r;
}

core_block forward_core_transform(core_block x)
{
    static constexpr core_block transform0 = {{
        1, 1, 1, 1,
        2, 1, -1, -2,
        1, -1, -1, 1,
        1, -2, 2, -1,
    }};
    static constexpr core_block transformT = {{
        1, 2, 1, 1,
        1, 1, -1, -2,
        1, -1, -1, 2,
        1, -2, 1, -1,
    }};
    return core_block_multiply(core_block_multiply(transform0, x), transformT);
}

core_block forward_quantize(core_block x, int qp, int d)
{
    qp = clamp_qp(qp);
    const int qbits = 15 + qp / 6;
    const int64_t f = (int64_t(1) << qbits) / d;
    const int32_t *mf = kForwardFactors[qp % 6];
    core_block y;
    for (int p = 0; p < 16; ++p) {
        int64_t v = x.item[p];
        int64_t z = ((v < 0 ? -v : v) * mf[p] + f) >> qbits;
        y.item[p] = int32_t(v < 0 ? -z : z);
    }
    return y;
}

core_block inverse_quantize(core_block x, int qp, int start)
{
    qp = clamp_qp(qp);
    const int shift = qp / 6;
    const int32_t *v = kInverseFactors[qp % 6];
    core_block y = x;
    // Scaling the signed value equals scaling the magnitude and negating.
    for (int p = start ? 1 : 0; p < 16; ++p) y.item[p] = int32_t((int64_t(x.item[p]) * v[p]) << shift);
    return y;
}

core_block inverse_core_transform_slow(core_block x)
{
    static constexpr core_block transform0 = {{
        2, 2, 2, 1,
        2, 1, -2, -2,
        2, -1, -2, 2,
        2, -2, 2, -1,
    }};
    static constexpr core_block transformT = {{
        2, 2, 2, 2,
        2, 1, -1, -2,
        2, -2, -2, 2,
        1, -2, 2, -1,
    }};
    core_block y = core_block_multiply(core_block_multiply(transform0, x), transformT);
    for (int i = 0; i < 16; ++i) y.item[i] = int32_t((int64_t(y.item[i]) + 128) >> 8);
    return y;
}

core_block inverse_core_transform_fast(core_block x)
{
    int64_t v[16];
    inverse_passes(v, x);
    core_block y;
    for (int i = 0; i < 16; ++i) y.item[i] = int32_t((v[i] + 32) >> 6);
    return y;
}

void direct_ict(uint8_t *dst, int pitch, core_block x)
{
    int64_t v[16];
    inverse_passes(v, x);
    for (int row = 0; row < 4; ++row, dst += pitch)
        for (int col = 0; col < 4; ++col)
            dst[col] = clip_sample(dst[col] + ((v[4 * row + col] + 32) >> 6));
}

core_block hadamard(core_block x)
{
    static constexpr core_block transform = {{
        1, 1, 1, 1,
        1, 1, -1, -1,
        1, -1, -1, 1,
        1, -1, 1, -1,
    }};
    return core_block_multiply(transform, core_block_multiply(x, transform));
}

void _dump_core_block(core_block x)
{
    for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 4; ++col) printf("%5d", int(x.item[4 * row + col]));
        printf("\n");
    }
    printf("\n");
}

int _test_coretrans(void)
{
    core_block b = {{
        5, 11, 8, 10,
        9, 8, 4, 12,
        1, 10, 11, 4,
        19, 6, 15, 7,
    }};
    printf("Original block:\n");
    _dump_core_block(b);
    b = forward_core_transform(b);
    printf("Forward core transform:\n");
    _dump_core_block(b);
    b = forward_quantize(b, 10, 3);
    printf("Forward quantizer:\n");
    _dump_core_block(b);
    b = inverse_quantize(b, 10, 0);
    printf("Inverse quantizer:\n");
    _dump_core_block(b);
    b = inverse_core_transform_fast(b);
    printf("Inverse core transform:\n");
    _dump_core_block(b);
    return 0;
}

}  // extern "C"
