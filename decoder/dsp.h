/* The decoder's sample kernels behind one table of function pointers: luma
   quarter-sample interpolation (16 positions, 16x16, 8x8 and 4x4), chroma
   eighth-sample interpolation, both also averaged into the destination (the
   default bi-prediction) and two full-sample blocks averaged in one pass,
   explicit and bi-predictive weighting of predicted
   blocks (in place, or of two blocks into a third), the 4x4 and 8x8 inverse transforms added to the picture (with
   their DC-only shortcuts), and intra prediction of 16x16 luma, 8x8 chroma
   and 8x8 luma blocks (with the smoothing of the 8x8 block's neighbours);
   and the viewer's conversion of picture rows to zoomed RGB565.
   One constant table per CPU level (plain, SSE2, SSSE3, AVX2);
   dsp_best names the fastest this CPU runs, unless CORVINA_DSP=plain is set in
   the environment or the build forces the plain forms (CORVINA_DSP_PLAIN).
   The writable table `dsp` is a copy of it made once at start. Every fast form
   gives exactly the plain form's samples and writes nothing outside its
   destination block. */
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
/* The idct_add entry idct_add_scan takes c in the 4x4 zig-zag scan order
   instead: c[k] belongs to raster position 0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13,
   10, 7, 11, 14, 15 for k = 0 .. 15, as the levels are read. */
/* Adds the 8x8 inverse transform of c (dequantised, raster order, any 16-bit
   values) to the 8x8 samples at dst, clipped to 0..255; the DC-only form
   takes dc = c[0] as dsp_dc_add_fn does. */
typedef void (*dsp_idct8_add_fn)(uint8_t *dst, ptrdiff_t stride, const int16_t c[64]);
/* The averaging forms (luma_avg, chroma_avg) take the same arguments as their
   plain forms and store (dst + pred + 1) >> 1 instead of pred. */

/* Explicit weighting, in place, of a block already predicted: `height` rows of
   the table's width, each sample p at dst becoming
   Clip1(((p * w + 2^(log_wd - 1)) >> log_wd) + o), or Clip1(p * w + o) when
   log_wd is 0. log_wd 0..7, w -128..128, o -128..127. */
typedef void (*dsp_weight_fn)(uint8_t *dst, ptrdiff_t stride, int height, int log_wd, int w, int o);
/* Bi-predictive weighting: dst holds the list 0 prediction p0, src the list 1
   prediction p1; dst becomes
   Clip1(((p0 * w0 + p1 * w1 + 2^log_wd) >> (log_wd + 1)) + ((o0 + o1 + 1) >> 1)).
   log_wd 0..7, weights -128..128, offsets -128..127. */
typedef void (*dsp_biweight_fn)(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src, ptrdiff_t src_stride,
                                int height, int log_wd, int w0, int w1, int o0, int o1);
/* Bi-predictive weighting of two predictions into a third block in one pass:
   dst becomes the biweight of p0 at a and p1 at b (what copying a to dst and
   the in-place biweight of b give), reading only `height` rows of a and b;
   a and b may be the reference planes themselves. */
typedef void (*dsp_biweight_two_fn)(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *a, ptrdiff_t a_stride,
                                    const uint8_t *b, ptrdiff_t b_stride, int height, int log_wd, int w0, int w1,
                                    int o0, int o1);
/* The default bi-prediction of two full-sample blocks in one pass: `height`
   rows of the table's width, dst = (a + b + 1) >> 1 (what a copy of a followed
   by the averaging copy of b gives). Reads only those rows of a and b. */
typedef void (*dsp_average_fn)(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *a, ptrdiff_t a_stride,
                               const uint8_t *b, ptrdiff_t b_stride, int height);

/* Intra prediction of an n x n block (16x16 luma, 8x8 chroma) from its
   neighbours, 128 where a side is missing: top[0 .. n-1] the row above,
   left[0 .. n-1] the column to the left, and top[-1] = left[-1] the corner.
   Writes the block at dst only. */
typedef void (*dsp_intra_fn)(uint8_t *dst, ptrdiff_t stride, const uint8_t *top, const uint8_t *left);
/* Intra 8x8 luma: the 25 neighbours as one path, p[-1,7] .. p[-1,0] at 0..7,
   the corner p[-1,-1] at 8, p[0..15,-1] at 9..24, 128 where missing (a
   buffer of 32 bytes; the bytes after 24 are read but not used). The filter
   smooths the sides avail names (INTRA_LEFT 1, INTRA_TOP 2, INTRA_TOPLEFT 8)
   into out (32 bytes, 128 for the missing sides); the modes predict from the
   smoothed path. */
typedef void (*dsp_intra8_filter_fn)(uint8_t *out, const uint8_t *raw, unsigned avail);
typedef void (*dsp_intra8_fn)(uint8_t *dst, ptrdiff_t stride, const uint8_t *path);

