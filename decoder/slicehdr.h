/* Slice header parsing against the one SPS and PPS in force. */
#ifndef CORVINA_SLICEHDR_H
#define CORVINA_SLICEHDR_H
#include <stdint.h>
#include "nal.h"
#include "params.h"
#ifdef __cplusplus
extern "C" {
#endif

typedef struct slice_header {
    int32_t first_mb_in_slice;
    int32_t slice_type;
    int32_t pic_parameter_set_id;
    int32_t frame_num;
    int32_t field_pic_flag;
    int32_t MbaffFrameFlag;
    int32_t PicHeightInMbs;
    int32_t PicHeightInSamples;
    int32_t PicSizeInMbs;
    int32_t bottom_field_flag;
    int32_t idr_pic_id;
    int32_t pic_order_cnt_lsb;
    int32_t delta_pic_order_cnt_bottom;
    int32_t delta_pic_order_cnt[2];
    int32_t redundant_pic_cnt;
    int32_t direct_spatial_mv_pred_flag;
    int32_t num_ref_idx_active_override_flag;
    int32_t num_ref_idx_l0_active;
    int32_t num_ref_idx_l1_active;
    int32_t ref_pic_list_reordering_flag_l0;
    int32_t ref_pic_list_reordering_flag_l1;
    int32_t no_output_of_prior_pics_flag;
    int32_t long_term_reference_flag;
    int32_t adaptive_ref_pic_marking_mode_flag;
    int32_t cabac_init_idc;
    int32_t slice_qp_delta;
    int32_t SliceQPY;
    int32_t sp_for_switch_flag;
    int32_t slice_qs_delta;
    int32_t disable_deblocking_filter_idc;
    int32_t slice_alpha_c0_offset_div2;
    int32_t slice_beta_offset_div2;
    int32_t slice_group_change_cycle;
} slice_header;

/* The reference commands of a slice header, kept by the standard rules. A
   list holds at most 32 active entries, so 33 commands are the most a slice
   can usefully give; further ones are read and dropped. */
#define MAX_REF_LIST_COMMANDS 33
#define MAX_MMCO_COMMANDS 66

typedef struct ref_list_command {
    int32_t modification_of_pic_nums_idc; /* 0, 1, 2 (3 ends the list and is not kept) */
    int32_t abs_diff_pic_num_minus1;      /* idc 0 and 1 */
    int32_t long_term_pic_num;            /* idc 2 */
} ref_list_command;

typedef struct mmco_command {
    int32_t memory_management_control_operation; /* 1..6 (0 ends the list and is not kept) */
    int32_t difference_of_pic_nums_minus1;        /* ops 1 and 3 */
    int32_t long_term_pic_num;                    /* op 2 */
    int32_t long_term_frame_idx;                  /* ops 3 and 6 */
    int32_t max_long_term_frame_idx_plus1;        /* op 4 */
} mmco_command;

typedef struct slice_ref_commands {
    int32_t list_command_count;
    ref_list_command list_commands[MAX_REF_LIST_COMMANDS];
    int32_t mmco_count;
    mmco_command mmco[MAX_MMCO_COMMANDS];
    /* A B slice's list 1 commands (the checked form keeps them; the others pass them over). */
    int32_t list1_command_count;
    ref_list_command list1_commands[MAX_REF_LIST_COMMANDS];
} slice_ref_commands;

/* Leaves the bit reader on the first bit of the slice data. Ends the process
   (exit status 1) on a slice that needs a prediction weight table. */
void decode_slice_header(slice_header *sh, seq_parameter_set *sps, pic_parameter_set *pps, nal_unit *nalu);
/* The standard rules' form: the reference commands kept in *c (a B slice's
   list 1 commands are passed over with the warning), and 0 (nothing exits)
   for a slice that needs a prediction weight table. */
int decode_slice_header_standard(slice_header *sh, slice_ref_commands *c,
                                 const seq_parameter_set *sps, const pic_parameter_set *pps,
                                 const nal_unit *nalu);
void skip_ref_pic_list_reordering(void);
const char *_str_slice_type(int slice_type);
int _test_slicehdr(void);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
/* The engine forms: the same readers on the bitreader they are handed, which
   they leave on the first bit of the slice data; no global is touched and
   nothing exits. Warnings go to the sink as MSG_ERROR. decode_slice_header_r
   returns 1, or 0 for a slice that needs a prediction weight table, after
   its "sorry ..." line (the reader then stands before the table). The forms
   above run these on the global reader with &msg_console; decode_slice_header
   then ends the process on that 0. */
#include "bitreader.h"
#include "messages.h"
#include "weights.h"
int decode_slice_header_r(bitreader &r, slice_header *sh, const seq_parameter_set *sps,
                          const pic_parameter_set *pps, const nal_unit *nalu,
                          const msg_sink *sink);
int decode_slice_header_standard_r(bitreader &r, slice_header *sh, slice_ref_commands *c,
                                   const seq_parameter_set *sps, const pic_parameter_set *pps,
                                   const nal_unit *nalu, const msg_sink *sink);
void skip_ref_pic_list_reordering_r(bitreader &r, const msg_sink *sink);
/* The picture layer's form: decode_slice_header_standard_r with every value
   held to its range (slice_type, idr_pic_id, redundant_pic_cnt, the reference
   counts, the list and marking commands, their number and indices, QPs,
   deblocking). The first one outside it ends the reading: one warning
   "H.264 Warning: <element> <value> out of range, slice skipped!" and -1. A
   list takes at most num_ref_idx_active commands and a slice at most
   MAX_MMCO_COMMANDS marking commands, so the reading is bounded whatever the
   unit holds. A B slice's list 1 commands are kept in c->list1_commands. */
int decode_slice_header_checked_r(bitreader &r, slice_header *sh, slice_ref_commands *c,
                                  const seq_parameter_set *sps, const pic_parameter_set *pps,
                                  const nal_unit *nalu, const msg_sink *sink);
/* The same reading with the slice's prediction weight table (held to its
   ranges: denominators 0..7, weights and offsets -128..127) read into *pw,
   PRED_WEIGHTS_EXPLICIT, the entries it leaves out {1 << denom, 0}; a slice
   without a table leaves *pw PRED_WEIGHTS_DEFAULT (the caller makes the
   implicit weights). Returns 1, or -1 after the warning; never 0. */
int decode_slice_header_weighted_r(bitreader &r, slice_header *sh, slice_ref_commands *c, pred_weights *pw,
                                   const seq_parameter_set *sps, const pic_parameter_set *pps,
                                   const nal_unit *nalu, const msg_sink *sink);
/* The same for a sequence of chroma_format_idc (the SPS's; 0, monochrome:
   the weight table has no chroma denominator nor chroma entries). */
int decode_slice_header_weighted_r(bitreader &r, slice_header *sh, slice_ref_commands *c, pred_weights *pw,
                                   const seq_parameter_set *sps, const pic_parameter_set *pps,
                                   const nal_unit *nalu, const msg_sink *sink, int chroma_format_idc);
#endif
#endif
