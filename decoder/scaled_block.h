// Residual blocks dequantised with the LevelScale factors of a scaling matrix
// (scaling.h): 4x4 blocks as enter_block (block.h) enters them, 8x8 blocks,
// and the DC transforms of Intra 16x16 luma and of chroma. With Flat_4x4_16
// every 4x4 form gives exactly what the flat forms of block.h give, for any
// level. `ls` is one list's factors, [qP % 6][raster position]; qp outside
// 0..51 is clamped.
#ifndef CORVINA_SCALED_BLOCK_H
#define CORVINA_SCALED_BLOCK_H
#include <cstddef>
#include <cstdint>

struct dsp_table;

namespace scaled {

// Dequantised 4x4 coefficients in 64 bits, raster order, from levels in
// zig-zag order; start 1: coeffs[0] is a DC entered as it is.
void dequant4x4(const int *coeffs, int qp, int start, const int32_t (*ls)[16], int64_t out[16]);
// Adds one 4x4 block's residual to the samples at dst with the kernels of t.
void enter_block4x4(const dsp_table &t, const int *coeffs, uint8_t *dst, int pitch, int qp, int start,
                    const int32_t (*ls)[16]);

// Dequantised 8x8 coefficients, raster order, clipped to 16 bits (a
// conforming stream never needs the clipping), from 64 levels where level k
// belongs to raster position scan[k] (scaling::kZigzag8x8 or kField8x8; for
// CAVLC level 4 * i + k is coefficient i of 4x4 block k).
void dequant8x8(const int *coeffs, const uint8_t scan[64], int qp, const int32_t (*ls)[64], int16_t out[64]);
// Adds one 8x8 block's residual to the samples at dst with the kernels of t.
void enter_block8x8(const dsp_table &t, const int *coeffs, const uint8_t scan[64], uint8_t *dst, int pitch, int qp,
                    const int32_t (*ls)[64]);

// As transform_luma_dc and transform_chroma_dc (block.h), with the DC factor
// ls[qP % 6][0] of the block's list (luma: intra Y; chroma: the plane's list).
void transform_luma_dc(int *dc, int blocks[16][16], int qp, const int32_t (*ls)[16]);
void transform_chroma_dc(int *c, int qp, const int32_t (*ls)[16]);

}  // namespace scaled

#endif
