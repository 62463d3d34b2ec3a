// Sequence and picture parameter sets, and the check for features the decoder lacks.
#include "params.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cavlc.h"
#include "in_file.h"
#include "input.h"
#include "input_inline.h"
#include "messages.h"
#include "nal.h"
#include "paramsets.h"

namespace {

// Turns the bits of sequence and picture parameter sets into flat records of 32-bit integers and
// lists the features in them that the decoder refuses. The _r readers work on a bitreader passed
// in and read fields strictly in stream order, so each value decides which fields come next. A
// sequence set is read as head, optional chroma format fields, then body; only the head clears the
// record, so it has to run first. The extern "C" functions run the same readers on the global
// reader. The checks read finished records, never the stream, and return how many features they
// reported.
static_assert(sizeof(seq_parameter_set) == (33 + MAX_POC_CYCLE) * 4, "flat record of int32");
static_assert(sizeof(pic_parameter_set) == (19 + 3 * MAX_SLICE_GROUPS + MAX_MAP_UNITS) * 4,
              "flat record of int32");

// Stream values are unbounded (ue(v) saturates at INT32_MAX), so every derived
// value goes through 64 bits and is clamped back into an int.
inline int32_t sat(int64_t v)
{
    // Both bounds are tested before the cast, so a product such as 2^31 becomes INT32_MAX instead
    // of a negative number.
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
}

inline int32_t ue(bitreader &r) { return bits::ue(r); }
inline int32_t se(bitreader &r) { return bits::se(r); }
inline int32_t u1(bitreader &r) { return bits::get_one(r); }
// The addition is done in 64 bits: a code already saturated at INT32_MAX stays there when 1 is
// added instead of wrapping to a negative count.
inline int32_t ue_plus(bitreader &r, int add) { return sat(int64_t(ue(r)) + add); }

// 1 << log2, which would be undefined from 31 bits on: saturates instead.
inline int32_t pow2_sat(int32_t log2)
{
    if (log2 < 0) return 0;
    // Log2 4 gives 16 and 30 gives 1073741824; from 31 on the result is INT32_MAX, which is not a
    // power of two, so it cannot serve as base for a bit mask.
    return log2 >= 31 ? INT32_MAX : int32_t(1) << log2;
}

// Beyond the buffer every bit reads as zero, so further values of a list
// cannot differ: reading them all would only take time.
inline bool reader_exhausted(const bitreader &r) { return r.pos >= r.size; }

void read_poc_type1(bitreader &r, seq_parameter_set *s)
{
    s->delta_pic_order_always_zero_flag = u1(r);
    s->offset_for_non_ref_pic = se(r);
    s->offset_for_top_to_bottom_field = se(r);
    // The count is kept as read and can exceed MAX_POC_CYCLE; whoever walks offset_for_ref_frame
    // has to bound the index by the array as well.
    s->num_ref_frames_in_pic_order_cnt_cycle = ue(r);
    // Offsets beyond the record's array are read and dropped.
    for (int32_t i = 0; i < s->num_ref_frames_in_pic_order_cnt_cycle; ++i) {
        // The value is read before the index is tested, because dropped offsets still occupy bits
        // that must be consumed to reach the next field. The exhaustion test is made only past the
        // array, so a huge count in a short unit ends soon after the array is full.
        int32_t v = se(r);
        if (i < MAX_POC_CYCLE)
            s->offset_for_ref_frame[i] = v;
        else if (reader_exhausted(r))
            break;
    }
}

// Ceil(Log2(n)) for n >= 1; 0 for anything smaller.
int ceil_log2(int64_t n)
{
    // For n = 3 the powers 1 and 2 are too small and 4 is enough, giving 2; n = 4 also gives 2.
    // The limit of 62 keeps the shift inside a signed 64-bit value.
    int bits = 0;
    while (bits < 62 && (int64_t(1) << bits) < n) ++bits;
    return bits;
}

void read_slice_group_ids(bitreader &r, pic_parameter_set *p)
{
    p->pic_size_in_map_units = ue_plus(r, 1);
    // Each id is a fixed-width field just wide enough for the number of groups: 3 groups take 2
    // bits, 8 groups take 3. The caller comes here only with at least 2 groups, so the width is at
    // least 1.
    const int width = ceil_log2(p->num_slice_groups);
    const int32_t kept = p->pic_size_in_map_units < MAX_MAP_UNITS ? p->pic_size_in_map_units
                                                                   : MAX_MAP_UNITS;
    for (int32_t i = 0; i < kept; ++i) p->slice_group_id[i] = bits::get(r, width);
    // Entries past the array all have the same width: step over them at once.
    int64_t surplus = int64_t(p->pic_size_in_map_units - kept) * width;
    // With up to INT32_MAX entries of up to 31 bits the surplus needs 64 bits, and is cut to what
    // step's int argument can hold. pic_size_in_map_units keeps the full count, though only the
    // first MAX_MAP_UNITS ids are stored.
    bits::step(r, surplus > INT32_MAX ? INT32_MAX : int(surplus));
}

// Reads the fields that depend on the map type; the caller skips it for a single group, leaving
// them zero from its memset. num_slice_groups can exceed MAX_SLICE_GROUPS, so the loops store only
// what fits and read on to keep the reader in step.
void read_slice_groups(bitreader &r, pic_parameter_set *p)
{
    p->slice_group_map_type = ue(r);
    const int32_t groups = p->num_slice_groups;
    switch (p->slice_group_map_type) {
    case 0:
        for (int32_t i = 0; i < groups; ++i) {
            int32_t v = ue(r);
            if (i < MAX_SLICE_GROUPS)
                p->run_length_minus1[i] = v;
            else if (reader_exhausted(r))
                break;
        }
        break;
    case 2:
        // One rectangle fewer than there are groups: the last group takes whatever the rectangles
        // leave uncovered and has no corners in the stream.
        for (int32_t i = 0; i < groups - 1; ++i) {
            int32_t tl = ue(r);
            int32_t br = ue(r);
            if (i < MAX_SLICE_GROUPS) {
                p->top_left[i] = tl;
                p->bottom_right[i] = br;
            } else if (reader_exhausted(r)) {
                break;
            }
        }
        break;
    case 3:
    case 4:
    case 5:
        p->slice_group_change_direction_flag = u1(r);
        p->slice_group_change_rate = ue_plus(r, 1);
        break;
    case 6:
        read_slice_group_ids(r, p);
        break;
    // Type 1 is a fixed dispersed pattern with no fields of its own. Values above 6 also read
    // nothing here, and the type stays in the record as read.
    default:
        break;
    }
}

// Returns 1 so that callers can add the result straight to their count of features.
int report(const msg_sink *sink, const char *feature)
{
    msg_printf(sink, MSG_NOTICE, "UNSUPPORTED FEATURE: %s\n", feature);
    return 1;
}

void dump_sps(const seq_parameter_set *s)
{
    printf("Sequence Parameter Set:\n  Profile %d Level %d Constraints %d%d%d\n", s->profile_idc,
           s->level_idc, s->constraint_set0_flag, s->constraint_set1_flag,
           s->constraint_set2_flag);
    printf("  ID=0x%08X MaxFrameNum=%d pic_order_cnt_type=%d\n", unsigned(s->seq_parameter_set_id),
           s->MaxFrameNum, s->pic_order_cnt_type);
    printf("  num_ref_frames=%d gaps_in_frame_num_allowed=%d\n", s->num_ref_frames,
           s->gaps_in_frame_num_value_allowed_flag);
    printf("  Dimensions: %dx%d%s\n", s->PicWidthInSamples, s->FrameHeightInSamples,
           s->frame_mbs_only_flag ? "" : "i");
}

void dump_pps(const pic_parameter_set *p)
{
    printf("Picture Parameter Set:\n  ID=0x%08x RefID=0x%08x\n", unsigned(p->pic_parameter_set_id),
           unsigned(p->seq_parameter_set_id));
    printf("  CABAC=%d pic_order_present=%d\n", p->entropy_coding_mode_flag,
           p->pic_order_present_flag);
    printf("  num_slice_groups=%d slice_group_map_type=%d\n", p->num_slice_groups,
           p->slice_group_map_type);
    printf("  num_ref_idx_l0_active=%d num_ref_idx_l1_active=%d\n", p->num_ref_idx_l0_active,
           p->num_ref_idx_l1_active);
    printf("  weighted_pred=%d weighted_bipred=%d\n", p->weighted_pred_flag,
           p->weighted_bipred_idc);
    printf("  pic_init_qp=%d pic_init_qs=%d chroma_qp_offset=%d\n", p->pic_init_qp,
           p->pic_init_qs, p->chroma_qp_index_offset);
    printf("  deblocking_filter_control=%d constrained_intra_pred=%d redundant_pic_cnt=%d\n",
           p->deblocking_filter_control_present_flag, p->constrained_intra_pred_flag,
           p->redundant_pic_cnt_present_flag);
}

}  // namespace

