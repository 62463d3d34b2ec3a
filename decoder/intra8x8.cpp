// Intra 8x8 luma prediction: the 25 neighbouring samples are gathered and
// smoothed once, then every mode copies or averages along that one path.
#include "intra8x8.h"

#include <string.h>

#include "mb_record.h"

namespace {

constexpr int kMissing = 128;
constexpr int kPath = 25;

// The neighbouring samples as a path from the bottom of the left column up
// through the corner and along the top: p[-1,7..0], p[-1,-1], p[0..15,-1].
constexpr int kCorner = 8;
struct path8 {
    int s[kPath];
    int top(int i) const { return s[kCorner + 1 + i]; }   // p[i, -1], i = -1..15
    int left(int j) const { return s[kCorner - 1 - j]; }  // p[-1, j], j = -1..7
};

// The raw samples of the sides avail names; the others stay kMissing.
path8 gather(const uint8_t *dst, ptrdiff_t stride, unsigned avail)
{
    path8 p;
    for (int &v : p.s) v = kMissing;
    if (avail & INTRA_LEFT)
        for (int j = 0; j < 8; ++j) p.s[kCorner - 1 - j] = dst[j * stride - 1];
    if (avail & INTRA_TOPLEFT) p.s[kCorner] = dst[-stride - 1];
    if (avail & INTRA_TOP) {
        const uint8_t *above = dst - stride;
        const bool right = (avail & INTRA_TOPRIGHT) != 0;
        for (int i = 0; i < 16; ++i) p.s[kCorner + 1 + i] = i < 8 || right ? above[i] : above[7];
    }
    return p;
}

inline int smooth3(int a, int b, int c) { return (a + 2 * b + c + 2) >> 2; }

// The top row smoothed; its first sample takes the corner only when the
// corner is there, and its last sample weighs itself three times.
void smooth_top(const path8 &raw, path8 &out, bool corner)
{
    const int *t = raw.s + kCorner + 1;
    int *o = out.s + kCorner + 1;
    o[0] = corner ? smooth3(t[-1], t[0], t[1]) : (3 * t[0] + t[1] + 2) >> 2;
    for (int i = 1; i < 15; ++i) o[i] = smooth3(t[i - 1], t[i], t[i + 1]);
    o[15] = (t[14] + 3 * t[15] + 2) >> 2;
}

// The same down the left column (the path runs upwards, so p[-1, j + 1]
// is the path sample before p[-1, j]).
void smooth_left(const path8 &raw, path8 &out, bool corner)
{
    const int *l = raw.s + kCorner - 1;  // l[-j] = p[-1, j]
    int *o = out.s + kCorner - 1;
    o[0] = corner ? smooth3(l[1], l[0], l[-1]) : (3 * l[0] + l[-1] + 2) >> 2;
    for (int j = 1; j < 7; ++j) o[-j] = smooth3(l[-j + 1], l[-j], l[-j - 1]);
    o[-7] = (l[-6] + 3 * l[-7] + 2) >> 2;
}

// The corner leans on whichever of its two neighbours is there.
int smooth_corner(const path8 &raw, bool top, bool left)
{
    const int c = raw.s[kCorner];
    if (top && left) return smooth3(raw.top(0), c, raw.left(0));
    if (top) return (3 * c + raw.top(0) + 2) >> 2;
    if (left) return (3 * c + raw.left(0) + 2) >> 2;
    return c;
}

path8 smoothed(const path8 &raw, unsigned avail)
{
    path8 out;
    for (int &v : out.s) v = kMissing;
    const bool top = avail & INTRA_TOP, left = avail & INTRA_LEFT, corner = avail & INTRA_TOPLEFT;
    if (top) smooth_top(raw, out, corner);
    if (left) smooth_left(raw, out, corner);
    if (corner) out.s[kCorner] = smooth_corner(raw, top, left);
    return out;
}

// Two- and three-tap averages along the path: avg2[i] of samples i, i + 1;
// avg3[i] centred on sample i (avg3[0] and avg3[24] unused).
struct taps8 {
    uint8_t avg2[kPath - 1];
    uint8_t avg3[kPath];
};

taps8 taps(const path8 &p)
{
    taps8 t;
    for (int i = 0; i + 1 < kPath; ++i) t.avg2[i] = uint8_t((p.s[i] + p.s[i + 1] + 1) >> 1);
    t.avg3[0] = t.avg3[kPath - 1] = 0;
    for (int i = 1; i + 1 < kPath; ++i) t.avg3[i] = uint8_t(smooth3(p.s[i - 1], p.s[i], p.s[i + 1]));
    return t;
}

void fill_rows(uint8_t *dst, ptrdiff_t stride, const uint8_t row[8])
{
    for (int y = 0; y < 8; ++y) memcpy(dst + y * stride, row, 8);
}

void vertical(uint8_t *dst, ptrdiff_t stride, const path8 &p)
{
    uint8_t row[8];
    for (int x = 0; x < 8; ++x) row[x] = uint8_t(p.top(x));
    fill_rows(dst, stride, row);
}

void horizontal(uint8_t *dst, ptrdiff_t stride, const path8 &p)
{
    for (int y = 0; y < 8; ++y) memset(dst + y * stride, p.left(y), 8);
}

void dc(uint8_t *dst, ptrdiff_t stride, const path8 &p, unsigned avail)
{
    int top = 0, left = 0;
    for (int i = 0; i < 8; ++i) top += p.top(i), left += p.left(i);
    int v = kMissing;
    if ((avail & INTRA_TOP) && (avail & INTRA_LEFT)) v = (top + left + 8) >> 4;
    else if (avail & INTRA_LEFT) v = (left + 4) >> 3;
    else if (avail & INTRA_TOP) v = (top + 4) >> 3;
    for (int y = 0; y < 8; ++y) memset(dst + y * stride, v, 8);
}

// Down-left: sample (x, y) is centred on p[x + y + 1, -1]; the last one
// weighs p[15, -1] three times.
void down_left(uint8_t *dst, ptrdiff_t stride, const path8 &p, const taps8 &t)
{
    uint8_t line[15];
    memcpy(line, t.avg3 + kCorner + 2, 14);
    line[14] = uint8_t((p.top(14) + 3 * p.top(15) + 2) >> 2);
    for (int y = 0; y < 8; ++y) memcpy(dst + y * stride, line + y, 8);
}

// Down-right: sample (x, y) is centred on the path sample x - y steps
// from the corner.
void down_right(uint8_t *dst, ptrdiff_t stride, const taps8 &t)
{
    for (int y = 0; y < 8; ++y) memcpy(dst + y * stride, t.avg3 + kCorner - y, 8);
}

// Vertical-right: zVR = 2x - y; even ones average two samples of the top,
// odd ones (and -1, the corner) three; below the diagonal the left column.
void vertical_right(uint8_t *dst, ptrdiff_t stride, const taps8 &t)
{
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const int z = 2 * x - y, i = kCorner + x - (y >> 1);
            dst[y * stride + x] = z >= 0 && !(z & 1) ? t.avg2[i] : z >= -1 ? t.avg3[i] : t.avg3[kCorner + 1 + 2 * x - y];
        }
}

