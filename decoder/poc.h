/* Picture order count of frames, H.264 8.2.1, types 0, 1 and 2. The state
   carries what one picture leaves for the next; every value a stream can give
   is computed in 64 bits and saturated into the picture's 32-bit fields.
   Per picture: poc_decode on its first slice header, then (once
   dpb_store_picture has marked it and set pic->mmco5) poc_picture_done. */
#ifndef CORVINA_POC_H
#define CORVINA_POC_H
#include <stdint.h>
#include "params.h"
#include "picture.h"
#include "slicehdr.h"
#ifdef __cplusplus
extern "C" {
#endif

typedef struct poc_state {
    /* Left by the previous reference picture (type 0). */
    int64_t prevPicOrderCntMsb;
    int64_t prevPicOrderCntLsb;
    /* Left by the previous picture (types 1 and 2). */
    int64_t prevFrameNumOffset;
    int32_t prevFrameNum;
    /* The picture being decoded, kept for poc_picture_done. */
    int32_t pic_order_cnt_type;
    int64_t PicOrderCntMsb;
    int64_t pic_order_cnt_lsb;
    int64_t FrameNumOffset;
    int32_t frame_num;
} poc_state;

void poc_reset(poc_state *st);
/* Sets pic->TopFieldOrderCnt, BottomFieldOrderCnt and PicOrderCnt for the
   picture whose first slice header is sh (idr: nal_unit_type 5). */
void poc_decode(poc_state *st, const seq_parameter_set *sps, const slice_header *sh,
                int nal_ref_idc, int idr, picture *pic);
/* Records what the next picture needs. With pic->mmco5 set, the picture's
   counts become relative to its own (tempPicOrderCnt, 8.2.1) and its
   frame_num counts as 0; doing it twice changes nothing. */
void poc_picture_done(poc_state *st, picture *pic, int nal_ref_idc);

#ifdef __cplusplus
}
#endif
#endif
