// Parameter sets read whole (H.264 7.3.2.1, 7.3.2.2, E.1), their store by id,
// and the check of what the standard rules refuse.
#include "paramsets.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cavlc.h"
#include "input.h"
#include "messages.h"
#include "nal.h"

namespace {

inline int32_t ue() { return get_unsigned_exp_golomb(); }
inline int32_t se() { return get_signed_exp_golomb(); }
inline int32_t u1() { return input_get_one_bit(); }

// Beyond the buffer every bit reads as zero, so further entries of a list
// cannot differ: reading them all would only take time.
inline bool reader_exhausted() { return nal_pos >= nal_data_size; }

// A bit depth from its _minus8 code, saturated.
inline int32_t plus8(int32_t code) { return code > INT32_MAX - 8 ? INT32_MAX : code + 8; }

// u(32) in two reads: the reader returns at most 25 bits at once.
uint32_t u32()
{
    uint32_t high = uint32_t(input_get_bits(16));
    return high << 16 | uint32_t(input_get_bits(16));
}

// H.264 7.3.2.1.1.1; the values are not kept, only the bits stepped over.
// nextScale 0 ends the deltas early.
void skip_scaling_list(int size)
{
    int32_t last = 8, next = 8;
    for (int j = 0; j < size && next != 0; ++j) {
        next = int32_t(((int64_t(last) + se()) % 256 + 256) % 256);
        if (next != 0) last = next;
    }
}

// count lists, each behind its present flag: the first six 4x4, the rest 8x8.
void skip_scaling_lists(int count)
{
    for (int i = 0; i < count; ++i)
        if (u1()) skip_scaling_list(i < 6 ? 16 : 64);
}

// The profiles whose SPS carries chroma_format_idc .. the scaling matrix.
bool has_chroma_format_fields(int32_t profile_idc)
{
    switch (profile_idc) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86:
    case 118: case 128: case 138: case 139: case 134: case 135:
        return true;
    default:
        return false;
    }
}

void read_chroma_format_fields(sps_extension *e)
{
    e->chroma_format_idc = ue();
    if (e->chroma_format_idc == 3) e->separate_colour_plane_flag = u1();
    e->bit_depth_luma = plus8(ue());
    e->bit_depth_chroma = plus8(ue());
    e->qpprime_y_zero_transform_bypass_flag = u1();
    e->seq_scaling_matrix_present_flag = u1();
    if (e->seq_scaling_matrix_present_flag) skip_scaling_lists(e->chroma_format_idc != 3 ? 8 : 12);
}

// H.264 E.1.2; read and dropped. cpb_cnt_minus1 may claim anything.
void skip_hrd_parameters()
{
    int32_t cpb_cnt = ue();
    input_step_bits(8);  // bit_rate_scale, cpb_size_scale
    for (int64_t i = 0; i <= cpb_cnt && !reader_exhausted(); ++i) {
        ue();  // bit_rate_value_minus1
        ue();  // cpb_size_value_minus1
        u1();  // cbr_flag
    }
    input_step_bits(20);  // the three delay lengths and time_offset_length
}

// Table E-1: the sample aspect ratio of each aspect_ratio_idc below Extended_SAR.
constexpr int32_t kExtendedSar = 255;
constexpr int32_t kSarTable[17][2] = {
    {0, 0},   {1, 1},   {12, 11}, {10, 11}, {16, 11}, {40, 33}, {24, 11}, {20, 11}, {32, 11},
    {80, 33}, {18, 11}, {15, 11}, {64, 33}, {160, 99}, {4, 3},  {3, 2},   {2, 1},
};

void read_aspect_ratio(sps_extension *e)
{
    e->aspect_ratio_idc = input_get_bits(8);
    if (e->aspect_ratio_idc == kExtendedSar) {
        e->sar_width = input_get_bits(16);
        e->sar_height = input_get_bits(16);
    } else if (e->aspect_ratio_idc < 17) {
        e->sar_width = kSarTable[e->aspect_ratio_idc][0];
        e->sar_height = kSarTable[e->aspect_ratio_idc][1];
    }
}

// overscan_info .. chroma_loc_info: nothing the decoder uses.
void skip_video_description()
{
    if (u1()) u1();  // overscan_info_present_flag, overscan_appropriate_flag
    if (u1()) {      // video_signal_type_present_flag
        input_step_bits(4);  // video_format, video_full_range_flag
        if (u1()) input_step_bits(24);  // colour_primaries .. matrix_coefficients
    }
    if (u1()) {  // chroma_loc_info_present_flag
        ue();
        ue();
    }
}

void read_bitstream_restriction(sps_extension *e)
{
    u1();  // motion_vectors_over_pic_boundaries_flag
    ue();  // max_bytes_per_pic_denom
    ue();  // max_bits_per_mb_denom
    ue();  // log2_max_mv_length_horizontal
    ue();  // log2_max_mv_length_vertical
    e->max_num_reorder_frames = ue();
    e->max_dec_frame_buffering = ue();
}

// H.264 E.1.1.
void read_vui(sps_extension *e)
{
    e->aspect_ratio_info_present_flag = u1();
    if (e->aspect_ratio_info_present_flag) read_aspect_ratio(e);
    skip_video_description();
    e->timing_info_present_flag = u1();
    if (e->timing_info_present_flag) {
        e->num_units_in_tick = u32();
        e->time_scale = u32();
        e->fixed_frame_rate_flag = u1();
    }
    const int32_t nal_hrd = u1();
    if (nal_hrd) skip_hrd_parameters();
    const int32_t vcl_hrd = u1();
    if (vcl_hrd) skip_hrd_parameters();
    if (nal_hrd || vcl_hrd) u1();  // low_delay_hrd_flag
    u1();                          // pic_struct_present_flag
    e->bitstream_restriction_flag = u1();
    if (e->bitstream_restriction_flag) read_bitstream_restriction(e);
}

