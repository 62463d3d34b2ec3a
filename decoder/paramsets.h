/* Parameter sets read whole, as H.264 7.3.2.1 / 7.3.2.2 and Annex E define them,
   for the standard rules: the fields seq_parameter_set and pic_parameter_set
   lack (profile-dependent ones, the VUI, the PPS's High profile tail), a store
   of up to 32 SPS and 256 PPS by id, and the check of what these rules refuse. */
#ifndef CORVINA_PARAMSETS_H
#define CORVINA_PARAMSETS_H
#include <stdint.h>

#include "params.h"
#ifdef __cplusplus
extern "C" {
#endif

#define MAX_SPS_COUNT 32
#define MAX_PPS_COUNT 256

/* A set's scaling-list syntax as read, before the fall-back rules (the
   fields of scaling::scaling_syntax, scaling.h): whether the matrix is
   present, how many lists the syntax covers, bit i of sent / use_default for
   list i, the values of the lists sent (zig-zag order). fault: the delta_scale
   outside -128..127 that stopped the read, 0 when none (the lists from there
   are not the stream's; the checked readers skip such a set). All zero when
   absent. */
typedef struct scaling_lists_syntax {
    int32_t matrix_present, count, sent, use_default, fault;
    int32_t fault_bit; /* the bit position after that delta_scale */
    uint8_t list4x4[6][16];
    uint8_t list8x8[6][64];
} scaling_lists_syntax;

typedef struct sps_extension { /* what seq_parameter_set lacks */
    int32_t constraint_set3_flag;
    int32_t chroma_format_idc; /* 1 when the profile has no such field */
    int32_t separate_colour_plane_flag, bit_depth_luma, bit_depth_chroma; /* 8 when absent */
    int32_t qpprime_y_zero_transform_bypass_flag, seq_scaling_matrix_present_flag;
    /* VUI; all zero when absent */
    int32_t aspect_ratio_info_present_flag, aspect_ratio_idc, sar_width, sar_height; /* SAR from
       the idc table (Table E-1) when not Extended_SAR; 0:0 when unspecified or reserved */
    int32_t timing_info_present_flag;
    uint32_t num_units_in_tick, time_scale;
    int32_t fixed_frame_rate_flag;
    int32_t bitstream_restriction_flag;
    int32_t max_num_reorder_frames, max_dec_frame_buffering; /* -1 without bitstream_restriction */
    scaling_lists_syntax seq_scaling; /* the whole readers only; zero from the own rules' reader */
} sps_extension;

typedef struct pps_extension {
    int32_t transform_8x8_mode_flag, pic_scaling_matrix_present_flag;
    int32_t second_chroma_qp_index_offset; /* chroma_qp_index_offset when absent */
    scaling_lists_syntax pic_scaling; /* the whole readers only */
} pps_extension;

typedef struct sps_entry {
    seq_parameter_set sps;
    sps_extension ext;
} sps_entry;
typedef struct pps_entry {
    pic_parameter_set pps;
    pps_extension ext;
} pps_entry;
typedef struct paramset_store { /* zero-initialise before first use */
    sps_entry *sps[MAX_SPS_COUNT];
    pps_entry *pps[MAX_PPS_COUNT];
} paramset_store;

/* Whole SPS from the current bit position: for profile_idc 100, 110, 122, 244,
   44, 83, 86, 118, 128, 138, 139, 134 and 135 chroma_format_idc .. the scaling
   lists (kept in ext->seq_scaling), then what decode_seq_parameter_set reads, then the
   VUI (hrd_parameters read through to reach bitstream_restriction). */
void decode_seq_parameter_set_full(seq_parameter_set *sps, sps_extension *ext);
/* Whole PPS; the part after redundant_pic_cnt_present_flag only when RBSP data
   remain before the rbsp_stop_one_bit of the current unit. sps may be null
   (4:2:0 assumed for the scaling list count). */
void decode_pic_parameter_set_full(pic_parameter_set *pps, pps_extension *ext,
                                   const sps_entry *sps);
/* Parse the unit get_next_nal_unit just read (nal_unit_type 7 / 8, bit reader
   after its header) into the slot its id names, replacing what was there. An
   id out of range (SPS > 31, PPS > 255) leaves the store as it was and returns
   -1, else the id. Slots are allocated when first used; -1 when memory runs
   out. A PPS's tail is read with the SPS its seq_parameter_set_id names now. */
int paramsets_read_sps(paramset_store *st);
int paramsets_read_pps(paramset_store *st);
void paramsets_clear(paramset_store *st); /* frees every slot, leaves all null */

/* What the standard rules refuse, one line each through h264_messages(),
   "UNSUPPORTED FEATURE: <profile>: <feature>"; returns how many. Either
   argument may be null: its features are not checked. */
int check_standard_features(const sps_entry *sps, const pps_entry *pps);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
/* The engine forms: the same readers on the bitreader they are handed (left
   after the set), touching no global; the check's lines go to the sink as
   MSG_NOTICE. Here the unit is the reader's whole buffer: a PPS's tail is read
   when bits remain before the last set bit of r.data[0, r.size). The forms
   above run these on the global reader, with the stop bit of the current
   unit's nal_unit_count bytes, and print through &msg_console. */
#include "bitreader.h"
#include "messages.h"
void decode_seq_parameter_set_full_r(bitreader &r, seq_parameter_set *sps, sps_extension *ext);
void decode_pic_parameter_set_full_r(bitreader &r, pic_parameter_set *pps, pps_extension *ext,
                                     const sps_entry *sps);
int paramsets_read_sps_r(bitreader &r, paramset_store *st);
int paramsets_read_pps_r(bitreader &r, paramset_store *st);
int check_standard_features_r(const sps_entry *sps, const pps_entry *pps, const msg_sink *sink);
/* The same check with the features of `accepted` (STANDARD_ACCEPTS_* bits)
   decoded rather than refused: the picture layer passes what the standard
   rules decode today; 0 gives check_standard_features_r. */
#define STANDARD_ACCEPTS_WEIGHTED_PREDICTION 1 /* weighted_pred_flag, weighted_bipred_idc */
#define STANDARD_ACCEPTS_CABAC 2                /* entropy_coding_mode_flag */
/* The High profile's tools: 8x8 transform, scaling matrices, monochrome, a
   Cr QP offset of its own. Without it a second_chroma_qp_index_offset other
   than chroma_qp_index_offset is refused too ("High profile: Cr QP offset"). */
#define STANDARD_ACCEPTS_HIGH 4
int check_standard_features_accepting_r(const sps_entry *sps, const pps_entry *pps, const msg_sink *sink,
                                        unsigned accepted);
/* The picture layer's forms: a set with a value outside its range (ids,
   chroma format, bit depths, log2_max_frame_num, the picture order count
   fields, num_ref_frames above the level's buffer, the VUI's counts and
   buffer sizes; a PPS's slice groups, reference counts, QPs and chroma QP
   offsets) leaves the store as it was, with one warning "H.264 Warning:
   <element> <value> out of range, parameter set skipped!", and -1. Counts
   that size a loop (slice groups, offsets of the picture order count cycle,
   HRD entries) are checked before the loop runs. *replaced (may be null) is
   1 when the PPS took the place of one with other contents. max_frames gives
   the frames the buffer of a set's level holds (null: 16); this module knows
   no levels. */
typedef int (*paramsets_max_frames_fn)(const sps_entry *sps);
int paramsets_read_sps_r(bitreader &r, paramset_store *st, const msg_sink *sink,
                         paramsets_max_frames_fn max_frames);
int paramsets_read_pps_r(bitreader &r, paramset_store *st, const msg_sink *sink, int *replaced);

/* The lists a PPS uses over its SPS (fall-back rules A and B) and their
   dequantisation factors: what the picture layer builds when a slice
   activates the PPS. */
#include "scaling.h"
scaling::scaling_syntax scaling_syntax_of(const scaling_lists_syntax &s);
void resolve_scaling(const sps_extension &sps, const pps_extension &pps, scaling::scaling_matrix &out);
#endif
#endif
