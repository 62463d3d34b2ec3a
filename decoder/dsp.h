/* The decoder's sample kernels behind one table of function pointers: luma
   quarter-sample interpolation (16 positions, 16x16, 8x8 and 4x4), chroma
   eighth-sample interpolation, and the 4x4 inverse transform added to the
   picture (with its DC-only shortcut). The table starts with the plain forms;
   dsp_select fills it once with the fastest forms the CPU runs, unless
   CORVINA_DSP=plain is set in the environment or the build forces the plain
   forms (CORVINA_DSP_PLAIN). Every fast form gives exactly the plain form's
   samples and writes nothing outside its destination block. */
#ifndef CORVINA_DSP_H
#define CORVINA_DSP_H
#include <stddef.h>
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif

/* One n x n luma block (n 16, 8 or 4) of one fractional position. src points at
   the full sample G of the block's top-left corner; the kernel reads rows -2 ..
   n+2 and columns -2 .. n+2 around it and nothing else. */
typedef void (*dsp_luma_fn)(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src,
                            ptrdiff_t src_stride);
/* One n x n chroma block (n 8, 4 or 2) with fraction (xF, yF), each 0..7; reads
   rows and columns 0 .. n of src. */
typedef void (*dsp_chroma_fn)(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src,
                              ptrdiff_t src_stride, int xF, int yF);
/* Adds the inverse transform of c (dequantised, raster order) to the 4x4
   samples at dst, clipped to 0..255. */
typedef void (*dsp_idct_add_fn)(uint8_t *dst, ptrdiff_t stride, const int16_t c[16]);
/* The same when only c[0] = dc is non-zero. */
typedef void (*dsp_dc_add_fn)(uint8_t *dst, ptrdiff_t stride, int dc);

#define DSP_SIZES 3 /* block size index: 0 for 16, 1 for 8, 2 for 4 (chroma: 8, 4, 2) */

typedef struct dsp_table {
    /* [exact centre half-sample rule][size][xFrac + 4 * yFrac] */
    dsp_luma_fn luma[2][DSP_SIZES][16];
    dsp_chroma_fn chroma[DSP_SIZES];
    dsp_idct_add_fn idct_add;
    dsp_dc_add_fn dc_add;
    const char *name; /* "plain", "sse2", "ssse3" or "avx2" */
} dsp_table;

/* The table the decoder calls through. */
extern dsp_table dsp;

/* Size index of an n x n luma block (16, 8, 4) or chroma block (8, 4, 2). */
#define DSP_LUMA_SIZE(n) ((n) == 16 ? 0 : (n) == 8 ? 1 : 2)
#define DSP_CHROMA_SIZE(n) ((n) == 8 ? 0 : (n) == 4 ? 1 : 2)

/* Fills *t with the plain forms (fast 0) or the fastest forms this CPU runs
   (fast 1); returns t->name. */
const char *dsp_fill(dsp_table *t, int fast);
/* Chooses the decoder's table once: the fastest forms unless the environment or
   the build asks for the plain ones. Runs at start; calling it again changes
   nothing. */
void dsp_select(int exact_centre);
/* The luma kernels of one centre half-sample rule, [size][position], which
   motion compensation uses: chosen by dsp_use_centre_rule when a stream opens
   (the decoder's own rule until then). */
extern const dsp_luma_fn (*dsp_luma_rule)[16];
void dsp_use_centre_rule(int exact_centre);

#ifdef __cplusplus
}
#endif
#endif
