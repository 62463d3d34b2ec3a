// Intra 8x8 luma prediction: the 25 neighbouring samples are gathered and
// smoothed once, then every mode copies or averages along that one path (the
// smoothing and the modes are the DSP table's kernels).
#include "intra8x8.h"

#include <string.h>

#include "dsp.h"
#include "mb_record.h"

namespace {

constexpr int kMissing = 128;
constexpr int kCorner = 8;

// The raw samples of the sides avail names along the path of the DSP table's
// Intra 8x8 kernels (p[-1,7..0], p[-1,-1], p[0..15,-1]); the others stay
// kMissing.
void gather(uint8_t *raw, const uint8_t *dst, ptrdiff_t stride, unsigned avail)
{
    memset(raw, kMissing, 32);
    if (avail & INTRA_LEFT)
        for (int j = 0; j < 8; ++j) raw[kCorner - 1 - j] = dst[j * stride - 1];
    if (avail & INTRA_TOPLEFT) raw[kCorner] = dst[-stride - 1];
    if (avail & INTRA_TOP) {
        const uint8_t *above = dst - stride;
        memcpy(raw + kCorner + 1, above, 8);
        if (avail & INTRA_TOPRIGHT) memcpy(raw + kCorner + 9, above + 8, 8);
        else memset(raw + kCorner + 9, above[7], 8);
    }
}

// The DC mode's entry for the sides it takes.
int dc_entry(unsigned avail)
{
    const bool top = avail & INTRA_TOP, left = avail & INTRA_LEFT;
    return top && left ? DSP_I8_DC : left ? DSP_I8_DC_LEFT : top ? DSP_I8_DC_TOP : DSP_I8_DC_128;
}

}  // namespace

void intra8x8_predict_table(uint8_t *dst, ptrdiff_t stride, int mode, unsigned avail, const dsp_table *t)
{
    if (mode < 0 || mode > 8) return;
    if (!(avail & INTRA_TOP)) avail &= ~unsigned(INTRA_TOPRIGHT);
    alignas(16) uint8_t raw[32], path[32];
    gather(raw, dst, stride, avail);
    t->intra8_filter(path, raw, avail);
    t->intra8[mode == 2 ? dc_entry(avail) : mode](dst, stride, path);
}

void intra8x8_predict(uint8_t *dst, ptrdiff_t stride, int mode, unsigned avail)
{
    intra8x8_predict_table(dst, stride, mode, avail, &dsp);
}

unsigned intra8x8_sides(unsigned mb_sides, int top_right_mb, int blk8)
{
    const unsigned A = mb_sides & INTRA_LEFT, B = mb_sides & INTRA_TOP, D = mb_sides & INTRA_TOPLEFT;
    switch (blk8 & 3) {
    case 0: return A | B | D | (B ? INTRA_TOPRIGHT : 0);
    case 1: return INTRA_LEFT | B | (B ? INTRA_TOPLEFT : 0) | (top_right_mb ? INTRA_TOPRIGHT : 0);
    case 2: return A | INTRA_TOP | (A ? INTRA_TOPLEFT : 0) | INTRA_TOPRIGHT;
    default: return INTRA_LEFT | INTRA_TOP | INTRA_TOPLEFT;
    }
}

int intra8x8_mode_fits(int mode, unsigned avail)
{
    constexpr unsigned kCornerSides = INTRA_LEFT | INTRA_TOP | INTRA_TOPLEFT;
    static const unsigned kNeeds[9] = {INTRA_TOP,    INTRA_LEFT,   0,         INTRA_TOP, kCornerSides,
                                       kCornerSides, kCornerSides, INTRA_TOP, INTRA_LEFT};
    return mode >= 0 && mode <= 8 && (avail & kNeeds[mode]) == kNeeds[mode];
}

namespace {

// The stored mode of an intra NxN neighbour, or 2 for every other kind;
// -1 when the neighbour forces DC.
int neighbour_mode(const intra_neighbour *n, int idx4, int idx8, int constrained_intra_pred_flag)
{
    if (!n->available) return -1;
    if (!(n->kind & MB_INTRA) && constrained_intra_pred_flag) return -1;  // inter, skipped, direct
    if (!(n->kind & MB_INTRA_4X4)) return 2;
    return n->kind & MB_TRANSFORM_8X8 ? n->modes[idx8 & 3] : n->modes[idx4 & 15];
}

}  // namespace

int intra8x8_neighbour_mode(const intra_neighbour *n, int blk8, int above, int constrained_intra_pred_flag)
{
    return neighbour_mode(n, (blk8 & 3) * 4 + (above ? 2 : 1), blk8, constrained_intra_pred_flag);
}

int intra4x4_neighbour_mode(const intra_neighbour *n, int blk4, int constrained_intra_pred_flag)
{
    return neighbour_mode(n, blk4, (blk4 & 15) >> 2, constrained_intra_pred_flag);
}

int intra_predicted_mode(int modeA, int modeB)
{
    if (modeA < 0 || modeB < 0) return 2;
    return modeA < modeB ? modeA : modeB;
}
