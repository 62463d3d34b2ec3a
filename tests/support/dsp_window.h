// Test helper: the shared set-up of the sample kernel tests. The tables of
// the CPU levels this machine runs; source windows that hold exactly the
// samples a kernel may read (the address checker catches a read past them),
// rows padded and shifted so that pointers are unaligned; samples chosen
// random or at the extremes; and destination blocks inside guard bytes that
// must come back untouched.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dsp.h"

namespace dsp_window {

inline const dsp_table &plain() { return *dsp_level(DSP_LEVEL_PLAIN); }

// The tables of the faster levels this CPU runs.
inline std::vector<const dsp_table *> fast_levels()
{
    std::vector<const dsp_table *> v;
    for (int level = DSP_LEVEL_PLAIN + 1; level < DSP_LEVELS; ++level)
        if (const dsp_table *t = dsp_level(level)) v.push_back(t);
    return v;
}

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

// A w x h block of samples, row after row (random ones drawn in that order).
inline std::vector<uint8_t> samples(std::mt19937 &rng, Fill f, int w, int h)
{
    std::vector<uint8_t> v(size_t(w * h));
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) v[size_t(r * w + c)] = sample(f, rng, r, c + 1);
    return v;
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

// A destination block of w x h bytes inside a frame of guard bytes (kGuard
// rows above and below, kGuard columns and more on either side), `shift`
// bytes into its allocation.
struct Dest {
    static constexpr int kGuard = 9;
    int w, h, shift;
    ptrdiff_t stride;
    std::vector<uint8_t> bytes;
    Dest(int w_, int h_, int shift_)
        : w(w_), h(h_), shift(shift_), stride(w_ + 2 * kGuard + 5), bytes(size_t(shift + (h_ + 2 * kGuard) * stride))
    {
    }
    uint8_t *block() { return bytes.data() + shift + kGuard * stride + kGuard; }
    // Guard bytes everywhere, then `inside` (w x h, row after row) in the
    // block; an empty `inside` leaves the guard value there too.
    void fill(uint8_t guard, const std::vector<uint8_t> &inside)
    {
        memset(bytes.data(), guard, bytes.size());
        if (inside.empty()) return;
        for (int r = 0; r < h; ++r) memcpy(block() + r * stride, inside.data() + r * w, size_t(w));
    }
    std::vector<uint8_t> inside()
    {
        std::vector<uint8_t> v(size_t(w * h));
        for (int r = 0; r < h; ++r) memcpy(v.data() + r * w, block() + r * stride, size_t(w));
        return v;
    }
    // Whether every byte outside the block still holds `guard`.
    bool guards_kept(uint8_t guard)
    {
        auto kept = [&](size_t from, size_t to) {
            for (size_t i = from; i < to; ++i)
                if (bytes[i] != guard) return false;
            return true;
        };
        const size_t first = size_t(block() - bytes.data());
        if (!kept(0, first)) return false;
        for (int r = 0; r < h; ++r) {
            const size_t end = first + size_t(r * stride + w);
            const size_t next = r + 1 < h ? first + size_t((r + 1) * stride) : bytes.size();
            if (!kept(end, next)) return false;
        }
        return true;
    }
};

// Runs `kernel(block, stride)` on a guarded w x h destination holding
// `before`, once inside each of two guard values, and returns the block.
// Fails the test when a guard byte changed or the two runs differ; with an
// empty `before` the block holds the guard value, so a kernel that writes
// every sample shows that it does not depend on what the block held.
template <typename F>
std::vector<uint8_t> run_guarded(int w, int h, int shift, const std::vector<uint8_t> &before, F kernel,
                                 const std::string &what)
{
    Dest d(w, h, shift);
    std::vector<uint8_t> first;
    for (uint8_t guard : {uint8_t(0x5A), uint8_t(0xA5)}) {
        d.fill(guard, before);
        kernel(d.block(), d.stride);
        EXPECT_TRUE(d.guards_kept(guard)) << what << ": wrote outside the block";
        if (first.empty()) first = d.inside();
        else EXPECT_EQ(d.inside(), first) << what << (before.empty() ? ": depends on what the block held" : ": varies");
    }
    return first;
}

}  // namespace dsp_window
