// The 4x4 inverse transform taking its coefficients in zig-zag scan order:
// every level's form against the plain idct_add on the same coefficients put
// in raster order by the zig-zag walk of the anti-diagonals, on random, edge
// (the 16-bit lanes' edge at -2048 .. 2047 and the 16-bit ends) and one-hot
// coefficients, on all-0, all-255 and random samples, with guard bytes around
// the block.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "dsp.h"

namespace {

// Raster position of each scan position, walking the anti-diagonals of the
// 4x4 block in alternating direction.
std::vector<int> zigzag_walk()
{
    std::vector<int> order;
    for (int s = 0; s <= 6; ++s)
        for (int t = 0; t <= s; ++t) {
            const int row = (s % 2) ? t : s - t, col = s - row;
            if (row < 4 && col < 4) order.push_back(4 * row + col);
        }
    return order;
}

std::vector<uint8_t> run(dsp_idct_add_fn fn, const std::vector<uint8_t> &before, const int16_t *c, int shift)
{
    constexpr int kGuard = 5;
    const ptrdiff_t stride = 4 + 2 * kGuard + 3;
    std::vector<uint8_t> buf(size_t(shift + (4 + 2 * kGuard) * stride), 0xA5);
    uint8_t *d = buf.data() + shift + kGuard * stride + kGuard;
    for (int r = 0; r < 4; ++r) memcpy(d + r * stride, before.data() + 4 * r, 4);
    fn(d, stride, c);
    std::vector<uint8_t> out(16);
    for (int r = 0; r < 4; ++r) memcpy(out.data() + 4 * r, d + r * stride, 4);
    for (size_t i = 0; i < buf.size(); ++i) {
        const ptrdiff_t off = buf.data() + i - d;
        if (!(off >= 0 && off / stride < 4 && off % stride < 4)) {
            EXPECT_EQ(buf[i], 0xA5) << "wrote outside the block";
        }
    }
    return out;
}

TEST(DspIdctScan, EveryLevelEqualsThePlainTransformOfTheRasterOrder)
{
    const std::vector<int> zz = zigzag_walk();
    const int16_t kEdge[] = {-2048, 2047, -2049, 2048, 32767, -32768, 0, 1, -1};
    const dsp_table &plain = *dsp_level(DSP_LEVEL_PLAIN);
    std::mt19937 rng(23);
    for (int level = DSP_LEVEL_PLAIN; level < DSP_LEVELS; ++level) {
        const dsp_table *t = dsp_level(level);
        if (!t) continue;
        for (int k = 0; k < 20000; ++k) {
            int16_t scan[16] = {}, raster[16];
            if (k < 16 * 4) {
                scan[k % 16] = kEdge[k / 16];  // one coefficient alone: each scan position's place
            } else {
                for (int16_t &v : scan)
                    v = k % 3 == 0 ? kEdge[rng() % 9] : int16_t(int(rng() % 401) - 200) * (k % 7 == 0 ? 0 : 1);
                if (k % 5 == 0) scan[rng() % 16] = int16_t(rng());
            }
            for (int i = 0; i < 16; ++i) raster[zz[i]] = scan[i];
            std::vector<uint8_t> before(16);
            for (uint8_t &v : before) v = k % 4 == 0 ? 0 : k % 4 == 1 ? 255 : uint8_t(rng());
            ASSERT_EQ(run(t->idct_add_scan, before, scan, k % 16), run(plain.idct_add, before, raster, 0))
                << t->name << " case " << k;
        }
    }
}

}  // namespace