/* Entries of intra16 (by Intra16x16PredMode), intra_chroma (by
   intra_chroma_pred_mode) and intra8 (by Intra8x8PredMode, 0..8), then the
   DC forms with only the left side, only the top, or neither (128). */
#define DSP_I16_V 0
#define DSP_I16_H 1
#define DSP_I16_DC 2
#define DSP_I16_PLANE 3
#define DSP_ICH_DC 0
#define DSP_ICH_H 1
#define DSP_ICH_V 2
#define DSP_ICH_PLANE 3
#define DSP_I8_DC 2
#define DSP_I16_DC_LEFT 4
#define DSP_I16_DC_TOP 5
#define DSP_I16_DC_128 6
#define DSP_I16_MODES 7
#define DSP_ICH_DC_LEFT 4
#define DSP_ICH_DC_TOP 5
#define DSP_ICH_DC_128 6
#define DSP_ICH_MODES 7
#define DSP_I8_DC_LEFT 9
#define DSP_I8_DC_TOP 10
#define DSP_I8_DC_128 11
#define DSP_I8_MODES 12

/* The viewer's colour conversion of one picture row: `width` pixels from the
   luma row and the chroma rows cb, cr (one chroma pair colours two
   neighbouring pixels; reads luma[0 .. width-1], cb and cr [0 .. (width-1)/2])
   into RGB565, each pixel stored `zoom` times side by side (zoom 1..10) from
   dst on, 2 * width * zoom bytes, in the CPU's byte order; dst need not be
   aligned. */
typedef void (*dsp_rgb565_fn)(uint8_t *dst, const uint8_t *luma, const uint8_t *cb, const uint8_t *cr, int width,
                              int zoom);

#define DSP_SIZES 3 /* block size index: 0 for 16, 1 for 8, 2 for 4 (chroma: 8, 4, 2) */
#define DSP_WIDTHS 4 /* weighting width index: 0 for 16, 1 for 8, 2 for 4, 3 for 2 */

typedef struct dsp_table {
    /* [exact centre half-sample rule][size][xFrac + 4 * yFrac] */
    dsp_luma_fn luma[2][DSP_SIZES][16];
    dsp_chroma_fn chroma[DSP_SIZES];
    dsp_idct_add_fn idct_add;
    dsp_dc_add_fn dc_add;
    dsp_luma_fn luma_avg[2][DSP_SIZES][16]; /* as luma, averaged into dst */
    dsp_chroma_fn chroma_avg[DSP_SIZES];    /* as chroma, averaged into dst */
    dsp_weight_fn weight[DSP_WIDTHS];
    dsp_biweight_fn biweight[DSP_WIDTHS];
    const char *name; /* "plain", "sse2", "ssse3" or "avx2" */
    dsp_idct8_add_fn idct8_add;
    dsp_dc_add_fn dc8_add; /* the 8x8 block when only its DC is non-zero */
    dsp_intra_fn intra16[DSP_I16_MODES];
    dsp_intra_fn intra_chroma[DSP_ICH_MODES];
    dsp_intra8_filter_fn intra8_filter;
    dsp_intra8_fn intra8[DSP_I8_MODES];
    dsp_rgb565_fn rgb565_row;
    dsp_idct_add_fn idct_add_scan; /* as idct_add, c in zig-zag scan order */
    dsp_average_fn average[DSP_WIDTHS]; /* by weighting width index */
    dsp_biweight_two_fn biweight_two[DSP_WIDTHS]; /* by weighting width index */
} dsp_table;

/* The CPU levels, each with its constant table. */
enum { DSP_LEVEL_PLAIN, DSP_LEVEL_SSE2, DSP_LEVEL_SSSE3, DSP_LEVEL_AVX2, DSP_LEVELS };
/* The table of one level, or NULL when this CPU does not run it (the build
   option and the environment do not matter here). */
const dsp_table *dsp_level(int level);
/* The fastest table this CPU runs, or the plain one when the environment or the
   build asks for it. Writes nothing; called when a stream opens. */
const dsp_table *dsp_best(void);

/* The table the decoder calls through. */
extern dsp_table dsp;

/* Size index of an n x n luma block (16, 8, 4) or chroma block (8, 4, 2). */
#define DSP_LUMA_SIZE(n) ((n) == 16 ? 0 : (n) == 8 ? 1 : 2)
#define DSP_CHROMA_SIZE(n) ((n) == 8 ? 0 : (n) == 4 ? 1 : 2)
/* Width index of a block of width n (16, 8, 4, 2) for the weighting kernels. */
#define DSP_WIDTH(n) ((n) == 16 ? 0 : (n) == 8 ? 1 : (n) == 4 ? 2 : 3)

/* Copies into *t the plain table (fast 0) or the fastest one this CPU runs
   (fast 1, whatever the environment says); returns t->name. */
const char *dsp_fill(dsp_table *t, int fast);
/* Copies dsp_best() into `dsp` once: runs at start; calling it again changes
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
