// Intra prediction into the picture being decoded: the nine 4x4 modes, the
// four 16x16 modes and the four chroma modes (the last two through the DSP
// table's kernels).
//
// Samples that a mode needs but that lie outside the picture (only a
// non-conforming stream selects such a mode) read as 128, so no mode ever
// reads outside the planes.
#include "intra_pred.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "dsp.h"
#include "messages.h"
#include "rules.h"
#include "slice.h"

namespace {

constexpr int kMissing = 128;

inline bool is_inter(int mb_mode) { return (mb_mode >= 0 && mb_mode <= 4) || mb_mode == 255; }

// A wide store of one value repeated in every byte; memcpy keeps it free of
// alignment and aliasing assumptions.
inline void fill4(uint8_t *dst, int v)
{
    uint32_t w = uint32_t(v) * 0x01010101u;
    memcpy(dst, &w, 4);
}

// ---- Intra 4x4 ---------------------------------------------------------

// The 13 neighbouring samples, as a path from the bottom of the left column
// up through the corner and along the top: p[-1,3..0], p[-1,-1], p[0..7,-1].
struct neighbours4 {
    int s[13];
    bool dc_left, dc_top;  // which sides Intra 4x4 DC counts
    int top(int i) const { return s[5 + i]; }   // p[i, -1], i = -1..7
    int left(int j) const { return s[3 - j]; }  // p[-1, j], j = -1..3
};

// Blocks whose top-right samples belong to blocks not yet decoded.
constexpr bool kNoTopRight[16] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 1};

// The samples of the sides that avail (INTRA_* flags) names; a missing top
// right repeats p[3, -1].
neighbours4 gather4(const frame *pic, int x, int y, int avail)
{
    neighbours4 n;
    for (int &v : n.s) v = kMissing;
    n.dc_left = n.dc_top = false;
    const uint8_t *at = pic->L + y * pic->Lpitch + x;
    if (avail & INTRA_LEFT)
        for (int j = 0; j < 4; ++j) n.s[3 - j] = at[j * pic->Lpitch - 1];
    if (avail & INTRA_TOPLEFT) n.s[4] = at[-pic->Lpitch - 1];
    if (avail & INTRA_TOP) {
        const uint8_t *above = at - pic->Lpitch;
        for (int i = 0; i < 4; ++i) n.s[5 + i] = above[i];
        bool replicate = !(avail & INTRA_TOPRIGHT);
        for (int i = 4; i < 8; ++i) n.s[5 + i] = replicate ? above[3] : above[i];
    }
    return n;
}

// The sides the decoder's own rules take: whatever lies inside the picture,
// with the top right of blocks whose top right is decoded later repeated.
int own_avail4(const frame *pic, int x, int y, int blkIdx)
{
    int avail = 0;
    if (x > 0) avail |= INTRA_LEFT;
    if (x > 0 && y > 0) avail |= INTRA_TOPLEFT;
    if (y > 0) avail |= INTRA_TOP;
    if (!(kNoTopRight[blkIdx & 15] || (blkIdx == 5 && x >= pic->Lwidth - 4))) avail |= INTRA_TOPRIGHT;
    return avail;
}

// pred[c, r] of the directional modes, as the equations of H.264 read them
// along the path of neighbouring samples.
int pred4_vertical(const neighbours4 &n, int c, int) { return n.top(c); }
int pred4_horizontal(const neighbours4 &n, int, int r) { return n.left(r); }

// Path entries i - 1, i, i + 1 weighted 1, 2, 1; entries i, i + 1 averaged.
inline int filter3(const neighbours4 &n, int i) { return (n.s[i - 1] + 2 * n.s[i] + n.s[i + 1] + 2) >> 2; }
inline int average2(const neighbours4 &n, int i) { return (n.s[i] + n.s[i + 1] + 1) >> 1; }

int pred4_diagonal_down_left(const neighbours4 &n, int c, int r)
{
    if (c == 3 && r == 3) return (n.top(6) + 3 * n.top(7) + 2) >> 2;
    return filter3(n, 6 + c + r);
}

// Along the path the down-right diagonal through pred[0, 0] is centred on the
// corner (index 4).
int pred4_diagonal_down_right(const neighbours4 &n, int c, int r) { return filter3(n, 4 + c - r); }

