// The implicit weights of bi-predictions: from the distances in picture
// order count between the picture and its two references.
#include "weights.h"

#include <cstdint>

namespace {

int64_t clip3(int64_t lo, int64_t hi, int64_t v) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

extern "C" {

int pred_weights_implicit_w1(int32_t cur_poc, int32_t poc0, int32_t poc1, int long_term)
{
    // The references' distances as the temporal direct mode scales them.
    const int64_t tb = clip3(-128, 127, int64_t(cur_poc) - poc0);
    const int64_t td = clip3(-128, 127, int64_t(poc1) - poc0);
    if (long_term || td == 0) return 32;
    const int64_t tx = (16384 + (td < 0 ? -td : td) / 2) / td;
    const int64_t dist_scale_factor = clip3(-1024, 1023, (tb * tx + 32) >> 6);
    const int64_t w1 = dist_scale_factor >> 2;
    return w1 < -64 || w1 > 128 ? 32 : int(w1);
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