// Stops after the id because the profile read here decides whether the chroma format fields come
// before the body. Clearing the record makes each field that the stream leaves out read as 0.
void decode_seq_parameter_set_head_r(bitreader &r, seq_parameter_set *s)
{
    memset(s, 0, sizeof *s);
    s->profile_idc = bits::get(r, 8);
    s->constraint_set0_flag = u1(r);
    s->constraint_set1_flag = u1(r);
    s->constraint_set2_flag = u1(r);
    s->reserved_zero_5bits = bits::get(r, 5);
    s->level_idc = bits::get(r, 8);
    s->seq_parameter_set_id = ue(r);
}

void decode_seq_parameter_set_body_r(bitreader &r, seq_parameter_set *s)
{
    s->log2_max_frame_num = ue_plus(r, 4);
    // A code of 0 gives log2 4 and MaxFrameNum 16. The code is not limited here, so large ones
    // reach the saturation in pow2_sat.
    s->MaxFrameNum = pow2_sat(s->log2_max_frame_num);
    s->pic_order_cnt_type = ue(r);
    if (s->pic_order_cnt_type == 0) {
        s->log2_max_pic_order_cnt_lsb = ue_plus(r, 4);
        s->MaxPicOrderCntLsb = pow2_sat(s->log2_max_pic_order_cnt_lsb);
    } else if (s->pic_order_cnt_type == 1) {
        read_poc_type1(r, s);
    }
    s->num_ref_frames = ue(r);
    s->gaps_in_frame_num_value_allowed_flag = u1(r);
    s->PicWidthInMbs = ue_plus(r, 1);
    s->PicWidthInSamples = sat(int64_t(s->PicWidthInMbs) * 16);
    s->PicHeightInMapUnits = ue_plus(r, 1);
    s->PicSizeInMapUnits = sat(int64_t(s->PicHeightInMapUnits) * s->PicWidthInMbs);
    s->frame_mbs_only_flag = u1(r);
    // A map unit is one macroblock row high in frame-only streams and two otherwise: 34 units with
    // the flag 0 give 68 rows and 1088 samples, with the flag 1 they give 34 rows and 544 samples.
    s->FrameHeightInMbs = sat(int64_t(2 - s->frame_mbs_only_flag) * s->PicHeightInMapUnits);
    s->FrameHeightInSamples = sat(int64_t(s->FrameHeightInMbs) * 16);
    if (!s->frame_mbs_only_flag) s->mb_adaptive_frame_field_flag = u1(r);
    s->direct_8x8_inference_flag = u1(r);
    s->frame_cropping_flag = u1(r);
    // The offsets are stored as coded, and the width and height above stay those of the full
    // picture.
    if (s->frame_cropping_flag) {
        s->frame_crop_left_offset = ue(r);
        s->frame_crop_right_offset = ue(r);
        s->frame_crop_top_offset = ue(r);
        s->frame_crop_bottom_offset = ue(r);
    }
    // The last field read: the VUI data that may follow is left in the unit, so the reader does
    // not end at the stop bit when this flag is 1.
    s->vui_parameters_present_flag = u1(r);
}

