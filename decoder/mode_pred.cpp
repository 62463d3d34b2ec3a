// Neighbour information of the picture being decoded and the predictions made
// from it. This module is also delivered as a lone object file, so it uses
// nothing but the C library: no C++ runtime, no exceptions, no operator new.
#include "mode_pred.h"

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "slice_threads.h"

static_assert(sizeof(mv_candidate) == 16, "mv_candidate is four 32-bit fields");
static_assert(offsetof(mv_candidate, has_mv) == 12, "mv_candidate field order");

namespace {

// Reset bytes: each array is reset with one fill.
constexpr int kModeReset = 0xFF;  // -1 in MbMode and Intra4x4PredMode
constexpr int kMvReset = 0x80;    // MV_NONE in MVx and MVy
static_assert(int32_t(uint32_t(kMvReset) * 0x01010101u) == MV_NONE, "marker is a byte pattern");

// The neighbour rings keep the macroblock row being read and the one above it.
constexpr int kRingRows = 2;

constexpr int kFirstIntraMode = 5, kLastIntraMode = 30, kINxN = 5;

inline bool is_intra(int mb_mode) { return mb_mode >= kFirstIntraMode && mb_mode <= kLastIntraMode; }
// P types 0..4 and P_Skip 255; B types 32..54 and B_Skip 254.
inline bool is_inter(int mb_mode)
{
    return (mb_mode >= 0 && mb_mode < kFirstIntraMode) || mb_mode == 255 || mb_mode == 254 ||
           (mb_mode >= 32 && mb_mode <= 54);
}

int32_t *alloc_array(int32_t w, int32_t h)
{
    return static_cast<int32_t *>(malloc(size_t(w) * size_t(h) * sizeof(int32_t)));
}

// The entropy decoder's neighbour arrays: every macroblock read writes its
// entries, so they are never cleared after this.
int32_t *zeroed_array(int32_t w, int32_t h)
{
    return static_cast<int32_t *>(calloc(size_t(w) * size_t(h), sizeof(int32_t)));
}

// The same on 64-byte boundaries, for records of one cache line.
int32_t *zeroed_lines(int32_t w, int32_t h)
{
    const size_t bytes = (size_t(w) * size_t(h) * sizeof(int32_t) + 63) & ~size_t(63);
    void *p = aligned_alloc(64, bytes);
    if (p) memset(p, 0, bytes);
    return static_cast<int32_t *>(p);
}

void fill_array(int32_t *a, int32_t w, int32_t h, int byte)
{
    if (a) memset(a, byte, size_t(w) * size_t(h) * sizeof(int32_t));
}

// The macroblock holding the luma sample (x, y); the caller has checked that
// the sample lies inside the picture.
inline int mb_mode_at(const mode_pred_info *mpi, int x, int y)
{
    return mpi->MbMode[(y >> 4) * mpi->MbPitch + (x >> 4)];
}

// nC from the counts of the left and upper neighbours, -1 for a missing one.
inline int combine_nC(int nA, int nB)
{
    if (nA >= 0 && nB >= 0) return (nA + nB + 1) >> 1;
    if (nA >= 0) return nA;
    if (nB >= 0) return nB;
    return 0;
}

inline int median3(int32_t a, int32_t b, int32_t c)
{
    int32_t lo = a < b ? a : b, hi = a < b ? b : a;
    int32_t m = hi < c ? hi : c;
    return lo > m ? lo : m;
}

// The neighbour 4x4 block holding the luma sample (nx, ny).
mv_candidate neighbour(const mode_pred_info *mpi, int nx, int ny)
{
    mv_candidate none = {0, 0, 0, 0};
    int bx = nx >> 2, by = ny >> 2;
    if (bx < 0 || by < 0 || bx >= mpi->TbWidth || by >= mpi->TbHeight) return none;
    int i = by * mpi->TbPitch + bx;
    if (mpi->MVx[i] != MV_NONE) return mv_candidate{mpi->MVx[i], mpi->MVy[i], 1, 1};
    // Without a vector: an intra macroblock counts as available, anything
    // else (not decoded yet, or a partition not derived yet) does not. A block
    // column beyond the last whole macroblock belongs to no macroblock.
    if ((bx >> 2) >= mpi->MbWidth || (by >> 2) >= mpi->MbHeight) return none;
    if (is_intra(mpi->MbMode[(by >> 2) * mpi->MbPitch + (bx >> 2)])) return mv_candidate{0, 0, 1, 0};
    return none;
}

// The directional rules of 16x8 and 8x16 partitions; null when none applies.
const mv_candidate *directional(int x, int y, int width, int height, const mv_candidate &A,
                                const mv_candidate &B, const mv_candidate &C)
{
    const mv_candidate *pick = nullptr;
    if (width == 16 && height == 8) pick = (y & 8) ? &A : &B;
    else if (width == 8 && height == 16) pick = (x & 8) ? &C : &A;
    return pick && pick->has_mv ? pick : nullptr;
}

bool zero_vector_at(const mode_pred_info *mpi, int x, int y)
{
    int i = (y >> 2) * mpi->TbPitch + (x >> 2);
    return mpi->MVx[i] == 0 && mpi->MVy[i] == 0;
}

// The 4x4 blocks of a partition, clipped to the block grid so that no
// partition can write outside it.
struct block_span {
    int x0, y0, x1, y1;
};

block_span partition_blocks(const mode_pred_info *mpi, int x, int y, int width, int height)
{
    block_span b{x >> 2, y >> 2, (x >> 2) + (width >> 2), (y >> 2) + (height >> 2)};
    if (b.x0 < 0) b.x0 = 0;
    if (b.y0 < 0) b.y0 = 0;
    if (b.x1 > mpi->TbWidth) b.x1 = mpi->TbWidth;
    if (b.y1 > mpi->TbHeight) b.y1 = mpi->TbHeight;
    return b;
}

// Stores of int32 through the record's arrays could alias its int32 fields,
// so the arrays and pitch are taken into locals first.
struct partition_rows {
    int32_t *mvx, *mvy, *ref_idx, *ref_pic;
};

// N copies of v at p, as one store of N * 4 bytes.
template <int N>
inline void store_copies(int32_t *p, int32_t v)
{
    int32_t copies[N];
    for (int c = 0; c < N; ++c) copies[c] = v;
    memcpy(p, copies, sizeof copies);
}

template <int N>
inline void fill_row(const partition_rows &r, int i, int32_t mvx, int32_t mvy, int32_t refIdx,
                     int32_t ref_pic)
{
    store_copies<N>(r.mvx + i, mvx);
    store_copies<N>(r.mvy + i, mvy);
    store_copies<N>(r.ref_idx + i, refIdx);
    store_copies<N>(r.ref_pic + i, ref_pic);
}

// rows rows of W blocks from entry i on.
template <int W>
inline void fill_rows(const partition_rows &r, int i, int pitch, int rows, int32_t mvx, int32_t mvy, int32_t refIdx,
                      int32_t ref_pic)
{
    for (int k = 0; k < rows; ++k) fill_row<W>(r, i + k * pitch, mvx, mvy, refIdx, ref_pic);
}

// A partition cut by the block grid's edge to another width.
__attribute__((noinline)) void fill_any(const partition_rows r, int i, int pitch, int rows, int cols, int32_t mvx,
                                        int32_t mvy, int32_t refIdx, int32_t ref_pic)
{
    for (int k = 0; k < rows; ++k)
        for (int c = 0; c < cols; ++c) fill_row<1>(r, i + k * pitch + c, mvx, mvy, refIdx, ref_pic);
}

// ---- the standard rules' neighbours

// A 4x4 block position (in blocks) inside the picture whose macroblock lies in
// the slice being decoded.
inline bool block_in_slice(const mode_pred_info *mpi, int bx, int by)
{
    if (bx < 0 || by < 0 || (bx >> 2) >= mpi->MbWidth || (by >> 2) >= mpi->MbHeight) return false;
    return mb_slice_load(mpi->MbSlice + (by >> 2) * mpi->MbPitch + (bx >> 2)) == mpi->CurrSlice;
}

// A neighbouring partition as 8.4.1.3 sees it: not available (outside the
// picture or the slice, or not derived yet), intra (available, refIdx -1, no
// vector) or inter with its vector and refIdx.
struct ref_neighbour {
    int32_t x, y;
    int32_t refIdx;
    bool available;
};

// One list's motion arrays.
struct list_arrays {
    int32_t *mvx, *mvy, *ref_idx, *ref_pic;
};

inline list_arrays arrays_of(const mode_pred_info *mpi, int list)
{
    if (list == 1) return list_arrays{mpi->MVxL1, mpi->MVyL1, mpi->RefIdxL1, mpi->RefPicL1};
    return list_arrays{mpi->MVx, mpi->MVy, mpi->RefIdx, mpi->RefPic};
}

__attribute__((always_inline)) inline ref_neighbour ref_neighbour_in(const mode_pred_info *mpi, const list_arrays &a, int nx, int ny)
{
    ref_neighbour none = {0, 0, -1, false};
    int bx = nx >> 2, by = ny >> 2;
    if (nx < 0 || ny < 0 || !block_in_slice(mpi, bx, by)) return none;
    int i = by * mpi->TbPitch + bx;
    if (a.mvx[i] != MV_NONE) return ref_neighbour{a.mvx[i], a.mvy[i], a.ref_idx[i], true};
    if (is_intra(mpi->MbMode[(by >> 2) * mpi->MbPitch + (bx >> 2)])) return ref_neighbour{0, 0, -1, true};
    return none;
}

__attribute__((always_inline)) inline ref_neighbour ref_neighbour_at(const mode_pred_info *mpi, int nx, int ny)
{
    return ref_neighbour_in(mpi, list_arrays{mpi->MVx, mpi->MVy, mpi->RefIdx, mpi->RefPic}, nx, ny);
}

mv_candidate as_candidate(const ref_neighbour &n) { return mv_candidate{n.x, n.y, n.available, 1}; }

// 8.4.1.3 from the neighbours A (left) and B (above), which the caller has.
__attribute__((always_inline)) inline mv_candidate predict_mv_from(int x, int y, int width, int height, int refIdx, const ref_neighbour &A,
                             const ref_neighbour &B, const ref_neighbour &C);

__attribute__((always_inline)) inline mv_candidate predict_mv_ref(const mode_pred_info *mpi, int x, int y, int width, int height,
                            int refIdx, const ref_neighbour &A, const ref_neighbour &B)
{
    ref_neighbour C = ref_neighbour_at(mpi, x + width, y - 1);
    if (!C.available) C = ref_neighbour_at(mpi, x - 1, y - 1);
    return predict_mv_from(x, y, width, height, refIdx, A, B, C);
}

// 8.4.1.3 from the neighbours A, B and C (D in its place where missing).
__attribute__((always_inline)) inline mv_candidate predict_mv_from(int x, int y, int width, int height, int refIdx, const ref_neighbour &A,
                             const ref_neighbour &B, const ref_neighbour &C)
{

    // The directional rules of 16x8 and 8x16 partitions.
    if (width == 16 && height == 8) {
        const ref_neighbour &n = (y & 8) ? A : B;
        if (n.refIdx == refIdx) return as_candidate(n);
    } else if (width == 8 && height == 16) {
        const ref_neighbour &n = (x & 8) ? C : A;
        if (n.refIdx == refIdx) return as_candidate(n);
    }
    // 8.4.1.3.1: only A there, or only one neighbour with the same reference.
    if (!B.available && !C.available && A.available) return as_candidate(A);
    int same = (A.refIdx == refIdx) + (B.refIdx == refIdx) + (C.refIdx == refIdx);
    if (same == 1) return as_candidate(A.refIdx == refIdx ? A : B.refIdx == refIdx ? B : C);
    return mv_candidate{median3(A.x, B.x, C.x), median3(A.y, B.y, C.y), 1, 1};
}

// 8.4.1.3 for the partition at (x, y) of one list's arrays.
__attribute__((always_inline)) inline mv_candidate predict_in(const mode_pred_info *mpi, const list_arrays &a, int x,
                                                             int y, int width, int height, int refIdx)
{
    const ref_neighbour A = ref_neighbour_in(mpi, a, x - 1, y), B = ref_neighbour_in(mpi, a, x, y - 1);
    ref_neighbour C = ref_neighbour_in(mpi, a, x + width, y - 1);
    if (!C.available) C = ref_neighbour_in(mpi, a, x - 1, y - 1);
    return predict_mv_from(x, y, width, height, refIdx, A, B, C);
}

// The whole-picture fields start empty; clear_mode_pred_info, which the
// decoder's own rules run per slice, leaves them (the standard rules keep
// them per macroblock).
void clear_whole_picture_fields(mode_pred_info *mpi)
{
    fill_array(mpi->MbSlice, mpi->MbWidth, mpi->MbHeight, kModeReset);
    fill_array(mpi->MbQP, mpi->MbWidth, mpi->MbHeight, 0);
    fill_array(mpi->RefIdx, mpi->TbWidth, mpi->TbHeight, kModeReset);
    fill_array(mpi->RefPic, mpi->TbWidth, mpi->TbHeight, kModeReset);
    fill_array(mpi->MVxL1, mpi->TbWidth, mpi->TbHeight, kMvReset);
    fill_array(mpi->MVyL1, mpi->TbWidth, mpi->TbHeight, kMvReset);
    fill_array(mpi->RefIdxL1, mpi->TbWidth, mpi->TbHeight, kModeReset);
    fill_array(mpi->RefPicL1, mpi->TbWidth, mpi->TbHeight, kModeReset);
    mpi->CurrSlice = 0;
}

// The records; motion: with the motion arrays (MVx, MVy, RefIdx, RefPic and
// list 1's), else those null.
mode_pred_info *alloc_records(int width, int height, bool motion)
{
    // A picture narrower or lower than one macroblock has no macroblock to
    // describe: refused like a non-positive size.
    if (width < 16 || height < 16) return nullptr;
    mode_pred_info *mpi = static_cast<mode_pred_info *>(calloc(1, sizeof(mode_pred_info)));
    if (!mpi) return nullptr;
    mpi->MbWidth = mpi->MbPitch = width >> 4;
    mpi->MbHeight = height >> 4;
    mpi->CTbWidth = mpi->CTbPitch = width >> 3;
    mpi->CTbHeight = height >> 3;
    mpi->TbWidth = mpi->TbPitch = width >> 2;
    mpi->TbHeight = height >> 2;
    mpi->MbMode = alloc_array(mpi->MbWidth, mpi->MbHeight);
    mpi->TotalCoeffC[0] = alloc_array(mpi->CTbWidth, mpi->CTbHeight);
    mpi->TotalCoeffC[1] = alloc_array(mpi->CTbWidth, mpi->CTbHeight);
    mpi->TotalCoeffL = alloc_array(mpi->TbWidth, mpi->TbHeight);
    mpi->Intra4x4PredMode = alloc_array(mpi->TbWidth, mpi->TbHeight);
    mpi->MbSlice = alloc_array(mpi->MbWidth, mpi->MbHeight);
    mpi->MbQP = alloc_array(mpi->MbWidth, mpi->MbHeight);
    int32_t **arrays[8] = {&mpi->MVx,   &mpi->MVy,   &mpi->RefIdx,   &mpi->RefPic,
                           &mpi->MVxL1, &mpi->MVyL1, &mpi->RefIdxL1, &mpi->RefPicL1};
    bool have = true;
    for (int32_t **a : arrays) {
        if (motion) *a = alloc_array(mpi->TbWidth, mpi->TbHeight);
        have &= !motion || *a;
    }
    mpi->MbFlags = zeroed_array(mpi->MbWidth, mpi->MbHeight);
    if (!mpi->MbFlags || !mpi->MbMode || !mpi->TotalCoeffC[0] || !mpi->TotalCoeffC[1] || !mpi->TotalCoeffL ||
        !mpi->Intra4x4PredMode || !have || !mpi->MbSlice || !mpi->MbQP) {
        free_mode_pred_info(mpi);
        return nullptr;
    }
    // The rings last: they are filled as they are made, for a size the
    // arrays above have shown to fit.
    mpi->MbCbp = zeroed_array(mpi->MbWidth, kRingRows);
    mpi->MbChromaPred = zeroed_array(mpi->MbWidth, kRingRows);
    mpi->MbCodedDC = zeroed_array(mpi->MbWidth, kRingRows);
    for (int l = 0; l < 2; ++l) {
        mpi->MbRefIdx[l] = zeroed_array(mpi->MbWidth, kRingRows);
        mpi->Mvd[l] = zeroed_lines(16 * mpi->MbWidth, kRingRows);
    }
    if (!mpi->MbCbp || !mpi->MbChromaPred || !mpi->MbCodedDC || !mpi->MbRefIdx[0] || !mpi->MbRefIdx[1] ||
        !mpi->Mvd[0] || !mpi->Mvd[1]) {
        free_mode_pred_info(mpi);
        return nullptr;
    }
    fill_array(mpi->MbRefIdx[1], mpi->MbWidth, kRingRows, kModeReset);  // no list 1 index
    clear_whole_picture_fields(mpi);
    return mpi;
}

}  // namespace

