// Direct prediction of B macroblocks. Uses nothing but the C library (no C++
// runtime), like mode_pred.cpp. Vectors wrap modulo 2^32 as everywhere in
// the motion arrays, so no input overflows.
#include "direct.h"

#include <stdint.h>
#include <string.h>

#include "mode_pred.h"
#include "slice_threads.h"

namespace {

inline int32_t clip3(int64_t lo, int64_t hi, int64_t v) { return int32_t(v < lo ? lo : v > hi ? hi : v); }

inline int32_t wrap(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }

inline int32_t median3(int32_t a, int32_t b, int32_t c)
{
    int32_t lo = a < b ? a : b, hi = a < b ? b : a;
    int32_t m = hi < c ? hi : c;
    return lo > m ? lo : m;
}

// The smaller of two indices that are both present, else the larger.
inline int32_t min_positive(int32_t x, int32_t y) { return x >= 0 && y >= 0 ? (x < y ? x : y) : (x > y ? x : y); }

// The motion of the co-located block: from its list 0, or its list 1 where
// list 0 is unused; intra (and blocks of no motion) give ref_idx -1, mv 0.
struct col_block {
    int32_t ref_idx;
    int32_t ref_pic;
    int32_t mv[2];
};

inline col_block col_at(const motion_store *col, int bx, int by)
{
    col_block c = {-1, -1, {0, 0}};
    if (!col || col->lists < 1 || bx < 0 || by < 0 || bx >= col->TbWidth || by >= col->TbHeight) return c;
    const int i = by * col->TbPitch + bx;
    int l = 0;
    if (col->RefIdx[0][i] < 0) {
        if (col->lists < 2 || col->RefIdx[1][i] < 0) return c;
        l = 1;
    }
    c.ref_idx = col->RefIdx[l][i];
    c.ref_pic = col->RefPic[l][i];
    c.mv[0] = col->MVx[l][i];
    c.mv[1] = col->MVy[l][i];
    return c;
}

// The 4x4 block (in blocks, inside the macroblock) whose co-located block
// block (bx, by) takes: itself, or its quarter's corner of the macroblock.
inline int col_x(const direct_slice *d, int bx) { return d->inference_8x8 ? (bx & 2) * 3 / 2 : bx; }

inline int col_y(const direct_slice *d, int by) { return d->inference_8x8 ? (by & 2) * 3 / 2 : by; }

// Spatial mode, per macroblock: the indices and the predicted vectors.
struct spatial_pred {
    int32_t ref_idx[2];
    int32_t mv[2][2];
    bool zero; // directZeroPrediction: both indices 0, every vector 0
};

// The 16x16 vector prediction from A, B, C for one list and index.
void predict_16x16(const direct_neighbour nb[3], int l, int32_t ref_idx, int32_t mv[2])
{
    int32_t r[3], x[3], y[3];
    for (int n = 0; n < 3; ++n) {
        const bool has = nb[n].ref_idx[l] >= 0;
        r[n] = has ? nb[n].ref_idx[l] : -1;
        x[n] = has ? nb[n].mv[l][0] : 0;
        y[n] = has ? nb[n].mv[l][1] : 0;
    }
    // Only A there: B and C take A's place.
    if (!nb[1].available && !nb[2].available && nb[0].available) {
        mv[0] = x[0];
        mv[1] = y[0];
        return;
    }
    const int same = (r[0] == ref_idx) + (r[1] == ref_idx) + (r[2] == ref_idx);
    if (same == 1) {
        const int n = r[0] == ref_idx ? 0 : r[1] == ref_idx ? 1 : 2;
        mv[0] = x[n];
        mv[1] = y[n];
        return;
    }
    mv[0] = median3(x[0], x[1], x[2]);
    mv[1] = median3(y[0], y[1], y[2]);
}

spatial_pred spatial_of(const direct_neighbour nb[3])
{
    spatial_pred p = {{0, 0}, {{0, 0}, {0, 0}}, false};
    for (int l = 0; l < 2; ++l)
        p.ref_idx[l] = min_positive(nb[0].ref_idx[l], min_positive(nb[1].ref_idx[l], nb[2].ref_idx[l]));
    if (p.ref_idx[0] < 0 && p.ref_idx[1] < 0) {
        p.ref_idx[0] = p.ref_idx[1] = 0;
        p.zero = true;
        return p;
    }
    for (int l = 0; l < 2; ++l)
        if (p.ref_idx[l] >= 0) predict_16x16(nb, l, p.ref_idx[l], p.mv[l]);
    return p;
}

// The co-located block does not move: RefPicList1[0] short-term, its index
// 0 and both vector components within -1..1.
bool col_zero(const direct_slice *d, const col_block &c)
{
    return d->col_short_term && c.ref_idx == 0 && c.mv[0] >= -1 && c.mv[0] <= 1 && c.mv[1] >= -1 &&
           c.mv[1] <= 1;
}

// Block b (raster order) from the macroblock's prediction; still: its
// co-located block does not move.
void spatial_blocks(const spatial_pred &p, int b, bool still, direct_motion *out)
{
    for (int l = 0; l < 2; ++l) {
        const bool moves = !p.zero && p.ref_idx[l] >= 0 && !(p.ref_idx[l] == 0 && still);
        out->mv[l][b][0] = moves ? p.mv[l][0] : 0;
        out->mv[l][b][1] = moves ? p.mv[l][1] : 0;
    }
}

// Whether a co-located block of index r and vector (x, y) does not move.
inline bool holds_still(int32_t r, int32_t x, int32_t y)
{
    return r == 0 && uint32_t(x) + 1u <= 2u && uint32_t(y) + 1u <= 2u;
}

// Under 8x8 inference: bit q set where quarter q's corner co-located block
// does not move. The four are read together, without a branch on what they
// hold, so that their loads overlap: the co-located records are seldom still
// in the cache. Corners outside the records go corner by corner.
__attribute__((always_inline)) inline unsigned still_corners(const direct_slice *d, int mbx, int mby)
{
    const motion_store *col = d->col;
    if (!d->col_short_term) return 0;
    const int bx = 4 * mbx, by = 4 * mby;
    unsigned still = 0;
    if (!col || col->lists < 1 || bx < 0 || by < 0 || bx + 3 >= col->TbWidth || by + 3 >= col->TbHeight) {
        for (int q = 0; q < 4; ++q)
            still |= unsigned(col_zero(d, col_at(col, bx + 3 * (q & 1), by + 3 * (q >> 1)))) << q;
        return still;
    }
    const int top = by * col->TbPitch + bx, bottom = top + 3 * col->TbPitch;
    const int at[4] = {top, top + 3, bottom, bottom + 3};
    if (col->lists < 2) {
        for (int q = 0; q < 4; ++q)
            still |= unsigned(holds_still(col->RefIdx[0][at[q]], col->MVx[0][at[q]], col->MVy[0][at[q]])) << q;
        return still;
    }
    for (int q = 0; q < 4; ++q) {
        const int i = at[q];
        // List 1's motion only where list 0 is unused (as col_at takes it).
        const bool one = col->RefIdx[0][i] < 0;
        const int32_t r = one ? col->RefIdx[1][i] : col->RefIdx[0][i];
        const int32_t x = one ? col->MVx[1][i] : col->MVx[0][i], y = one ? col->MVy[1][i] : col->MVy[0][i];
        still |= unsigned(holds_still(r, x, y)) << q;
    }
    return still;
}

void spatial_quarter(const direct_slice *d, const spatial_pred &p, int mbx, int mby, int q, direct_motion *out)
{
    for (int l = 0; l < 2; ++l) out->ref_idx[l][q] = int8_t(p.ref_idx[l]);
    const int bx0 = (q & 1) * 2, by0 = (q >> 1) * 2;
    // Only an index 0 can be held still by the co-located block.
    const bool may_stay = !p.zero && (p.ref_idx[0] == 0 || p.ref_idx[1] == 0);
    if (d->inference_8x8 || !may_stay) {
        // One co-located block (the corner) for the whole quarter, or none read.
        const bool still = may_stay && col_zero(d, col_at(d->col, mbx * 4 + col_x(d, bx0), mby * 4 + col_y(d, by0)));
        for (int k = 0; k < 4; ++k) spatial_blocks(p, (by0 + (k >> 1)) * 4 + bx0 + (k & 1), still, out);
        return;
    }
    for (int k = 0; k < 4; ++k) {
        const int bx = bx0 + (k & 1), by = by0 + (k >> 1);
        spatial_blocks(p, by * 4 + bx, col_zero(d, col_at(d->col, mbx * 4 + bx, mby * 4 + by)), out);
    }
}

// The lowest index of RefPicList0 naming picture id; 0 where none does, or
// where the id is no picture's (a lost one): only damaged streams get there.
int32_t map_col_to_list0(const direct_slice *d, int32_t id)
{
    if (id < 0) return 0;
    for (int i = 0; i < d->num_ref0; ++i)
        if (d->ref0_id[i] == id) return i;
    return 0;
}

void temporal_quarter(const direct_slice *d, int mbx, int mby, int q, direct_motion *out)
{
    const int bx0 = (q & 1) * 2, by0 = (q >> 1) * 2;
    // The quarter's index comes from one co-located block (the corner, or
    // its first block): all its blocks lie in one quarter of the co-located
    // macroblock, which has one index per list there.
    const col_block first = col_at(d->col, mbx * 4 + col_x(d, bx0), mby * 4 + col_y(d, by0));
    const int32_t ref0 = first.ref_idx < 0 ? 0 : map_col_to_list0(d, first.ref_pic);
    out->ref_idx[0][q] = int8_t(ref0);
    out->ref_idx[1][q] = 0;
    const int64_t scale = d->dist_scale[ref0];
    for (int k = 0; k < 4; ++k) {
        const int bx = bx0 + (k & 1), by = by0 + (k >> 1), b = by * 4 + bx;
        const col_block c =
            d->inference_8x8 ? first : col_at(d->col, mbx * 4 + col_x(d, bx), mby * 4 + col_y(d, by));
        for (int j = 0; j < 2; ++j) {
            const int32_t mv0 = wrap((scale * c.mv[j] + 128) >> 8);
            out->mv[0][b][j] = mv0;
            out->mv[1][b][j] = int32_t(uint32_t(mv0) - uint32_t(c.mv[j]));
        }
    }
}


// ---- the fused path of B_Skip and B_Direct_16x16 (spatial, 8x8 inference)

inline bool intra_mode(int32_t mode) { return mode >= 5 && mode <= 30; }

// One list's arrays of the picture being decoded.
struct list_rows {
    int32_t *mvx, *mvy, *ref_idx, *ref_pic;
};

// A neighbour block of one list as NeighbourMV_lists gives it: index -1 and
// vector 0 where the block is missing or does not use the list.
struct list_neighbour {
    int32_t ref, x, y;
};

__attribute__((always_inline)) inline list_neighbour list_at(const list_rows &a, bool in_slice, int i)
{
    const int32_t x = in_slice ? a.mvx[i] : MV_NONE;
    const int32_t r = in_slice ? a.ref_idx[i] : -1;
    if (x == MV_NONE || r < 0) return list_neighbour{-1, 0, 0};
    return list_neighbour{r, x, a.mvy[i]};
}

// The smallest index present (an index of -1 is the largest unsigned).
inline int32_t lowest_index(int32_t a, int32_t b, int32_t c)
{
    uint32_t m = uint32_t(a) < uint32_t(b) ? uint32_t(a) : uint32_t(b);
    return int32_t(m < uint32_t(c) ? m : uint32_t(c));
}

// One list's prediction of the macroblock: its index (-1 where no
// neighbour uses the list) and its vector (0 there).
struct list_pred {
    int32_t ref, x, y;
};

// predict_16x16 of one list from the blocks at ia, ib, ic (each only where
// in the slice); only_a: B and C not available, A available. A list is
// predicted whole before the next is read, so few values are live at once.
__attribute__((always_inline)) inline list_pred predict_list(const list_rows &l, bool in_a, int ia, bool in_b,
                                                            int ib, bool in_c, int ic, bool only_a)
{
    const list_neighbour A = list_at(l, in_a, ia), B = list_at(l, in_b, ib), C = list_at(l, in_c, ic);
    const int32_t ref = lowest_index(A.ref, B.ref, C.ref);
    if (ref < 0) return list_pred{ref, 0, 0};
    // Which neighbours predict from ref: one alone gives its vector.
    const unsigned m = only_a ? 1u : unsigned(A.ref == ref) | unsigned(B.ref == ref) << 1 | unsigned(C.ref == ref) << 2;
    if (m == 1) return list_pred{ref, A.x, A.y};
    if (m == 2) return list_pred{ref, B.x, B.y};
    if (m == 4) return list_pred{ref, C.x, C.y};
    return list_pred{ref, median3(A.x, B.x, C.x), median3(A.y, B.y, C.y)};
}

// Four entries at once (the compilers' vector types: SSE2 on x86-64, plain
// words elsewhere). Built in registers: four scalar stores to a local array
// read back as one vector wait for the stores to retire (a failed
// store-to-load forwarding, about 12 cycles each).
typedef int32_t i32x4 __attribute__((vector_size(16)));

inline void store4(int32_t *p, i32x4 v) { memcpy(p, &v, sizeof v); }

// One list's motion over the macroblock at block i0: index r (stored as
// is), picture pic, vector mv in each quarter not held still.
__attribute__((always_inline)) inline void store_list(const list_rows &a, int i0, int pitch, int32_t r, int32_t pic,
                                                     bool used, unsigned held, const int32_t mv[2])
{
    const i32x4 refs = {r, r, r, r}, pics = {pic, pic, pic, pic};
    const i32x4 x = {mv[0], mv[0], mv[0], mv[0]}, y = {mv[1], mv[1], mv[1], mv[1]};
    // A lane's mask: all ones where its quarter moves (quarters 0 1 / 2 3,
    // two lanes each).
    const unsigned top = used ? ~held & 3 : 0, bottom = used ? (~held >> 2) & 3 : 0;
    const i32x4 top_mask = {-int32_t(top & 1), -int32_t(top & 1), -int32_t(top >> 1), -int32_t(top >> 1)};
    const i32x4 bottom_mask = {-int32_t(bottom & 1), -int32_t(bottom & 1), -int32_t(bottom >> 1),
                               -int32_t(bottom >> 1)};
    for (int row = 0; row < 4; ++row) {
        const int i = i0 + row * pitch;
        const i32x4 m = row < 2 ? top_mask : bottom_mask;
        store4(a.mvx + i, x & m);
        store4(a.mvy + i, y & m);
        store4(a.ref_idx + i, refs);
        store4(a.ref_pic + i, pics);
    }
}

} // namespace