// Decides whether extra fields stand between head and body. A wrong answer shifts all later
// fields, since the body would then start at the wrong bit.
bool sps_has_chroma_format_fields(int32_t profile_idc)
{
    switch (profile_idc) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86:
    case 118: case 128: case 138: case 139: case 134: case 135:
        return true;
    default:
        return false;
    }
}

// The values are not kept, only the bits stepped over. nextScale 0 ends the
// deltas early.
static void skip_scaling_list(bitreader &r, int size)
{
    int32_t last = 8, next = 8;
    for (int j = 0; j < size && next != 0; ++j) {
        // The outer + 256 and second remainder bring negative sums into 0..255, since % keeps the
        // sign in C++: last 8 with delta -9 gives -1, then 255. Delta -8 gives 0 and ends the
        // list. The sum is 64-bit because a delta can be near the int32 limits.
        next = int32_t(((int64_t(last) + se(r)) % 256 + 256) % 256);
        if (next != 0) last = next;
    }
}

void skip_scaling_lists_r(bitreader &r, int count)
{
    // A list whose flag is 0 has no deltas at all. The first six lists are 4x4 with 16 entries,
    // later ones 8x8 with 64.
    for (int i = 0; i < count; ++i)
        if (u1(r)) skip_scaling_list(r, i < 6 ? 16 : 64);
}

