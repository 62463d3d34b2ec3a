// Test helper: picture buffers owned by the test, filled with noise.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>

#include "common.h"

namespace test_frames {

// Pairs each alloc_frame with free_frame when a FramePtr goes out of scope.
struct FrameDeleter {
    void operator()(frame *f) const { free_frame(f); }
};
using FramePtr = std::unique_ptr<frame, FrameDeleter>;

// Samples are drawn in a fixed order, luma first, so equally seeded generators give equal
// pictures. A 16x16 picture takes 256 luma and twice 64 chroma draws.
inline FramePtr random_frame(std::mt19937 &rng, int w, int h)
{
    FramePtr f(alloc_frame(w, h));
    std::uniform_int_distribution<int> s(0, 255);
    for (int i = 0; i < w * h; ++i) f->L[i] = uint8_t(s(rng));
    for (int p = 0; p < 2; ++p)
        for (int i = 0; i < w * h / 4; ++i) f->C[p][i] = uint8_t(s(rng));
    return f;
}

// The copy has its own planes, so later writes to src leave it unchanged.
inline FramePtr copy_frame(const frame *src)
{
    FramePtr f(alloc_frame(src->Lwidth, src->Lheight));
    std::copy(src->L, src->L + src->Lwidth * src->Lheight, f->L);
    for (int p = 0; p < 2; ++p) std::copy(src->C[p], src->C[p] + src->Cwidth * src->Cheight, f->C[p]);
    return f;
}

}  // namespace test_frames
