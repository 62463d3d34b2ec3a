// Test helper: random data for the CABAC tests, with guard bytes before and
// after it. The guard bytes are never zero, so a read past the data shows as
// a bin unlike a reference's (which reads zeros there), and a write anywhere
// shows against a copy taken before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace cabac_data {

struct GuardedData {
    static constexpr int kGuard = 16;
    std::vector<uint8_t> buf;
    int size;
    // n bytes; fill 0 uniform, 1 mostly zeros, 2 mostly ones (long levels,
    // long significance maps).
    GuardedData(std::mt19937 &rng, int n, int fill) : buf(size_t(n) + 2 * kGuard), size(n)
    {
        for (auto &b : buf) b = uint8_t(1 + rng() % 255);
        for (int i = 0; i < n; ++i) {
            const uint8_t v = uint8_t(rng());
            data()[i] = fill == 0 ? v : fill == 1 ? uint8_t(v & (rng() % 8 ? 0 : 0xff)) : uint8_t(v | (rng() % 8 ? 0xff : 0));
        }
    }
    uint8_t *data() { return buf.data() + kGuard; }
    bool guards_intact(const std::vector<uint8_t> &before) const { return buf == before; }
};

}  // namespace cabac_data
