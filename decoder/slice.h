/* Slice data: the macroblock loop that parses and reconstructs one slice. */
#ifndef CORVINA_SLICE_H
#define CORVINA_SLICE_H
#include "common.h"
#include "dsp.h"
#include "mode_pred.h"
#include "nal.h"
#include "params.h"
#include "slicehdr.h"
#ifdef __cplusplus
extern "C" {
#endif

extern const int Intra4x4ScanOrder[16][2];
extern const int QPcTable[22];
extern const int CodedBlockPatternMapping_Intra4x4[48];
extern const int CodedBlockPatternMapping_Inter[48];

/* The decoder's own rules: one slice is the whole picture, ref the one reference. */
void decode_slice_data(slice_header *sh, seq_parameter_set *sps, pic_parameter_set *pps,
                       nal_unit *nalu, frame *this_frame, frame *ref, mode_pred_info *mpi);

/* The standard rules: one slice of a picture of several, which the caller has
   set up (mpi cleared at the picture's start, mpi->CurrSlice this slice's
   number), predicting from RefPicList0, whose frames come from
   alloc_bordered_frame with their edges filled. */
#define MAX_REF_LIST 32
typedef struct slice_context {
    const slice_header *sh;
    const pic_parameter_set *pps;
    frame *cur;
    mode_pred_info *mpi;
    int32_t num_ref_idx_active;
    const frame *ref_frames[MAX_REF_LIST]; /* every entry set: missing ones stand in */
    int32_t ref_ids[MAX_REF_LIST];         /* picture ids, for the deblocking filter */
    const dsp_table *dsp;                  /* motion compensation kernels; null: the global table */
} slice_context;

/* Returns 1 when the slice ran into a macroblock that an earlier slice of the
   picture decoded, and ended there. */
int decode_slice_data_standard(const slice_context *ctx, nal_unit *nalu);

#ifdef __cplusplus
}
#endif
#endif