// Horizontal-down: the same mirrored about the diagonal (zHD = 2y - x).
void horizontal_down(uint8_t *dst, ptrdiff_t stride, const taps8 &t)
{
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const int z = 2 * y - x, i = kCorner - y + (x >> 1);
            dst[y * stride + x] = z >= 0 && !(z & 1) ? t.avg2[i - 1] : z >= -1 ? t.avg3[i] : t.avg3[kCorner - 1 + x - 2 * y];
        }
}

// Vertical-left: even rows average two samples of the top, odd rows three,
// moving one sample right every two rows.
void vertical_left(uint8_t *dst, ptrdiff_t stride, const taps8 &t)
{
    for (int y = 0; y < 8; ++y) {
        const uint8_t *row = y & 1 ? t.avg3 + kCorner + 2 + (y >> 1) : t.avg2 + kCorner + 1 + (y >> 1);
        memcpy(dst + y * stride, row, 8);
    }
}

// Horizontal-up: zHU = x + 2y walks down the left column; past its end
// (zHU > 13) everything is p[-1, 7].
void horizontal_up(uint8_t *dst, ptrdiff_t stride, const path8 &p, const taps8 &t)
{
    uint8_t line[22];  // line[zHU]
    for (int k = 0; k < 7; ++k) {
        line[2 * k] = t.avg2[kCorner - 2 - k];
        if (k < 6) line[2 * k + 1] = t.avg3[kCorner - 2 - k];
    }
    line[13] = uint8_t((p.left(6) + 3 * p.left(7) + 2) >> 2);
    memset(line + 14, p.left(7), 8);
    for (int y = 0; y < 8; ++y) memcpy(dst + y * stride, line + 2 * y, 8);
}

}  // namespace

void intra8x8_predict(uint8_t *dst, ptrdiff_t stride, int mode, unsigned avail)
{
    if (mode < 0 || mode > 8) return;
    if (!(avail & INTRA_TOP)) avail &= ~unsigned(INTRA_TOPRIGHT);
    const path8 p = smoothed(gather(dst, stride, avail), avail);
    switch (mode) {
    case 0: vertical(dst, stride, p); return;
    case 1: horizontal(dst, stride, p); return;
    case 2: dc(dst, stride, p, avail); return;
    default: break;
    }
    const taps8 t = taps(p);
    switch (mode) {
    case 3: down_left(dst, stride, p, t); return;
    case 4: down_right(dst, stride, t); return;
    case 5: vertical_right(dst, stride, t); return;
    case 6: horizontal_down(dst, stride, t); return;
    case 7: vertical_left(dst, stride, t); return;
    default: horizontal_up(dst, stride, p, t); return;
    }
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
