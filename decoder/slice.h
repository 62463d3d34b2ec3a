/* Slice data: the macroblock loop that parses and reconstructs one slice. */
#ifndef CORVINA_SLICE_H
#define CORVINA_SLICE_H
#include "bitreader.h"
#include "messages.h"
#include "common.h"
#include "dsp.h"
#include "mb_record.h"
#include "mode_pred.h"
#include "nal.h"
#include "params.h"
#include "slicehdr.h"
#include "weights.h"
#ifdef __cplusplus
namespace scaling {
struct level_scale;
}
extern "C" {
#endif

extern const int Intra4x4ScanOrder[16][2];
extern const int QPcTable[22];
extern const int CodedBlockPatternMapping_Intra4x4[48];
extern const int CodedBlockPatternMapping_Inter[48];

/* The decoder's own rules: one slice is the whole picture, ref the one
   reference; reads the global reader and leaves it after the slice data. */
void decode_slice_data(slice_header *sh, seq_parameter_set *sps, pic_parameter_set *pps,
                       nal_unit *nalu, frame *this_frame, frame *ref, mode_pred_info *mpi);

/* The standard rules: one slice of a picture of several, which the caller has
   set up (mpi cleared at the picture's start, mpi->CurrSlice this slice's
   number), predicting from the reference lists (list 1 for B slices, which
   need `direct` as well), whose frames come from alloc_bordered_frame with their edges
   filled, with the kernels of *dsp. The slice data is read from *reader,
   which is left after the last macroblock read; rbsp_stop_bit is the bit
   position of the unit's rbsp_stop_one_bit in it. */
#define MAX_REF_LIST 32
typedef struct slice_context {
    const slice_header *sh;
    const pic_parameter_set *pps;
    frame *cur;
    mode_pred_info *mpi;
    int32_t num_ref_idx_active[2];
    const frame *ref_frames[2][MAX_REF_LIST]; /* every entry of a list in use set: missing ones stand in */
    int32_t ref_ids[2][MAX_REF_LIST];         /* picture ids, for the deblocking filter */
    const dsp_table *dsp;
    bitreader *reader;
    int64_t rbsp_stop_bit;
    const msg_sink *sink; /* the one warning of a slice whose data falls out of step (null: none) */
    const pred_weights *weights; /* null: PRED_WEIGHTS_DEFAULT */
    /* B slices: direct prediction's inputs (direct_prepare done); a B slice
       without them is read as a P slice would be. */
    const struct direct_slice *direct;
    int32_t clear_list1; /* P slices of a picture with B slices: their blocks get no list 1 motion */
    /* The High profile's tools (all of the PPS and SPS in use). */
    int32_t transform_8x8_mode_flag;
#ifdef __cplusplus
    const scaling::level_scale *scale; /* null: every list flat (the path without lists) */
#else
    const void *scale;
#endif
    int32_t chroma_qp_index_offset[2]; /* Cb, Cr (second_chroma_qp_index_offset) */
    int32_t chroma_format_idc;         /* 0: monochrome, no chroma syntax nor samples */
    int32_t high_fields; /* the four fields above are set; 0 (a context made without them):
                            4:2:0 without the High tools */
    /* Frame threads (frame_threads.h): the progress of the references, which
       motion compensation and direct prediction wait for; null: every
       reference is complete. */
    const struct slice_progress *progress;
    /* Without frame threads: called as the slice starts a macroblock row
       (mbx 0), with row_user, to deblock the rows above; null: nothing. */
    void (*row_started)(void *user, int mby);
    void *row_user;
} slice_context;

/* A syntax value out of range, data past the rbsp_stop_one_bit or left after
   the picture's last macroblock ends the slice with one warning on ctx->sink;
   the macroblock where it happened and the rest are left missing. Returns 1
   when the slice ran into a macroblock that an earlier slice of the picture
   decoded, and ended there. */
int decode_slice_data_standard(const slice_context *ctx);

#ifdef __cplusplus
}

/* For tests and tools: reads the coded macroblock at address addr of a slice
   (from mb_type on) into m as the decoder's own rules read it, nC from what
   mpi holds, and writes its neighbour entries into mpi. False for syntax no
   encoder writes (the slice would end there). */
struct mb_read_setup {
    mode_pred_info *mpi;
    int slice_type;
    int addr;
    int qp; /* QPY before the macroblock */
    int chroma_qp_index_offset;
    int num_ref_idx_active;
};
bool read_macroblock_cavlc(bitreader &r, const mb_read_setup &setup, mb_record &m);

/* The decoder's own rules on a reader, kernels, rule and sink of the
   caller's (decode_slice_data gives it the globals). */
struct own_slice_setup {
    const dsp_table *dsp;
    int exact_centre;       /* the centre half-sample rule of motion compensation */
    int standard_intra4x4;  /* H.264's Intra 4x4 neighbour rule */
    const msg_sink *sink;   /* intra prediction's notices */
};
void decode_slice_data_own(bitreader &r, const slice_header *sh, const pic_parameter_set *pps,
                           const nal_unit *nalu, frame *this_frame, const frame *ref, mode_pred_info *mpi,
                           const own_slice_setup &setup);
#endif
#endif
