/* Whole pictures by H.264's rules, behind the decoder's entry points: every
   parameter set by id, slices gathered into pictures (7.4.1.2.4), picture
   order count, concealment of what no slice covered, the deblocking filter,
   the decoded picture buffer with output in POC order, and cropped output. */
#ifndef CORVINA_PICTURES_H
#define CORVINA_PICTURES_H
#include "common.h"
#include "main.h"
#ifdef __cplusplus
extern "C" {
#endif

/* After input_open: reads up to the first slice. Size word of the cropped
   picture (height << 16 | width), 0 after printing why the stream is refused. */
int pictures_open(void);
/* The next picture in output order (cropped), null at the end of the stream. */
frame *pictures_decode(int verbose);
/* Back to the first picture of the (still open) stream; 0 when that fails. */
int pictures_rewind(void);
void pictures_close(void);
void pictures_stream_info(h264_stream_info *info);
int pictures_output_count(void);
/* The decoded picture buffer of the open stream (null when none), for tests
   that look at the pictures it holds. */
struct dpb;
struct dpb *pictures_buffer(void);

#ifdef __cplusplus
}
#endif
#endif
