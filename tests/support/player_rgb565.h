// Test helper: a plain per-pixel form of the viewer's colour conversion,
// written from the BT.601 studio-range formulas in 64-bit arithmetic with
// explicit clamping, for comparing against the optimised conversion.
#pragma once

#include <algorithm>
#include <cstdint>

namespace player_reference {

inline int64_t floor_shift20(int64_t v)
{
    // Floor division by 2^20, spelt out so it does not lean on shift semantics.
    int64_t q = v / (1 << 20);
    if (v % (1 << 20) != 0 && v < 0) --q;
    return q;
}

inline uint16_t rgb565(int y, int cb, int cr)
{
    const int64_t yy = int64_t(y - 16) * 1225732;
    const int64_t u = int64_t(cb - 128) * 1170, v = int64_t(cr - 128) * 1170;
    auto clamp = [](int64_t c) { return int(std::clamp<int64_t>(c, 0, 255)); };
    const int r = clamp(floor_shift20(yy + 1436 * v));
    const int g = clamp(floor_shift20(yy - 352 * u - 731 * v));
    const int b = clamp(floor_shift20(yy + 1815 * u));
    return uint16_t((r / 8) * 2048 + (g / 4) * 32 + b / 8);
}

// The window pixel at (x, y) of a picture enlarged zoom times.
template <typename Frame>
uint16_t window_pixel(const Frame &f, int x, int y, int zoom)
{
    const int sx = x / zoom, sy = y / zoom;
    return rgb565(f.L[sy * f.Lpitch + sx], f.C[0][(sy / 2) * f.Cpitch + sx / 2],
                  f.C[1][(sy / 2) * f.Cpitch + sx / 2]);
}

}  // namespace player_reference