// H.264 7.2 more_rbsp_data(): bits remain before the rbsp_stop_one_bit.
bool more_rbsp_data_before_stop_bit()
{
    return 8 * int64_t(nal_pos) + nal_bit < rbsp_stop_bit_position();
}

// One slot of the store, allocated on first use; null when memory runs out.
template <class Entry>
Entry *slot(Entry **slots, int id)
{
    if (!slots[id]) slots[id] = static_cast<Entry *>(calloc(1, sizeof(Entry)));
    return slots[id];
}

// Parsed here first, so that a set whose id is out of range touches no slot;
// static for its size (the PPS's map unit array is 32 KB).
sps_entry sps_scratch;
pps_entry pps_scratch;

int report(const char *feature)
{
    fprintf(h264_messages(), "UNSUPPORTED FEATURE: %s\n", feature);
    return 1;
}

}  // namespace

extern "C" {

void decode_seq_parameter_set_full(seq_parameter_set *s, sps_extension *e)
{
    memset(e, 0, sizeof *e);
    e->chroma_format_idc = 1;
    e->bit_depth_luma = 8;
    e->bit_depth_chroma = 8;
    e->max_num_reorder_frames = -1;
    e->max_dec_frame_buffering = -1;
    decode_seq_parameter_set_head(s);
    // The head keeps constraint_set3..5 and the reserved bits as one field.
    e->constraint_set3_flag = (s->reserved_zero_5bits >> 4) & 1;
    if (has_chroma_format_fields(s->profile_idc)) read_chroma_format_fields(e);
    decode_seq_parameter_set_body(s);
    if (s->vui_parameters_present_flag) read_vui(e);
}

void decode_pic_parameter_set_full(pic_parameter_set *p, pps_extension *e, const sps_entry *sps)
{
    memset(e, 0, sizeof *e);
    decode_pic_parameter_set(p);
    e->second_chroma_qp_index_offset = p->chroma_qp_index_offset;
    if (!more_rbsp_data_before_stop_bit()) return;
    e->transform_8x8_mode_flag = u1();
    e->pic_scaling_matrix_present_flag = u1();
    if (e->pic_scaling_matrix_present_flag) {
        const int chroma_format_idc = sps ? sps->ext.chroma_format_idc : 1;
        skip_scaling_lists(6 + (chroma_format_idc != 3 ? 2 : 6) * e->transform_8x8_mode_flag);
    }
    e->second_chroma_qp_index_offset = se();
}

int paramsets_read_sps(paramset_store *st)
{
    decode_seq_parameter_set_full(&sps_scratch.sps, &sps_scratch.ext);
    const int32_t id = sps_scratch.sps.seq_parameter_set_id;
    if (id < 0 || id >= MAX_SPS_COUNT) return -1;
    sps_entry *e = slot(st->sps, id);
    if (!e) return -1;
    *e = sps_scratch;
    return id;
}

int paramsets_read_pps(paramset_store *st)
{
    // The tail's list count depends on the SPS named after pic_parameter_set_id.
    const int pos = nal_pos, bit = nal_bit;
    ue();
    const int32_t sps_id = ue();
    nal_pos = pos;
    nal_bit = bit;
    const sps_entry *sps = sps_id >= 0 && sps_id < MAX_SPS_COUNT ? st->sps[sps_id] : nullptr;
    decode_pic_parameter_set_full(&pps_scratch.pps, &pps_scratch.ext, sps);
    const int32_t id = pps_scratch.pps.pic_parameter_set_id;
    if (id < 0 || id >= MAX_PPS_COUNT) return -1;
    pps_entry *e = slot(st->pps, id);
    if (!e) return -1;
    *e = pps_scratch;
    return id;
}

void paramsets_clear(paramset_store *st)
{
    for (sps_entry *&e : st->sps) {
        free(e);
        e = nullptr;
    }
    for (pps_entry *&e : st->pps) {
        free(e);
        e = nullptr;
    }
}

int check_standard_features(const sps_entry *sps, const pps_entry *pps)
{
    int count = 0;
    const sps_extension *se = sps ? &sps->ext : nullptr;
    const pps_extension *pe = pps ? &pps->ext : nullptr;
    const pic_parameter_set *p = pps ? &pps->pps : nullptr;
    if (p && p->entropy_coding_mode_flag) count += report("Main profile: CABAC");
    if (sps && !sps->sps.frame_mbs_only_flag) count += report("Main profile: interlaced video");
    if (p && (p->weighted_pred_flag || p->weighted_bipred_idc))
        count += report("Main profile: weighted prediction");
    if (p && p->num_slice_groups > 1) count += report("Extended profile: slice groups");
    if (pe && pe->transform_8x8_mode_flag) count += report("High profile: 8x8 transform");
    if ((se && se->seq_scaling_matrix_present_flag) || (pe && pe->pic_scaling_matrix_present_flag))
        count += report("High profile: scaling matrices");
    if (se) {
        if (se->chroma_format_idc == 0) count += report("High profile: monochrome");
        if (se->chroma_format_idc == 2) count += report("High 4:2:2 profile: 4:2:2 chroma");
        if (se->chroma_format_idc == 3) count += report("High 4:4:4 profile: 4:4:4 chroma");
        if (se->bit_depth_luma > 8 || se->bit_depth_chroma > 8)
            count += report("High 10 profile: more than 8 bits per sample");
        if (se->qpprime_y_zero_transform_bypass_flag)
            count += report("High 4:4:4 profile: lossless macroblocks");
        if (se->separate_colour_plane_flag)
            count += report("High 4:4:4 profile: separate colour planes");
    }
    return count;
}

}
