// nal_strip_emulation_prevention, which skips eight bytes at a time and moves
// the bytes between two taken-out 0x03 as one piece, against the byte loop of
// H.264 7.3.1 on units of zeros, 0x03 and other bytes at every length.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "nal.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The payload bytes after the header: 00 00 03 gives 00 00.
Bytes plain_rbsp(const Bytes &unit)
{
    Bytes out;
    if (unit.empty()) return out;
    out.push_back(unit[0]);
    for (size_t k = 1; k < unit.size(); ++k) {
        if (k + 2 < unit.size() && unit[k] == 0 && unit[k + 1] == 0 && unit[k + 2] == 3) {
            out.push_back(0);
            out.push_back(0);
            k += 2;
        } else {
            out.push_back(unit[k]);
        }
    }
    return out;
}

Bytes stripped(Bytes unit)
{
    unit.push_back(0xA5);  // a guard byte, never written
    const int n = nal_strip_emulation_prevention(unit.data(), int(unit.size()) - 1);
    EXPECT_EQ(unit.back(), 0xA5);
    unit.resize(size_t(n));
    return unit;
}

TEST(NalStrip, RandomUnitsMatchTheByteLoop)
{
    std::mt19937 rng(7311);
    // Mostly zeros and 0x03, so that runs of them meet at every offset of the
    // eight-byte steps; sometimes long stretches without a zero.
    const uint8_t pool[] = {0, 0, 0, 0, 3, 3, 1, 2, 4, 0xFF, 0x80, 0x7F};
    for (int round = 0; round < 4000; ++round) {
        const size_t n = size_t(round % 97);
        const bool sparse = round % 3 == 0;
        Bytes unit(n);
        for (uint8_t &b : unit)
            b = sparse && rng() % 8 ? uint8_t(4 + rng() % 252) : pool[rng() % sizeof pool];
        ASSERT_EQ(stripped(unit), plain_rbsp(unit)) << "round " << round;
    }
}

TEST(NalStrip, ExtremeUnits)
{
    const Bytes cases[] = {
        {},
        {0},
        {0, 0, 0, 3},                      // the header is no zero of a run
        {0x65, 0, 0, 3},
        {0x65, 0, 0, 3, 3},                // the second 0x03 follows no zeros
        {0x65, 0, 0, 3, 0, 0, 3, 0, 0, 3},
        {0x65, 0, 0, 0, 3, 0, 0},
        Bytes(64, 0),
        Bytes(64, 3),
    };
    for (const Bytes &c : cases) EXPECT_EQ(stripped(c), plain_rbsp(c));
    Bytes runs = {0x65};
    for (int k = 0; k < 40; ++k) runs.insert(runs.end(), {0, 0, 3});
    EXPECT_EQ(stripped(runs), plain_rbsp(runs));
    EXPECT_EQ(stripped(runs).size(), 1u + 80u);
}

}  // namespace
