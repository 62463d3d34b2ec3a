// The implicit weights of bi-predictions: from the distances in picture
// order count between the picture and its two references.
#include "weights.h"

#include <cstdint>

#include "direct.h"

extern "C" {

int pred_weights_implicit_w1(int32_t cur_poc, int32_t poc0, int32_t poc1, int long_term)
{
    // The references' distances scaled as temporal direct scales them; equal
    // picture order counts (td 0) and long-term references keep 32/32.
    if (long_term || poc1 == poc0) return 32;
    const int w1 = direct_dist_scale_factor(cur_poc, poc0, poc1) >> 2;
    return w1 < -64 || w1 > 128 ? 32 : w1;
}

void pred_weights_implicit(pred_weights *pw, int32_t cur_poc, const int32_t *poc0, const int32_t *long_term0,
                           int n0, const int32_t *poc1, const int32_t *long_term1, int n1)
{
    pw->mode = PRED_WEIGHTS_IMPLICIT;
    pw->luma_log2_denom = pw->chroma_log2_denom = 5;
    for (int i = 0; i < PRED_WEIGHTS_REFS; ++i)
        for (int j = 0; j < PRED_WEIGHTS_REFS; ++j)
            pw->implicit_w1[i][j] =
                i < n0 && j < n1
                    ? int16_t(pred_weights_implicit_w1(cur_poc, poc0[i], poc1[j], long_term0[i] || long_term1[j]))
                    : int16_t(32);
}

}  // extern "C"
