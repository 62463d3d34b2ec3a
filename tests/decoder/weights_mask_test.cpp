// pred_weights_uni_mask, the one-word test of which components a one-list
// prediction weighs, against pred_weights_uni component by component: random
// tables (entries at and off {2^logWD, 0}, either sign, every logWD), every
// list and reference index, the implicit and default modes and no table.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "weights.h"

namespace {

unsigned mask_by_components(const pred_weights *pw, int list, int ref)
{
    unsigned m = 0;
    for (int comp = 0; comp < 3; ++comp) {
        int log_wd = 0, w = 0, o = 0;
        if (pred_weights_uni(pw, list, ref, comp, &log_wd, &w, &o)) m |= 1u << comp;
    }
    return m;
}

// An entry {w, o}: the identity of the denominator, or near it.
void entry(std::mt19937 &rng, int16_t e[2], int log_wd)
{
    switch (rng() % 5) {
    case 0: e[0] = int16_t(1 << log_wd), e[1] = 0; break;
    case 1: e[0] = int16_t(1 << log_wd), e[1] = int16_t(int(rng() % 256) - 128); break;
    case 2: e[0] = int16_t(int(rng() % 257) - 128), e[1] = 0; break;
    case 3: e[0] = int16_t(-(1 << log_wd)), e[1] = 0; break;
    default: e[0] = int16_t(int(rng() % 257) - 128), e[1] = int16_t(int(rng() % 256) - 128); break;
    }
}

TEST(WeightsMask, AgreesWithTheComponentTest)
{
    std::mt19937 rng(907);
    for (int k = 0; k < 200; ++k) {
        pred_weights pw{};
        pw.mode = k % 10 == 0 ? PRED_WEIGHTS_IMPLICIT : k % 10 == 1 ? PRED_WEIGHTS_DEFAULT : PRED_WEIGHTS_EXPLICIT;
        pw.luma_log2_denom = int32_t(rng() % 8);
        pw.chroma_log2_denom = int32_t(rng() % 8);
        for (int l = 0; l < 2; ++l)
            for (int r = 0; r < PRED_WEIGHTS_REFS; ++r) {
                entry(rng, pw.luma[l][r], pw.luma_log2_denom);
                entry(rng, pw.chroma[l][r][0], pw.chroma_log2_denom);
                entry(rng, pw.chroma[l][r][1], pw.chroma_log2_denom);
            }
        for (int l = 0; l < 2; ++l)
            for (int r = -1; r < PRED_WEIGHTS_REFS + 2; ++r)
                ASSERT_EQ(pred_weights_uni_mask(&pw, l, r), mask_by_components(&pw, l, r))
                    << "case " << k << " list " << l << " ref " << r;
    }
    EXPECT_EQ(pred_weights_uni_mask(nullptr, 0, 0), 0u);
}

}  // namespace
