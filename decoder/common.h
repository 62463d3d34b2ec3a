/* Picture buffers: one luma and two chroma planes of 8-bit samples, 4:2:0.
   alloc_frame gives bare planes (pitch == width); alloc_bordered_frame gives
   them with the picture's surroundings kept beside them for motion
   compensation, which reads windows leaving the picture there. */
#ifndef CORVINA_COMMON_H
#define CORVINA_COMMON_H
#include <stddef.h>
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
/* Bare planes (pitch == width, as alloc_frame, and handed on as such) with
   their surroundings beside them: the plane extended by its edge samples
   (each position takes the sample nearest to it) for FRAME_BORDER samples
   outside the picture and FRAME_RING inside its edges (halves for chroma),
   kept as four strips (top, bottom, left, right) that fill_frame_edges fills
   once the picture is final. Motion compensation reads windows that leave
   the picture there. All mid-grey at first. Free with free_bordered_frame. */
#define FRAME_BORDER 32
#define FRAME_RING 32
frame *alloc_bordered_frame(int width, int height);
/* A frame whose every sample, inside the picture and around it, is v, for
   reading only (motion compensation, copies that take its pitches): each
   plane is one row that every row shares (pitch 0), so that it costs its
   surroundings and three rows. Free with free_bordered_frame. */
frame *alloc_still_frame(int width, int height, uint8_t v);
/* The bytes of samples and surroundings such a frame holds (0 when the
   sizes are out of range). */
size_t bordered_frame_bytes(int width, int height);
void free_bordered_frame(frame *f);
void fill_frame_edges(frame *f);
/* The same as the rows y0..y1 - 1 of the picture come final (luma rows,
   even; chroma's half of them), in any order: the strips' copies of those
   rows, with above (below) also the strips' rows above (below) the picture,
   once its first (last) row is in. All rows, above and below give what
   fill_frame_edges gives. */
void fill_frame_edges_rows(frame *f, int y0, int y1, int above, int below);
/* The n x n window (n <= FRAME_RING + 1, or half that for chroma) with
   top-left sample (x, y) of plane -1 (luma), 0 (Cb) or 1 (Cr) extended by
   its edges, moved in until it lies within the border, for a window that
   does not lie inside the picture: the pointer to its first sample, its row
   pitch in *pitch. Any such window moved in reads the same samples. */
const uint8_t *frame_edge_window(const frame *f, int plane, int64_t x, int64_t y, int n, ptrdiff_t *pitch);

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