extern "C" {

int direct_dist_scale_factor(int poc_cur, int poc0, int poc1)
{
    const int32_t td = clip3(-128, 127, int64_t(poc1) - poc0);
    if (td == 0) return 256;
    const int32_t tb = clip3(-128, 127, int64_t(poc_cur) - poc0);
    const int32_t tx = (16384 + (td < 0 ? -td : td) / 2) / td;
    return clip3(-1024, 1023, (tb * tx + 32) >> 6);
}

void direct_prepare(direct_slice *d)
{
    d->num_ref0 = d->num_ref0 < 1 ? 1 : d->num_ref0 > DIRECT_MAX_REFS ? DIRECT_MAX_REFS : d->num_ref0;
    for (int i = 0; i < DIRECT_MAX_REFS; ++i)
        d->dist_scale[i] = i < d->num_ref0 && !d->ref0_long_term[i]
                               ? direct_dist_scale_factor(d->poc_cur, d->ref0_poc[i], d->poc_col)
                               : 256;
}

void direct_predict_quarter(const direct_slice *d, const direct_neighbour nb[3], int mbx, int mby,
                            int quarter, direct_motion *out)
{
    const int q = quarter & 3;
    if (d->spatial)
        spatial_quarter(d, spatial_of(nb), mbx, mby, q, out);
    else
        temporal_quarter(d, mbx, mby, q, out);
}

void direct_predict_mb(const direct_slice *d, const direct_neighbour nb[3], int mbx, int mby,
                       direct_motion *out)
{
    if (d->spatial) {
        const spatial_pred p = spatial_of(nb);
        if (d->inference_8x8) {
            // Only an index 0 can be held still by the co-located block.
            const bool may_stay = !p.zero && (p.ref_idx[0] == 0 || p.ref_idx[1] == 0);
            const unsigned still = may_stay ? still_corners(d, mbx, mby) : 0;
            for (int q = 0; q < 4; ++q) {
                const int b0 = (q >> 1) * 8 + (q & 1) * 2;
                spatial_blocks(p, b0, still >> q & 1, out);
                const int others[3] = {b0 + 1, b0 + 4, b0 + 5};  // the quarter's, as its first
                for (int l = 0; l < 2; ++l) {
                    out->ref_idx[l][q] = int8_t(p.ref_idx[l]);
                    for (int b : others) {
                        out->mv[l][b][0] = out->mv[l][b0][0];
                        out->mv[l][b][1] = out->mv[l][b0][1];
                    }
                }
            }
            return;
        }
        for (int q = 0; q < 4; ++q) spatial_quarter(d, p, mbx, mby, q, out);
    } else {
        for (int q = 0; q < 4; ++q) temporal_quarter(d, mbx, mby, q, out);
    }
}

int direct_predict_mb_quarters(const direct_slice *d, const direct_neighbour nb[3], int mbx, int mby,
                               direct_quarters *out)
{
    if (!d->inference_8x8) return 0;
    if (!d->spatial) {
        // The corner's motion stands for the whole quarter (temporal_quarter's first block).
        for (int q = 0; q < 4; ++q) {
            const col_block c = col_at(d->col, mbx * 4 + 3 * (q & 1), mby * 4 + 3 * (q >> 1));
            const int32_t ref0 = c.ref_idx < 0 ? 0 : map_col_to_list0(d, c.ref_pic);
            const int64_t scale = d->dist_scale[ref0];
            out->ref_idx[0][q] = int8_t(ref0);
            out->ref_idx[1][q] = 0;
            for (int j = 0; j < 2; ++j) {
                const int32_t mv0 = wrap((scale * c.mv[j] + 128) >> 8);
                out->mv[0][q][j] = mv0;
                out->mv[1][q][j] = int32_t(uint32_t(mv0) - uint32_t(c.mv[j]));
            }
        }
        return 1;
    }
    const spatial_pred p = spatial_of(nb);
    // Only an index 0 can be held still by the co-located block.
    const bool may_stay = !p.zero && (p.ref_idx[0] == 0 || p.ref_idx[1] == 0);
    const unsigned still = may_stay ? still_corners(d, mbx, mby) : 0;
    for (int l = 0; l < 2; ++l) {
        const bool used = !p.zero && p.ref_idx[l] >= 0;
        for (int q = 0; q < 4; ++q) {
            const bool moves = used && !(p.ref_idx[l] == 0 && (still >> q & 1));
            out->ref_idx[l][q] = int8_t(p.ref_idx[l]);
            out->mv[l][q][0] = moves ? p.mv[l][0] : 0;
            out->mv[l][q][1] = moves ? p.mv[l][1] : 0;
        }
    }
    return 1;
}

int direct_spatial_store_mb(const direct_slice *d, mode_pred_info *mpi, int x, int y, const int32_t *ids0,
                            const int32_t *ids1)
{
    if (!d->spatial || !d->inference_8x8) return 0;
    const list_rows l0 = {mpi->MVx, mpi->MVy, mpi->RefIdx, mpi->RefPic};
    const list_rows l1 = {mpi->MVxL1, mpi->MVyL1, mpi->RefIdxL1, mpi->RefPicL1};
    const int32_t *const mb_slice = mpi->MbSlice, *const mb_mode = mpi->MbMode;
    const int32_t cur = mpi->CurrSlice, pitch = mpi->TbPitch, mb_pitch = mpi->MbPitch;
    const int mbx = x >> 4, mby = y >> 4, mbi = mby * mb_pitch + mbx;
    const int i0 = 4 * mby * pitch + 4 * mbx, above = i0 - pitch;
    // The neighbours' macroblocks in the slice, and A, B, C (D) available
    // as list 0 sees them: a block without a vector only in an intra one.
    auto in_slice = [&](int m) { return mb_slice_load(mb_slice + m) == cur; };
    auto available = [&](bool in, int i, int m) { return in && (l0.mvx[i] != MV_NONE || intra_mode(mb_mode[m])); };
    const bool in_a = mbx > 0 && in_slice(mbi - 1), in_b = mby > 0 && in_slice(mbi - mb_pitch);
    const bool avail_a = available(in_a, i0 - 1, mbi - 1), avail_b = available(in_b, above, mbi - mb_pitch);
    bool in_c = mby > 0 && mbx + 1 < mpi->MbWidth && in_slice(mbi - mb_pitch + 1);
    int ic = above + 4;
    bool avail_c = available(in_c, ic, mbi - mb_pitch + 1);
    if (!avail_c) {
        in_c = mby > 0 && mbx > 0 && in_slice(mbi - mb_pitch - 1);
        ic = above - 1;
        avail_c = available(in_c, ic, mbi - mb_pitch - 1);
    }
    const bool only_a = !avail_b && !avail_c && avail_a;
    const list_pred p0 = predict_list(l0, in_a, i0 - 1, in_b, above, in_c, ic, only_a);
    const list_pred p1 = predict_list(l1, in_a, i0 - 1, in_b, above, in_c, ic, only_a);
    int32_t r0 = p0.ref, r1 = p1.ref;
    const int32_t mv0[2] = {p0.x, p0.y}, mv1[2] = {p1.x, p1.y};
    unsigned still = 0;
    const bool zero = r0 < 0 && r1 < 0;
    if (zero) r0 = r1 = 0;
    // Only an index 0 can be held still by the co-located block.
    else if (r0 == 0 || r1 == 0) still = still_corners(d, mbx, mby);
    r0 = int8_t(r0);
    r1 = int8_t(r1);
    const int32_t pic0 = r0 >= 0 ? ids0[r0 & (DIRECT_MAX_REFS - 1)] : -1;
    const int32_t pic1 = r1 >= 0 ? ids1[r1 & (DIRECT_MAX_REFS - 1)] : -1;
    store_list(l0, i0, pitch, r0, pic0, !zero && r0 >= 0, r0 == 0 ? still : 0, mv0);
    store_list(l1, i0, pitch, r1, pic1, !zero && r1 >= 0, r1 == 0 ? still : 0, mv1);
    return 1;
}

} // extern "C"
