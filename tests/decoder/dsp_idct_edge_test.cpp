// The 4x4 inverse transform's fast forms at the edge of their 16-bit form:
// they take 16-bit lanes when every coefficient lies within -2048 .. 2047 and
// 32-bit lanes otherwise. Every level against the plain form on blocks whose
// coefficients sit at and past that edge (to twice it and the 16-bit ends), in random sign patterns and
// all equal (the largest sums), on all-0, all-255 and random samples, with
// guard bytes around the block.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dsp.h"

namespace {

std::vector<uint8_t> run(dsp_idct_add_fn fn, const std::vector<uint8_t> &before, const int16_t *c, int shift)
{
    constexpr int kGuard = 6;
    const ptrdiff_t stride = 4 + 2 * kGuard + 1;
    std::vector<uint8_t> buf(size_t(shift + (4 + 2 * kGuard) * stride), 0x5A);
    uint8_t *d = buf.data() + shift + kGuard * stride + kGuard;
    for (int r = 0; r < 4; ++r) memcpy(d + r * stride, before.data() + 4 * r, 4);
    fn(d, stride, c);
    std::vector<uint8_t> out(16);
    for (int r = 0; r < 4; ++r) memcpy(out.data() + 4 * r, d + r * stride, 4);
    for (size_t i = 0; i < buf.size(); ++i) {
        const ptrdiff_t off = buf.data() + i - d;
        if (!(off >= 0 && off / stride < 4 && off % stride < 4)) {
            EXPECT_EQ(buf[i], 0x5A) << "wrote outside the block";
        }
    }
    return out;
}

TEST(DspIdctEdge, FastEqualsPlainAtAndPastThe16BitEdge)
{
    const int16_t kValues[] = {-2048, 2047, -2049, 2048, 4095, -4096, 0, -1, 1, 1024, -1024, 32767, -32768};
    std::mt19937 rng(601);
    const dsp_table &plain = *dsp_level(DSP_LEVEL_PLAIN);
    for (int level = DSP_LEVEL_PLAIN + 1; level < DSP_LEVELS; ++level) {
        const dsp_table *t = dsp_level(level);
        if (!t) continue;
        for (int k = 0; k < 20000; ++k) {
            int16_t c[16];
            // Mostly the two edge values, sometimes one just past them.
            for (int16_t &v : c) v = kValues[rng() % (k % 3 == 0 ? 13 : k % 3 == 1 ? 6 : 2)];
            if (k % 50 == 7)
                for (int16_t &v : c) v = kValues[(k / 50) % 6];
            std::vector<uint8_t> before(16);
            for (uint8_t &v : before) v = k % 3 == 0 ? 0 : k % 3 == 1 ? 255 : uint8_t(rng());
            ASSERT_EQ(run(t->idct_add, before, c, k % 16), run(plain.idct_add, before, c, 0))
                << t->name << " case " << k;
        }
    }
}

}  // namespace
