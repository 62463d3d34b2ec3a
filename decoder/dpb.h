/* The decoded picture buffer of the standard rules: it owns every picture
   record with its frame (alloc_bordered_frame) and its motion store,
   each allocated when a picture first needs it (so memory follows the
   pictures a stream actually holds; a store's lists are held only while a
   later picture may read them, see dpb_picture_motion), builds a P slice's RefPicList0 and a B
   slice's two lists (H.264 8.2.4), marks
   reference pictures (8.2.5), fills gaps in frame_num (8.2.5.2) and orders
   output by the bumping process (C.4.4, C.4.5).
   Per picture: dpb_new_picture, [dpb_fill_frame_num_gap], dpb_attach_motion,
   dpb_ref_list_p (B: dpb_ref_list_b0 and dpb_ref_list_1) per slice, dpb_picture_decoded,
   dpb_store_picture, then dpb_output until it returns null. */
#ifndef CORVINA_DPB_H
#define CORVINA_DPB_H
#include "mode_pred.h"
#include "picture.h"
#include "slicehdr.h"
#ifdef __cplusplus
extern "C" {
#endif

#define DPB_MAX_FRAMES 16
#define DPB_MAX_EXTRA_RECORDS 66

typedef struct dpb dpb;

/* Frames the buffer holds: Min(MaxDpbMbs / (PicWidthInMbs * FrameHeightInMbs), 16)
   (level 1b: level_idc 9, or 11 with constraint_set3_flag, the caller passing
   that flag only for Baseline and Main), max_dec_frame_buffering instead when
   the VUI gives it (-1 when absent); never below max_num_ref_frames nor 1,
   never above 16. */
int dpb_size_for(int level_idc, int constraint_set3_flag, int PicWidthInMbs, int FrameHeightInMbs,
                 int max_dec_frame_buffering, int max_num_ref_frames);
/* The bytes the frames (and, with keep_motion, the motion stores) of a
   buffer of dpb_size pictures (clamped to 1..16) of width x height take when
   all are allocated: dpb_size + 2 records (the current picture and one held
   after dpb_output). 0 when the sizes are out of range. */
int64_t dpb_bytes_for(int width, int height, int dpb_size, int keep_motion);
/* dpb_size is clamped to 1..16. No frame is allocated yet. Null when the
   sizes are not positive (or beyond 65535) or memory runs out. */
dpb *dpb_create(int width, int height, int dpb_size);
/* The buffer as dpb_create(width, height, dpb_size) makes it (every picture
   forgotten, the attached mode_pred_info given its arrays back), keeping
   the frames and stores it has when the size stays (as many as the new
   size's records), freeing them when it changes. 0 for sizes dpb_create
   refuses (d unchanged). */
int dpb_renew(dpb *d, int width, int height, int dpb_size);
/* A mode_pred_info attached to the buffer (dpb_attach_motion) gets its own
   motion arrays back: free the buffer before it. */
void dpb_free(dpb *d);

/* A record with a frame to decode into, its fields cleared (f kept, a fresh
   id, in_use set). A record taken earlier and never stored is taken back.
   The frame is allocated (mid-grey) on the record's first use; later
   pictures find the samples of the record's earlier one.
   Null when memory runs out, or when every record is held, which a caller
   draining dpb_output after each store never sees. */
picture *dpb_new_picture(dpb *d);

/* RefPicList0 of a P slice of the current picture (8.2.4.1, 8.2.4.2.1,
   8.2.4.3 idc 0, 1, 2), num_ref_idx_l0_active entries (clamped to 1..32).
   Entries naming no picture are null; a "non-existing" frame (8.2.5.2) is
   given as its record, whose f is null: conceal both alike. Sets the
   FrameNumWrap of the short-term pictures. Returns the number of entries. */
int dpb_ref_list_p(dpb *d, int frame_num, int MaxFrameNum, int num_ref_idx_l0_active,
                   const slice_ref_commands *cmds, picture *list[32]);

/* The lists of a B slice of the current picture (8.2.4.2.3, frames), by
   picture order count around the current picture's: list 0 the short-term
   frames before it (nearest first), then those after it, then long-term ones
   by LongTermPicNum; list 1 those after it first, then those before, then
   long-term, its first two entries swapped when it has more than one and
   equals list 0. Cut to num_ref_idx_lX_active entries (1..32), then modified
   by the list's commands (dpb_ref_list_b0: cmds->list_commands; dpb_ref_list_1:
   cmds->list1_commands); what the buffer lacks is null. Returns the entries
   (0, every entry null, without a current picture from dpb_new_picture). */
int dpb_ref_list_b0(dpb *d, int frame_num, int MaxFrameNum, int num_ref_idx_l0_active,
                    const slice_ref_commands *cmds, picture *list[32]);
int dpb_ref_list_1(dpb *d, int frame_num, int MaxFrameNum, int num_ref_idx_l1_active,
                   const slice_ref_commands *cmds, picture *list[32]);
/* (dpb_ref_list_1, on a current picture's first B slice, also gives its
   store's list 1, not yet written, a spare list already in memory where
   there is one, and points an attached mode_pred_info's list-1 arrays at it.) */

/* The slices of cur write their motion into its store (allocated on its
   record's first such call): points mpi's MVx, MVy, RefIdx and RefPic at
   cur's list-0 arrays, and MVxL1, MVyL1, RefIdxL1 and RefPicL1 at its list-1
   ones (a picture with B slices sets the store's lists to 2; the picture's
   size must be mpi's; else, or when
   memory runs out, mpi gets its own arrays back). One mpi per buffer: the first call keeps
   its own arrays, which dpb_free puts back. Not calling it keeps no motion
   (the store's lists stay 0) and spares writing a fresh store per picture. */
void dpb_attach_motion(dpb *d, picture *cur, mode_pred_info *mpi);
/* After the last slice and the deblocking filter: the blocks of macroblocks
   no slice reached (MbSlice -1) lose their motion, and the surroundings of
   the frame are filled (fill_frame_edges) for the pictures that predict from
   it. */
void dpb_picture_decoded(picture *cur, const mode_pred_info *mpi);
/* Its motion part alone (frame threads fill the surroundings row by row). */
void dpb_picture_motion_done(picture *cur, const mode_pred_info *mpi);
/* The motion a picture record holds (null for a "non-existing" frame, and
   for a record whose pictures never kept motion). Kept while the picture is
   decoded (or held, dpb_hold), then only while it is a reference (list 1
   only when it has B slices): a picture that is not, once decoded, has
   none, its lists going to the next pictures. */
const motion_store *dpb_picture_motion(const picture *p);

/* Marks the decoded current picture and the buffer (8.2.5: IDR with
   long_term_reference_flag; memory_management_control_operation 1..6 when
   cmds holds any, the sliding window otherwise), then removes and stores
   (C.4.4, C.4.5.1-3), bumping as needed: an IDR without
   no_output_of_prior_pics_flag or an MMCO 5 picture first outputs everything
   waiting. cur->frame_num and POCs must be set; MMCO 5 sets cur->mmco5 and
   its frame_num to 0 (call poc_picture_done afterwards). A stream asking for
   more reference frames than max_num_ref_frames loses its oldest short-term
   ones. cmds may be null. */
void dpb_store_picture(dpb *d, picture *cur, int idr, int nal_ref_idc,
                       int no_output_of_prior_pics_flag, int long_term_reference_flag,
                       const slice_ref_commands *cmds, int max_num_ref_frames, int MaxFrameNum);

/* 8.2.5.2: one "non-existing" short-term frame (f null, never output) for
   each frame_num after prev_ref_frame_num and before frame_num, each marked
   by the sliding window and stored. Nothing when there is no gap. */
void dpb_fill_frame_num_gap(dpb *d, int prev_ref_frame_num, int frame_num, int max_num_ref_frames,
                            int MaxFrameNum);

/* The next picture in output order, or null when none is due yet. It stays
   valid (frame untouched) until the next dpb_output or dpb_new_picture. */
picture *dpb_output(dpb *d);
/* Every picture waiting for output becomes due, in POC order (end of stream). */
void dpb_flush(dpb *d);
/* While more than max_num_reorder_frames pictures wait for output, the first
   in POC order becomes due: no later picture can precede it (the VUI's
   bound), so it leaves at once rather than when the buffer fills. */
void dpb_output_beyond(dpb *d, int max_num_reorder_frames);

/* The pictures the buffer holds (reference or waiting for output), in the
   order they were stored; returns their number (at most 16). */
int dpb_pictures(const dpb *d, picture *out[DPB_MAX_FRAMES]);

/* Frame threads: n (up to DPB_MAX_EXTRA_RECORDS) frame records beyond the
   buffer's, kept by dpb_renew; for a buffer without pictures (after
   dpb_create or dpb_renew). A record held (dpb_hold, as often as
   dpb_release) is not reused, whatever its marking and output. */
void dpb_set_extra_records(dpb *d, int n);
void dpb_hold(dpb *d, picture *p);
void dpb_release(dpb *d, picture *p);
/* 1 when dpb_new_picture finds a record no picture uses. */
int dpb_free_record(const dpb *d);
/* The pictures due for output (dpb_output gives them in this order). */
int dpb_due_count(const dpb *d);
picture *dpb_due(const dpb *d, int i);
/* The motion store of the current picture (allocated on the record's first
   use, its lists 1), for a caller that points its own mode_pred_info at
   it once the picture's slices are all there (dpb_ref_list_1 may give it
   another list 1 until then); null when memory runs out. */
motion_store *dpb_give_motion(dpb *d, picture *cur);

/* For tests: the bytes of frames and stores the buffer holds now, the most
   it held at once since dpb_create, and the frame records with a frame. */
int64_t dpb_allocated_bytes(const dpb *d);
int64_t dpb_peak_bytes(const dpb *d);
int dpb_allocated_frames(const dpb *d);

#ifdef __cplusplus
}
#endif
#endif