void read_sps_chroma_format_fields_r(bitreader &r, sps_extension *e)
{
    // The order matters: separate_colour_plane_flag is present only for format 3, and the same
    // value later selects 12 scaling lists instead of 8.
    e->chroma_format_idc = ue(r);
    if (e->chroma_format_idc == 3) e->separate_colour_plane_flag = u1(r);
    // A bit depth from its _minus8 code, saturated.
    e->bit_depth_luma = ue_plus(r, 8);
    e->bit_depth_chroma = ue_plus(r, 8);
    e->qpprime_y_zero_transform_bypass_flag = u1(r);
    e->seq_scaling_matrix_present_flag = u1(r);
    if (e->seq_scaling_matrix_present_flag)
        skip_scaling_lists_r(r, e->chroma_format_idc != 3 ? 8 : 12);
}

void decode_seq_parameter_set_ext_r(bitreader &r, seq_parameter_set *s, sps_extension *e)
{
    // Profiles without the chroma format fields mean 4:2:0 with 8-bit samples, so these values are
    // set first and replaced only if the fields are read.
    memset(e, 0, sizeof *e);
    e->chroma_format_idc = 1;
    e->bit_depth_luma = 8;
    e->bit_depth_chroma = 8;
    decode_seq_parameter_set_head_r(r, s);
    if (sps_has_chroma_format_fields(s->profile_idc)) read_sps_chroma_format_fields_r(r, e);
    decode_seq_parameter_set_body_r(r, s);
}

// The High profiles' fields are read to reach the body, then dropped.
void decode_seq_parameter_set_r(bitreader &r, seq_parameter_set *s)
{
    sps_extension dropped;
    decode_seq_parameter_set_ext_r(r, s, &dropped);
}

// Reads up to redundant_pic_cnt_present_flag; the High profile fields that can follow in a picture
// set are not read here. The record is cleared first, so slice group fields are 0 when there is
// one group.
void decode_pic_parameter_set_r(bitreader &r, pic_parameter_set *p)
{
    memset(p, 0, sizeof *p);
    p->pic_parameter_set_id = ue(r);
    p->seq_parameter_set_id = ue(r);
    p->entropy_coding_mode_flag = u1(r);
    p->pic_order_present_flag = u1(r);
    p->num_slice_groups = ue_plus(r, 1);
    if (p->num_slice_groups > 1) read_slice_groups(r, p);
    p->num_ref_idx_l0_active = ue_plus(r, 1);
    p->num_ref_idx_l1_active = ue_plus(r, 1);
    p->weighted_pred_flag = u1(r);
    p->weighted_bipred_idc = bits::get(r, 2);
    // Stored with the base of 26 added: a coded -3 becomes 23. The chroma offset below has no such
    // base and is kept as coded.
    p->pic_init_qp = sat(int64_t(se(r)) + 26);
    p->pic_init_qs = sat(int64_t(se(r)) + 26);
    p->chroma_qp_index_offset = se(r);
    p->deblocking_filter_control_present_flag = u1(r);
    p->constrained_intra_pred_flag = u1(r);
    p->redundant_pic_cnt_present_flag = u1(r);
}

int report_high_profile_features(const sps_extension *se, const pps_extension *pe,
                                 const msg_sink *sink)
{
    return report_high_profile_features_r(se, pe, sink, false);
}

// With high_tools true, the 8x8 transform, scaling matrices and monochrome pass without a report;
// the other features are reported either way. Either pointer may be null, and its features then
// count as absent.
int report_high_profile_features_r(const sps_extension *se, const pps_extension *pe, const msg_sink *sink,
                                   bool high_tools)
{
    int count = 0;
    auto say = [sink](const char *feature) { return report(sink, feature); };
    if (pe && pe->transform_8x8_mode_flag && !high_tools) count += say("High profile: 8x8 transform");
    // Matrices in both sets give one message and count once.
    if (((se && se->seq_scaling_matrix_present_flag) || (pe && pe->pic_scaling_matrix_present_flag)) &&
        !high_tools)
        count += say("High profile: scaling matrices");
    if (se) {
        if (se->chroma_format_idc == 0 && !high_tools) count += say("High profile: monochrome");
        if (se->chroma_format_idc == 2) count += say("High 4:2:2 profile: 4:2:2 chroma");
        if (se->chroma_format_idc == 3) count += say("High 4:4:4 profile: 4:4:4 chroma");
        if (se->bit_depth_luma > 8 || se->bit_depth_chroma > 8)
            count += say("High 10 profile: more than 8 bits per sample");
        if (se->qpprime_y_zero_transform_bypass_flag)
            count += say("High 4:4:4 profile: lossless macroblocks");
        if (se->separate_colour_plane_flag)
            count += say("High 4:4:4 profile: separate colour planes");
    }
    return count;
}

