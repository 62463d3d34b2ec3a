// Frame threads of the standard rules: the picture layer (pictures.cpp)
// reads each picture's slice headers, builds their lists and does the
// marking and output order on the caller's thread, and hands each picture's
// slice data -- parsing, reconstruction, concealment, deblocking -- to a
// worker as one job. A job copies what its slices need (their bytes,
// headers, lists, weights, direct inputs); its motion compensation and
// direct prediction wait, macroblock by macroblock, for the rows of the
// reference pictures they read (a progress counter per picture). Messages
// are queued with their place in decoding order and given out in that order.
#ifndef CORVINA_FRAME_THREADS_H
#define CORVINA_FRAME_THREADS_H
#include <atomic>
#include <climits>
#include <condition_variable>
#include <mutex>

#include "common.h"
#include "deblock.h"
#include "messages.h"
#include "mode_pred.h"
#include "picture.h"
#include "slice.h"

// Luma lines of a picture final (decoded, concealed, deblocked, edges
// filled), and half as many chroma lines, for pictures decoding from it;
// kAllRows once the whole picture is.
constexpr int kAllRows = INT_MAX;
struct picture_progress {
    std::atomic<int> lines{kAllRows};
    mutable std::mutex lock;  // the slow path: a waiter sleeps until a publish
    mutable std::condition_variable changed;
};
// Waits until p has the lines (null: complete); false, without them, when
// cancelled is set first (the waiting picture is being dropped: it must not
// read them). Whoever sets a cancel flag wakes the waiters (progress_wake).
bool progress_wait_slow(const picture_progress *p, int lines, const std::atomic<bool> *cancelled);
inline bool progress_wait(const picture_progress *p, int lines, const std::atomic<bool> *cancelled = nullptr)
{
    return !p || p->lines.load(std::memory_order_acquire) >= lines || progress_wait_slow(p, lines, cancelled);
}
void progress_publish(picture_progress *p, int lines);
void progress_wake(const picture_progress *p);

// What a slice decoded on a worker waits for (slice_context::progress).
struct slice_progress {
    const picture_progress *ref[2][MAX_REF_LIST];  // of each list entry; null: complete
    const picture_progress *col;                   // RefPicList1[0] of a B slice
    int mb_height;                                 // of the pictures
    // Set when a reset drops the picture: the slice stops at its next
    // macroblock row, and its waits return without the rows.
    const std::atomic<bool> *cancelled;
    // Called as the slice starts a macroblock row (mbx 0): the rows above
    // the one before it may be filtered and handed on.
    void (*row_started)(void *user, int mby);
    void *user;
    // Slice threads: macroblock addresses from this one on are the next
    // slice's, decoded at the same time; the slice ends before them as it
    // would at an overlap (INT_MAX: no such slice).
    int mb_limit;
};

// The steps of a picture's end that both paths share.
void picture_forget_slices(mode_pred_info *m);
// Macroblocks no slice reached are copied from src (counted in one warning on sink).
void picture_conceal(frame *cur, const mode_pred_info *m, const frame *src, const msg_sink *sink);
void picture_clear_list1(mode_pred_info *m);

// A picture's rows deblocked as its slices go, one row behind: a row is
// filtered once the row below has started; its last lines stay in the
// picture as decoded, for that row to predict from, and filtered in bottom
// until that row is filtered too. bottom: kRowDeblockBytes per macroblock
// column, the last of them deblock_rows_said's (zero before row 0 and
// whenever filter changes).
constexpr int kRowDeblockBytes = 65;
struct row_deblock {
    frame *f;
    const mode_pred_info *mpi;
    const deblock_slice_params *params;
    int slice_count;
    const deblock_dsp *filter;
    uint8_t *bottom;
    int filtered;  // rows 0 .. filtered - 1 are deblocked
};
// The rows from filtered on that are wholly decoded, up to limit.
void row_deblock_to(row_deblock &r, int limit);
// The rows left, once the picture is whole (its missing macroblocks concealed).
void row_deblock_rest(row_deblock &r);
// What deblock_rows_said kept of the row above, in bottom, forgotten (when
// the filter changes).
void row_deblock_forget_said(uint8_t *bottom, int mb_width);
// dsp (null: the plain kernels) with the strengths of pictures with B
// slices, which compare the motion of both lists.
deblock_dsp deblock_with_two_lists(const deblock_dsp *dsp);

struct h264_decoder;
struct frame_threads;

// The pool of a handle (d.pic.workers): made at the open when d.threads > 1.
frame_threads *frame_threads_create(h264_decoder &d, int threads);
void frame_threads_free(h264_decoder &d);
// Waits for every job and gives its references back (before the buffer changes).
void frame_threads_drain(h264_decoder &d);
// Pictures one thread would not have decoded yet (their messages lie past
// the last picture handed out) are cancelled: their jobs stop between rows
// and they are dropped with their messages. Then as frame_threads_drain.
void frame_threads_cancel(h264_decoder &d);
// Records for pictures of the sequence's size (false: no memory).
bool frame_threads_resize(h264_decoder &d, int width, int height, int mbs);

// A picture about to start: waits until a job slot and a frame record are
// free. Then frame_threads_begin takes the new picture, and each slice
// holds the pictures it reads, until the job is done.
void frame_threads_make_room(h264_decoder &d);
// False when memory runs out (nothing begun).
bool frame_threads_begin(h264_decoder &d, picture *cur, bool keep_motion);
// One slice of the current picture, as decode_current_slice set it up.
void frame_threads_add_slice(h264_decoder &d, const slice_context &ctx, const deblock_slice_params &p,
                             bool begin_two_lists, const frame *conceal_from);
// The current picture's slices are all there: the job starts.
void frame_threads_submit(h264_decoder &d, bool two_lists);
// Whether p, the first picture due for output, may be handed out: it and
// every picture decoded before it became due are done (their messages come
// before it); until then the caller decodes on where a thread is free, or
// waits for the oldest picture being decoded (frame_threads_wait_one).
bool frame_threads_done(h264_decoder &d, const picture *p);
void frame_threads_wait_one(h264_decoder &d);
// Whether another picture may be decoded while an earlier one is due.
bool frame_threads_slot_free(h264_decoder &d);
// Messages: a picture became due (its place in the queue noted), the first
// due one was handed out (p: its messages and those before may be given) or
// dropped (p null), and the layer returns (all for need_data and end: what
// was read so far may be given, but for a picture due before it).
void frame_threads_note_due(h264_decoder &d);
void frame_threads_taken(h264_decoder &d, const picture *p);
void frame_threads_returning(h264_decoder &d, bool all);

#endif
