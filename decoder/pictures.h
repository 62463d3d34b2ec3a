// Whole pictures by H.264's rules, behind the decoder handle: every
// parameter set by id, slices gathered into pictures (7.4.1.2.4), picture
// order count, concealment of what no slice covered, the deblocking filter,
// the decoded picture buffer with output in POC order, and cropped output.
// A stream that starts without an IDR picture is shown from its recovery
// point on (recovery point SEI, or an I picture), as ffmpeg shows it.
#ifndef CORVINA_PICTURES_H
#define CORVINA_PICTURES_H
#include "decoder.h"
#include "main.h"

// Reads up to the first slice (resumable while data is missing): done, or
// end after reporting why the stream is refused.
step_result pictures_open(h264_decoder &d);
// The next picture in output order (cropped) into *out.
step_result pictures_decode(h264_decoder &d, int verbose, frame **out);
// Back to the first picture of the stream file; false when that fails.
bool pictures_rewind(h264_decoder &d);
void pictures_close(h264_decoder &d);
void pictures_stream_info(const h264_decoder &d, h264_stream_info *info);
// The decoded picture buffer of the stream the entry points have open (null
// when none), for tests that look at the pictures it holds.
extern "C" struct dpb *pictures_buffer(void);

#endif
