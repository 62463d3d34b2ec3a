// The deblocking filter (H.264 8.7): per macroblock, the boundary strengths of
// its 4 vertical and 4 horizontal luma edges, then the edges themselves through
// the kernel table, luma and both chroma planes.
#include "deblock.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "mb_record.h"
#include "slice.h"

namespace {

// Table 8-16 and 8-17 by indexA / indexB (0..51), 8-bit samples.
const uint8_t kAlpha[52] = {
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,   0,   0,   0,   4,   4,
    5,  6,  7,  8,  9,  10, 12, 13, 15, 17, 20, 22, 25,  28,  32,  36,  40,  45,
    50, 56, 63, 71, 80, 90, 101, 113, 127, 144, 162, 182, 203, 226, 255, 255,
};
const uint8_t kBeta[52] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0,  0,  0,  0,  0,  2,  2,  2,  3,  3,  3,  3,  4,  4,  4,
    6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18,
};
constexpr int8_t kTc0[52][3] = {  // by indexA, then bS 1..3
    {0, 0, 0},  {0, 0, 0},   {0, 0, 0},   {0, 0, 0},   {0, 0, 0},   {0, 0, 0},  {0, 0, 0},
    {0, 0, 0},  {0, 0, 0},   {0, 0, 0},   {0, 0, 0},   {0, 0, 0},   {0, 0, 0},  {0, 0, 0},
    {0, 0, 0},  {0, 0, 0},   {0, 0, 0},   {0, 0, 1},   {0, 0, 1},   {0, 0, 1},  {0, 0, 1},
    {0, 1, 1},  {0, 1, 1},   {1, 1, 1},   {1, 1, 1},   {1, 1, 1},   {1, 1, 1},  {1, 1, 2},
    {1, 1, 2},  {1, 1, 2},   {1, 1, 2},   {1, 2, 3},   {1, 2, 3},   {2, 2, 3},  {2, 2, 4},
    {2, 3, 4},  {2, 3, 4},   {3, 3, 5},   {3, 4, 6},   {3, 4, 6},   {4, 5, 7},  {4, 5, 8},
    {4, 6, 9},  {5, 7, 10},  {6, 8, 11},  {6, 8, 13},  {7, 10, 14}, {8, 11, 16}, {9, 12, 18},
    {10, 13, 20}, {11, 15, 23}, {13, 17, 25},
};

constexpr int kFirstIntraMode = 5, kLastIntraMode = 30;
// Offsets beyond this cannot move an index inside 0..51 any further; clamping
// them first keeps every sum far from overflow whatever a slice header said.
constexpr int kOffsetLimit = 64;

inline int clip3(int lo, int hi, int x) { return x < lo ? lo : x > hi ? hi : x; }
inline uint8_t clip1(int x) { return uint8_t(clip3(0, 255, x)); }

// ---- Edge kernels: one line across the edge at a time --------------------

// 8.7.2.3, bS < 4. q points at q0; across is the step from q0 to q1.
template <bool Luma>
inline void filter_line(uint8_t *q, ptrdiff_t across, int alpha, int beta, int tc0)
{
    const int p0 = q[-across], p1 = q[-2 * across], q0 = q[0], q1 = q[across];
    if (!(abs(p0 - q0) < alpha && abs(p1 - p0) < beta && abs(q1 - q0) < beta)) return;
    int tc = tc0 + 1;
    if (Luma) {
        const int p2 = q[-3 * across], q2 = q[2 * across];
        const bool ap = abs(p2 - p0) < beta, aq = abs(q2 - q0) < beta;
        tc = tc0 + ap + aq;
        const int avg = (p0 + q0 + 1) >> 1;
        if (ap) q[-2 * across] = uint8_t(p1 + clip3(-tc0, tc0, (p2 + avg - (p1 << 1)) >> 1));
        if (aq) q[across] = uint8_t(q1 + clip3(-tc0, tc0, (q2 + avg - (q1 << 1)) >> 1));
    }
    const int delta = clip3(-tc, tc, (((q0 - p0) << 2) + (p1 - q1) + 4) >> 3);
    q[-across] = clip1(p0 + delta);
    q[0] = clip1(q0 - delta);
}

