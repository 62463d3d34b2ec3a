/* Picture records of the standard rules: a decoded frame with its motion,
   picture order count, frame number and reference marking, as the decoded
   picture buffer keeps them. */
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

/* The motion of a picture, per 4x4 block (index by * TbPitch + bx), for
   list 0 and list 1: the layout of mode_pred_info's MVx, MVy, RefIdx and
   RefPic, which point at list 0 while the picture is decoded. A block without
   motion (intra, or not decoded) has MVx and MVy MV_NONE (mode_pred.h) and
   RefIdx and RefPic -1. Only the first `lists` lists hold the picture's
   motion: 1 for a picture of P and I slices, whose list-1 arrays are left
   as they are (never written, they cost no memory until B slices do). The
   arrays of a list the picture no longer keeps (dpb_picture_motion) are
   null. */
typedef struct motion_store {
    int32_t TbWidth, TbHeight, TbPitch;
    int32_t lists;             /* lists written: 0 before the picture is decoded */
    int32_t *MVx[2], *MVy[2];  /* quarter samples */
    int32_t *RefIdx[2];        /* index into the slice's list */
    int32_t *RefPic[2];        /* id of the picture that index named (-2: lost, stood in for) */
} motion_store;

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
    motion_store *motion;        /* owned by the buffer; null with f */
    int32_t recovered;           /* shown: decoded from an IDR or a recovery point on */
} picture;

#ifdef __cplusplus
}
#endif
#endif
