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
#include "input_inline.h"
#include "messages.h"
#include "nal.h"

namespace {

inline int32_t ue(bitreader &r) { return bits::ue(r); }
inline int32_t se(bitreader &r) { return bits::se(r); }
inline int32_t u1(bitreader &r) { return bits::get_one(r); }

// Beyond the buffer every bit reads as zero, so further entries of a list
// cannot differ: reading them all would only take time.
inline bool reader_exhausted(const bitreader &r) { return r.pos >= r.size; }

// u(32) in two reads: the reader returns at most 25 bits at once.
uint32_t u32(bitreader &r)
{
    uint32_t high = uint32_t(bits::get(r, 16));
    return high << 16 | uint32_t(bits::get(r, 16));
}

// H.264 E.1.2; read and dropped. cpb_cnt_minus1 may claim anything.
void skip_hrd_parameters(bitreader &r)
{
    int32_t cpb_cnt = ue(r);
    bits::step(r, 8);  // bit_rate_scale, cpb_size_scale
    for (int64_t i = 0; i <= cpb_cnt && !reader_exhausted(r); ++i) {
        ue(r);  // bit_rate_value_minus1
        ue(r);  // cpb_size_value_minus1
        u1(r);  // cbr_flag
    }
    bits::step(r, 20);  // the three delay lengths and time_offset_length
}

// Table E-1: the sample aspect ratio of each aspect_ratio_idc below Extended_SAR.
constexpr int32_t kExtendedSar = 255;
constexpr int32_t kSarTable[17][2] = {
    {0, 0},   {1, 1},   {12, 11}, {10, 11}, {16, 11}, {40, 33}, {24, 11}, {20, 11}, {32, 11},
    {80, 33}, {18, 11}, {15, 11}, {64, 33}, {160, 99}, {4, 3},  {3, 2},   {2, 1},
};

void read_aspect_ratio(bitreader &r, sps_extension *e)
{
    e->aspect_ratio_idc = bits::get(r, 8);
    if (e->aspect_ratio_idc == kExtendedSar) {
        e->sar_width = bits::get(r, 16);
        e->sar_height = bits::get(r, 16);
    } else if (e->aspect_ratio_idc < 17) {
        e->sar_width = kSarTable[e->aspect_ratio_idc][0];
        e->sar_height = kSarTable[e->aspect_ratio_idc][1];
    }
}

// overscan_info .. chroma_loc_info: nothing the decoder uses.
void skip_video_description(bitreader &r)
{
    if (u1(r)) u1(r);  // overscan_info_present_flag, overscan_appropriate_flag
    if (u1(r)) {      // video_signal_type_present_flag
        bits::step(r, 4);  // video_format, video_full_range_flag
        if (u1(r)) bits::step(r, 24);  // colour_primaries .. matrix_coefficients
    }
    if (u1(r)) {  // chroma_loc_info_present_flag
        ue(r);
        ue(r);
    }
}

void read_bitstream_restriction(bitreader &r, sps_extension *e)
{
    u1(r);  // motion_vectors_over_pic_boundaries_flag
    ue(r);  // max_bytes_per_pic_denom
    ue(r);  // max_bits_per_mb_denom
    ue(r);  // log2_max_mv_length_horizontal
    ue(r);  // log2_max_mv_length_vertical
    e->max_num_reorder_frames = ue(r);
    e->max_dec_frame_buffering = ue(r);
}

// H.264 E.1.1.
void read_vui(bitreader &r, sps_extension *e)
{
    e->aspect_ratio_info_present_flag = u1(r);
    if (e->aspect_ratio_info_present_flag) read_aspect_ratio(r, e);
    skip_video_description(r);
    e->timing_info_present_flag = u1(r);
    if (e->timing_info_present_flag) {
        e->num_units_in_tick = u32(r);
        e->time_scale = u32(r);
        e->fixed_frame_rate_flag = u1(r);
    }
    const int32_t nal_hrd = u1(r);
    if (nal_hrd) skip_hrd_parameters(r);
    const int32_t vcl_hrd = u1(r);
    if (vcl_hrd) skip_hrd_parameters(r);
    if (nal_hrd || vcl_hrd) u1(r);  // low_delay_hrd_flag
    u1(r);                          // pic_struct_present_flag
    e->bitstream_restriction_flag = u1(r);
    if (e->bitstream_restriction_flag) read_bitstream_restriction(r, e);
}

// One slot of the store, allocated on first use; null when memory runs out.
template <class Entry>
Entry *slot(Entry **slots, int id)
{
    if (!slots[id]) slots[id] = static_cast<Entry *>(calloc(1, sizeof(Entry)));
    return slots[id];
}

int report(const msg_sink *sink, const char *feature)
{
    msg_printf(sink, MSG_NOTICE, "UNSUPPORTED FEATURE: %s\n", feature);
    return 1;
}

// The whole PPS, its tail read when bits remain before stop_bit (the bit
// position of the unit's rbsp_stop_one_bit).
void read_pps_full(bitreader &r, int64_t stop_bit, pic_parameter_set *p, pps_extension *e,
                   const sps_entry *sps)
{
    memset(e, 0, sizeof *e);
    decode_pic_parameter_set_r(r, p);
    e->second_chroma_qp_index_offset = p->chroma_qp_index_offset;
    if (bits::position(r) >= stop_bit) return;
    e->transform_8x8_mode_flag = u1(r);
    e->pic_scaling_matrix_present_flag = u1(r);
    if (e->pic_scaling_matrix_present_flag) {
        const int chroma_format_idc = sps ? sps->ext.chroma_format_idc : 1;
        skip_scaling_lists_r(r, 6 + (chroma_format_idc != 3 ? 2 : 6) * e->transform_8x8_mode_flag);
    }
    e->second_chroma_qp_index_offset = se(r);
}

// Reads an SPS into the slot its id names. The set is parsed first into a
// record of its own, so that one whose id is out of range touches no slot.
int read_sps_into(bitreader &r, paramset_store *st)
{
    sps_entry parsed;
    decode_seq_parameter_set_full_r(r, &parsed.sps, &parsed.ext);
    const int32_t id = parsed.sps.seq_parameter_set_id;
    if (id < 0 || id >= MAX_SPS_COUNT) return -1;
    sps_entry *e = slot(st->sps, id);
    if (!e) return -1;
    *e = parsed;
    return id;
}

// Reads a PPS into the slot its id names. The record is too large for the
// stack (its map unit array is 32 KB), so the id is looked at first and the
// set parsed straight into its slot; one that has no slot (an id out of
// range, no memory) is still read through, into a record freed at once.
int read_pps_into(bitreader &r, int64_t stop_bit, paramset_store *st)
{
    bitreader ids = r;
    const int32_t id = ue(ids);
    // The tail's list count depends on the SPS named after pic_parameter_set_id.
    const int32_t sps_id = ue(ids);
    const sps_entry *sps = sps_id >= 0 && sps_id < MAX_SPS_COUNT ? st->sps[sps_id] : nullptr;
    pps_entry *e = id >= 0 && id < MAX_PPS_COUNT ? slot(st->pps, id) : nullptr;
    if (e) {
        read_pps_full(r, stop_bit, &e->pps, &e->ext, sps);
        return id;
    }
    if (pps_entry *dropped = static_cast<pps_entry *>(malloc(sizeof(pps_entry)))) {
        read_pps_full(r, stop_bit, &dropped->pps, &dropped->ext, sps);
        free(dropped);
    }
    return -1;
}

}  // namespace