int pred4_vertical_right(const neighbours4 &n, int c, int r)
{
    int z = 2 * c - r, k = c - (r >> 1);
    if (z >= 0) return (z & 1) ? filter3(n, 4 + k) : average2(n, 4 + k);
    if (z == -1) return filter3(n, 4);
    return filter3(n, 5 - r);
}

int pred4_horizontal_down(const neighbours4 &n, int c, int r)
{
    int z = 2 * r - c, k = r - (c >> 1);
    if (z >= 0) return (z & 1) ? filter3(n, 4 - k) : average2(n, 3 - k);
    if (z == -1) return filter3(n, 4);
    return filter3(n, 3 + c);
}

int pred4_vertical_left(const neighbours4 &n, int c, int r)
{
    int k = c + (r >> 1);
    return (r & 1) ? filter3(n, 6 + k) : average2(n, 5 + k);
}

int pred4_horizontal_up(const neighbours4 &n, int c, int r)
{
    int z = c + 2 * r, k = r + (c >> 1);
    if (z > 5) return n.left(3);
    if (z == 5) return (n.left(2) + 3 * n.left(3) + 2) >> 2;
    return (z & 1) ? filter3(n, 2 - k) : average2(n, 2 - k);
}

typedef void (*predict4_fn)(uint8_t *dst, int pitch, const neighbours4 &n);

template <int (*pred)(const neighbours4 &, int, int)>
void predict4(uint8_t *dst, int pitch, const neighbours4 &n)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) dst[r * pitch + c] = uint8_t(pred(n, c, r));
}

// The DC value spread with one 32-bit store per row. The caller has set
// dc_left and dc_top only where the samples were gathered.
void predict4_dc(uint8_t *dst, int pitch, const neighbours4 &n)
{
    int sum_left = 0, sum_top = 0;
    for (int j = 0; j < 4; ++j) sum_left += n.left(j);
    for (int i = 0; i < 4; ++i) sum_top += n.top(i);
    int v = n.dc_left && n.dc_top ? (sum_left + sum_top + 4) >> 3
          : n.dc_left             ? (sum_left + 2) >> 2
          : n.dc_top              ? (sum_top + 2) >> 2
                                  : kMissing;
    for (int r = 0; r < 4; ++r) fill4(dst + r * pitch, v);
}

constexpr predict4_fn kPredict4[9] = {
    predict4<pred4_vertical>,           predict4<pred4_horizontal>,
    predict4_dc,                        predict4<pred4_diagonal_down_left>,
    predict4<pred4_diagonal_down_right>, predict4<pred4_vertical_right>,
    predict4<pred4_horizontal_down>,    predict4<pred4_vertical_left>,
    predict4<pred4_horizontal_up>,
};

// Whether the 4x4 block at (nx, ny), left of or above the block being
// predicted, takes part in Intra 4x4 DC. The decoder's own rule counts only
// blocks with an Intra 4x4 mode (not inter, skipped or I_PCM); the standard
// one counts every decoded macroblock except, with constrained intra
// prediction, inter ones.
bool dc4_neighbour_counts(const mode_pred_info *mpi, int nx, int ny, bool standard, int cip)
{
    if (nx < 0 || ny < 0) return false;
    if (!standard) return mpi->Intra4x4PredMode[(ny >> 2) * mpi->TbPitch + (nx >> 2)] >= 0;
    int mb = get_mb_mode(mpi, nx >> 4, ny >> 4);
    return mb != -1 && !(cip && is_inter(mb));
}

// ---- Intra 16x16 and chroma ---------------------------------------------
//
// The kernels are the DSP table's; here the neighbours are gathered and the
// DC form chosen by the sides that take part.

// Neighbours of an n x n block (n = 8 or 16): top[0] = left[0] is the corner
// p[-1,-1], top[1 + i] = p[i, -1], left[1 + j] = p[-1, j], 128 where missing.
struct edges_n {
    uint8_t top[17];
    uint8_t left[17];
};

edges_n gather_n(const uint8_t *plane, int pitch, int x, int y, int n, int avail)
{
    edges_n b;
    memset(&b, kMissing, sizeof b);
    const uint8_t *at = plane + y * pitch + x;
    if (avail & INTRA_TOPLEFT) b.top[0] = b.left[0] = at[-pitch - 1];
    if (avail & INTRA_TOP) memcpy(b.top + 1, at - pitch, size_t(n));
    if (avail & INTRA_LEFT)
        for (int j = 0; j < n; ++j) b.left[1 + j] = at[j * pitch - 1];
    return b;
}

