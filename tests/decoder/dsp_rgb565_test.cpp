// The viewer's RGB565 conversion kernel of the DSP table: every fast form of
// every level this machine runs against the plain form for every width up to
// past two steps of the widest form and every zoom, on random and extreme
// samples (all 0, all 255, chroma at both ends, luma below 16 and above 235),
// with rows allocated to exactly the samples the kernel may read and guard
// bytes around the output. The plain form is held against the BT.601
// studio-range formulas in 64-bit arithmetic (tests/support/player_rgb565.h).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dsp.h"
#include "dsp_window.h"
#include "player_rgb565.h"

namespace {

using dsp_window::fast_levels;
using dsp_window::plain;

// One picture row: luma, cb and cr, each in an allocation of exactly the
// samples the kernel may read.
struct Row {
    std::vector<uint8_t> y, cb, cr;
    Row(std::mt19937 &rng, int width, int k)
        : y(size_t(width)), cb(size_t((width + 1) / 2)), cr(size_t((width + 1) / 2))
    {
        auto pick = [&](int kind, int i) -> uint8_t {
            switch (kind % 6) {
            case 1: return 0;
            case 2: return 255;
            case 3: return (i & 1) ? 255 : 0;
            case 4: return uint8_t(i % 3 == 0 ? 15 : i % 3 == 1 ? 236 : 16);
            default: return uint8_t(rng());
            }
        };
        for (size_t i = 0; i < y.size(); ++i) y[i] = pick(k, int(i));
        for (size_t i = 0; i < cb.size(); ++i) cb[i] = pick(k / 6, int(i));
        for (size_t i = 0; i < cr.size(); ++i) cr[i] = pick(k / 6 + 3, int(i + 1));
    }
};

// Runs the kernel into a one-row destination among guard bytes, `shift`
// bytes off alignment; fails when a guard byte changed or the row depends on
// what the destination held.
std::vector<uint8_t> convert(dsp_rgb565_fn fn, const Row &r, int width, int zoom, int shift, const std::string &what)
{
    return dsp_window::run_guarded(
        2 * width * zoom, 1, shift, {},
        [&](uint8_t *d, ptrdiff_t) { fn(d, r.y.data(), r.cb.data(), r.cr.data(), width, zoom); }, what);
}

TEST(DspRgb565, EveryLevelHasTheKernel)
{
    for (int level = 0; level < DSP_LEVELS; ++level) {
        if (const dsp_table *t = dsp_level(level)) {
            EXPECT_NE(t->rgb565_row, nullptr) << t->name;
        }
    }
}

TEST(DspRgb565, FastEqualsPlainForEveryWidthAndZoom)
{
    std::mt19937 rng(401);
    for (const dsp_table *t : fast_levels())
        for (int width = 1; width <= 70; ++width)
            for (int zoom = 1; zoom <= 10; ++zoom)
                for (int k = 0; k < 4; ++k) {
                    const int kind = (width * 7 + zoom * 3 + k * 11) % 36;
                    const Row r(rng, width, kind);
                    const std::string what = std::string(t->name) + " width " + std::to_string(width) + " zoom " +
                                             std::to_string(zoom) + " kind " + std::to_string(kind);
                    ASSERT_EQ(convert(t->rgb565_row, r, width, zoom, k * 5 % 16, what),
                              convert(plain().rgb565_row, r, width, zoom, 0, what))
                        << what;
                }
}

// Every luma value against every chroma pair at the extremes and a spread of
// others, through the widest form's steps.
TEST(DspRgb565, FastEqualsPlainOnEverySampleValue)
{
    std::mt19937 rng(403);
    for (const dsp_table *t : fast_levels())
        for (int c = 0; c < 256; c += 5) {
            Row r(rng, 256 * 2, 0);
            for (int i = 0; i < 512; ++i) r.y[size_t(i)] = uint8_t(i & 255);
            for (int i = 0; i < 256; ++i) {
                r.cb[size_t(i)] = uint8_t(c);
                r.cr[size_t(i)] = uint8_t((i * 37 + c) & 255);
            }
            r.cb[0] = 0, r.cr[0] = 255, r.cb[1] = 255, r.cr[1] = 0;
            const std::string what = std::string(t->name) + " cb " + std::to_string(c);
            ASSERT_EQ(convert(t->rgb565_row, r, 512, 1, 3, what), convert(plain().rgb565_row, r, 512, 1, 0, what)) << what;
        }
}

TEST(DspRgb565, PlainFollowsTheFormulas)
{
    std::mt19937 rng(402);
    for (int k = 0; k < 36; ++k) {
        const int width = 33, zoom = 1 + k % 3;
        const Row r(rng, width, k);
        const std::vector<uint8_t> got = convert(plain().rgb565_row, r, width, zoom, 0, "plain");
        for (int x = 0; x < width * zoom; ++x) {
            uint16_t px;
            memcpy(&px, got.data() + 2 * x, 2);
            const int sx = x / zoom;
            ASSERT_EQ(px, player_reference::rgb565(r.y[size_t(sx)], r.cb[size_t(sx / 2)], r.cr[size_t(sx / 2)]))
                << "kind " << k << " pixel " << x;
        }
    }
}

}  // namespace