// The own rules' reader gives everything up to the VUI; this adds the rest.
void decode_seq_parameter_set_full_r(bitreader &r, seq_parameter_set *s, sps_extension *e)
{
    decode_seq_parameter_set_ext_r(r, s, e);
    // The head keeps constraint_set3..5 and the reserved bits as one field.
    e->constraint_set3_flag = (s->reserved_zero_5bits >> 4) & 1;
    e->max_num_reorder_frames = -1;
    e->max_dec_frame_buffering = -1;
    if (s->vui_parameters_present_flag) read_vui(r, e);
}

void decode_pic_parameter_set_full_r(bitreader &r, pic_parameter_set *p, pps_extension *e,
                                     const sps_entry *sps)
{
    read_pps_full(r, bits::rbsp_stop_bit_position_of(r), p, e, sps);
}

int paramsets_read_sps_r(bitreader &r, paramset_store *st)
{
    return read_sps_into(r, st);
}

int paramsets_read_pps_r(bitreader &r, paramset_store *st)
{
    return read_pps_into(r, bits::rbsp_stop_bit_position_of(r), st);
}

int check_standard_features_r(const sps_entry *sps, const pps_entry *pps, const msg_sink *sink)
{
    int count = 0;
    const sps_extension *se = sps ? &sps->ext : nullptr;
    const pps_extension *pe = pps ? &pps->ext : nullptr;
    const pic_parameter_set *p = pps ? &pps->pps : nullptr;
    auto say = [sink](const char *feature) { return report(sink, feature); };
    if (p && p->entropy_coding_mode_flag) count += say("Main profile: CABAC");
    if (sps && !sps->sps.frame_mbs_only_flag) count += say("Main profile: interlaced video");
    if (p && (p->weighted_pred_flag || p->weighted_bipred_idc))
        count += say("Main profile: weighted prediction");
    if (p && p->num_slice_groups > 1) count += say("Extended profile: slice groups");
    count += report_high_profile_features(se, pe, sink);
    return count;
}

// ---- the specified interface: the engine forms on the global reader. The
// rbsp_stop_one_bit is the NAL module's, found in the nal_unit_count bytes of
// the current unit, whatever the buffer holds after them.

extern "C" {

void decode_seq_parameter_set_full(seq_parameter_set *s, sps_extension *e)
{
    bits::on_global([s, e](bitreader &r) { decode_seq_parameter_set_full_r(r, s, e); });
}

void decode_pic_parameter_set_full(pic_parameter_set *p, pps_extension *e, const sps_entry *sps)
{
    const int64_t stop_bit = rbsp_stop_bit_position();
    bits::on_global([=](bitreader &r) { read_pps_full(r, stop_bit, p, e, sps); });
}

int paramsets_read_sps(paramset_store *st)
{
    return bits::on_global([st](bitreader &r) { return read_sps_into(r, st); });
}

int paramsets_read_pps(paramset_store *st)
{
    const int64_t stop_bit = rbsp_stop_bit_position();
    return bits::on_global([=](bitreader &r) { return read_pps_into(r, stop_bit, st); });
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
    return check_standard_features_r(sps, pps, &msg_console);
}

}