// 8.7.2.4, bS 4.
template <bool Luma>
inline void filter_line_bs4(uint8_t *q, ptrdiff_t across, int alpha, int beta)
{
    const int p0 = q[-across], p1 = q[-2 * across], q0 = q[0], q1 = q[across];
    if (!(abs(p0 - q0) < alpha && abs(p1 - p0) < beta && abs(q1 - q0) < beta)) return;
    const int p2 = q[-3 * across], q2 = q[2 * across];
    const bool strong = Luma && abs(p0 - q0) < ((alpha >> 2) + 2);
    if (strong && abs(p2 - p0) < beta) {
        const int p3 = q[-4 * across];
        q[-across] = uint8_t((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
        q[-2 * across] = uint8_t((p2 + p1 + p0 + q0 + 2) >> 2);
        q[-3 * across] = uint8_t((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
    } else {
        q[-across] = uint8_t((2 * p1 + p0 + q1 + 2) >> 2);
    }
    if (strong && abs(q2 - q0) < beta) {
        const int q3 = q[3 * across];
        q[0] = uint8_t((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
        q[across] = uint8_t((p0 + q0 + q1 + q2 + 2) >> 2);
        q[2 * across] = uint8_t((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
    } else {
        q[0] = uint8_t((2 * q1 + q0 + p1 + 2) >> 2);
    }
}

// A whole edge: 4 quarters of 4 (luma) or 2 (chroma) lines.
template <bool Luma>
void edge(uint8_t *pix, ptrdiff_t along, ptrdiff_t across, int alpha, int beta,
          const int8_t tc0[4])
{
    constexpr int lines = Luma ? 4 : 2;
    for (int quarter = 0; quarter < 4; ++quarter)
        for (int k = 0; k < lines; ++k, pix += along)
            if (tc0[quarter] >= 0) filter_line<Luma>(pix, across, alpha, beta, tc0[quarter]);
}

template <bool Luma>
void edge_bs4(uint8_t *pix, ptrdiff_t along, ptrdiff_t across, int alpha, int beta)
{
    for (int k = 0; k < (Luma ? 16 : 8); ++k, pix += along)
        filter_line_bs4<Luma>(pix, across, alpha, beta);
}

void luma_v(uint8_t *pix, int pitch, int alpha, int beta, const int8_t tc0[4])
{
    edge<true>(pix, pitch, 1, alpha, beta, tc0);
}
void luma_h(uint8_t *pix, int pitch, int alpha, int beta, const int8_t tc0[4])
{
    edge<true>(pix, 1, pitch, alpha, beta, tc0);
}
void chroma_v(uint8_t *pix, int pitch, int alpha, int beta, const int8_t tc0[4])
{
    edge<false>(pix, pitch, 1, alpha, beta, tc0);
}
void chroma_h(uint8_t *pix, int pitch, int alpha, int beta, const int8_t tc0[4])
{
    edge<false>(pix, 1, pitch, alpha, beta, tc0);
}
void luma_v_bs4(uint8_t *pix, int pitch, int alpha, int beta)
{
    edge_bs4<true>(pix, pitch, 1, alpha, beta);
}
void luma_h_bs4(uint8_t *pix, int pitch, int alpha, int beta)
{
    edge_bs4<true>(pix, 1, pitch, alpha, beta);
}
void chroma_v_bs4(uint8_t *pix, int pitch, int alpha, int beta)
{
    edge_bs4<false>(pix, pitch, 1, alpha, beta);
}
void chroma_h_bs4(uint8_t *pix, int pitch, int alpha, int beta)
{
    edge_bs4<false>(pix, 1, pitch, alpha, beta);
}

const deblock_dsp *active_dsp = &deblock_dsp_plain;

// ---- Boundary strengths (8.7.2.1) ------------------------------------------

inline bool is_intra(int mb_mode) { return mb_mode >= kFirstIntraMode && mb_mode <= kLastIntraMode; }

// |a - b| >= 4 in 64 bits: a block without a vector holds MV_NONE, whose
// difference with a real vector would not fit in 32.
inline bool far_apart(int32_t a, int32_t b) { return uint64_t(int64_t(a) - b + 3) > 6; }

// Whether blocks p and q (indices into the 4x4 records) predict differently
// enough for bS 1: another reference picture or a vector 4 quarter samples away.
inline bool motion_differs(const mode_pred_info *mpi, int p, int q)
{
    return mpi->RefPic[p] != mpi->RefPic[q] || far_apart(mpi->MVx[p], mpi->MVx[q]) ||
           far_apart(mpi->MVy[p], mpi->MVy[q]);
}

// bS of two 4x4 blocks of inter macroblocks.
inline int8_t inter_strength(const mode_pred_info *mpi, int p, int q)
{
    if (mpi->TotalCoeffL[p] > 0 || mpi->TotalCoeffL[q] > 0) return 2;
    return motion_differs(mpi, p, q) ? 1 : 0;
}

// [0 vertical edges, p to the left; 1 horizontal, p above][edge][quarter along it]
using strengths = int8_t[2][4][4];

// 4 flags (bits 0..3) as the bytes of one edge's strengths, 0 or 1 each:
// bit i lands on bit 8i of the product, and no two partial products meet.
inline void spread_flags(unsigned flags, int8_t out[4])
{
    uint32_t v = (flags * 0x204081u) & 0x01010101u;
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    memcpy(out, &v, 4);
}

// Column c of a 4x4 mask (bits 4 * row + column) as 4 flags, row r in bit r:
// bit 4r shifted right by 3r; no other shift lands in bits 0..3.
inline unsigned column_flags(unsigned mask, int c)
{
    const unsigned x = (mask >> c) & 0x1111u;
    return (x | x >> 3 | x >> 6 | x >> 9) & 0xFu;
}

// The flags of row r of a 4x4 mask.
inline unsigned row_flags(unsigned mask, int r) { return (mask >> (4 * r)) & 0xFu; }

// Blocks r * pitch + (0..3) of a with a value > 0, as bits 4r + (0..3).
inline unsigned positive_row(const int32_t *a, int r)
{
    return (unsigned(a[0] > 0) | unsigned(a[1] > 0) << 1 | unsigned(a[2] > 0) << 2 |
            unsigned(a[3] > 0) << 3)
           << (4 * r);
}

// Whether row a differs anywhere from the value v.
inline int32_t row_differs(const int32_t *a, int32_t v)
{
    return (a[0] ^ v) | (a[1] ^ v) | (a[2] ^ v) | (a[3] ^ v);
}

// The inner edges of an inter macroblock whose first 4x4 block is b0. The
// coded blocks are gathered as a mask (bit 4 * row + column); where every
// block has the first one's reference and vector (P_Skip, 16x16 and most
// others) only they count.
void inner_strengths(const mode_pred_info *mpi, int b0, strengths &bS)
{
    const int pitch = mpi->TbPitch;
    const int32_t *coeff = mpi->TotalCoeffL + b0, *ref = mpi->RefPic + b0;
    const int32_t *mvx = mpi->MVx + b0, *mvy = mpi->MVy + b0;
    unsigned coded = 0;
    int32_t differs = 0;
    for (int r = 0; r < 4; ++r) {
        coded |= positive_row(coeff + r * pitch, r);
        differs |= row_differs(ref + r * pitch, ref[0]) | row_differs(mvx + r * pitch, mvx[0]) |
                   row_differs(mvy + r * pitch, mvy[0]);
    }
    // A side with coefficients: 2 (the coded blocks, widened by one to the right / down).
    const unsigned right = coded | (coded << 1), down = coded | (coded << 4);
    unsigned moved_v = 0, moved_h = 0;  // motion across the inner edges, the same layout
    if (differs)
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) {
                const int b = b0 + r * pitch + c;
                if (c) moved_v |= unsigned(motion_differs(mpi, b - 1, b)) << (4 * r + c);
                if (r) moved_h |= unsigned(motion_differs(mpi, b - pitch, b)) << (4 * r + c);
            }
    for (int edge = 1; edge < 4; ++edge) {
        int8_t two[4], one[4];
        const unsigned cv = column_flags(right, edge), ch = row_flags(down, edge);
        spread_flags(cv, two);
        spread_flags(column_flags(moved_v, edge) & ~cv, one);
        for (int k = 0; k < 4; ++k) bS[0][edge][k] = int8_t(2 * two[k] + one[k]);
        spread_flags(ch, two);
        spread_flags(row_flags(moved_h, edge) & ~ch, one);
        for (int k = 0; k < 4; ++k) bS[1][edge][k] = int8_t(2 * two[k] + one[k]);
    }
}

// The table's plain inter_strengths: the inner edges, then edge 0 of each
// direction block by block against the neighbour's row or column.
void plain_inter_strengths(const mode_pred_info *mpi, int b0, int filter_left, int filter_top,
                           int8_t out[2][4][4])
{
    strengths &bS = *reinterpret_cast<strengths *>(out);
    inner_strengths(mpi, b0, bS);
    const int pitch = mpi->TbPitch;
    const bool filter_edge0[2] = {filter_left != 0, filter_top != 0};
    const int step[2] = {1, pitch}, along[2] = {pitch, 1};  // across the edge, along it
    for (int dir = 0; dir < 2; ++dir) {
        if (!filter_edge0[dir]) {
            memset(bS[dir][0], 0, 4);
            continue;
        }
        for (int k = 0; k < 4; ++k) {
            const int q = b0 + k * along[dir];
            bS[dir][0][k] = inter_strength(mpi, q - step[dir], q);
        }
    }
}

// ---- Two lists (pictures with B slices)

// Whether blocks p and q predict differently enough for bS 1, each from up
// to two pictures (RefPic and RefPicL1, -1 where a list is unused): other
// pictures or another number of vectors, or vectors of the same picture 4
// quarter samples apart (with both from one picture twice, in both pairings).
bool motion_differs_two(const mode_pred_info *mpi, int p, int q)
{
    const int32_t p0 = mpi->RefPic[p], p1 = mpi->RefPicL1[p], q0 = mpi->RefPic[q], q1 = mpi->RefPicL1[q];
    // The common case first: the same motion in both blocks (vectors of an unused list are 0).
    if (p0 == q0 && p1 == q1 && mpi->MVx[p] == mpi->MVx[q] && mpi->MVy[p] == mpi->MVy[q] &&
        mpi->MVxL1[p] == mpi->MVxL1[q] && mpi->MVyL1[p] == mpi->MVyL1[q])
        return false;
    const int np = (p0 != -1) + (p1 != -1), nq = (q0 != -1) + (q1 != -1);
    if (np != nq) return true;
    auto far = [mpi](int a, int la, int b, int lb) {
        const int32_t *ax = la ? mpi->MVxL1 : mpi->MVx, *ay = la ? mpi->MVyL1 : mpi->MVy;
        const int32_t *bx = lb ? mpi->MVxL1 : mpi->MVx, *by = lb ? mpi->MVyL1 : mpi->MVy;
        return far_apart(ax[a], bx[b]) || far_apart(ay[a], by[b]);
    };
    if (np == 1) {
        const int lp = p0 != -1 ? 0 : 1, lq = q0 != -1 ? 0 : 1;
        if ((lp ? p1 : p0) != (lq ? q1 : q0)) return true;
        return far(p, lp, q, lq);
    }
    if (np == 0) return false;
    // Two vectors each: the same two pictures, in either order.
    if (!((p0 == q0 && p1 == q1) || (p0 == q1 && p1 == q0))) return true;
    if (p0 != p1) {
        // Each vector against the other block's vector of the same picture.
        if (p0 == q0) return far(p, 0, q, 0) || far(p, 1, q, 1);
        return far(p, 0, q, 1) || far(p, 1, q, 0);
    }
    // Both vectors of each block from one picture: bS 1 only when both pairings differ.
    return (far(p, 0, q, 0) || far(p, 1, q, 1)) && (far(p, 0, q, 1) || far(p, 1, q, 0));
}

int8_t inter_strength_two(const mode_pred_info *mpi, int p, int q)
{
    if (mpi->TotalCoeffL[p] > 0 || mpi->TotalCoeffL[q] > 0) return 2;
    return motion_differs_two(mpi, p, q) ? 1 : 0;
}

void two_list_inter_strengths(const mode_pred_info *mpi, int b0, int filter_left, int filter_top,
                              int8_t out[2][4][4])
{
    strengths &bS = *reinterpret_cast<strengths *>(out);
    const int pitch = mpi->TbPitch;
    const bool filter_edge0[2] = {filter_left != 0, filter_top != 0};
    const int step[2] = {1, pitch}, along[2] = {pitch, 1};
    // One motion over the whole macroblock (B_Skip, 16x16 and the like): only
    // coefficients count inside it, as the one-list form finds them.
    int32_t differs = 0;
    const int32_t *arrays[6] = {mpi->RefPic, mpi->RefPicL1, mpi->MVx, mpi->MVy, mpi->MVxL1, mpi->MVyL1};
    for (const int32_t *a : arrays)
        for (int r = 0; r < 4; ++r) differs |= row_differs(a + b0 + r * pitch, a[b0]);
    if (!differs) inner_strengths(mpi, b0, bS);
    for (int dir = 0; dir < 2; ++dir)
        for (int edge = 0; edge < (differs ? 4 : 1); ++edge)
            for (int k = 0; k < 4; ++k) {
                if (edge == 0 && !filter_edge0[dir]) {
                    bS[dir][0][k] = 0;
                    continue;
                }
                const int q = b0 + edge * step[dir] + k * along[dir];
                bS[dir][edge][k] = inter_strength_two(mpi, q - step[dir], q);
            }
}

// ---- The 8x8 transform

inline bool transform_8x8(const mode_pred_info *mpi, int addr)
{
    return (uint32_t(mpi->MbFlags[addr]) & MB_TRANSFORM_8X8) != 0;
}

// Whether the 4x4 block at column c, row r from block b0 (a macroblock's
// first, so even in both directions; c or r -1 reach into the neighbour) of
// a macroblock with the 8x8 transform lies in an 8x8 block with
// coefficients: CAVLC leaves each 4x4 block's own count, any of the four.
inline bool coded_8x8(const mode_pred_info *mpi, int b0, int c, int r)
{
    const int32_t *t = mpi->TotalCoeffL + b0 + (r & ~1) * mpi->TbPitch + (c & ~1);
    return (t[0] | t[1] | t[mpi->TbPitch] | t[mpi->TbPitch + 1]) > 0;
}

// The coded blocks of the macroblock whose first block is b, as a mask (bit
// 4 * row + column): with the 8x8 transform (is8x8) each 8x8 block's four
// bits alike, set where any of its 4x4 blocks says so.
inline unsigned coded_mask(const mode_pred_info *mpi, int b, bool is8x8)
{
    const int pitch = mpi->TbPitch;
    unsigned m = 0;
    if (!is8x8) {
        for (int r = 0; r < 4; ++r) m |= positive_row(mpi->TotalCoeffL + b + r * pitch, r);
        return m;
    }
    for (int q = 0; q < 4; ++q)
        if (coded_8x8(mpi, b, 2 * (q & 1), 2 * (q >> 1))) m |= 0x33u << (8 * (q >> 1) + 2 * (q & 1));
    return m;
}

// Strengths of one direction raised to 2 where mask (bit 4 * quarter + edge
// for the vertical edges, 4 * edge + quarter for the horizontal ones) says.
template <bool Vertical>
inline void raise_to_2(unsigned mask, int8_t bS[4][4])
{
    for (int edge = 0; edge < 4; ++edge) {
        int8_t flag[4];
        spread_flags(Vertical ? column_flags(mask, edge) : row_flags(mask, edge), flag);
        for (int k = 0; k < 4; ++k)
            if (flag[k] && bS[edge][k] < 2) bS[edge][k] = 2;
    }
}

// The strengths an inter macroblock gets where it or a neighbour across a
// filtered edge 0 has the 8x8 transform: bS 2 wherever a side's 8x8 block
// has coefficients (the 4x4 forms found them only in the 4x4 blocks
// themselves; bS 1 and 0 came from motion alone). b0: the macroblock's
// first block; blocks are addressed from it, no division by the pitch.
// Each side's coded blocks as a mask; an edge's pairs are then the masks
// moved by one block across it.
void raise_for_8x8(const mode_pred_info *mpi, int addr, int b0, const bool edge0[2], strengths &bS)
{
    const unsigned own = coded_mask(mpi, b0, transform_8x8(mpi, addr));
    unsigned v = own | ((own << 1) & 0xEEEEu), h = own | ((own << 4) & 0xFFF0u);
    if (edge0[0]) v |= (coded_mask(mpi, b0 - 4, transform_8x8(mpi, addr - 1)) >> 3) & 0x1111u;
    else v &= ~0x1111u;
    if (edge0[1]) h |= coded_mask(mpi, b0 - 4 * mpi->TbPitch, transform_8x8(mpi, addr - mpi->MbPitch)) >> 12;
    else h &= ~0xFu;
    raise_to_2<true>(v, bS[0]);
    raise_to_2<false>(h, bS[1]);
}

// The strengths of 4x4 transform blocks, then raised where a side has the
// 8x8 transform.
// With uniform (null: d's inter_strengths), returns what it said of the
// macroblock, told that of the left and upper ones (said_left, said_top); else 0.
[[gnu::always_inline]] inline int derive_strengths_4x4(const deblock_dsp &d, const mode_pred_info *mpi, int addr, int b0,
                          const bool filter_edge0[2], strengths &bS,
                          deblock_uniform_strengths_fn uniform = nullptr, int said_left = 0, int said_top = 0,
                          const deblock_uniform_strengths_fn (*by_words)[3] = nullptr)
{
    if (is_intra(mpi->MbMode[addr])) {
        for (int dir = 0; dir < 2; ++dir) {
            memset(bS[dir][0], filter_edge0[dir] ? 4 : 0, 4);
            memset(bS[dir][1], 3, 12);
        }
        return 0;
    }
    // An intra neighbour's edge is 4 whatever its blocks hold: not read at all.
    const bool intra_left = filter_edge0[0] && is_intra(mpi->MbMode[addr - 1]);
    const bool intra_top = filter_edge0[1] && is_intra(mpi->MbMode[addr - mpi->MbPitch]);
    const bool inter_edge0[2] = {filter_edge0[0] && !intra_left, filter_edge0[1] && !intra_top};
    int said = 0;
    if (uniform) {
        const int l = inter_edge0[0] ? (said_left ? 2 : 1) : 0, t = inter_edge0[1] ? (said_top ? 2 : 1) : 0;
        said = by_words ? by_words[l][t](mpi, b0, l, t, bS) : uniform(mpi, b0, l, t, bS);
        if (intra_left) memset(bS[0][0], 4, 4);
        if (intra_top) memset(bS[1][0], 4, 4);
        // Of one motion without coefficients, and so are the inter
        // neighbours across its filtered edges: no block beside any edge is
        // coded, whatever transform each side has.
        if (said && l != 1 && t != 1) return said;
    } else {
        d.inter_strengths(mpi, b0, inter_edge0[0], inter_edge0[1], bS);
        if (intra_left) memset(bS[0][0], 4, 4);
        if (intra_top) memset(bS[1][0], 4, 4);
    }
    if (transform_8x8(mpi, addr) || (inter_edge0[0] && transform_8x8(mpi, addr - 1)) ||
        (inter_edge0[1] && transform_8x8(mpi, addr - mpi->MbPitch)))
        raise_for_8x8(mpi, addr, b0, inter_edge0, bS);
    return said;
}

// The strengths of the macroblock at addr (first 4x4 block b0); edge 0 of a
// direction only where its macroblock edge is filtered (filter_edge0[dir]),
// else 0: its p side may lie outside the picture. A macroblock with the 8x8
// transform has no edges 1 and 3.
[[gnu::always_inline]] inline int derive_strengths(const deblock_dsp &d, const mode_pred_info *mpi, int addr, int b0,
                      const bool filter_edge0[2], strengths &bS,
                      deblock_uniform_strengths_fn uniform = nullptr, int said_left = 0, int said_top = 0,
                      const deblock_uniform_strengths_fn (*by_words)[3] = nullptr)
{
    const int said =
        derive_strengths_4x4(d, mpi, addr, b0, filter_edge0, bS, uniform, said_left, said_top, by_words);
    // One of one motion without coefficients has no inner edge to clear.
    if (said || !transform_8x8(mpi, addr)) return said;
    for (int dir = 0; dir < 2; ++dir) {
        memset(bS[dir][1], 0, 4);
        memset(bS[dir][3], 0, 4);
    }
    return said;
}

// ---- Filtering one macroblock -------------------------------------------

// Table 8-17 with bS 0 in front: tC0 by indexA and bS 0..3, -1 for bS 0
// (the kernels leave those lines alone).
struct tc0_by_strength {
    int8_t v[52][4];
    constexpr tc0_by_strength() : v()
    {
        for (int a = 0; a < 52; ++a) {
            v[a][0] = -1;
            for (int s = 1; s < 4; ++s) v[a][s] = kTc0[a][s - 1];
        }
    }
};
constexpr tc0_by_strength kTc0ByBs;

struct thresholds {
    int alpha, beta;    // alpha 0 also where beta is: no line is filtered either way
    const int8_t *tc0;  // by bS
};

// What a slice's parameters make of QPs, built once per parameter set rather
// than per edge: thresholds by qPav, chroma QP (Table 8-15) by QPY.
struct slice_tables {
    deblock_slice_params params;
    thresholds by_qpav[52];
    int8_t qpc[2][52];  // Cb, Cr
    bool split_cr;      // Cr's QPs differ from Cb's: each plane filtered on its own
    bool no_chroma;
};

// Table 8-15 over QPY 0..51 with one chroma offset.
void build_qpc(int8_t qpc[52], int32_t offset)
{
    const int c = clip3(-kOffsetLimit, kOffsetLimit, offset);
    for (int q = 0; q < 52; ++q) {
        const int qpi = clip3(0, 51, q + c);
        qpc[q] = int8_t(qpi < 30 ? qpi : QPcTable[qpi - 30]);
    }
}

void build_tables(slice_tables &t, const deblock_slice_params &sp)
{
    t.params = sp;
    const int offset_a = clip3(-kOffsetLimit, kOffsetLimit, sp.FilterOffsetA);
    const int offset_b = clip3(-kOffsetLimit, kOffsetLimit, sp.FilterOffsetB);
    for (int q = 0; q < 52; ++q) {
        const int a = clip3(0, 51, q + offset_a), b = clip3(0, 51, q + offset_b);
        t.by_qpav[q] = thresholds{kBeta[b] ? kAlpha[a] : 0, kBeta[b], kTc0ByBs.v[a]};
    }
    build_qpc(t.qpc[0], sp.chroma_qp_index_offset);
    build_qpc(t.qpc[1], sp.separate_cr_offset ? sp.second_chroma_qp_index_offset : sp.chroma_qp_index_offset);
    t.split_cr = memcmp(t.qpc[0], t.qpc[1], sizeof t.qpc[0]) != 0;
    t.no_chroma = sp.no_chroma != 0;
}

// The Cr offset in use: the second one only where the slice says so.
inline int32_t cr_offset(const deblock_slice_params &p)
{
    return p.separate_cr_offset ? p.second_chroma_qp_index_offset : p.chroma_qp_index_offset;
}

inline bool same_params(const deblock_slice_params &a, const deblock_slice_params &b)
{
    return a.FilterOffsetA == b.FilterOffsetA && a.FilterOffsetB == b.FilterOffsetB &&
           a.chroma_qp_index_offset == b.chroma_qp_index_offset && cr_offset(a) == cr_offset(b) &&
           (a.no_chroma != 0) == (b.no_chroma != 0);
}

inline uint32_t edge_word(const int8_t bS[4])
{
    uint32_t w;
    memcpy(&w, bS, 4);
    return w;
}

// One edge of one plane (or, with pix2, the same edge of the other chroma
// plane too), kernels fn (bS < 4) and fn4 (bS 4); calls none when no line
// can change.
// With pix2 and a pair kernel (pair non-null), bS < 4 takes both planes in one call.
inline void filter_edge(uint8_t *pix, uint8_t *pix2, int pitch, const int8_t bS[4],
                        const thresholds &t, deblock_edge_fn fn, deblock_intra_edge_fn fn4,
                        deblock_edge_pair_fn pair = nullptr)
{
    if (!edge_word(bS) || t.alpha == 0) return;
    if (bS[0] == 4) {  // a macroblock edge with an intra side is 4 all along
        fn4(pix, pitch, t.alpha, t.beta);
        if (pix2) fn4(pix2, pitch, t.alpha, t.beta);
        return;
    }
    // Gathered in a register and stored as one word: four byte stores read
    // back by the kernel's one 4-byte load would not be forwarded (a stall).
    const uint32_t tc0_word = uint32_t(uint8_t(t.tc0[bS[0]])) | uint32_t(uint8_t(t.tc0[bS[1]])) << 8 |
                              uint32_t(uint8_t(t.tc0[bS[2]])) << 16 | uint32_t(uint8_t(t.tc0[bS[3]])) << 24;
    int8_t tc0[4];
    if constexpr (std::endian::native == std::endian::little) {
        memcpy(tc0, &tc0_word, 4);
    } else {
        const uint32_t swapped = __builtin_bswap32(tc0_word);
        memcpy(tc0, &swapped, 4);
    }
    if (pix2 && pair) {
        pair(pix, pix2, pitch, t.alpha, t.beta, tc0);
        return;
    }
    fn(pix, pitch, t.alpha, t.beta, tc0);
    if (pix2) fn(pix2, pitch, t.alpha, t.beta, tc0);
}

// What one macroblock's edges need beyond its strengths.
struct mb_edges {
    bool filter_edge0[2];  // left / top macroblock edge
    int qp_neighbour[2];   // QPY of the left / top macroblock
    int qp;                // QPY of this one
};

// In the order of 8.7: vertical edges left to right, then horizontal ones top to bottom.
void filter_luma(const deblock_dsp &d, frame *f, int mbx, int mby, const mb_edges &e,
                 const strengths &bS, const slice_tables &t)
{
    const thresholds &inner = t.by_qpav[e.qp];
    const ptrdiff_t pitch = f->Lpitch;
    uint8_t *mb = f->L + ptrdiff_t(mby) * 16 * pitch + mbx * 16;
    if (e.filter_edge0[0])
        filter_edge(mb, nullptr, int(pitch), bS[0][0], t.by_qpav[(e.qp + e.qp_neighbour[0] + 1) >> 1],
                    d.luma_edge_v, d.luma_edge_v_bs4);
    for (int edge = 1; edge < 4; ++edge)
        filter_edge(mb + 4 * edge, nullptr, int(pitch), bS[0][edge], inner, d.luma_edge_v, d.luma_edge_v_bs4);
    if (e.filter_edge0[1])
        filter_edge(mb, nullptr, int(pitch), bS[1][0], t.by_qpav[(e.qp + e.qp_neighbour[1] + 1) >> 1],
                    d.luma_edge_h, d.luma_edge_h_bs4);
    for (int edge = 1; edge < 4; ++edge)
        filter_edge(mb + 4 * edge * pitch, nullptr, int(pitch), bS[1][edge], inner, d.luma_edge_h,
                    d.luma_edge_h_bs4);
}

// Chroma edges 0 and 1 lie on luma edges 0 and 2 and take their strengths.
// Cb and Cr share no sample: where their QPs agree each edge is done in both
// planes at once (cr non-null), its strengths tested and its tC0 looked up
// once; else each plane comes here with its own table qpc.
void filter_chroma_planes(const deblock_dsp &d, uint8_t *cb, uint8_t *cr, ptrdiff_t pitch, const mb_edges &e,
                          const strengths &bS, const slice_tables &t, const int8_t qpc_of[52])
{
    const int qpc = qpc_of[e.qp];
    const thresholds &inner = t.by_qpav[qpc];
    if (e.filter_edge0[0])
        filter_edge(cb, cr, int(pitch), bS[0][0], t.by_qpav[(qpc + qpc_of[e.qp_neighbour[0]] + 1) >> 1],
                    d.chroma_edge_v, d.chroma_edge_v_bs4, d.chroma_pair_v);
    filter_edge(cb + 4, cr ? cr + 4 : nullptr, int(pitch), bS[0][2], inner, d.chroma_edge_v, d.chroma_edge_v_bs4,
                d.chroma_pair_v);
    if (e.filter_edge0[1])
        filter_edge(cb, cr, int(pitch), bS[1][0], t.by_qpav[(qpc + qpc_of[e.qp_neighbour[1]] + 1) >> 1],
                    d.chroma_edge_h, d.chroma_edge_h_bs4, d.chroma_pair_h);
    filter_edge(cb + 4 * pitch, cr ? cr + 4 * pitch : nullptr, int(pitch), bS[1][2], inner, d.chroma_edge_h,
                d.chroma_edge_h_bs4, d.chroma_pair_h);
}

void filter_chroma(const deblock_dsp &d, frame *f, int mbx, int mby, const mb_edges &e,
                   const strengths &bS, const slice_tables &t)
{
    if (t.no_chroma) return;
    const ptrdiff_t pitch = f->Cpitch, offset = ptrdiff_t(mby) * 8 * pitch + mbx * 8;
    uint8_t *cb = f->C[0] + offset, *cr = f->C[1] + offset;
    if (!t.split_cr) {
        filter_chroma_planes(d, cb, cr, pitch, e, bS, t, t.qpc[0]);
        return;
    }
    filter_chroma_planes(d, cb, nullptr, pitch, e, bS, t, t.qpc[0]);
    filter_chroma_planes(d, cr, nullptr, pitch, e, bS, t, t.qpc[1]);
}

// Whether the edge with the macroblock at addr n (left or top) is filtered,
// seen from a macroblock of slice s filtered with idc (0 or 2).
inline bool neighbour_filtered(const mode_pred_info *mpi, int n, int s, int idc, int slice_count)
{
    const int ns = mpi->MbSlice[n];
    if (ns < 0 || ns >= slice_count) return false;
    return idc != 2 || ns == s;
}

// Whether the n macroblocks of a row all belong to slice s.
inline bool all_of_slice(const int32_t *row, int n, int32_t s)
{
    int32_t differ = 0;
    for (int i = 0; i < n; ++i) differ |= row[i] ^ s;
    return differ == 0;
}

// Returns what uniform (see derive_strengths) said of the macroblock, told
// what it said of the left and upper ones.
// filter_left / filter_top: whether its left / top macroblock edge is filtered.
[[gnu::always_inline]] inline int filter_macroblock(const deblock_dsp &d, frame *f, const mode_pred_info *mpi,
                                                    int mbx, int mby, bool filter_left, bool filter_top,
                                                    const slice_tables &t, deblock_uniform_strengths_fn uniform,
                                                    const deblock_uniform_strengths_fn (*by_words)[3],
                                                    int said_left, int said_top)
{
    const int addr = mby * mpi->MbPitch + mbx;
    const int left = addr - 1, top = addr - mpi->MbPitch;
    mb_edges e;
    e.filter_edge0[0] = filter_left;
    e.filter_edge0[1] = filter_top;
    strengths bS;
    const int said =
        derive_strengths(d, mpi, addr, mby * 4 * mpi->TbPitch + mbx * 4, e.filter_edge0, bS, uniform, said_left,
                         said_top, by_words);
    uint64_t words[4];  // P_Skip in still areas: nothing to filter at all
    memcpy(words, bS, sizeof words);
    if (!(words[0] | words[1] | words[2] | words[3])) return said;
    // QPY is 0..51 in any record the decoder wrote; the clamp keeps sums of
    // them harmless whatever else a caller passes.
    e.qp = clip3(0, 51, mpi->MbQP[addr]);
    e.qp_neighbour[0] = e.filter_edge0[0] ? clip3(0, 51, mpi->MbQP[left]) : 0;
    e.qp_neighbour[1] = e.filter_edge0[1] ? clip3(0, 51, mpi->MbQP[top]) : 0;
    filter_luma(d, f, mbx, mby, e, bS, t);
    filter_chroma(d, f, mbx, mby, e, bS, t);
    return said;
}

}  // namespace

extern "C" {

const deblock_dsp deblock_dsp_plain = {
    luma_v,     luma_h,     chroma_v,     chroma_h,
    luma_v_bs4, luma_h_bs4, chroma_v_bs4, chroma_h_bs4,
    plain_inter_strengths, nullptr, nullptr,
};

void deblock_mb_strengths(const mode_pred_info *mpi, int mbx, int mby, int filter_left,
                          int filter_top, int8_t bS[2][4][4])
{
    deblock_mb_strengths_dsp(mpi, mbx, mby, filter_left, filter_top, active_dsp, bS);
}

void deblock_mb_strengths_dsp(const mode_pred_info *mpi, int mbx, int mby, int filter_left,
                              int filter_top, const deblock_dsp *dsp, int8_t bS[2][4][4])
{
    memset(bS, 0, 32);
    if (!mpi || mbx < 0 || mby < 0 || mbx >= mpi->MbWidth || mby >= mpi->MbHeight) return;
    const bool filter_edge0[2] = {filter_left && mbx > 0, filter_top && mby > 0};
    derive_strengths(dsp ? *dsp : deblock_dsp_plain, mpi, mby * mpi->MbPitch + mbx, mby * 4 * mpi->TbPitch + mbx * 4,
                     filter_edge0, *reinterpret_cast<strengths *>(bS));
}

deblock_strengths_fn deblock_two_lists_strengths_for(const deblock_dsp *dsp)
{
    if (!dsp || dsp == &deblock_dsp_plain) return deblock_inter_strengths_two_lists_plain;
    return deblock_inter_strengths_two_lists;
}

void deblock_set_dsp(const deblock_dsp *dsp)
{
    active_dsp = dsp ? dsp : &deblock_dsp_plain;
}

void deblock_picture(frame *f, const mode_pred_info *mpi, const deblock_slice_params *slices,
                     int slice_count)
{
    deblock_picture_dsp(f, mpi, slices, slice_count, active_dsp);
}

void deblock_picture_dsp(frame *f, const mode_pred_info *mpi, const deblock_slice_params *slices,
                         int slice_count, const deblock_dsp *dsp)
{
    deblock_rows_dsp(f, mpi, slices, slice_count, dsp, 0, INT32_MAX);
}

void deblock_rows_dsp(frame *f, const mode_pred_info *mpi, const deblock_slice_params *slices, int slice_count,
                      const deblock_dsp *dsp, int row0, int row1)
{
    deblock_rows_said(f, mpi, slices, slice_count, dsp, row0, row1, nullptr);
}

void deblock_rows_said(frame *f, const mode_pred_info *mpi, const deblock_slice_params *slices, int slice_count,
                       const deblock_dsp *dsp, int row0, int row1, uint8_t *said)
{
    if (!f || !mpi || !slices || slice_count <= 0) return;
    const deblock_dsp &d = dsp ? *dsp : deblock_dsp_plain;
    // Only macroblocks inside both the records and the planes.
    int mbw = mpi->MbWidth, mbh = mpi->MbHeight;
    if (f->Lwidth / 16 < mbw) mbw = f->Lwidth / 16;
    if (f->Lheight / 16 < mbh) mbh = f->Lheight / 16;
    if (f->Cwidth / 8 < mbw) mbw = f->Cwidth / 8;
    if (f->Cheight / 8 < mbh) mbh = f->Cheight / 8;
    slice_tables t;     // rebuilt only where a slice brings other offsets
    int built_for = -1;  // the slice whose parameters t holds
    if (row1 < mbh) mbh = row1;
    // What the table's uniform strengths said of the macroblock to the left
    // and of those of the row above (0 where it was not asked, and in the
    // first row of a range unless the caller keeps them in said): only
    // while they stand for its inter_strengths.
    const deblock_uniform_strengths_fn uniform =
        d.uniform_strengths && d.uniform_of == d.inter_strengths ? d.uniform_strengths
        : d.uniform_two_lists && d.inter_strengths == deblock_inter_strengths_two_lists ? d.uniform_two_lists
                                                                                       : nullptr;
    // The same by the words it is told, where the table has them.
    const deblock_uniform_strengths_fn(*by_words)[3] =
        !uniform                           ? nullptr
        : uniform == d.uniform_strengths ? d.uniform_by_words
                                           : d.two_lists_by_words;
    constexpr int kSaidColumns = 1088;  // past 17408 samples a row the upper word is not kept
    uint8_t said_here[kSaidColumns];
    uint8_t *const said_above = said ? said : said_here;
    const bool keep_above = uniform && (said || mbw <= kSaidColumns);
    if (keep_above && !said) memset(said_above, 0, size_t(mbw));
    for (int mby = row0 < 0 ? 0 : row0; mby < mbh; ++mby) {
        int left_uniform = 0;
        const int32_t *row_slices = mpi->MbSlice + ptrdiff_t(mby) * mpi->MbPitch;
        // A row of one filtered slice, as the row above it (one slice a
        // picture, the usual case): every macroblock edge inside the
        // picture is filtered, with that slice's tables, and nothing of
        // the slices need be looked at macroblock by macroblock.
        const int s0 = row_slices[0];
        if (s0 >= 0 && s0 < slice_count && (slices[s0].disable_deblocking_filter_idc & ~2) == 0 &&
            all_of_slice(row_slices, mbw, s0) && (mby == 0 || all_of_slice(row_slices - mpi->MbPitch, mbw, s0))) {
            const deblock_slice_params &sp = slices[s0];
            if (s0 != built_for && (built_for < 0 || !same_params(t.params, sp))) build_tables(t, sp);
            built_for = s0;
            for (int mbx = 0; mbx < mbw; ++mbx) {
                const int said_top = keep_above ? said_above[mbx] : 0;
                left_uniform = filter_macroblock(d, f, mpi, mbx, mby, mbx > 0, mby > 0, t, uniform, by_words,
                                                 left_uniform, said_top);
                if (keep_above) said_above[mbx] = uint8_t(left_uniform);
            }
            continue;
        }
        for (int mbx = 0; mbx < mbw; ++mbx) {
            const int said_left = left_uniform, said_top = keep_above ? said_above[mbx] : 0;
            left_uniform = 0;
            if (keep_above) said_above[mbx] = 0;
            const int s = row_slices[mbx];
            if (s < 0 || s >= slice_count) continue;
            const deblock_slice_params &sp = slices[s];
            const int idc = sp.disable_deblocking_filter_idc;
            if (idc != 0 && idc != 2) continue;
            if (s != built_for && (built_for < 0 || !same_params(t.params, sp))) {
                build_tables(t, sp);
            }
            built_for = s;
            const int addr = mby * mpi->MbPitch + mbx;
            const bool filter_left = mbx > 0 && neighbour_filtered(mpi, addr - 1, s, idc, slice_count);
            const bool filter_top = mby > 0 && neighbour_filtered(mpi, addr - mpi->MbPitch, s, idc, slice_count);
            left_uniform = filter_macroblock(d, f, mpi, mbx, mby, filter_left, filter_top, t, uniform, by_words,
                                             said_left, said_top);
            if (keep_above) said_above[mbx] = uint8_t(left_uniform);
        }
    }
}

void deblock_inter_strengths_two_lists_plain(const mode_pred_info *mpi, int b0, int filter_left,
                                             int filter_top, int8_t bS[2][4][4])
{
    two_list_inter_strengths(mpi, b0, filter_left, filter_top, bS);
}

int deblock_motion_differs_two(const mode_pred_info *mpi, int p, int q)
{
    return motion_differs_two(mpi, p, q) ? 1 : 0;
}

#if !(defined(__x86_64__) || defined(__SSE2__))  // else deblock_x86.cpp has it: its SSE2 form itself
void deblock_inter_strengths_two_lists(const mode_pred_info *mpi, int b0, int filter_left, int filter_top,
                                       int8_t bS[2][4][4])
{
    two_list_inter_strengths(mpi, b0, filter_left, filter_top, bS);
}
#endif

}  // extern "C"
