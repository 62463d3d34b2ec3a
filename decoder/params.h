/* Sequence and picture parameter sets, and the check for features the decoder lacks. */
#ifndef CORVINA_PARAMS_H
#define CORVINA_PARAMS_H
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif

#define MAX_POC_CYCLE 256
#define MAX_SLICE_GROUPS 8
#define MAX_MAP_UNITS 8192

typedef struct seq_parameter_set {
    int32_t profile_idc;
    int32_t constraint_set0_flag;
    int32_t constraint_set1_flag;
    int32_t constraint_set2_flag;
    int32_t reserved_zero_5bits;
    int32_t level_idc;
    int32_t seq_parameter_set_id;
    int32_t log2_max_frame_num;
    int32_t MaxFrameNum;
    int32_t pic_order_cnt_type;
    int32_t log2_max_pic_order_cnt_lsb;
    int32_t MaxPicOrderCntLsb;
    int32_t delta_pic_order_always_zero_flag;
    int32_t offset_for_non_ref_pic;
    int32_t offset_for_top_to_bottom_field;
    int32_t num_ref_frames_in_pic_order_cnt_cycle;
    int32_t offset_for_ref_frame[MAX_POC_CYCLE];
    int32_t num_ref_frames;
    int32_t gaps_in_frame_num_value_allowed_flag;
    int32_t PicWidthInMbs;
    int32_t PicWidthInSamples;
    int32_t PicHeightInMapUnits;
    int32_t PicSizeInMapUnits;
    int32_t FrameHeightInMbs;
    int32_t FrameHeightInSamples;
    int32_t frame_mbs_only_flag;
    int32_t mb_adaptive_frame_field_flag;
    int32_t direct_8x8_inference_flag;
    int32_t frame_cropping_flag;
    int32_t frame_crop_left_offset;
    int32_t frame_crop_right_offset;
    int32_t frame_crop_top_offset;
    int32_t frame_crop_bottom_offset;
    int32_t vui_parameters_present_flag;
} seq_parameter_set;

typedef struct pic_parameter_set {
    int32_t pic_parameter_set_id;
    int32_t seq_parameter_set_id;
    int32_t entropy_coding_mode_flag;
    int32_t pic_order_present_flag;
    int32_t num_slice_groups;
    int32_t slice_group_map_type;
    int32_t run_length_minus1[MAX_SLICE_GROUPS];
    int32_t top_left[MAX_SLICE_GROUPS];
    int32_t bottom_right[MAX_SLICE_GROUPS];
    int32_t slice_group_change_direction_flag;
    int32_t slice_group_change_rate;
    int32_t pic_size_in_map_units;
    int32_t slice_group_id[MAX_MAP_UNITS];
    int32_t num_ref_idx_l0_active;
    int32_t num_ref_idx_l1_active;
    int32_t weighted_pred_flag;
    int32_t weighted_bipred_idc;
    int32_t pic_init_qp;
    int32_t pic_init_qs;
    int32_t chroma_qp_index_offset;
    int32_t deblocking_filter_control_present_flag;
    int32_t constrained_intra_pred_flag;
    int32_t redundant_pic_cnt_present_flag;
} pic_parameter_set;

/* Both read from the current bit position of the current NAL unit. */
void decode_seq_parameter_set(seq_parameter_set *sps);
void decode_pic_parameter_set(pic_parameter_set *pps);
/* decode_seq_parameter_set's two halves, for readers that put more between
   them: the head clears *sps and reads profile_idc .. seq_parameter_set_id,
   the body log2_max_frame_num_minus4 .. vui_parameters_present_flag. */
void decode_seq_parameter_set_head(seq_parameter_set *sps);
void decode_seq_parameter_set_body(seq_parameter_set *sps);
/* Prints one line per finding; returns the number of unsupported features. */
int check_unsupported_features(seq_parameter_set *sps, pic_parameter_set *pps);
int _test_params(void);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
/* The engine forms: the same readers on the bitreader they are handed (left
   after what they read), touching no global; the check's lines go to the sink
   as MSG_NOTICE. The forms above run these on the global reader (nal_pos,
   nal_bit) and print through &msg_console. */
#include "bitreader.h"
#include "messages.h"
void decode_seq_parameter_set_r(bitreader &r, seq_parameter_set *sps);
void decode_seq_parameter_set_head_r(bitreader &r, seq_parameter_set *sps);
void decode_seq_parameter_set_body_r(bitreader &r, seq_parameter_set *sps);
void decode_pic_parameter_set_r(bitreader &r, pic_parameter_set *pps);
int check_unsupported_features_r(const seq_parameter_set *sps, const pic_parameter_set *pps,
                                 const msg_sink *sink);

/* The High profiles' fields (types in paramsets.h), shared by both rules'
   readers. decode_seq_parameter_set_ext_r is decode_seq_parameter_set_r that
   keeps chroma_format_idc .. seq_scaling_matrix_present_flag in *ext (4:2:0,
   8 bits, all else 0 when the profile has no such fields); the plain form
   reads them too, and drops them. */
struct sps_extension;
struct pps_extension;
bool sps_has_chroma_format_fields(int32_t profile_idc);
void decode_seq_parameter_set_ext_r(bitreader &r, seq_parameter_set *sps, sps_extension *ext);
void read_sps_chroma_format_fields_r(bitreader &r, sps_extension *ext);
/* count lists, each behind its present flag: the first six 4x4, the rest 8x8. */
void skip_scaling_lists_r(bitreader &r, int count);
/* One "UNSUPPORTED FEATURE: <profile>: <feature>" line per High profile tool
   used; either set may be null. Returns how many. */
int report_high_profile_features(const sps_extension *sps, const pps_extension *pps,
                                 const msg_sink *sink);
/* The same with high_tools: the High profile's own tools (8x8 transform,
   scaling matrices, monochrome) decoded rather than reported; 4:2:2, 4:4:4,
   bit depths, lossless and separate planes still are. */
int report_high_profile_features_r(const sps_extension *sps, const pps_extension *pps, const msg_sink *sink,
                                   bool high_tools);
/* check_unsupported_features_r with the High fields: for a High profile SPS
   the tools it uses follow the other lines, and one line "High profile" when
   nothing else is found. The plain check is this with null extensions. */
int check_unsupported_features_ext_r(const seq_parameter_set *sps, const sps_extension *sps_ext,
                                     const pic_parameter_set *pps, const pps_extension *pps_ext,
                                     const msg_sink *sink);
#endif
#endif
