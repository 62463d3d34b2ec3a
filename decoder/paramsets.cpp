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
#include "syntax_fault.h"
#include "messages.h"
#include "nal.h"
#include "scaling.h"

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

// H.264 E.1.2; read and dropped. cpb_cnt_minus1 may claim anything; checked,
// it names at most 32 entries.
void skip_hrd_parameters(bitreader &r, syntax_fault *f)
{
    int32_t cpb_cnt = ue(r);
    if (out_of_range(f, r, "cpb_cnt_minus1", cpb_cnt, 0, 31)) return;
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
void read_vui(bitreader &r, sps_extension *e, syntax_fault *f)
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
    if (nal_hrd) skip_hrd_parameters(r, f);
    if (f && f->element) return;
    const int32_t vcl_hrd = u1(r);
    if (vcl_hrd) skip_hrd_parameters(r, f);
    if (f && f->element) return;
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

// The scaling-list syntax read from r (at scaling_matrix_present_flag) into
// the set's record.
void read_scaling_record(bitreader &r, int count, scaling_lists_syntax &out)
{
    scaling::scaling_syntax s;
    const bool ok = scaling::read_scaling_syntax(r, count, s);
    out.matrix_present = s.matrix_present;
    out.count = s.count;
    out.sent = s.sent;
    out.use_default = s.use_default;
    out.fault = ok ? 0 : s.fault_delta;
    out.fault_bit = ok ? 0 : int32_t(bits::position(r));
    memcpy(out.list4x4, s.list4x4, sizeof out.list4x4);
    memcpy(out.list8x8, s.list8x8, sizeof out.list8x8);
}

// A reader at the bit after a set's faulty delta_scale: where the checked
// readers place the fault (the lists' reading went on past it).
bitreader at_fault(const bitreader &r, const scaling_lists_syntax &s)
{
    bitreader at = r;
    at.pos = s.fault_bit >> 3;
    at.bit = s.fault_bit & 7;
    return at;
}

// The SPS's lists, from a reader at chroma_format_idc: the fields before
// them are read again (the shared reader steps over the lists).
void read_seq_scaling_record(bitreader r, sps_extension *e)
{
    const int32_t chroma_format_idc = ue(r);
    if (chroma_format_idc == 3) u1(r);
    ue(r);  // bit_depth_luma_minus8
    ue(r);  // bit_depth_chroma_minus8
    u1(r);  // qpprime_y_zero_transform_bypass_flag
    read_scaling_record(r, scaling::seq_list_count(chroma_format_idc), e->seq_scaling);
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
    bitreader lists = r;  // at pic_scaling_matrix_present_flag
    e->pic_scaling_matrix_present_flag = u1(r);
    if (e->pic_scaling_matrix_present_flag) {
        const int chroma_format_idc = sps ? sps->ext.chroma_format_idc : 1;
        const int count = scaling::pic_list_count(chroma_format_idc, e->transform_8x8_mode_flag != 0);
        read_scaling_record(lists, count, e->pic_scaling);
        skip_scaling_lists_r(r, count);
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

// The checked reader's look at the body's start, before the body reads the
// offsets of a picture order count cycle: the fields up to there in range.
bool sps_start_in_range(bitreader probe, const seq_parameter_set *s, const sps_extension *e, syntax_fault *f)
{
    if (out_of_range(f, probe, "seq_parameter_set_id", s->seq_parameter_set_id, 0, MAX_SPS_COUNT - 1) ||
        out_of_range(f, probe, "chroma_format_idc", e->chroma_format_idc, 0, 3) ||
        out_of_range(f, probe, "bit_depth_luma", e->bit_depth_luma, 8, 14) ||
        out_of_range(f, probe, "bit_depth_chroma", e->bit_depth_chroma, 8, 14) ||
        out_of_range(f, at_fault(probe, e->seq_scaling), "delta_scale", e->seq_scaling.fault, -128, 127))
        return false;
    ue(probe);  // log2_max_frame_num_minus4
    const int32_t type = ue(probe);
    if (out_of_range(f, probe, "pic_order_cnt_type", type, 0, 2)) return false;
    if (type != 1) return true;
    u1(probe);  // delta_pic_order_always_zero_flag
    se(probe);  // offset_for_non_ref_pic
    se(probe);  // offset_for_top_to_bottom_field
    return !out_of_range(f, probe, "num_ref_frames_in_pic_order_cnt_cycle", ue(probe), 0, MAX_POC_CYCLE - 1);
}

// The whole SPS; f null but for the checked reader, which stops at the first
// value out of range.
void read_sps_full(bitreader &r, seq_parameter_set *s, sps_extension *e, syntax_fault *f)
{
    memset(e, 0, sizeof *e);
    e->chroma_format_idc = 1;
    e->bit_depth_luma = 8;
    e->bit_depth_chroma = 8;
    e->max_num_reorder_frames = -1;
    e->max_dec_frame_buffering = -1;
    decode_seq_parameter_set_head_r(r, s);
    // The head keeps constraint_set3..5 and the reserved bits as one field.
    e->constraint_set3_flag = (s->reserved_zero_5bits >> 4) & 1;
    if (sps_has_chroma_format_fields(s->profile_idc)) {
        read_seq_scaling_record(r, e);
        read_sps_chroma_format_fields_r(r, e);
    }
    if (f && !sps_start_in_range(r, s, e, f)) return;
    decode_seq_parameter_set_body_r(r, s);
    if (s->vui_parameters_present_flag) read_vui(r, e, f);
}

// What the checked reader holds a whole SPS to: the reference frames the
// level's buffer holds (16 without a rule for it), and the VUI's buffer sizes.
constexpr int kMaxDpbFrames = 16;

void check_sps(const bitreader &r, const sps_entry &p, paramsets_max_frames_fn max_frames, syntax_fault *f)
{
    const int max_dpb_frames = max_frames ? max_frames(&p) : kMaxDpbFrames;
    if (out_of_range(f, r, "num_ref_frames", p.sps.num_ref_frames, 0, max_dpb_frames)) return;
    if (!p.ext.bitstream_restriction_flag) return;
    if (out_of_range(f, r, "max_num_reorder_frames", p.ext.max_num_reorder_frames, 0, kMaxDpbFrames)) return;
    out_of_range(f, r, "max_dec_frame_buffering", p.ext.max_dec_frame_buffering, 0, kMaxDpbFrames);
}

void check_pps(const bitreader &r, const pps_entry &e, syntax_fault *f)
{
    const pic_parameter_set &p = e.pps;
    if ((p.num_slice_groups > 1 && out_of_range(f, r, "slice_group_map_type", p.slice_group_map_type, 0, 6)) ||
        out_of_range(f, r, "num_ref_idx_l0_active", p.num_ref_idx_l0_active, 1, 32) ||
        out_of_range(f, r, "num_ref_idx_l1_active", p.num_ref_idx_l1_active, 1, 32) ||
        out_of_range(f, r, "weighted_bipred_idc", p.weighted_bipred_idc, 0, 2) ||
        out_of_range(f, r, "pic_init_qp", p.pic_init_qp, 0, 51) ||
        out_of_range(f, r, "pic_init_qs", p.pic_init_qs, 0, 51) ||
        out_of_range(f, r, "chroma_qp_index_offset", p.chroma_qp_index_offset, -12, 12))
        return;
    // The lists come before the Cr offset.
    if (out_of_range(f, at_fault(r, e.ext.pic_scaling), "delta_scale", e.ext.pic_scaling.fault, -128, 127)) return;
    out_of_range(f, r, "second_chroma_qp_index_offset", e.ext.second_chroma_qp_index_offset, -12, 12);
}

int skip_set(const msg_sink *sink, const syntax_fault &f)
{
    msg_printf(sink, MSG_ERROR, "H.264 Warning: %s %lld out of range, parameter set skipped!\n", f.element,
               static_cast<long long>(f.value));
    return -1;
}

int read_sps_checked(bitreader &r, paramset_store *st, const msg_sink *sink, paramsets_max_frames_fn max_frames)
{
    const bitreader start = r;
    sps_entry parsed;
    syntax_fault f;
    read_sps_full(r, &parsed.sps, &parsed.ext, &f);
    if (!f.element) check_sps(r, parsed, max_frames, &f);
    // A value read past the unit's last bit is no value of the stream's: a
    // unit cut short is read as the unchecked form reads it.
    if (f.element && f.at > bits::rbsp_stop_bit_position_of(start)) {
        r = start;
        return read_sps_into(r, st);
    }
    if (f.element) return skip_set(sink, f);
    sps_entry *e = slot(st->sps, parsed.sps.seq_parameter_set_id);
    if (!e) return -1;
    *e = parsed;
    return parsed.sps.seq_parameter_set_id;
}

// A PPS cut short is read as the unchecked form reads it; any other with a
// fault is passed over.
int pps_fault(bitreader &r, const bitreader &start, int64_t stop_bit, paramset_store *st, const msg_sink *sink,
              const syntax_fault &f)
{
    if (f.at <= stop_bit) return skip_set(sink, f);
    r = start;
    return read_pps_into(r, stop_bit, st);
}

// The ids and the slice group count are looked at first: the count bounds
// the slice group syntax the set then holds.
int read_pps_checked(bitreader &r, int64_t stop_bit, paramset_store *st, const msg_sink *sink,
                     int *replaced)
{
    *replaced = 0;
    syntax_fault f;
    bitreader probe = r;
    const bitreader start = r;
    const int32_t id = ue(probe);
    const int32_t sps_id = ue(probe);
    u1(probe);  // entropy_coding_mode_flag
    u1(probe);  // bottom_field_pic_order_in_frame_present_flag
    if (out_of_range(&f, probe, "pic_parameter_set_id", id, 0, MAX_PPS_COUNT - 1) ||
        out_of_range(&f, probe, "seq_parameter_set_id", sps_id, 0, MAX_SPS_COUNT - 1) ||
        out_of_range(&f, probe, "num_slice_groups", int64_t(ue(probe)) + 1, 1, MAX_SLICE_GROUPS))
        return pps_fault(r, start, stop_bit, st, sink, f);
    // The record is too large for the stack (its map unit array is 32 KB).
    pps_entry *parsed = static_cast<pps_entry *>(malloc(sizeof(pps_entry)));
    if (!parsed) return -1;
    read_pps_full(r, stop_bit, &parsed->pps, &parsed->ext, st->sps[sps_id]);
    check_pps(r, *parsed, &f);
    pps_entry *e = f.element ? nullptr : slot(st->pps, id);
    if (e) {
        *replaced = memcmp(e, parsed, sizeof *e) != 0;
        *e = *parsed;
    }
    free(parsed);
    if (f.element) return pps_fault(r, start, stop_bit, st, sink, f);
    return e ? id : -1;
}

}  // namespace

void decode_seq_parameter_set_full_r(bitreader &r, seq_parameter_set *s, sps_extension *e)
{
    read_sps_full(r, s, e, nullptr);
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

int paramsets_read_sps_r(bitreader &r, paramset_store *st, const msg_sink *sink,
                         paramsets_max_frames_fn max_frames)
{
    return read_sps_checked(r, st, sink, max_frames);
}

int paramsets_read_pps_r(bitreader &r, paramset_store *st, const msg_sink *sink, int *replaced)
{
    int dummy = 0;
    return read_pps_checked(r, bits::rbsp_stop_bit_position_of(r), st, sink, replaced ? replaced : &dummy);
}

int check_standard_features_r(const sps_entry *sps, const pps_entry *pps, const msg_sink *sink)
{
    return check_standard_features_accepting_r(sps, pps, sink, 0);
}

int check_standard_features_accepting_r(const sps_entry *sps, const pps_entry *pps, const msg_sink *sink,
                                        unsigned accepted)
{
    int count = 0;
    const sps_extension *se = sps ? &sps->ext : nullptr;
    const pps_extension *pe = pps ? &pps->ext : nullptr;
    const pic_parameter_set *p = pps ? &pps->pps : nullptr;
    auto say = [sink](const char *feature) { return report(sink, feature); };
    if (p && p->entropy_coding_mode_flag && !(accepted & STANDARD_ACCEPTS_CABAC)) count += say("Main profile: CABAC");
    if (sps && !sps->sps.frame_mbs_only_flag) count += say("Main profile: interlaced video");
    if (p && (p->weighted_pred_flag || p->weighted_bipred_idc) && !(accepted & STANDARD_ACCEPTS_WEIGHTED_PREDICTION))
        count += say("Main profile: weighted prediction");
    if (p && p->num_slice_groups > 1) count += say("Extended profile: slice groups");
    const bool high = (accepted & STANDARD_ACCEPTS_HIGH) != 0;
    count += report_high_profile_features_r(se, pe, sink, high);
    if (p && !high && pe->second_chroma_qp_index_offset != p->chroma_qp_index_offset)
        count += say("High profile: Cr QP offset");
    return count;
}

scaling::scaling_syntax scaling_syntax_of(const scaling_lists_syntax &s)
{
    scaling::scaling_syntax out;
    memset(&out, 0, sizeof out);
    out.matrix_present = s.matrix_present != 0;
    out.count = uint8_t(s.count < 0 ? 0 : s.count > scaling::kLists ? scaling::kLists : s.count);
    out.sent = uint16_t(s.sent);
    out.use_default = uint16_t(s.use_default);
    memcpy(out.list4x4, s.list4x4, sizeof out.list4x4);
    memcpy(out.list8x8, s.list8x8, sizeof out.list8x8);
    out.fault_list = -1;
    return out;
}

void resolve_scaling(const sps_extension &sps, const pps_extension &pps, scaling::scaling_matrix &out)
{
    scaling::scaling_matrix seq;
    scaling::resolve_seq(scaling_syntax_of(sps.seq_scaling), seq);
    scaling::resolve_pic(scaling_syntax_of(pps.pic_scaling), seq, out);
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
