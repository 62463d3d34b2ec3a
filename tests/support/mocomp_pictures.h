// Test helper: the shared set-up of the motion compensation tests. The
// kernel tables of every level this CPU runs; pictures filled at random;
// their planes gathered for a comparison; Clip1 for 8-bit samples; and a
// macroblock's motion laid out as one motion, one per 8x8 quarter or one per
// 4x4 block, each drawn by the caller.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "common.h"
#include "dsp.h"
#include "mode_pred.h"

namespace mocomp_pictures {

// The tables of every kernel level this CPU runs, the plain one first.
inline std::vector<const dsp_table *> levels()
{
    std::vector<const dsp_table *> v;
    for (int level = 0; level < DSP_LEVELS; ++level)
        if (const dsp_table *t = dsp_level(level)) v.push_back(t);
    return v;
}

inline int clip1(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// Every sample random, then the edges extended.
inline void fill_random(frame *f, std::mt19937 &rng)
{
    for (int y = 0; y < f->Lheight; ++y)
        for (int x = 0; x < f->Lwidth; ++x) f->L[y * f->Lpitch + x] = uint8_t(rng());
    for (int c = 0; c < 2; ++c)
        for (int y = 0; y < f->Cheight; ++y)
            for (int x = 0; x < f->Cwidth; ++x) f->C[c][y * f->Cpitch + x] = uint8_t(rng());
    fill_frame_edges(f);
}

// The visible samples of the three planes, one after the other.
inline std::vector<uint8_t> planes(const frame *f)
{
    std::vector<uint8_t> v;
    for (int y = 0; y < f->Lheight; ++y) v.insert(v.end(), f->L + y * f->Lpitch, f->L + y * f->Lpitch + f->Lwidth);
    for (int c = 0; c < 2; ++c)
        for (int y = 0; y < f->Cheight; ++y)
            v.insert(v.end(), f->C[c] + y * f->Cpitch, f->C[c] + y * f->Cpitch + f->Cwidth);
    return v;
}

// The 16 blocks of the macroblock at (x, y) in raster order: pattern 0 one
// motion, 1 one per 8x8 quarter, 2 one per block. draw(k) writes the motion
// of each block that starts a part; the others copy it, list 0's fields and,
// for lists 2, list 1's.
template <class Draw>
void lay_out_motion(mode_pred_info *mpi, int x, int y, int pattern, int lists, Draw draw)
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            const int k = (y / 4 + i) * mpi->TbPitch + x / 4 + j;
            const int first = (y / 4) * mpi->TbPitch + x / 4;
            const int quarter = (y / 4 + i / 2 * 2) * mpi->TbPitch + x / 4 + j / 2 * 2;
            const int from = pattern == 0 ? first : pattern == 1 ? quarter : k;
            if (from == k) {
                draw(k);
                continue;
            }
            mpi->MVx[k] = mpi->MVx[from];
            mpi->MVy[k] = mpi->MVy[from];
            if (lists == 2) {
                mpi->MVxL1[k] = mpi->MVxL1[from];
                mpi->MVyL1[k] = mpi->MVyL1[from];
            }
            mpi->RefIdx[k] = mpi->RefIdx[from];
            if (lists == 2) mpi->RefIdxL1[k] = mpi->RefIdxL1[from];
        }
}

}  // namespace mocomp_pictures
