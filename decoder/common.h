/* Picture buffers: one luma and two chroma planes of 8-bit samples, 4:2:0. */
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
/* Whether the decoder takes pictures of this size: at least one macroblock,
   within the size word (65535x32767), and no more macroblocks than the
   largest H.264 level allows (level 6.2: 139264). */
int picture_size_supported(int width, int height);

#ifdef __cplusplus
}
#endif
#endif