int check_unsupported_features_r(const seq_parameter_set *s, const pic_parameter_set *p,
                                 const msg_sink *sink)
{
    // Without the extension records no High tool can be seen, so a High profile set with nothing
    // else to report still returns 1, for its profile.
    return check_unsupported_features_ext_r(s, nullptr, p, nullptr, sink);
}

// Returns 0 only when nothing stands against decoding. Cropping is printed but not counted, so a
// stream whose sole oddity is cropping still gives 0.
int check_unsupported_features_ext_r(const seq_parameter_set *s, const sps_extension *se,
                                     const pic_parameter_set *p, const pps_extension *pe,
                                     const msg_sink *sink)
{
    int count = 0;
    if (s->pic_order_cnt_type != 0) count += report(sink, "picture order count type != 0");
    if (p->num_ref_idx_l0_active >= 2) count += report(sink, "long-term prediction");
    if (!s->frame_mbs_only_flag) count += report(sink, "interlaced video");
    // Cropping is only noted: the full picture is decoded and shown.
    if (s->frame_cropping_flag)
        msg_printf(sink, MSG_NOTICE, "UNSUPPORTED FEATURE: frame cropping (ignored)\n");
    if (p->entropy_coding_mode_flag) count += report(sink, "CABAC");
    if (p->pic_order_present_flag) count += report(sink, "picture reordering");
    if (p->num_slice_groups >= 2) count += report(sink, ">1 slices per frame");
    if (p->weighted_pred_flag || p->weighted_bipred_idc) count += report(sink, "weighted prediction");
    if (!sps_has_chroma_format_fields(s->profile_idc)) return count;
    // The own rules decode no High profile stream: one that uses none of the
    // High tools is still refused, by its profile.
    const int high = report_high_profile_features(se, pe, sink);
    // The profile is named only when no other message explains the refusal; otherwise the sum is
    // returned, such as 3 for CABAC plus two High features.
    if (count + high == 0) return report(sink, "High profile");
    return count + high;
}

// ---- the specified interface: the same readers on the global reader ----

extern "C" {

void decode_seq_parameter_set_head(seq_parameter_set *s)
{
    // The lambda copies the pointer, not the record, so the fields land directly in the caller's
    // structure.
    bits::on_global([s](bitreader &r) { decode_seq_parameter_set_head_r(r, s); });
}

void decode_seq_parameter_set_body(seq_parameter_set *s)
{
    bits::on_global([s](bitreader &r) { decode_seq_parameter_set_body_r(r, s); });
}

// Starts at the global reader's current position, which get_next_nal_unit leaves just after the
// NAL header byte.
void decode_seq_parameter_set(seq_parameter_set *s)
{
    bits::on_global([s](bitreader &r) { decode_seq_parameter_set_r(r, s); });
}

void decode_pic_parameter_set(pic_parameter_set *p)
{
    bits::on_global([p](bitreader &r) { decode_pic_parameter_set_r(r, p); });
}

int check_unsupported_features(seq_parameter_set *s, pic_parameter_set *p)
{
    // The console sink sends these notices to the stream h264_messages() returns, stdout unless
    // another was set.
    return check_unsupported_features_r(s, p, &msg_console);
}

int _test_params(void)
{
    // Records of its own, static for their size (the map unit array is 32 KB).
    static seq_parameter_set s;
    static pic_parameter_set p;
    static nal_unit u;
    if (!input_open("../streams/in.264")) return 1;
    // Each unit is decoded before the next call, which overwrites the bytes and resets the read
    // position. Other unit types are passed over.
    while (get_next_nal_unit(&u)) {
        if (u.nal_unit_type == 7) {
            decode_seq_parameter_set(&s);
            dump_sps(&s);
        } else if (u.nal_unit_type == 8) {
            decode_pic_parameter_set(&p);
            dump_pps(&p);
        }
    }
    input_close();
    return 0;
}

}
