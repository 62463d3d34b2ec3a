/* Decoder entry points and the decoder's global state. One stream at a time. */
#ifndef CORVINA_MAIN_H
#define CORVINA_MAIN_H
#include "common.h"
#include "mode_pred.h"
#include "nal.h"
#include "params.h"
#include "slicehdr.h"
#ifdef __cplusplus
extern "C" {
#endif

extern seq_parameter_set sps;
extern pic_parameter_set pps;
extern slice_header sh;
extern nal_unit nalu;
extern frame *this_frame; /* the picture the next slice is decoded into */
extern frame *ref;        /* the picture decoded last */
extern mode_pred_info *mpi;
extern int frame_no;

/* What a program showing or storing the pictures needs to know of the stream. */
typedef struct h264_stream_info {
    int width, height;     /* of the pictures h264_decode_frame returns (cropped) */
    int fps_num, fps_den;  /* pictures per second from the stream's timing; 0 when it gives none */
    int sar_num, sar_den;  /* sample aspect ratio; 0 when the stream gives none */
} h264_stream_info;

/* Size word height << 16 | width, 0 on failure. */
int h264_open(const char *name);
/* The picture just decoded, or null at the end of the stream. */
frame *h264_decode_frame(int verbose);
void h264_rewind(void);
void h264_close(void);
int h264_frame_no(void);
void h264_get_stream_info(h264_stream_info *info);
/* Nonzero when the last h264_open failed because the stream needs what these
   rules lack (its unsupported features, its picture size). */
int h264_open_refused(void);
int _test_main(void);

#ifdef __cplusplus
}
#endif
#endif