// Inside the picture: the decoder's own rule for the 16x16 and chroma samples.
inline int own_avail_n(int x, int y)
{
    return (x > 0 ? INTRA_LEFT : 0) | (y > 0 ? INTRA_TOP : 0) | (x > 0 && y > 0 ? INTRA_TOPLEFT : 0);
}

// Whether a neighbouring macroblock takes part in the 16x16 and chroma DC
// modes: it must be decoded, and with constrained intra prediction not inter.
bool dc_macroblock_usable(const mode_pred_info *mpi, int mbx, int mby, int constrained_intra_pred_flag)
{
    int mb = get_mb_mode(mpi, mbx, mby);
    return mb != -1 && !(constrained_intra_pred_flag && is_inter(mb));
}

// The table entry of a mode (0..3), the DC mode `dc` turned into its form for
// the sides that take part (the DC_LEFT, DC_TOP, DC_128 entries follow at 4..6).
inline int intra_entry(int mode, int dc, bool dc_left, bool dc_top)
{
    if (mode != dc) return mode;
    return dc_left && dc_top ? dc : dc_left ? 4 : dc_top ? 5 : 6;
}

void predict_chroma(const dsp_table &t, frame *pic, int cx, int cy, int entry, int avail)
{
    for (int p = 0; p < 2; ++p) {
        uint8_t *plane = pic->C[p];
        const edges_n b = gather_n(plane, pic->Cpitch, cx, cy, 8, avail);
        t.intra_chroma[entry](plane + cy * pic->Cpitch + cx, pic->Cpitch, b.top + 1, b.left + 1);
    }
}

void predict16(const dsp_table &t, frame *pic, int mode, int x, int y, int avail, bool dc_left, bool dc_top)
{
    const int pitch = pic->Lpitch;
    const edges_n b = gather_n(pic->L, pitch, x, y, 16, avail);
    t.intra16[intra_entry(mode, DSP_I16_DC, dc_left, dc_top)](pic->L + y * pitch + x, pitch, b.top + 1, b.left + 1);
}

void predict_chroma_mode(const dsp_table &t, frame *pic, int mode, int cx, int cy, int avail, bool dc_left,
                         bool dc_top)
{
    predict_chroma(t, pic, cx, cy, intra_entry(mode, DSP_ICH_DC, dc_left, dc_top), avail);
}

}  // namespace

