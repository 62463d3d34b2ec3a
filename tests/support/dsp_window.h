// Test helper: source windows for the sample kernels. A window holds exactly
// the samples a kernel may read (the address checker catches a read past
// them), rows padded and shifted so that pointers are unaligned, and samples
// chosen random or at the extremes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace dsp_window {

// How the samples of a source window are chosen.
enum class Fill { random, zero, full, checker, stripes };
constexpr Fill kFills[] = {Fill::random, Fill::zero, Fill::full, Fill::checker, Fill::stripes};

inline uint8_t sample(Fill f, std::mt19937 &rng, int r, int c)
{
    switch (f) {
    case Fill::zero: return 0;
    case Fill::full: return 255;
    case Fill::checker: return ((r + c) & 1) ? 255 : 0;  // the filters' largest swings
    case Fill::stripes: return (c % 3 == 1) ? 255 : 0;
    default: return uint8_t(rng());
    }
}

// A window of rows x cols samples, each row followed by `pad` padding bytes,
// placed `shift` bytes into an allocation that ends right after the last sample.
struct Window {
    int rows, cols, pad, shift;
    std::vector<uint8_t> bytes;
    Window(int rows_, int cols_, int pad_, int shift_)
        : rows(rows_), cols(cols_), pad(pad_), shift(shift_), bytes(size_t(shift + (rows - 1) * stride() + cols))
    {
    }
    ptrdiff_t stride() const { return cols + pad; }
    uint8_t *at(int r, int c) { return bytes.data() + shift + r * stride() + c; }
    void fill(Fill f, std::mt19937 &rng)
    {
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) *at(r, c) = sample(f, rng, r, c);
    }
    void fill_padding(uint8_t v)
    {
        for (int r = 0; r + 1 < rows; ++r) memset(at(r, cols), v, size_t(pad));
        memset(bytes.data(), v, size_t(shift));
    }
};

}  // namespace dsp_window
