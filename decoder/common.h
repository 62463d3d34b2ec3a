/* Picture buffers: one luma and two chroma planes of 8-bit samples, 4:2:0.
   alloc_frame gives bare planes (pitch == width); alloc_padded_frame gives
   planes with a border around them, which pad_frame_edges fills with the edge
   samples so that motion compensation reads outside the picture directly. */
#ifndef CORVINA_COMMON_H
#define CORVINA_COMMON_H
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif

typedef struct frame {
    int Lwidth, Lheight, Lpitch;
    int Cwidth, Cheight, Cpitch;
    uint8_t *L;
    uint8_t *C[2]; /* C[0] Cb, C[1] Cr */
} frame;

/* Returns null when the sizes are not positive or memory runs out. */
frame *alloc_frame(int width, int height);
void free_frame(frame *f);
/* Planes with a border of FRAME_BORDER luma samples (FRAME_BORDER / 2 chroma
   samples) on every side, each row 64-byte aligned (the pitch rounded up),
   every sample mid-grey, border included. Free with free_padded_frame only. */
#define FRAME_BORDER 32
frame *alloc_padded_frame(int width, int height);
void free_padded_frame(frame *f);
/* Fills the border of a padded frame: each sample there takes the value of
   the picture sample nearest to it (rows and columns clamped into the
   picture). Only for frames of alloc_padded_frame. */
void pad_frame_edges(frame *f);

/* Copies the samples of src into dst, plane by plane, whatever their pitches
   (the smaller of the two sizes). */
void copy_frame_samples(frame *dst, const frame *src);

/* Whether the decoder takes pictures of this size: at least one macroblock,
   within the size word (65535x32767), and no more macroblocks than the
   largest H.264 level allows (level 6.2: 139264). */
int picture_size_supported(int width, int height);

#ifdef __cplusplus
}
#endif
#endif
