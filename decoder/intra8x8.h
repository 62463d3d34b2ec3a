/* Intra 8x8 luma prediction (High profile): the nine modes on the smoothed
   neighbouring samples, the sides an 8x8 block of a macroblock may use, and
   the predicted Intra 8x8 mode from the two neighbouring macroblocks. The
   smoothing and the modes are the DSP table's kernels (dsp.h). */
#ifndef CORVINA_INTRA8X8_H
#define CORVINA_INTRA8X8_H
#include <stddef.h>
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif

/* The availability flags of intra_pred.h, with the same values. */
#ifndef INTRA_LEFT
#define INTRA_LEFT 1
#define INTRA_TOP 2
#define INTRA_TOPRIGHT 4
#define INTRA_TOPLEFT 8
#endif

/* Predicts the 8x8 block at dst (a row every stride bytes) in mode 0..8
   (Vertical, Horizontal, DC, Diagonal_Down_Left, Diagonal_Down_Right,
   Vertical_Right, Horizontal_Down, Vertical_Left, Horizontal_Up) from the
   picture around it: the column to the left (INTRA_LEFT), the row above
   (INTRA_TOP), the 8 samples after it (INTRA_TOPRIGHT, counted only with
   INTRA_TOP; missing, they repeat the last sample above) and the corner
   (INTRA_TOPLEFT). Only the sides avail names are read and only the 64
   samples of the block written. A mode that needs a missing side (no
   conforming stream selects one) takes 128 for its smoothed samples; a mode
   outside 0..8 predicts nothing. */
void intra8x8_predict(uint8_t *dst, ptrdiff_t stride, int mode, unsigned avail);
/* The same with the kernels of *dsp (intra8x8_predict takes the global
   table's). */
struct dsp_table;
void intra8x8_predict_table(uint8_t *dst, ptrdiff_t stride, int mode, unsigned avail, const struct dsp_table *dsp);

/* The sides of 8x8 block blk8 (0..3, raster order) of a macroblock whose
   neighbours give mb_sides (INTRA_LEFT, INTRA_TOP, INTRA_TOPLEFT) and, when
   top_right_mb is set, the macroblock above and to the right: block 0's top
   right lies in the macroblock above, block 1's in the one above-right,
   block 2's in block 1, and block 3 has none. */
unsigned intra8x8_sides(unsigned mb_sides, int top_right_mb, int blk8);

/* Whether a mode's samples are all on the sides avail names (with a missing
   top right repeated, as a conforming stream may use it). */
int intra8x8_mode_fits(int mode, unsigned avail);

/* One neighbouring macroblock (A: left, B: above) of a block whose Intra
   4x4 or 8x8 mode is predicted. kind holds its MB_* flags (mb_record.h);
   Intra 8x8 is MB_INTRA_4X4 with MB_TRANSFORM_8X8. modes are its
   Intra4x4PredMode[16] by 4x4 block index (Intra 4x4) or Intra8x8PredMode[4]
   by 8x8 block index (Intra 8x8); other kinds do not read them. */
typedef struct intra_neighbour {
    int available; /* in the picture and the slice */
    uint32_t kind;
    const int8_t *modes;
} intra_neighbour;

/* Mode a neighbour contributes to the prediction of an 8x8 block, whose
   neighbouring 8x8 block in it is blk8 (luma8x8BlkIdxA or B); above says
   which of the two it is. -1: the neighbour forces DC (missing, or inter
   under constrained intra prediction); 2 for every kind without modes; an
   Intra 4x4 neighbour gives its 4x4 block blk8 * 4 + 1 as A and
   blk8 * 4 + 2 as B. */
int intra8x8_neighbour_mode(const intra_neighbour *n, int blk8, int above,
                            int constrained_intra_pred_flag);
/* The same for a 4x4 block, whose neighbouring 4x4 block is blk4: an Intra
   8x8 neighbour gives the mode of the 8x8 block holding blk4. */
int intra4x4_neighbour_mode(const intra_neighbour *n, int blk4, int constrained_intra_pred_flag);
/* Predicted mode from the two contributions: Min(A, B), or DC (2) when
   either forces DC. */
int intra_predicted_mode(int modeA, int modeB);

#ifdef __cplusplus
}
#endif
#endif