extern "C" {

mode_pred_info *alloc_mode_pred_info(int width, int height) { return alloc_records(width, height, true); }

mode_pred_info *alloc_mode_pred_info_without_motion(int width, int height)
{
    return alloc_records(width, height, false);
}

void clear_mode_pred_info(mode_pred_info *mpi)
{
    if (!mpi) return;
    fill_array(mpi->MbMode, mpi->MbWidth, mpi->MbHeight, kModeReset);
    fill_array(mpi->TotalCoeffC[0], mpi->CTbWidth, mpi->CTbHeight, 0);
    fill_array(mpi->TotalCoeffC[1], mpi->CTbWidth, mpi->CTbHeight, 0);
    fill_array(mpi->TotalCoeffL, mpi->TbWidth, mpi->TbHeight, 0);
    fill_array(mpi->Intra4x4PredMode, mpi->TbWidth, mpi->TbHeight, kModeReset);
    fill_array(mpi->MVx, mpi->TbWidth, mpi->TbHeight, kMvReset);
    fill_array(mpi->MVy, mpi->TbWidth, mpi->TbHeight, kMvReset);
}

// One block of neighbour rings: both lists' Mvd (64-byte lines first), then
// MbRefIdx of both lists, MbCbp, MbChromaPred and MbCodedDC.
int32_t *alloc_neighbour_rings(const mode_pred_info *mpi)
{
    const int32_t p = mpi->MbPitch;
    int32_t *rings = zeroed_lines(2 * 16 * p + 5 * p, kRingRows);
    if (rings) {
        mode_pred_info at = *mpi;
        use_neighbour_rings(&at, rings);
        fill_array(at.MbRefIdx[1], p, kRingRows, kModeReset);
    }
    return rings;
}

void use_neighbour_rings(mode_pred_info *copy, int32_t *rings)
{
    const size_t ring = size_t(copy->MbPitch) * kRingRows;
    copy->Mvd[0] = rings;
    copy->Mvd[1] = rings + 16 * ring;
    int32_t *small = rings + 32 * ring;
    copy->MbRefIdx[0] = small;
    copy->MbRefIdx[1] = small + ring;
    copy->MbCbp = small + 2 * ring;
    copy->MbChromaPred = small + 3 * ring;
    copy->MbCodedDC = small + 4 * ring;
}

void free_mode_pred_info(mode_pred_info *mpi)
{
    if (!mpi) return;
    free(mpi->MbMode);
    free(mpi->TotalCoeffC[0]);
    free(mpi->TotalCoeffC[1]);
    free(mpi->TotalCoeffL);
    free(mpi->Intra4x4PredMode);
    free(mpi->MVx);
    free(mpi->MVy);
    free(mpi->MbSlice);
    free(mpi->MbQP);
    free(mpi->RefIdx);
    free(mpi->RefPic);
    free(mpi->MVxL1);
    free(mpi->MVyL1);
    free(mpi->RefIdxL1);
    free(mpi->RefPicL1);
    free(mpi->MbFlags);
    free(mpi->MbCbp);
    free(mpi->MbChromaPred);
    free(mpi->MbCodedDC);
    for (int l = 0; l < 2; ++l) {
        free(mpi->MbRefIdx[l]);
        free(mpi->Mvd[l]);
    }
    free(mpi);
}

int get_mb_mode(const mode_pred_info *mpi, int mbx, int mby)
{
    if (mbx < 0 || mby < 0 || mbx >= mpi->MbWidth || mby >= mpi->MbHeight) return -1;
    return mpi->MbMode[mby * mpi->MbPitch + mbx];
}

int get_luma_nC(const mode_pred_info *mpi, int x, int y)
{
    const int32_t *t = mpi->TotalCoeffL;
    int nA = (x < 4 || y < 0) ? -1 : t[(y >> 2) * mpi->TbPitch + ((x - 4) >> 2)];
    int nB = (x < 0 || y < 4) ? -1 : t[((y - 4) >> 2) * mpi->TbPitch + (x >> 2)];
    return combine_nC(nA, nB);
}

int get_chroma_nC(const mode_pred_info *mpi, int x, int y, int plane)
{
    const int32_t *t = mpi->TotalCoeffC[plane & 1];
    int nA = (x < 8 || y < 0) ? -1 : t[(y >> 3) * mpi->CTbPitch + ((x - 8) >> 3)];
    int nB = (x < 0 || y < 8) ? -1 : t[((y - 8) >> 3) * mpi->CTbPitch + (x >> 3)];
    return combine_nC(nA, nB);
}

int get_predIntra4x4PredMode(const mode_pred_info *mpi, int x, int y)
{
    const int32_t *m = mpi->Intra4x4PredMode;
    int A = (x < 4 || y < 0) ? -1 : m[(y >> 2) * mpi->TbPitch + ((x - 4) >> 2)];
    int B = (x < 0 || y < 4) ? -1 : m[((y - 4) >> 2) * mpi->TbPitch + (x >> 2)];
    int lo = A < B ? A : B;
    return lo < 0 ? 2 : lo;
}

int get_predIntra4x4PredMode_standard(const mode_pred_info *mpi, int x, int y,
                                      int constrained_intra_pred_flag)
{
    if (x < 4 || y < 4) return 2;
    int modeA = mb_mode_at(mpi, x - 4, y), modeB = mb_mode_at(mpi, x, y - 4);
    if (modeA == -1 || modeB == -1) return 2;
    if (constrained_intra_pred_flag && (is_inter(modeA) || is_inter(modeB))) return 2;
    int A = modeA == kINxN ? mpi->Intra4x4PredMode[(y >> 2) * mpi->TbPitch + ((x - 4) >> 2)] : 2;
    int B = modeB == kINxN ? mpi->Intra4x4PredMode[((y - 4) >> 2) * mpi->TbPitch + (x >> 2)] : 2;
    int lo = A < B ? A : B;
    return lo < 0 ? 2 : lo;  // an I_NxN block whose mode is not stored yet
}

mv_candidate PredictMV(const mode_pred_info *mpi, int x, int y, int width, int height)
{
    mv_candidate A = neighbour(mpi, x - 1, y);
    mv_candidate B = neighbour(mpi, x, y - 1);
    mv_candidate C = neighbour(mpi, x + width, y - 1);
    if (!C.available) C = neighbour(mpi, x - 1, y - 1);

    if (const mv_candidate *d = directional(x, y, width, height, A, B, C)) return *d;
    if (!B.has_mv && !C.has_mv) return A;
    int with_mv = A.has_mv + B.has_mv + C.has_mv;
    if (with_mv == 1) return A.has_mv ? A : B.has_mv ? B : C;
    return mv_candidate{median3(A.x, B.x, C.x), median3(A.y, B.y, C.y), 0, 0};
}

mv_candidate Predict_P_Skip_MV(const mode_pred_info *mpi, int x, int y)
{
    mv_candidate zero = {0, 0, 0, 0};
    if (x <= 0 || y <= 0) return zero;
    if (zero_vector_at(mpi, x - 1, y) || zero_vector_at(mpi, x, y - 1)) return zero;
    return PredictMV(mpi, x, y, 16, 16);
}

void FillMVs(mode_pred_info *mpi, int x, int y, int width, int height, int mvx, int mvy)
{
    const block_span b = partition_blocks(mpi, x, y, width, height);
    int32_t *const MVx = mpi->MVx, *const MVy = mpi->MVy;
    const int pitch = mpi->TbPitch, cols = b.x1 - b.x0;
    for (int by = b.y0; by < b.y1; ++by) {
        const int row = by * pitch + b.x0;
        if (cols == 4) {
            store_copies<4>(MVx + row, mvx);
            store_copies<4>(MVy + row, mvy);
        } else {
            for (int c = 0; c < cols; ++c) MVx[row + c] = mvx, MVy[row + c] = mvy;
        }
    }
}

void DeriveMVs(mode_pred_info *mpi, int x, int y, int width, int height, int mvdx, int mvdy)
{
    mv_candidate p = PredictMV(mpi, x, y, width, height);
    // The stream may ask for any sum: it wraps around as 32-bit arithmetic.
    int32_t mvx = int32_t(uint32_t(p.x) + uint32_t(mvdx));
    int32_t mvy = int32_t(uint32_t(p.y) + uint32_t(mvdy));
    FillMVs(mpi, x, y, width, height, mvx, mvy);
}

void Derive_P_Skip_MVs(mode_pred_info *mpi, int x, int y)
{
    mv_candidate p = Predict_P_Skip_MV(mpi, x, y);
    FillMVs(mpi, x, y, 16, 16, p.x, p.y);
}

int mb_in_current_slice(const mode_pred_info *mpi, int mbx, int mby)
{
    return block_in_slice(mpi, mbx * 4, mby * 4) ? 1 : 0;
}

// (x, y) lies in a macroblock of the current slice (the one being parsed), so a
// neighbour inside the same macroblock needs no test.
int get_luma_nC_slice(const mode_pred_info *mpi, int x, int y)
{
    const int32_t *t = mpi->TotalCoeffL;
    int bx = x >> 2, by = y >> 2;
    const int32_t *here = t + by * mpi->TbPitch + bx;
    int nA = (bx & 3) || (x >= 4 && block_in_slice(mpi, bx - 1, by)) ? here[-1] : -1;
    int nB = (by & 3) || (y >= 4 && block_in_slice(mpi, bx, by - 1)) ? here[-mpi->TbPitch] : -1;
    return combine_nC(nA, nB);
}

int get_chroma_nC_slice(const mode_pred_info *mpi, int x, int y, int plane)
{
    // (x, y) is a luma position; chroma blocks are 8 luma samples wide.
    const int32_t *t = mpi->TotalCoeffC[plane & 1];
    int cx = x >> 3, cy = y >> 3;
    const int32_t *here = t + cy * mpi->CTbPitch + cx;
    int nA = (cx & 1) || (x >= 8 && block_in_slice(mpi, (x - 8) >> 2, y >> 2)) ? here[-1] : -1;
    int nB = (cy & 1) || (y >= 8 && block_in_slice(mpi, x >> 2, (y - 8) >> 2)) ? here[-mpi->CTbPitch] : -1;
    return combine_nC(nA, nB);
}

int get_predIntra4x4PredMode_slice(const mode_pred_info *mpi, int x, int y,
                                   int constrained_intra_pred_flag)
{
    const int bx = x >> 2, by = y >> 2;
    if (x < 4 || y < 4 || !block_in_slice(mpi, bx - 1, by) || !block_in_slice(mpi, bx, by - 1))
        return 2;
    int modeA = mb_mode_at(mpi, x - 4, y), modeB = mb_mode_at(mpi, x, y - 4);
    if (constrained_intra_pred_flag && (is_inter(modeA) || is_inter(modeB))) return 2;
    int A = modeA == kINxN ? mpi->Intra4x4PredMode[by * mpi->TbPitch + bx - 1] : 2;
    int B = modeB == kINxN ? mpi->Intra4x4PredMode[(by - 1) * mpi->TbPitch + bx] : 2;
    int lo = A < B ? A : B;
    return lo < 0 ? 2 : lo;
}

int get_intra4x4_neighbour_mode_slice(const mode_pred_info *mpi, int nx, int ny, int constrained_intra_pred_flag)
{
    const int bx = nx >> 2, by = ny >> 2;
    if (nx < 0 || ny < 0 || !block_in_slice(mpi, bx, by)) return -1;
    const int mode = mb_mode_at(mpi, nx, ny);
    if (constrained_intra_pred_flag && is_inter(mode)) return -1;
    return mode == kINxN ? mpi->Intra4x4PredMode[by * mpi->TbPitch + bx] : 2;
}

mv_candidate PredictMV_ref(const mode_pred_info *mpi, int x, int y, int width, int height,
                           int refIdx)
{
    return predict_mv_ref(mpi, x, y, width, height, refIdx, ref_neighbour_at(mpi, x - 1, y),
                          ref_neighbour_at(mpi, x, y - 1));
}

mv_candidate Predict_P_Skip_MV_ref(const mode_pred_info *mpi, int x, int y)
{
    mv_candidate zero = {0, 0, 0, 0};
    ref_neighbour A = ref_neighbour_at(mpi, x - 1, y);
    ref_neighbour B = ref_neighbour_at(mpi, x, y - 1);
    // 8.4.1.1: a missing neighbour, or one that predicts from refIdx 0 without moving.
    if (!A.available || !B.available) return zero;
    if (A.refIdx == 0 && A.x == 0 && A.y == 0) return zero;
    if (B.refIdx == 0 && B.x == 0 && B.y == 0) return zero;
    return predict_mv_ref(mpi, x, y, 16, 16, 0, A, B);
}

static __attribute__((always_inline)) inline void fill_mvs_in(mode_pred_info *mpi, const partition_rows r, int x, int y, int width,
                                                      int height, int mvx, int mvy, int refIdx, int ref_pic);

void FillMVs_ref(mode_pred_info *mpi, int x, int y, int width, int height, int mvx, int mvy,
                 int refIdx, int ref_pic)
{
    fill_mvs_in(mpi, partition_rows{mpi->MVx, mpi->MVy, mpi->RefIdx, mpi->RefPic}, x, y, width, height, mvx, mvy,
                refIdx, ref_pic);
}

static __attribute__((always_inline)) inline void fill_mvs_in(mode_pred_info *mpi, const partition_rows r, int x, int y, int width,
                                                      int height, int mvx, int mvy, int refIdx, int ref_pic)
{
    const block_span b = partition_blocks(mpi, x, y, width, height);
    const int pitch = mpi->TbPitch, cols = b.x1 - b.x0;
    if (cols == 4 && b.y1 - b.y0 == 4) {
        // A whole macroblock (P_Skip, 16x16): four fixed rows.
        const int row = b.y0 * pitch + b.x0;
        for (int k = 0; k < 4; ++k) fill_row<4>(r, row + k * pitch, mvx, mvy, refIdx, ref_pic);
        return;
    }
    // Partitions are 1, 2 or 4 blocks wide: fixed-length rows become plain stores.
    const int row = b.y0 * pitch + b.x0, rows = b.y1 - b.y0;
    if (cols == 4) fill_rows<4>(r, row, pitch, rows, mvx, mvy, refIdx, ref_pic);
    else if (cols == 2) fill_rows<2>(r, row, pitch, rows, mvx, mvy, refIdx, ref_pic);
    else if (cols == 1) fill_rows<1>(r, row, pitch, rows, mvx, mvy, refIdx, ref_pic);
    else fill_any(r, row, pitch, rows, cols, mvx, mvy, refIdx, ref_pic);
}

void DeriveMVs_ref(mode_pred_info *mpi, int x, int y, int width, int height, int refIdx,
                   int ref_pic, int mvdx, int mvdy)
{
    const list_arrays a = arrays_of(mpi, 0);
    const mv_candidate p = predict_in(mpi, a, x, y, width, height, refIdx);
    int32_t mvx = int32_t(uint32_t(p.x) + uint32_t(mvdx));
    int32_t mvy = int32_t(uint32_t(p.y) + uint32_t(mvdy));
    fill_mvs_in(mpi, partition_rows{a.mvx, a.mvy, a.ref_idx, a.ref_pic}, x, y, width, height, mvx, mvy, refIdx,
                ref_pic);
}

void Derive_P_Skip_MVs_ref(mode_pred_info *mpi, int x, int y, int ref_pic)
{
    Derive_P_Skip_MVs_vector(mpi, x, y, ref_pic);
}

mv_candidate Derive_P_Skip_MVs_vector(mode_pred_info *mpi, int x, int y, int ref_pic)
{
    const int mbx = x >> 4, mby = y >> 4;
    if (((x | y) & 15) || x < 0 || y < 0 || mbx >= mpi->MbWidth || mby >= mpi->MbHeight) {
        mv_candidate p = Predict_P_Skip_MV_ref(mpi, x, y);
        FillMVs_ref(mpi, x, y, 16, 16, p.x, p.y, 0, ref_pic);
        return mv_candidate{p.x, p.y, 1, 1};
    }
    // A macroblock of the picture: its neighbours' macroblocks found in the
    // slice once, their blocks read straight from the arrays into scalars.
    const list_arrays a{mpi->MVx, mpi->MVy, mpi->RefIdx, mpi->RefPic};
    const int32_t *const mb_slice = mpi->MbSlice, *const mb_mode = mpi->MbMode;
    const int32_t cur = mpi->CurrSlice, mb_pitch = mpi->MbPitch, pitch = mpi->TbPitch;
    const int mbi = mby * mb_pitch + mbx, i = 4 * mby * pitch + 4 * mbx;
    // Block k of macroblock m (in the slice): available, and its vector and
    // index (0, 0, -1 without a vector).
    auto read = [&](int k, int m, int32_t &vx, int32_t &vy, int32_t &r) __attribute__((always_inline)) {
        vx = a.mvx[k];
        if (vx != MV_NONE) {
            vy = a.mvy[k];
            r = a.ref_idx[k];
            return true;
        }
        vx = vy = 0;
        r = -1;
        return is_intra(mb_mode[m]);
    };
    auto in_slice = [&](int m) { return mb_slice_load(mb_slice + m) == cur; };
    int32_t mvx = 0, mvy = 0;
    int32_t ax, ay, ar, bx, by, br;
    // A missing neighbour, or one that predicts from refIdx 0 without moving.
    if (mbx > 0 && mby > 0 && in_slice(mbi - 1) && read(i - 1, mbi - 1, ax, ay, ar) && (ar | ax | ay) != 0 &&
        in_slice(mbi - mb_pitch) && read(i - pitch, mbi - mb_pitch, bx, by, br) && (br | bx | by) != 0) {
        int32_t cx = 0, cy = 0, cr = -1;
        bool c = mbx + 1 < mpi->MbWidth && in_slice(mbi - mb_pitch + 1) &&
                 read(i - pitch + 4, mbi - mb_pitch + 1, cx, cy, cr);
        if (!c && in_slice(mbi - mb_pitch - 1)) c = read(i - pitch - 1, mbi - mb_pitch - 1, cx, cy, cr);
        if (!c) cx = cy = 0, cr = -1;
        // A and B are there: one neighbour of index 0, or the median.
        const bool sa = ar == 0, sb = br == 0, sc = cr == 0;
        if (sa && !sb && !sc) mvx = ax, mvy = ay;
        else if (!sa && sb && !sc) mvx = bx, mvy = by;
        else if (!sa && !sb && sc) mvx = cx, mvy = cy;
        else mvx = median3(ax, bx, cx), mvy = median3(ay, by, cy);
    }
    const partition_rows r{a.mvx, a.mvy, a.ref_idx, a.ref_pic};
    for (int k = 0; k < 4; ++k) fill_row<4>(r, i + k * pitch, mvx, mvy, 0, ref_pic);
    return mv_candidate{mvx, mvy, 1, 1};
}

mv_candidate PredictMV_list(const mode_pred_info *mpi, int list, int x, int y, int width, int height,
                            int refIdx)
{
    return predict_in(mpi, arrays_of(mpi, list), x, y, width, height, refIdx);
}

void FillMVs_list(mode_pred_info *mpi, int list, int x, int y, int width, int height, int mvx, int mvy,
                  int refIdx, int ref_pic)
{
    const list_arrays a = arrays_of(mpi, list);
    fill_mvs_in(mpi, partition_rows{a.mvx, a.mvy, a.ref_idx, a.ref_pic}, x, y, width, height, mvx, mvy, refIdx,
                ref_pic);
}

void DeriveMVs_list(mode_pred_info *mpi, int list, int x, int y, int width, int height, int refIdx,
                    int ref_pic, int mvdx, int mvdy)
{
    const list_arrays a = arrays_of(mpi, list);
    const mv_candidate p = predict_in(mpi, a, x, y, width, height, refIdx);
    int32_t mvx = int32_t(uint32_t(p.x) + uint32_t(mvdx));
    int32_t mvy = int32_t(uint32_t(p.y) + uint32_t(mvdy));
    fill_mvs_in(mpi, partition_rows{a.mvx, a.mvy, a.ref_idx, a.ref_pic}, x, y, width, height, mvx, mvy, refIdx,
                ref_pic);
}

mv_neighbour NeighbourMV_list(const mode_pred_info *mpi, int list, int nx, int ny)
{
    const ref_neighbour n = ref_neighbour_in(mpi, arrays_of(mpi, list), nx, ny);
    if (n.refIdx < 0) return mv_neighbour{0, 0, -1, n.available ? 1 : 0};
    return mv_neighbour{n.x, n.y, n.refIdx, 1};
}

}  // extern "C"

