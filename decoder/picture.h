/* Picture records of the standard rules: a decoded frame with its picture
   order count, frame number and reference marking, as the decoded picture
   buffer keeps them. */
#ifndef CORVINA_PICTURE_H
#define CORVINA_PICTURE_H
#include <stdint.h>
#include "common.h"
#ifdef __cplusplus
extern "C" {
#endif

/* Reference marking of a picture. */
#define PIC_UNUSED_FOR_REFERENCE 0
#define PIC_SHORT_TERM 1
#define PIC_LONG_TERM 2

typedef struct picture {
    frame *f;                    /* the samples; null for a "non-existing" frame */
    int32_t id;                  /* unique among the pictures alive at once */
    int32_t frame_num;
    int32_t FrameNumWrap;        /* 8.2.4.1, set while lists are built */
    int32_t TopFieldOrderCnt;
    int32_t BottomFieldOrderCnt;
    int32_t PicOrderCnt;         /* Min(TopFieldOrderCnt, BottomFieldOrderCnt) */
    int32_t reference;           /* PIC_UNUSED_FOR_REFERENCE, PIC_SHORT_TERM, PIC_LONG_TERM */
    int32_t LongTermFrameIdx;
    int32_t needed_for_output;
    int32_t non_existing;        /* made for a gap in frame_num (8.2.5.2) */
    int32_t idr;
    int32_t mmco5;               /* memory_management_control_operation 5 was in it */
    int32_t in_use;              /* held by the buffer or by the caller */
    int32_t slice_type;          /* of its first slice, for the viewer's picture line */
    int64_t pts;                 /* of the data its first slice came in */
} picture;

#ifdef __cplusplus
}
#endif
#endif
