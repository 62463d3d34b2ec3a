// Slice threads: the slices of one picture decoded at once, for a handle
// that decodes no picture ahead of the one it hands out (low delay). A pool
// of helpers and the calling thread take the slices in decoding order; each
// slice stops before the first macroblock of the next, so they write
// disjoint macroblocks. A picture whose slices are out of raster order, or
// one of whose slices runs into the next, is the caller's to decode one
// slice after another. Slices read their neighbours' data only within
// themselves; the one entry they read of other slices' macroblocks, MbSlice
// (to find that a neighbour is another's), goes through mb_slice_load and
// mb_slice_store: relaxed atomic accesses (plain moves on x86, and no
// runtime: mode_pred.cpp uses them).
#ifndef CORVINA_SLICE_THREADS_H
#define CORVINA_SLICE_THREADS_H
#include <stdint.h>

inline int32_t mb_slice_load(const int32_t *entry) { return __atomic_load_n(entry, __ATOMIC_RELAXED); }
inline void mb_slice_store(int32_t *entry, int32_t slice) { __atomic_store_n(entry, slice, __ATOMIC_RELAXED); }

struct slice_threads;

// helpers threads besides the caller's (null when none or no memory).
slice_threads *slice_threads_create(int helpers);
void slice_threads_free(slice_threads *pool);

// Decodes the count slices of a picture at once, slice i by run(user, i,
// limit): it stops before macroblock address limit (INT_MAX for the last),
// and returns true when it ran into a macroblock of another slice there or
// before. first_mb[i] is slice i's first macroblock. False when the picture
// is to be decoded one slice after another: its slices are not in raster
// order (nothing ran), or one of them ran into another (what they wrote and
// said is to be thrown away).
bool slice_threads_run(slice_threads *pool, int count, const int *first_mb, bool (*run)(void *user, int i, int limit),
                       void *user);

#endif