namespace {

// NeighbourMV_lists, inlined where several positions are asked at once.
inline void neighbour_mv_lists(const mode_pred_info *mpi, int nx, int ny, mv_neighbour out[2])
{
    const int bx = nx >> 2, by = ny >> 2;
    if (nx < 0 || ny < 0 || !block_in_slice(mpi, bx, by)) {
        out[0] = out[1] = mv_neighbour{0, 0, -1, 0};
        return;
    }
    const int i = by * mpi->TbPitch + bx;
    for (int l = 0; l < 2; ++l) {
        const list_arrays a = arrays_of(mpi, l);
        // Without a vector: available only where the macroblock is intra.
        if (a.mvx[i] == MV_NONE)
            out[l] = mv_neighbour{0, 0, -1, is_intra(mpi->MbMode[(by >> 2) * mpi->MbPitch + (bx >> 2)]) ? 1 : 0};
        else if (a.ref_idx[i] < 0)
            out[l] = mv_neighbour{0, 0, -1, 1};
        else
            out[l] = mv_neighbour{a.mvx[i], a.mvy[i], a.ref_idx[i], 1};
    }
}

}  // namespace

extern "C" {

void NeighbourMV_lists(const mode_pred_info *mpi, int nx, int ny, mv_neighbour out[2])
{
    neighbour_mv_lists(mpi, nx, ny, out);
}

void NeighbourMV_lists_16x16(const mode_pred_info *mpi, int x, int y, mv_neighbour out[3][2])
{
    neighbour_mv_lists(mpi, x - 1, y, out[0]);
    neighbour_mv_lists(mpi, x, y - 1, out[1]);
    neighbour_mv_lists(mpi, x + 16, y - 1, out[2]);
    if (!out[2][0].available) neighbour_mv_lists(mpi, x - 1, y - 1, out[2]);
}

}  // extern "C"
