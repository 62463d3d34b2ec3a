// The decoder handle: everything one stream needs, in one record. The
// engine's functions take it (or the part of it they work on); none of them
// touches a global. The specified entry points (main.cpp) run one default
// handle whose records are the specified globals; the public library
// (api.cpp) opens as many as its callers want.
#ifndef CORVINA_DECODER_H
#define CORVINA_DECODER_H
#ifndef __cplusplus
#error "decoder.h is for the decoder's C++ sources"
#endif

#include <cstdint>

#include "bitreader.h"
#include "common.h"
#include "deblock.h"
#include "dpb.h"
#include "dsp.h"
#include "feed.h"
#include "messages.h"
#include "mode_pred.h"
#include "nal.h"
#include "paramsets.h"
#include "params.h"
#include "paramsets.h"
#include "poc.h"
#include "rules.h"
#include "scaling.h"
#include "slicehdr.h"
#include "weights.h"

// What asking for the next NAL unit or picture gives.
enum class step_result { done, need_data, end };

struct frame_threads;  // frame_threads.h

// The standard rules' picture layer (pictures.cpp).
struct picture_layer {
    frame_threads *workers;     // pictures decoded on threads of their own; null: on the caller's
    paramset_store store;
    sps_entry active;           // copy of the sequence parameter set in force
    dpb *buffer;
    mode_pred_info *mpi;
    frame *grey;                // stands in for references the stream lost
    poc_state poc;

    picture *cur;               // being decoded; null between pictures
    slice_header first_sh;      // the current picture's first slice
    slice_ref_commands first_cmds;
    int first_nal_type, first_nal_ref_idc;
    const frame *conceal_from;  // what missing macroblocks are copied from
    bool missing_reported;
    bool two_lists;             // a B slice of the current picture was decoded
    bool pps_rewritten;         // a PPS of other contents ended the last picture

    slice_header sh;            // the slice just read
    slice_ref_commands cmds;
    pred_weights weights;       // its weight table, or the implicit weights of its lists
    const pps_entry *pps;
    bool pending;               // sh holds a slice that opens the next picture
    bool ended, flushed;
    bool activation_flushed;    // pictures of the old sequence already sent out

    deblock_slice_params *slices;
    int slice_count, slice_capacity;
    // Without frame threads the current picture's rows are deblocked one
    // behind its slices (row_deblock, frame_threads.h): the rows done, the
    // last one's kept lines, the filter for the slice, and the filter with
    // both lists' strengths for pictures with B slices.
    int rows_filtered;
    uint8_t *rows_bottom;
    const deblock_dsp *rows_filter;
    deblock_dsp two_lists_filter;
    int prev_ref_frame_num;
    int outputs;
    frame view;                 // the cropped picture handed out
    const picture *out;         // whose picture the view shows
    int crop_x, crop_y, crop_w, crop_h;
    bool opening;               // the open has started reading headers
    uint8_t pps_verdict[MAX_PPS_COUNT];  // features of each PPS, checked when a slice first names it
    // The scaling lists of the PPS last activated and their factors, built
    // when a slice names another PPS or a parameter set was read since.
    int scale_pps;              // -1: none built
    // A stream that starts without an IDR picture is shown from its
    // recovery point on (a recovery point SEI, or an I picture that needs
    // no earlier picture), as ffmpeg shows it.
    bool recovered;             // a recovered picture was decoded or handed out
    bool started;               // an IDR or a recovered picture was decoded
    bool start_reported;        // the warning of a start without an IDR was given
    int sei_recovery_cnt;       // recovery_frame_cnt of the SEI before this picture; -1: none
    int recovery_frame;         // frame_num the recovery point completes at; -1: none
    bool scale_flat;
    scaling::level_scale scale;
};

// The decoder's own rules (main.cpp's one-slice pictures).
struct own_layer {
    seq_parameter_set *sps;
    pic_parameter_set *pps;
    sps_extension sps_ext;  // the High profiles' fields of *sps
    pps_extension pps_ext;  // the tail of *pps, read for a High profile SPS only
    slice_header *sh;
    frame *this_frame;  // the picture the next slice is decoded into
    frame *ref;         // the picture decoded last
    mode_pred_info *mpi;
    int frame_no;
    bool have_sps;      // the open has met the first sequence parameter set
    int64_t out_pts;    // of the picture handed out last
    int outputs;        // pictures handed out
};

enum class open_state { closed, reading_headers, open, failed };
// Why an open failed (its message already sent).
enum class open_failure { none, no_headers, unsupported, no_memory };

struct h264_decoder {
    decoder_rules rules;  // chosen at open; nothing changes them while a stream is open
    msg_sink sink;
    const dsp_table *dsp;  // the sample kernels, chosen at open
    const deblock_dsp *deblock;

    // Input: the stream file of the specified interface (the global reader
    // of nal.cpp and in_file.cpp) or the bytes callers send (the feed).
    bool from_file;
    feed in;
    nal_unit *nalu;   // the current unit; its bytes are what br reads
    bitreader br;
    int64_t unit_pts; // of the bytes the current unit came in
    uint8_t *unit_buf;  // a sent unit, as br reads it
    int unit_capacity, unit_size, unit_dirty;

    open_state state;
    open_failure failure;
    int64_t max_memory;  // bytes the standard rules' picture buffer may take; 0: 2 GiB
    int threads;         // the standard rules' decoding threads (0, 1: the caller's alone), set before the open
    bool low_delay;      // with threads: one picture at a time, its slices on the threads (slice_threads.h)
    bool b_slices;       // the standard rules decode B slices (CAVLC, CABAC) instead of refusing them:
                         // off until the tools' expectations move (set after decoder_init)
    bool high_tools;     // the standard rules decode the High profile's 8x8 transform, scaling matrices
                         // and monochrome instead of refusing them: off until they are verified
    own_layer own;
    picture_layer pic;

    // The records of a handle of its own; the default handle's are the globals.
    seq_parameter_set sps_record;
    pic_parameter_set pps_record;
    slice_header sh_record;
    nal_unit nalu_record;
};

// A handle with its own records, rules and sink; the input is the feed.
void decoder_init(h264_decoder &d, const decoder_rules &rules, const msg_sink &sink);
// Chooses the kernels and readies the layers for a stream (the handle's rules).
bool decoder_begin(h264_decoder &d);
// The next NAL unit into *d.nalu and d.br (the reader after its header byte).
step_result decoder_next_unit(h264_decoder &d);
// Reads the headers up to what the first picture needs: done (open),
// need_data, or end with state failed (the reason already reported).
step_result decoder_open_step(h264_decoder &d);
// The next picture in output order into *out (done), need_data or end.
step_result decoder_picture(h264_decoder &d, int verbose, frame **out);
// Back to the stream's start (the stream file only); false when that fails.
bool decoder_rewind(h264_decoder &d);
// Releases everything the layers hold (not the input).
void decoder_end(h264_decoder &d);

#endif
