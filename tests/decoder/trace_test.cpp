// Parameter sets and slice headers of streams from other encoders (x264,
// OpenH264, conformance streams), parsed through our own NAL reader and
// compared field by field with ffmpeg's trace of the same units
// (tests/data/traces/*.trace, made by tests/data/traces/regenerate).
//
// The expected records are built from the trace alone: each element ffmpeg
// names is put into the field of that name (offsets added), everything else
// stays zero, and the derived values are worked out here in plain form.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "in_file.h"
#include "input.h"
#include "nal.h"
#include "params.h"
#include "rules.h"
#include "slicehdr.h"
#include "header_trace.h"
#include "tempfile.h"

namespace {

using header_trace::Element;
using header_trace::TraceUnit;
using header_trace::read_trace;

// Pairs a member's name with a pointer to it, so that one loop can compare whole records and a
// trace element can find its target by string. The pointer type admits plain int32_t members only;
// array members such as offset_for_ref_frame and delta_pic_order_cnt are filled and compared by
// hand.
template <class Record>
struct Field {
    const char *name;
    int32_t Record::*member;
};

// The name string and the member pointer come from the same token, so they cannot drift apart;
// fill_from_trace relies on that when it matches by name.
#define F(r, m) Field<r>{#m, &r::m}
// The list serves twice: as the fields expect_fields compares and as the targets fill_from_trace
// can reach. Derived values such as MaxFrameNum have no entry in kSpsNames; expected_sps works
// them out. A field missing here is neither filled nor checked.
const Field<seq_parameter_set> kSpsFields[] = {
    F(seq_parameter_set, profile_idc), F(seq_parameter_set, constraint_set0_flag),
    F(seq_parameter_set, constraint_set1_flag), F(seq_parameter_set, constraint_set2_flag),
    F(seq_parameter_set, reserved_zero_5bits), F(seq_parameter_set, level_idc),
    F(seq_parameter_set, seq_parameter_set_id), F(seq_parameter_set, log2_max_frame_num),
    F(seq_parameter_set, MaxFrameNum), F(seq_parameter_set, pic_order_cnt_type),
    F(seq_parameter_set, log2_max_pic_order_cnt_lsb), F(seq_parameter_set, MaxPicOrderCntLsb),
    F(seq_parameter_set, delta_pic_order_always_zero_flag),
    F(seq_parameter_set, offset_for_non_ref_pic),
    F(seq_parameter_set, offset_for_top_to_bottom_field),
    F(seq_parameter_set, num_ref_frames_in_pic_order_cnt_cycle),
    F(seq_parameter_set, num_ref_frames), F(seq_parameter_set, gaps_in_frame_num_value_allowed_flag),
    F(seq_parameter_set, PicWidthInMbs), F(seq_parameter_set, PicWidthInSamples),
    F(seq_parameter_set, PicHeightInMapUnits), F(seq_parameter_set, PicSizeInMapUnits),
    F(seq_parameter_set, FrameHeightInMbs), F(seq_parameter_set, FrameHeightInSamples),
    F(seq_parameter_set, frame_mbs_only_flag), F(seq_parameter_set, mb_adaptive_frame_field_flag),
    F(seq_parameter_set, direct_8x8_inference_flag), F(seq_parameter_set, frame_cropping_flag),
    F(seq_parameter_set, frame_crop_left_offset), F(seq_parameter_set, frame_crop_right_offset),
    F(seq_parameter_set, frame_crop_top_offset), F(seq_parameter_set, frame_crop_bottom_offset),
    F(seq_parameter_set, vui_parameters_present_flag),
};
// slice_group_change_direction_flag, slice_group_change_rate and pic_size_in_map_units have no
// entry in kPpsNames, so they are expected to be zero. A stream that codes them needs entries
// there before it can join kStreams.
const Field<pic_parameter_set> kPpsFields[] = {
    F(pic_parameter_set, pic_parameter_set_id), F(pic_parameter_set, seq_parameter_set_id),
    F(pic_parameter_set, entropy_coding_mode_flag), F(pic_parameter_set, pic_order_present_flag),
    F(pic_parameter_set, num_slice_groups), F(pic_parameter_set, slice_group_map_type),
    F(pic_parameter_set, slice_group_change_direction_flag),
    F(pic_parameter_set, slice_group_change_rate), F(pic_parameter_set, pic_size_in_map_units),
    F(pic_parameter_set, num_ref_idx_l0_active), F(pic_parameter_set, num_ref_idx_l1_active),
    F(pic_parameter_set, weighted_pred_flag), F(pic_parameter_set, weighted_bipred_idc),
    F(pic_parameter_set, pic_init_qp), F(pic_parameter_set, pic_init_qs),
    F(pic_parameter_set, chroma_qp_index_offset),
    F(pic_parameter_set, deblocking_filter_control_present_flag),
    F(pic_parameter_set, constrained_intra_pred_flag),
    F(pic_parameter_set, redundant_pic_cnt_present_flag),
};
// slice_type, MbaffFrameFlag, the picture sizes and SliceQPY are set by expected_slice instead of
// kSliceNames, because they need a modulo or values from the parameter sets.
const Field<slice_header> kSliceFields[] = {
    F(slice_header, first_mb_in_slice), F(slice_header, slice_type),
    F(slice_header, pic_parameter_set_id), F(slice_header, frame_num),
    F(slice_header, field_pic_flag), F(slice_header, MbaffFrameFlag),
    F(slice_header, PicHeightInMbs), F(slice_header, PicHeightInSamples),
    F(slice_header, PicSizeInMbs), F(slice_header, bottom_field_flag),
    F(slice_header, idr_pic_id), F(slice_header, pic_order_cnt_lsb),
    F(slice_header, delta_pic_order_cnt_bottom), F(slice_header, redundant_pic_cnt),
    F(slice_header, direct_spatial_mv_pred_flag), F(slice_header, num_ref_idx_active_override_flag),
    F(slice_header, num_ref_idx_l0_active), F(slice_header, num_ref_idx_l1_active),
    F(slice_header, ref_pic_list_reordering_flag_l0), F(slice_header, ref_pic_list_reordering_flag_l1),
    F(slice_header, no_output_of_prior_pics_flag), F(slice_header, long_term_reference_flag),
    F(slice_header, adaptive_ref_pic_marking_mode_flag), F(slice_header, cabac_init_idc),
    F(slice_header, slice_qp_delta), F(slice_header, SliceQPY),
    F(slice_header, sp_for_switch_flag), F(slice_header, slice_qs_delta),
    F(slice_header, disable_deblocking_filter_idc), F(slice_header, slice_alpha_c0_offset_div2),
    F(slice_header, slice_beta_offset_div2), F(slice_header, slice_group_change_cycle),
};
#undef F

// The array is taken by reference so that its length is deduced, and the record type must match
// the table's.
template <class Record, size_t N>
void expect_fields(const Record &got, const Record &want, const Field<Record> (&fields)[N],
                   const std::string &where)
{
    // EXPECT rather than ASSERT, so that one run reports every differing field of the unit, each
    // with its name.
    for (const Field<Record> &f : fields)
        EXPECT_EQ(got.*f.member, want.*f.member) << where << ": " << f.name;
}

// ffmpeg's names and the offsets coded into them, per field of ours.
struct Name {
    // The element's name exactly as the trace spells it.
    const char *trace;
    // Must equal a name in the matching Field table. A misspelt one matches nothing in
    // fill_from_trace and leaves the field at zero without a message of its own.
    const char *ours;
    // Undoes the bias of the coded element: log2_max_frame_num_minus4 with value 0 gives
    // log2_max_frame_num 4.
    int add;
};
// Some elements have a different name in the trace than in our record, for example
// max_num_ref_frames for num_ref_frames. The constraint flags from set3 on are absent, since
// expected_sps packs them into one field.
constexpr Name kSpsNames[] = {
    {"profile_idc", "profile_idc", 0}, {"constraint_set0_flag", "constraint_set0_flag", 0},
    {"constraint_set1_flag", "constraint_set1_flag", 0},
    {"constraint_set2_flag", "constraint_set2_flag", 0}, {"level_idc", "level_idc", 0},
    {"seq_parameter_set_id", "seq_parameter_set_id", 0},
    {"log2_max_frame_num_minus4", "log2_max_frame_num", 4},
    {"pic_order_cnt_type", "pic_order_cnt_type", 0},
    {"log2_max_pic_order_cnt_lsb_minus4", "log2_max_pic_order_cnt_lsb", 4},
    {"delta_pic_order_always_zero_flag", "delta_pic_order_always_zero_flag", 0},
    {"offset_for_non_ref_pic", "offset_for_non_ref_pic", 0},
    {"offset_for_top_to_bottom_field", "offset_for_top_to_bottom_field", 0},
    {"num_ref_frames_in_pic_order_cnt_cycle", "num_ref_frames_in_pic_order_cnt_cycle", 0},
    {"max_num_ref_frames", "num_ref_frames", 0},
    {"gaps_in_frame_num_allowed_flag", "gaps_in_frame_num_value_allowed_flag", 0},
    {"pic_width_in_mbs_minus1", "PicWidthInMbs", 1},
    {"pic_height_in_map_units_minus1", "PicHeightInMapUnits", 1},
    {"frame_mbs_only_flag", "frame_mbs_only_flag", 0},
    {"mb_adaptive_frame_field_flag", "mb_adaptive_frame_field_flag", 0},
    {"direct_8x8_inference_flag", "direct_8x8_inference_flag", 0},
    {"frame_cropping_flag", "frame_cropping_flag", 0},
    {"frame_crop_left_offset", "frame_crop_left_offset", 0},
    {"frame_crop_right_offset", "frame_crop_right_offset", 0},
    {"frame_crop_top_offset", "frame_crop_top_offset", 0},
    {"frame_crop_bottom_offset", "frame_crop_bottom_offset", 0},
    {"vui_parameters_present_flag", "vui_parameters_present_flag", 0},
};
// The QP offsets are signed: a pic_init_qp_minus26 of -3 becomes a pic_init_qp of 23. The
// reference counts here are the picture's defaults, which a slice may override.
constexpr Name kPpsNames[] = {
    {"pic_parameter_set_id", "pic_parameter_set_id", 0},
    {"seq_parameter_set_id", "seq_parameter_set_id", 0},
    {"entropy_coding_mode_flag", "entropy_coding_mode_flag", 0},
    {"bottom_field_pic_order_in_frame_present_flag", "pic_order_present_flag", 0},
    {"num_slice_groups_minus1", "num_slice_groups", 1},
    {"slice_group_map_type", "slice_group_map_type", 0},
    {"num_ref_idx_l0_default_active_minus1", "num_ref_idx_l0_active", 1},
    {"num_ref_idx_l1_default_active_minus1", "num_ref_idx_l1_active", 1},
    {"weighted_pred_flag", "weighted_pred_flag", 0},
    {"weighted_bipred_idc", "weighted_bipred_idc", 0},
    {"pic_init_qp_minus26", "pic_init_qp", 26}, {"pic_init_qs_minus26", "pic_init_qs", 26},
    {"chroma_qp_index_offset", "chroma_qp_index_offset", 0},
    {"deblocking_filter_control_present_flag", "deblocking_filter_control_present_flag", 0},
    {"constrained_intra_pred_flag", "constrained_intra_pred_flag", 0},
    {"redundant_pic_cnt_present_flag", "redundant_pic_cnt_present_flag", 0},
};
// slice_type is absent because it needs a modulo. The active reference counts are coded only when
// the override flag is set; otherwise the expected value stays 0 and is not taken from the PPS
// defaults.
constexpr Name kSliceNames[] = {
    {"first_mb_in_slice", "first_mb_in_slice", 0}, {"pic_parameter_set_id", "pic_parameter_set_id", 0},
    {"frame_num", "frame_num", 0}, {"field_pic_flag", "field_pic_flag", 0},
    {"bottom_field_flag", "bottom_field_flag", 0}, {"idr_pic_id", "idr_pic_id", 0},
    {"pic_order_cnt_lsb", "pic_order_cnt_lsb", 0},
    {"delta_pic_order_cnt_bottom", "delta_pic_order_cnt_bottom", 0},
    {"redundant_pic_cnt", "redundant_pic_cnt", 0},
    {"direct_spatial_mv_pred_flag", "direct_spatial_mv_pred_flag", 0},
    {"num_ref_idx_active_override_flag", "num_ref_idx_active_override_flag", 0},
    {"num_ref_idx_l0_active_minus1", "num_ref_idx_l0_active", 1},
    {"num_ref_idx_l1_active_minus1", "num_ref_idx_l1_active", 1},
    {"ref_pic_list_modification_flag_l0", "ref_pic_list_reordering_flag_l0", 0},
    {"ref_pic_list_modification_flag_l1", "ref_pic_list_reordering_flag_l1", 0},
    {"no_output_of_prior_pics_flag", "no_output_of_prior_pics_flag", 0},
    {"long_term_reference_flag", "long_term_reference_flag", 0},
    {"adaptive_ref_pic_marking_mode_flag", "adaptive_ref_pic_marking_mode_flag", 0},
    {"cabac_init_idc", "cabac_init_idc", 0}, {"slice_qp_delta", "slice_qp_delta", 0},
    {"sp_for_switch_flag", "sp_for_switch_flag", 0}, {"slice_qs_delta", "slice_qs_delta", 0},
    {"disable_deblocking_filter_idc", "disable_deblocking_filter_idc", 0},
    {"slice_alpha_c0_offset_div2", "slice_alpha_c0_offset_div2", 0},
    {"slice_beta_offset_div2", "slice_beta_offset_div2", 0},
    {"slice_group_change_cycle", "slice_group_change_cycle", 0},
};

// Copies each traced element that has an entry in names into the field of the paired name, adding
// the offset. Elements the trace does not show leave their field untouched, so callers must zero
// the record first.
template <class Record, size_t N, size_t M>
void fill_from_trace(Record &r, const TraceUnit &t, const Name (&names)[M],
                     const Field<Record> (&fields)[N])
{
    for (const Name &n : names) {
        if (!t.has(n.trace)) continue;
        for (const Field<Record> &f : fields)
            if (strcmp(f.name, n.ours) == 0) r.*f.member = int32_t(t.get(n.trace) + n.add);
    }
}

// Order matters: the coded elements go in first, then the derived values, which read the fields
// just filled.
seq_parameter_set expected_sps(const TraceUnit &t)
{
    seq_parameter_set s;
    // expect_fields compares absent elements as well, so each field without a trace value must be
    // a definite zero.
    memset(&s, 0, sizeof s);
    fill_from_trace(s, t, kSpsNames, kSpsFields);
    // Our five bits are H.264's constraint_set3..5 flags and its two reserved bits.
    s.reserved_zero_5bits = int32_t(t.get("constraint_set3_flag") << 4 | t.get("constraint_set4_flag") << 3 |
                                    t.get("constraint_set5_flag") << 2 | t.get("reserved_zero_2bits"));
    // The second bound keeps the index inside offset_for_ref_frame whatever count the trace gives.
    for (int i = 0; i < s.num_ref_frames_in_pic_order_cnt_cycle && i < MAX_POC_CYCLE; ++i)
        s.offset_for_ref_frame[i] = int32_t(t.get("offset_for_ref_frame[" + std::to_string(i) + "]"));
    // For example, a log2_max_frame_num of 4 gives frame numbers modulo 16.
    s.MaxFrameNum = 1 << s.log2_max_frame_num;
    // The lsb length is coded only for order count type 0. For the other types the shift would
    // give 1 from a zero length, while the expected value is 0.
    if (s.pic_order_cnt_type == 0) s.MaxPicOrderCntLsb = 1 << s.log2_max_pic_order_cnt_lsb;
    s.PicWidthInSamples = s.PicWidthInMbs * 16;
    s.PicSizeInMapUnits = s.PicWidthInMbs * s.PicHeightInMapUnits;
    // A map unit covers two macroblock rows when field coding is allowed: 9 units give 9 rows (144
    // samples) with frame_mbs_only_flag 1, and 18 rows (288 samples) with 0.
    s.FrameHeightInMbs = (2 - s.frame_mbs_only_flag) * s.PicHeightInMapUnits;
    s.FrameHeightInSamples = s.FrameHeightInMbs * 16;
    return s;
}

pic_parameter_set expected_pps(const TraceUnit &t)
{
    // The record is static and outlives the call, so the memset is what keeps one unit's values
    // out of the next. The caller gets a copy.
    static pic_parameter_set p;
    memset(&p, 0, sizeof p);
    fill_from_trace(p, t, kPpsNames, kPpsFields);
    return p;
}

// Needs the parameter sets the slice refers to, because picture size, MBAFF and the QP depend on
// them. The test passes the sets our parser decoded, which were already compared at their own
// units.
slice_header expected_slice(const TraceUnit &t, const seq_parameter_set &s, const pic_parameter_set &p)
{
    slice_header h;
    memset(&h, 0, sizeof h);
    fill_from_trace(h, t, kSliceNames, kSliceFields);
    h.slice_type = int32_t(t.get("slice_type") % 5);
    h.delta_pic_order_cnt[0] = int32_t(t.get("delta_pic_order_cnt[0]"));
    h.delta_pic_order_cnt[1] = int32_t(t.get("delta_pic_order_cnt[1]"));
    // A field picture is never MBAFF, even if the SPS allows it for frames.
    h.MbaffFrameFlag = s.mb_adaptive_frame_field_flag && !h.field_pic_flag;
    // A field has half the rows of its frame: 18 macroblock rows become 9 when field_pic_flag is
    // 1. The sample height and the macroblock count below follow from this.
    h.PicHeightInMbs = s.FrameHeightInMbs / (1 + h.field_pic_flag);
    h.PicHeightInSamples = h.PicHeightInMbs * 16;
    h.PicSizeInMbs = h.PicHeightInMbs * s.PicWidthInMbs;
    // pic_init_qp already includes the 26, so a traced -3 with a slice_qp_delta of 5 gives 23 + 5
    // = 28.
    h.SliceQPY = p.pic_init_qp + h.slice_qp_delta;
    return h;
}

// Where our parser must stop: after the last element of ours ffmpeg shows.
long long end_after(const TraceUnit &t, const char *last)
{
    long long end = 0;
    for (const Element &e : t.elements) {
        // The alignment bits before CABAC data come after the slice header, so the header's end is
        // the end of the element before them.
        if (e.name == "cabac_alignment_one_bit") break;
        end = e.end;
        // Parameter sets pass the last element our parser reads, since the trace may go on, for
        // example into the VUI fields. With a null last the scan runs on to the alignment bit or
        // the final element.
        if (last && e.name == last) break;
    }
    return end;
}

// The reader's position as one bit count, comparable with the trace's end values: byte 3, bit 5 is
// 29.
long long bit_position() { return 8LL * nal_pos + nal_bit; }

// Counts the warnings in captured output, where the number of repeats matters and not just their
// presence.
int count_of(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// One stream of the walk in HeadersMatchFfmpeg, named without its file extension.
struct StreamCase {
    const char *name;
    int min_slices;  // at least this many slice headers checked: the walk did not stop early
};

// Names double as file names for both the stream and its trace. Slices with a weight table count
// towards the minimum too, although their fields are not compared.
const StreamCase kStreams[] = {
    {"x264-baseline", 5},          {"x264-main-bframes", 8},    {"x264-nodeblock", 3},
    {"x264-crop-200x120", 3},      {"x264-slices4", 12},        {"x264-interlaced", 3},
    {"x264-cabac", 4},             {"x264-weightp", 1},         {"conf-SVA_BA2_D", 17},
    {"conf-Static", 10},           {"conf-SVA_FM1_E", 17},      {"conf-MR1_BT_A-cut", 20},
    {"conf-MR2_TANDBERG_E-cut", 20}, {"slicehdr", 18},
};

// GoogleTest finds this by argument lookup and prints the name in its messages; without it the
// struct would show as raw bytes.
void PrintTo(const StreamCase &c, std::ostream *os) { *os << c.name; }

// h264_rules and the open input are global state, so the fixture sets the rules before each stream
// is opened and puts everything back afterwards.
class TraceTest : public ::testing::TestWithParam<StreamCase> {
protected:
    void SetUp() override
    {
        // ffmpeg reads H.264's byte stream; so does our reader with these two.
        h264_rules.strip_emulation_prevention = 1;
        h264_rules.three_byte_start_codes = 1;
    }
    // Runs even when an ASSERT has left the test body early, so a failing stream cannot leave its
    // rules or its input to the next test.
    void TearDown() override
    {
        h264_rules.strip_emulation_prevention = 0;
        h264_rules.three_byte_start_codes = 0;
        input_close();
    }
};

// The stream of slicehdr lives outside the trace directory; its trace does not.
std::string stream_path(const std::string &name)
{
    return name == "slicehdr" ? testing_files::source_path("streams/slicehdr.264")
                              : testing_files::source_path("tests/data/traces/" + name + ".264");
}

// Walks the stream and the trace in lock step, one NAL unit to one trace unit. Parameter sets are
// kept as they arrive, since later slices need them to be parsed and to work out the expected
// values.
TEST_P(TraceTest, HeadersMatchFfmpeg)
{
    const std::string name = GetParam().name;
    const std::vector<TraceUnit> trace =
        read_trace(testing_files::source_path("tests/data/traces/" + name + ".trace"));
    ASSERT_FALSE(trace.empty());
    ASSERT_GT(input_open(stream_path(name).c_str()), 0);

    // Keyed by id, and a repeated id replaces the earlier set, so each slice is read with the
    // latest set before it in the stream.
    std::map<long long, seq_parameter_set> spss;
    static std::map<long long, pic_parameter_set> ppss;
    // The map is static and shared by all streams of this test; without the clear, a slice could
    // find a PPS left by the previous stream.
    ppss.clear();
    static pic_parameter_set pps_got;
    nal_unit u;
    size_t index = 0;
    int slices = 0;
    bool weighted_seen = false;
    // Units of other types pass through with only their type and nal_ref_idc checked, but they
    // still advance index and so keep the two sides aligned.
    for (; get_next_nal_unit(&u); ++index) {
        // Fatal, because the next line indexes the trace.
        ASSERT_LT(index, trace.size()) << "more units than ffmpeg shows";
        const TraceUnit &t = trace[index];
        const std::string where = name + " unit " + std::to_string(index + 1);
        ASSERT_EQ(u.nal_unit_type, t.get("nal_unit_type")) << where;
        ASSERT_EQ(u.nal_ref_idc, t.get("nal_ref_idc")) << where;
        if (u.nal_unit_type == 7) {
            seq_parameter_set got;
            decode_seq_parameter_set(&got);
            seq_parameter_set want = expected_sps(t);
            expect_fields(got, want, kSpsFields, where);
            // Runs over the whole array, not just the coded cycle: entries past the cycle's length
            // must be zero.
            for (int i = 0; i < MAX_POC_CYCLE; ++i)
                EXPECT_EQ(got.offset_for_ref_frame[i], want.offset_for_ref_frame[i]) << where << " " << i;
            // Checks that the parser consumed exactly the bits expected. It stops at this flag and
            // leaves any VUI data unread.
            EXPECT_EQ(bit_position(), end_after(t, "vui_parameters_present_flag")) << where;
            spss[got.seq_parameter_set_id] = got;
        } else if (u.nal_unit_type == 8) {
            decode_pic_parameter_set(&pps_got);
            expect_fields(pps_got, expected_pps(t), kPpsFields, where);
            EXPECT_EQ(bit_position(), end_after(t, "redundant_pic_cnt_present_flag")) << where;
            ppss[pps_got.pic_parameter_set_id] = pps_got;
        } else if (u.nal_unit_type == 1 || u.nal_unit_type == 5) {
            // The slice header is not parsed yet, so the id comes from the trace. The check must
            // precede the lookup, since operator[] would insert an empty PPS for an unknown id.
            ASSERT_TRUE(ppss.count(t.get("pic_parameter_set_id"))) << where;
            pic_parameter_set &p = ppss[t.get("pic_parameter_set_id")];
            ASSERT_TRUE(spss.count(p.seq_parameter_set_id)) << where;
            seq_parameter_set &s = spss[p.seq_parameter_set_id];
            slice_header got;
            if (t.has("luma_log2_weight_denom")) {
                // A weight table: the decoder ends the process instead. Once is enough.
                if (!weighted_seen) {
                    // The statement runs in a child process, so the exit does not end the test,
                    // and the parent's reader stays where it was and goes on with the next unit.
                    EXPECT_EXIT(decode_slice_header(&got, &s, &p, &u), ::testing::ExitedWithCode(1),
                                "sorry, I _really_ do not support weighted prediction!");
                }
                weighted_seen = true;
                ++slices;
                // Nothing was parsed in this process, so there is nothing to compare; the loop
                // still advances index.
                continue;
            }
            // The parser reports features it does not support on stderr. The capture covers just
            // this call, so the counts below belong to this slice alone.
            testing::internal::CaptureStderr();
            decode_slice_header(&got, &s, &p, &u);
            const std::string warnings = testing::internal::GetCapturedStderr();
            expect_fields(got, expected_slice(t, s, p), kSliceFields, where);
            EXPECT_EQ(got.delta_pic_order_cnt[0], t.get("delta_pic_order_cnt[0]")) << where;
            EXPECT_EQ(got.delta_pic_order_cnt[1], t.get("delta_pic_order_cnt[1]")) << where;
            // Slice data starts right after the header, so a wrong position here would spoil the
            // macroblock parsing even if all fields agree.
            EXPECT_EQ(bit_position(), end_after(t, nullptr)) << where;
            // One warning is due for each list whose flag is set: two for a slice that modifies
            // both lists, none if neither flag is set.
            EXPECT_EQ(count_of(warnings, "Warning: I do not support reference picture list reordering."),
                      t.get("ref_pic_list_modification_flag_l0") + t.get("ref_pic_list_modification_flag_l1"))
                << where;
            EXPECT_EQ(count_of(warnings, "Warning: I do not support adaptive reference picture marking."),
                      t.get("adaptive_ref_pic_marking_mode_flag"))
                << where;
            ++slices;
        }
    }
    // The loop guards against surplus units; this catches a reader that stops before the trace
    // ends.
    EXPECT_EQ(index, trace.size()) << name << ": fewer units than ffmpeg shows";
    EXPECT_GE(slices, GetParam().min_slices) << name;
}

// GoogleTest allows only letters, digits and underscores in test names, while the stream names
// contain hyphens, hence the conversion.
INSTANTIATE_TEST_SUITE_P(Streams, TraceTest, ::testing::ValuesIn(kStreams),
                         [](const ::testing::TestParamInfo<StreamCase> &i) {
                             return testing_files::test_name(i.param.name);
                         });

// The features each stream's parameter sets are refused for, in check order.
struct FeatureCase {
    const char *name;
    // The complete expected stdout, so both the wording and the order of the lines count.
    const char *lines;
    // Lines marked "(ignored)" are printed but not counted: x264-crop-200x120 prints two lines and
    // counts 1, and conf-Static prints one and counts 0.
    int count;
};

const FeatureCase kFeatures[] = {
    {"x264-baseline",
     "UNSUPPORTED FEATURE: picture order count type != 0\nUNSUPPORTED FEATURE: long-term prediction\n", 2},
    {"x264-main-bframes",
     "UNSUPPORTED FEATURE: long-term prediction\nUNSUPPORTED FEATURE: weighted prediction\n", 2},
    {"x264-nodeblock", "UNSUPPORTED FEATURE: picture order count type != 0\n", 1},
    {"x264-crop-200x120",
     "UNSUPPORTED FEATURE: picture order count type != 0\nUNSUPPORTED FEATURE: frame cropping (ignored)\n", 1},
    {"x264-interlaced",
     "UNSUPPORTED FEATURE: long-term prediction\nUNSUPPORTED FEATURE: interlaced video\n"
     "UNSUPPORTED FEATURE: frame cropping (ignored)\nUNSUPPORTED FEATURE: picture reordering\n", 3},
    {"x264-cabac",
     "UNSUPPORTED FEATURE: picture order count type != 0\nUNSUPPORTED FEATURE: CABAC\n"
     "UNSUPPORTED FEATURE: weighted prediction\n", 3},
    {"x264-weightp",
     "UNSUPPORTED FEATURE: picture order count type != 0\nUNSUPPORTED FEATURE: weighted prediction\n", 2},
    {"conf-Static", "UNSUPPORTED FEATURE: frame cropping (ignored)\n", 0},
    {"slicehdr", "", 0},
};


// The first SPS and the first PPS after it, as the decoder control takes them.
TEST(UnsupportedFeatures, FirstParameterSetsOfRealStreams)
{
    static pic_parameter_set p;
    for (const FeatureCase &c : kFeatures) {
        ASSERT_GT(input_open(stream_path(c.name).c_str()), 0) << c.name;
        seq_parameter_set s;
        nal_unit u;
        bool have_sps = false, have_pps = false;
        // have_pps is tested first, so no further unit is read once the pair is complete. A PPS
        // that comes before the first SPS is passed over.
        while (!have_pps && get_next_nal_unit(&u)) {
            if (u.nal_unit_type == 7 && !have_sps) {
                decode_seq_parameter_set(&s);
                have_sps = true;
            } else if (u.nal_unit_type == 8 && have_sps) {
                decode_pic_parameter_set(&p);
                have_pps = true;
            }
        }
        // There is no fixture to close the input here, so it is closed before the ASSERT below can
        // return and before the next stream is opened.
        input_close();
        // have_pps can only be set after have_sps, so this one check shows that both records are
        // filled.
        ASSERT_TRUE(have_pps) << c.name;
        testing::internal::CaptureStdout();
        // The count is kept in a variable so that the capture ends, and output is normal again,
        // before it is compared.
        int n = check_unsupported_features(&s, &p);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.lines) << c.name;
        EXPECT_EQ(n, c.count) << c.name;
    }
}

}  // namespace
