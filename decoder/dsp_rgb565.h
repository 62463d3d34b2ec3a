// The viewer's RGB565 pixel from one luma sample and its scaled chroma pair:
// the plain row kernel (dsp_plain.h) and the viewer's halved view both build
// their pixels with it, so the two cannot drift apart.
#ifndef CORVINA_DSP_RGB565_H
#define CORVINA_DSP_RGB565_H
#include <cstdint>

namespace dsp_plain {

// Limits v to 0..255 without a branch: the sign bit of v, and of 255 - v,
// becomes an all-ones mask through the arithmetic shift.
constexpr int32_t clamp255(int32_t v)
{
    v &= ~(v >> 31);
    return (v | ((255 - v) >> 31)) & 255;
}

// Fixed point with 20 fraction bits; 219 * 1225732 stays just below 1 << 28,
// so Y = 235 still reaches 255 and no intermediate leaves 32 bits. u and v
// are (Cb - 128) * 1170 and (Cr - 128) * 1170.
constexpr uint16_t rgb565(int32_t luma, int32_t u, int32_t v)
{
    int32_t y = (luma - 16) * 1225732;
    int32_t r = clamp255((y + 1436 * v) >> 20);
    int32_t g = clamp255((y - 352 * u - 731 * v) >> 20);
    int32_t b = clamp255((y + 1815 * u) >> 20);
    return (uint16_t)((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
}

static_assert(rgb565(16, 0, 0) == 0x0000 && rgb565(235, 0, 0) == 0xFFFF);
static_assert(rgb565(0, 0, 0) == 0x0000 && rgb565(255, 0, 0) == 0xFFFF);

}  // namespace dsp_plain

#endif