extern "C" {

void Intra_4x4_Dispatch_rule(frame *pic, mode_pred_info *mpi, int x, int y, int blkIdx,
                             int standard_neighbours, int constrained_intra_pred_flag)
{
    Intra_4x4_Dispatch_sink(pic, mpi, x, y, blkIdx, standard_neighbours, constrained_intra_pred_flag,
                            &msg_console);
}

void Intra_4x4_Dispatch_sink(frame *pic, mode_pred_info *mpi, int x, int y, int blkIdx, int standard_neighbours,
                             int constrained_intra_pred_flag, const msg_sink *sink)
{
    const int m = mpi->Intra4x4PredMode[(y >> 2) * mpi->TbPitch + (x >> 2)];
    if (m < 0 || m > 8) {
        msg_printf(sink, MSG_NOTICE, "unsupported Intra4x4PredMode %d at %d,%d!\n", m, x, y);
        return;
    }
    neighbours4 n = gather4(pic, x, y, own_avail4(pic, x, y, blkIdx));
    if (m == 2) {
        const bool standard = standard_neighbours != 0;
        n.dc_left = dc4_neighbour_counts(mpi, x - 4, y, standard, constrained_intra_pred_flag);
        n.dc_top = dc4_neighbour_counts(mpi, x, y - 4, standard, constrained_intra_pred_flag);
    }
    kPredict4[m](pic->L + y * pic->Lpitch + x, pic->Lpitch, n);
}

void Intra_16x16_Dispatch(frame *pic, mode_pred_info *mpi, int mode, int x, int y,
                          int constrained_intra_pred_flag)
{
    Intra_16x16_Dispatch_sink(pic, mpi, mode, x, y, constrained_intra_pred_flag, &dsp, &msg_console);
}

void Intra_16x16_Dispatch_sink(frame *pic, mode_pred_info *mpi, int mode, int x, int y,
                               int constrained_intra_pred_flag, const dsp_table *t, const msg_sink *sink)
{
    if (mode < 0 || mode > 3) {
        msg_printf(sink, MSG_NOTICE, "unsupported Intra16x16PredMode %d at %d,%d!\n", mode, x, y);
        return;
    }
    predict16(*t, pic, mode, x, y, own_avail_n(x, y),
              dc_macroblock_usable(mpi, (x >> 4) - 1, y >> 4, constrained_intra_pred_flag),
              dc_macroblock_usable(mpi, x >> 4, (y >> 4) - 1, constrained_intra_pred_flag));
}

void Intra_Chroma_Dispatch(frame *pic, mode_pred_info *mpi, int mode, int cx, int cy,
                           int constrained_intra_pred_flag)
{
    Intra_Chroma_Dispatch_sink(pic, mpi, mode, cx, cy, constrained_intra_pred_flag, &dsp, &msg_console);
}

void Intra_Chroma_Dispatch_sink(frame *pic, mode_pred_info *mpi, int mode, int cx, int cy,
                                int constrained_intra_pred_flag, const dsp_table *t, const msg_sink *sink)
{
    if (mode < 0 || mode > 3) {
        msg_printf(sink, MSG_NOTICE, "unsupported IntraChromaPredMode %d at %d,%d!\n", mode, 2 * cx, 2 * cy);
        return;
    }
    predict_chroma_mode(*t, pic, mode, cx, cy, own_avail_n(cx, cy),
                        dc_macroblock_usable(mpi, (cx >> 3) - 1, cy >> 3, constrained_intra_pred_flag),
                        dc_macroblock_usable(mpi, cx >> 3, (cy >> 3) - 1, constrained_intra_pred_flag));
}

// The old entry points, on the global table.
void Intra_Chroma_Horizontal(frame *pic, int cx, int cy)
{
    predict_chroma(dsp, pic, cx, cy, DSP_ICH_H, own_avail_n(cx, cy));
}
void Intra_Chroma_Vertical(frame *pic, int cx, int cy)
{
    predict_chroma(dsp, pic, cx, cy, DSP_ICH_V, own_avail_n(cx, cy));
}
void Intra_Chroma_Plane(frame *pic, int cx, int cy)
{
    predict_chroma(dsp, pic, cx, cy, DSP_ICH_PLANE, own_avail_n(cx, cy));
}

int Intra_4x4_Sides(int mb_sides, int top_right_mb, int blkIdx)
{
    blkIdx &= 15;
    const int bx = Intra4x4ScanOrder[blkIdx][0], by = Intra4x4ScanOrder[blkIdx][1];
    const int A = mb_sides & INTRA_LEFT, B = mb_sides & INTRA_TOP;
    int avail = (bx ? INTRA_LEFT : A) | (by ? INTRA_TOP : B);
    if (bx && by) avail |= INTRA_TOPLEFT;
    else if (bx) avail |= B ? INTRA_TOPLEFT : 0;
    else if (by) avail |= A ? INTRA_TOPLEFT : 0;
    else avail |= mb_sides & INTRA_TOPLEFT;
    const bool top_right = by ? true : bx < 12 ? B != 0 : top_right_mb != 0;
    if (!kNoTopRight[blkIdx] && top_right) avail |= INTRA_TOPRIGHT;
    return avail;
}

int Intra_4x4_Predict(frame *pic, int x, int y, int mode, int avail)
{
    if (mode < 0 || mode > 8) return 0;
    neighbours4 n = gather4(pic, x, y, avail);
    n.dc_left = (avail & INTRA_LEFT) != 0;
    n.dc_top = (avail & INTRA_TOP) != 0;
    kPredict4[mode](pic->L + y * pic->Lpitch + x, pic->Lpitch, n);
    return 1;
}

int Intra_16x16_Predict(frame *pic, int x, int y, int mode, int avail, const dsp_table *t)
{
    if (mode < 0 || mode > 3) return 0;
    predict16(*t, pic, mode, x, y, avail, (avail & INTRA_LEFT) != 0, (avail & INTRA_TOP) != 0);
    return 1;
}

int Intra_Chroma_Predict(frame *pic, int cx, int cy, int mode, int avail, const dsp_table *t)
{
    if (mode < 0 || mode > 3) return 0;
    predict_chroma_mode(*t, pic, mode, cx, cy, avail, (avail & INTRA_LEFT) != 0, (avail & INTRA_TOP) != 0);
    return 1;
}

}  // extern "C"
