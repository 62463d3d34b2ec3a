// Parameter sets read whole (decoder/paramsets): checked field by field and to
// the bit against ffmpeg's trace of x264 and conformance streams
// (tests/data/paramsets, tests/data/traces), with the sample aspect ratio and
// frame rate ffprobe reports; the refusal lines per stream; hand-built units
// for what encoders rarely write (every VUI part, 4:4:4 scaling list counts,
// values at their limits, units cut short); the store by id.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bitwriter.h"
#include "in_file.h"
#include "input.h"
#include "messages.h"
#include "nal.h"
#include "paramsets.h"
#include "rules.h"
#include "stream_builder.h"
#include "header_trace.h"
#include "tempfile.h"

namespace {

using testing_bits::BitWriter;

// ---- ffmpeg's traces (format: tests/data/traces/regenerate) ----

using header_trace::Element;
using header_trace::TraceUnit;
using header_trace::read_trace;

// Turns the reader's global byte and bit index into one bit offset from the start of nal_buf: byte
// 3, bit 5 gives 29. Hand-built units compare it with the number of bits written, streams with the
// end given in the trace.
long long bit_position() { return 8LL * nal_pos + nal_bit; }

// The lines check_standard_features writes, caught in a file of their own.
struct Messages {
    // Opened by the member initializer, so it exists before the constructor body hands it to
    // h264_set_messages. tmpfile returns null on failure, which is why the destructor tests it.
    FILE *f = tmpfile();
    Messages() { h264_set_messages(f); }
    ~Messages()
    {
        // The message file is unset before it is closed, so no later message can go to a closed
        // FILE.
        h264_set_messages(nullptr);
        if (f) fclose(f);
    }
    std::string text()
    {
        // C asks for a flush or a seek between writing and reading the same stream. The rewind
        // makes text() return everything written since the object was built, not just the newest
        // lines.
        fflush(f);
        rewind(f);
        std::string s;
        // c is an int so that EOF stays distinct from a byte 0xFF.
        for (int c; (c = fgetc(f)) != EOF;) s += char(c);
        return s;
    }
};

// ---- every stream: fields and bit positions as ffmpeg reads them ----

struct StreamCase {
    // Has no extension: read_stream appends ".trace" for ffmpeg's listing and ".264" for the
    // stream itself.
    const char *path;  // under tests/data
    int sar_width, sar_height;  // as ffprobe reports them; 0:0 without aspect ratio
    int fps_num, fps_den;       // ffprobe's r_frame_rate when the VUI has timing, else 0
    // Compared as one whole string, so the order of the lines counts too. The number of newlines
    // in it is the value check_standard_features must return.
    const char *refusals;       // check_standard_features' lines for its PPS 0
};

// These are plain string literals, so writing several side by side in a table row joins them into
// one expected text. Each ends in a newline, because the tests count lines by newlines.
#define CABAC "UNSUPPORTED FEATURE: Main profile: CABAC\n"
#define INTERLACED "UNSUPPORTED FEATURE: Main profile: interlaced video\n"
#define WEIGHTED "UNSUPPORTED FEATURE: Main profile: weighted prediction\n"
#define T8X8 "UNSUPPORTED FEATURE: High profile: 8x8 transform\n"
#define SCALING "UNSUPPORTED FEATURE: High profile: scaling matrices\n"
#define MONO "UNSUPPORTED FEATURE: High profile: monochrome\n"
#define C422 "UNSUPPORTED FEATURE: High 4:2:2 profile: 4:2:2 chroma\n"
#define C444 "UNSUPPORTED FEATURE: High 4:4:4 profile: 4:4:4 chroma\n"
#define DEPTH "UNSUPPORTED FEATURE: High 10 profile: more than 8 bits per sample\n"
#define LOSSLESS "UNSUPPORTED FEATURE: High 4:4:4 profile: lossless macroblocks\n"
#define PLANES "UNSUPPORTED FEATURE: High 4:4:4 profile: separate colour planes\n"

// One row per stream. The row for x264-tff, for instance, expects square samples, no timing, and
// four refusal lines in the order CABAC, interlaced, weighted, 8x8 transform, so a return value of
// 4.
const StreamCase kStreams[] = {
    {"paramsets/x264-high-cqm", 1, 1, 0, 0, CABAC WEIGHTED T8X8 SCALING},
    {"paramsets/x264-high-cqmfile", 1, 1, 0, 0, WEIGHTED T8X8 SCALING},
    {"paramsets/x264-high422", 1, 1, 0, 0, WEIGHTED T8X8 C422},
    {"paramsets/x264-high10", 1, 1, 0, 0, WEIGHTED T8X8 DEPTH},
    {"paramsets/x264-high444-lossless", 1, 1, 0, 0, CABAC WEIGHTED T8X8 C444 LOSSLESS},
    {"paramsets/x264-gray", 1, 1, 0, 0, WEIGHTED T8X8 MONO},
    {"paramsets/x264-tff", 1, 1, 0, 0, CABAC INTERLACED WEIGHTED T8X8},
    {"paramsets/x264-main-cabac", 1, 1, 0, 0, CABAC WEIGHTED},
    {"paramsets/x264-vui-sar", 16, 11, 30000, 1001, ""},
    {"paramsets/x264-vui-extsar", 7, 5, 0, 0, ""},
    {"paramsets/x264-nal-hrd", 1, 1, 30000, 1001, ""},
    {"paramsets/conf-SarVui-cut", 80, 33, 0, 0, ""},
    {"traces/x264-baseline", 1, 1, 25, 1, ""},
    {"traces/x264-cabac", 1, 1, 25, 1, CABAC WEIGHTED},
    {"traces/x264-interlaced", 1, 1, 25, 1, INTERLACED},
    {"traces/x264-weightp", 1, 1, 25, 1, WEIGHTED},
    {"traces/x264-main-bframes", 1, 1, 25, 1, WEIGHTED},
    {"traces/x264-crop-200x120", 1, 1, 25, 1, ""},
    {"traces/conf-MR1_BT_A-cut", 0, 0, 0, 0, ""},
    {"traces/conf-SVA_BA2_D", 0, 0, 0, 0, ""},
    {"traces/conf-Static", 0, 0, 0, 0, ""},
};

// gtest finds this function by the argument's type and uses it to print the parameter; without it
// the struct would be shown as raw bytes.
void PrintTo(const StreamCase &c, std::ostream *os) { *os << c.path; }

// Profiles whose SPS has the chroma_format_idc fields (H.264 7.3.2.1.1).
bool high_profile(long long p)
{
    // Both sides of the tests use this list: sps_bits writes the extra fields only for these
    // values, and the expectations follow it. A reader with another list gets out of step with the
    // written bits and misses the picture width.
    for (int h : {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135})
        if (p == h) return true;
    return false;
}

// Compares one stored SPS with the trace unit it came from. Names ending in _minus in the trace
// are coded values, while the struct holds the finished ones, so the offset is added here. A
// second argument to get stands for an element that the trace does not list.
void expect_sps(const sps_entry &got, const TraceUnit &t, const StreamCase &c, const std::string &where)
{
    const seq_parameter_set &s = got.sps;
    const sps_extension &e = got.ext;
    EXPECT_EQ(s.profile_idc, t.get("profile_idc")) << where;
    EXPECT_EQ(s.level_idc, t.get("level_idc")) << where;
    EXPECT_EQ(s.seq_parameter_set_id, t.get("seq_parameter_set_id")) << where;
    // Coded 0 means 4, the smallest value H.264 allows.
    EXPECT_EQ(s.log2_max_frame_num, t.get("log2_max_frame_num_minus4") + 4) << where;
    EXPECT_EQ(s.pic_order_cnt_type, t.get("pic_order_cnt_type")) << where;
    EXPECT_EQ(s.num_ref_frames, t.get("max_num_ref_frames")) << where;
    EXPECT_EQ(s.PicWidthInMbs, t.get("pic_width_in_mbs_minus1") + 1) << where;
    EXPECT_EQ(s.PicHeightInMapUnits, t.get("pic_height_in_map_units_minus1") + 1) << where;
    EXPECT_EQ(s.frame_mbs_only_flag, t.get("frame_mbs_only_flag")) << where;
    EXPECT_EQ(s.frame_crop_bottom_offset, t.get("frame_crop_bottom_offset")) << where;
    EXPECT_EQ(s.vui_parameters_present_flag, t.get("vui_parameters_present_flag")) << where;

    EXPECT_EQ(e.constraint_set3_flag, t.get("constraint_set3_flag")) << where;
    // An SPS without this field means 4:2:0, which is 1, so a plain 0 would be the wrong value for
    // an absent element.
    EXPECT_EQ(e.chroma_format_idc, t.get("chroma_format_idc", 1)) << where;
    EXPECT_EQ(e.separate_colour_plane_flag, t.get("separate_colour_plane_flag")) << where;
    EXPECT_EQ(e.bit_depth_luma, t.get("bit_depth_luma_minus8") + 8) << where;
    EXPECT_EQ(e.bit_depth_chroma, t.get("bit_depth_chroma_minus8") + 8) << where;
    EXPECT_EQ(e.qpprime_y_zero_transform_bypass_flag, t.get("qpprime_y_zero_transform_bypass_flag"))
        << where;
    EXPECT_EQ(e.seq_scaling_matrix_present_flag, t.get("seq_scaling_matrix_present_flag")) << where;
    EXPECT_EQ(e.aspect_ratio_info_present_flag, t.get("aspect_ratio_info_present_flag")) << where;
    EXPECT_EQ(e.aspect_ratio_idc, t.get("aspect_ratio_idc")) << where;
    // The ratio comes from the table row and not from the trace, since the trace shows only
    // aspect_ratio_idc when the ratio is one of the predefined ones.
    EXPECT_EQ(e.sar_width, c.sar_width) << where;
    EXPECT_EQ(e.sar_height, c.sar_height) << where;
    EXPECT_EQ(e.timing_info_present_flag, t.get("timing_info_present_flag")) << where;
    EXPECT_EQ(e.num_units_in_tick, uint32_t(t.get("num_units_in_tick"))) << where;
    EXPECT_EQ(e.time_scale, uint32_t(t.get("time_scale"))) << where;
    EXPECT_EQ(e.fixed_frame_rate_flag, t.get("fixed_frame_rate_flag")) << where;
    if (c.fps_num) {
        // H.264 E.2.1: a frame lasts two ticks.
        ASSERT_TRUE(e.timing_info_present_flag) << where;
        // Cross-multiplied to avoid division: time_scale / (2 * num_units_in_tick) must equal
        // fps_num / fps_den. With 1001 units and a scale of 60000, 60000 * 1001 equals 2 * 1001 *
        // 30000. The 64-bit casts keep the products from wrapping at 32 bits.
        EXPECT_EQ(uint64_t(e.time_scale) * uint64_t(c.fps_den),
                  2 * uint64_t(e.num_units_in_tick) * uint64_t(c.fps_num))
            << where;
    }
    EXPECT_EQ(e.bitstream_restriction_flag, t.get("bitstream_restriction_flag")) << where;
    // Absent is -1 here because 0 is a legal coded value: a stream may state that it reorders no
    // frames.
    EXPECT_EQ(e.max_num_reorder_frames, t.get("max_num_reorder_frames", -1)) << where;
    EXPECT_EQ(e.max_dec_frame_buffering, t.get("max_dec_frame_buffering", -1)) << where;
}

// Compares one stored PPS with its trace unit. The fields of the optional tail live in got.ext,
// and they need defined values even when the unit ends before the tail.
void expect_pps(const pps_entry &got, const TraceUnit &t, const std::string &where)
{
    const pic_parameter_set &p = got.pps;
    EXPECT_EQ(p.pic_parameter_set_id, t.get("pic_parameter_set_id")) << where;
    EXPECT_EQ(p.seq_parameter_set_id, t.get("seq_parameter_set_id")) << where;
    EXPECT_EQ(p.entropy_coding_mode_flag, t.get("entropy_coding_mode_flag")) << where;
    EXPECT_EQ(p.num_slice_groups, t.get("num_slice_groups_minus1") + 1) << where;
    EXPECT_EQ(p.weighted_pred_flag, t.get("weighted_pred_flag")) << where;
    EXPECT_EQ(p.weighted_bipred_idc, t.get("weighted_bipred_idc")) << where;
    // Stored with the 26 already added: a coded -3 gives 23.
    EXPECT_EQ(p.pic_init_qp, t.get("pic_init_qp_minus26") + 26) << where;
    EXPECT_EQ(p.chroma_qp_index_offset, t.get("chroma_qp_index_offset")) << where;
    EXPECT_EQ(p.redundant_pic_cnt_present_flag, t.get("redundant_pic_cnt_present_flag")) << where;
    EXPECT_EQ(got.ext.transform_8x8_mode_flag, t.get("transform_8x8_mode_flag")) << where;
    EXPECT_EQ(got.ext.pic_scaling_matrix_present_flag, t.get("pic_scaling_matrix_present_flag"))
        << where;
    // H.264 7.4.2.2: absent, it is chroma_qp_index_offset.
    EXPECT_EQ(got.ext.second_chroma_qp_index_offset,
              t.get("second_chroma_qp_index_offset", t.get("chroma_qp_index_offset")))
        << where;
}

// Runs once per row of kStreams, with a new object for every test, so the store starts empty and
// the counts at zero. The tests call read_stream themselves, and TearDown undoes the global state.
class StreamTest : public ::testing::TestWithParam<StreamCase> {
protected:
    void SetUp() override
    {
        // Encoded streams carry escape bytes in their payload and may use start codes of three
        // bytes. Both rules are off by default, so they are switched on before the input is
        // opened.
        h264_rules.strip_emulation_prevention = 1;
        h264_rules.three_byte_start_codes = 1;
    }
    void TearDown() override
    {
        // h264_rules is global. TearDown runs after a fatal failure as well, so the tests further
        // down, which work under the default rules, do not inherit these settings.
        h264_rules.strip_emulation_prevention = 0;
        h264_rules.three_byte_start_codes = 0;
        input_close();
        paramsets_clear(&store);
    }
    // Reads every parameter set of the stream into the store, each checked
    // against its trace unit.
    void read_stream()
    {
        const StreamCase &c = GetParam();
        const std::string base = testing_files::source_path(std::string("tests/data/") + c.path);
        const std::vector<TraceUnit> trace = read_trace(base + ".trace");
        // A fatal assertion here leaves read_stream only, not the test that called it, which is
        // why the callers check the counts or the store afterwards.
        ASSERT_FALSE(trace.empty());
        ASSERT_GT(input_open((base + ".264").c_str()), 0);
        nal_unit u;
        size_t index = 0;
        // index counts units of every type, not just parameter sets, because the trace lists them
        // all; this keeps trace[index] on the unit just loaded.
        for (; get_next_nal_unit(&u); ++index) {
            // Checked before trace[index] is used, so a stream with surplus units fails here and
            // does not read past the vector.
            ASSERT_LT(index, trace.size()) << "more units than ffmpeg shows";
            const TraceUnit &t = trace[index];
            const std::string where = std::string(c.path) + " unit " + std::to_string(index + 1);
            // A different type means that the stream and the trace have slipped against each
            // other; comparing fields after that would only give misleading failures.
            ASSERT_EQ(u.nal_unit_type, t.get("nal_unit_type")) << where;
            if (u.nal_unit_type == 7) {
                const int id = paramsets_read_sps(&store);
                // The position is taken directly after the read, while the global reader still
                // stands where the SPS ended. The parameter set readers leave the stop bit unread,
                // so the trace's end is taken before that bit too.
                EXPECT_EQ(bit_position(), t.end_before_stop_bit()) << where;
                // Fatal, because id indexes the store on the next line and the store answers -1
                // for an id that is out of range.
                ASSERT_EQ(id, t.get("seq_parameter_set_id")) << where;
                expect_sps(*store.sps[id], t, c, where);
                ++sps_count;
            } else if (u.nal_unit_type == 8) {
                // Reads through the same store as the SPS branch, because the number of scaling
                // lists in a PPS depends on the SPS it names. That SPS therefore has to come
                // earlier in the stream.
                const int id = paramsets_read_pps(&store);
                EXPECT_EQ(bit_position(), t.end_before_stop_bit()) << where;
                ASSERT_EQ(id, t.get("pic_parameter_set_id")) << where;
                expect_pps(*store.pps[id], t, where);
                ++pps_count;
            }
        }
        // The loop also ends when the input yields no more units, so a reader that stops early is
        // caught here.
        EXPECT_EQ(index, trace.size()) << c.path << ": fewer units than ffmpeg shows";
    }
    // Value-initialized to null slots, so paramsets_clear in TearDown has a valid store to work on
    // even if nothing was read.
    paramset_store store{};
    int sps_count = 0, pps_count = 0;
};

TEST_P(StreamTest, ParameterSetsMatchFfmpeg)
{
    read_stream();
    // Keeps the test from passing on a stream in which no parameter set was met and so nothing was
    // compared.
    EXPECT_GE(sps_count, 1);
    EXPECT_GE(pps_count, 1);
}

TEST_P(StreamTest, RefusesExactlyItsFeatures)
{
    read_stream();
    ASSERT_NE(store.pps[0], nullptr);
    // The SPS is found through the id that PPS 0 names, not assumed to sit in slot 0.
    const sps_entry *sps = store.sps[store.pps[0]->pps.seq_parameter_set_id];
    ASSERT_NE(sps, nullptr);
    // Created only after the stream has been read, so that the captured text holds nothing but the
    // lines of check_standard_features.
    Messages m;
    const int n = check_standard_features(sps, store.pps[0]);
    const std::string lines = m.text();
    EXPECT_EQ(lines, GetParam().refusals);
    int expected = 0;
    // Each comparison adds 0 or 1, so the sum is the number of lines: CABAC WEIGHTED gives 2, an
    // empty text 0.
    for (char ch : std::string(GetParam().refusals)) expected += ch == '\n';
    EXPECT_EQ(n, expected);
}

// The default rules' reader and the whole one agree on every field of an SPS
// without profile-dependent fields: both read the same syntax up to the VUI.
TEST_P(StreamTest, BaselineFieldsAsTheDefaultReaderReadsThem)
{
    const std::string base = testing_files::source_path(std::string("tests/data/") + GetParam().path);
    ASSERT_GT(input_open((base + ".264").c_str()), 0);
    nal_unit u;
    int compared = 0, high = 0;
    while (get_next_nal_unit(&u)) {
        if (u.nal_unit_type != 7) continue;
        // Both readers advance the same global position. It is saved here and put back before the
        // second read, so that both start on the first bit of the same SPS.
        const int pos = nal_pos, bit = nal_bit;
        seq_parameter_set plain, full;
        sps_extension ext;
        decode_seq_parameter_set(&plain);
        const long long plain_end = bit_position();
        nal_pos = pos;
        nal_bit = bit;
        decode_seq_parameter_set_full(&full, &ext);
        // For these profiles extra fields follow the id, so the two readers are not expected to
        // agree. The unit is still counted, so that a stream with High profile sets alone does not
        // look empty.
        if (high_profile(full.profile_idc)) {
            ++high;
            continue;
        }
        // Compares every byte of the struct, including fields this SPS does not carry. Both
        // readers therefore have to give the same value to a field they do not find in the stream.
        EXPECT_EQ(memcmp(&plain, &full, sizeof plain), 0) << GetParam().path;
        // The whole reader goes on through the VUI, so it ends further on, or at the same bit when
        // there is no VUI.
        EXPECT_GE(bit_position(), plain_end);
        ++compared;
    }
    // Fails if the stream had no SPS at all, in which case the loop would have compared nothing.
    EXPECT_GT(compared + high, 0);
    input_close();
}

INSTANTIATE_TEST_SUITE_P(Streams, StreamTest, ::testing::ValuesIn(kStreams),
                         [](const ::testing::TestParamInfo<StreamCase> &i) {
                             // gtest accepts only letters, digits and underscores in a parameter
                             // name, while the paths contain slashes and hyphens.
                             return testing_files::test_name(i.param.path);
                         });

// ---- hand-built units ----

// The SPS syntax with every optional part switchable; defaults give a
// 4:2:0 High profile SPS with no VUI.
struct SpsBits {
    int profile_idc = 100;
    int constraint_set3 = 0;
    uint32_t chroma_format_idc = 1;
    int separate_colour_plane = 0;
    // Coded values, 8 less than the depth: 2 stands for 10 bits.
    uint32_t bit_depth_luma_code = 0, bit_depth_chroma_code = 0;
    int lossless = 0;
    std::vector<std::vector<int>> seq_lists;  // empty: no seq scaling matrix; else per list its deltas ({} not present)
    int vui = 0;
    int aspect = 0;
    uint32_t aspect_idc = 0, sar_w = 0, sar_h = 0;
    int overscan = 0, video_signal = 0, colour = 0, chroma_loc = 0;
    int timing = 0;
    uint32_t units = 0, scale = 0;
    int fixed = 0;
    uint32_t nal_cpb = 0, vcl_cpb = 0;  // 0: no such hrd_parameters; else cpb_cnt_minus1 + 1
    int restriction = 0;
    uint32_t reorder = 0, buffering = 0;
};

// Writes one hrd_parameters structure. cpb_cnt must be at least 1, because cpb_cnt - 1 is unsigned
// and would wrap for 0; sps_bits calls this only for a nonzero count.
void put_hrd(BitWriter &w, uint32_t cpb_cnt)
{
    w.ue(cpb_cnt - 1).put(3, 4).put(5, 4);
    // The values grow with i, so the code lengths change within the loop: 1000 takes 19 bits,
    // while 1023 takes 21. A reader that skips a fixed number of bits per CPB would lose its
    // place.
    for (uint32_t i = 0; i < cpb_cnt; ++i) w.ue(1000 + i).ue(2000 + i).put(i & 1, 1);
    w.put(23, 5).put(23, 5).put(23, 5).put(24, 5);
}

// Writes the SPS without its trailing bits, so size_bits of the result is exactly where a reader
// has to stop. Fields that depend on a flag are written only when that flag is set, in the order
// H.264 gives them.
BitWriter sps_bits(const SpsBits &b)
{
    BitWriter w;
    // constraint_set3_flag is written apart from the three flags before it and the four bits after
    // it, so that a test can set it alone. The last byte is level_idc 40.
    w.put(uint64_t(b.profile_idc), 8).put(0, 3).put(uint64_t(b.constraint_set3), 1).put(0, 4).put(40, 8);
    w.ue(5);  // seq_parameter_set_id
    if (high_profile(b.profile_idc)) {
        w.ue(b.chroma_format_idc);
        // The flag exists only for 4:4:4, so separate_colour_plane has no effect with any other
        // chroma format.
        if (b.chroma_format_idc == 3) w.put(uint64_t(b.separate_colour_plane), 1);
        w.ue(b.bit_depth_luma_code).ue(b.bit_depth_chroma_code).put(uint64_t(b.lossless), 1);
        w.put(b.seq_lists.empty() ? 0 : 1, 1);
        // The number of inner lists is not checked here: the caller must give 8, or 12 for 4:4:4.
        // An empty inner list becomes a single 0 bit.
        for (const std::vector<int> &list : b.seq_lists) {
            w.put(list.empty() ? 0 : 1, 1);
            for (int d : list) w.se(d);
        }
    }
    // Order count type 2 has no fields of its own, so max_num_ref_frames follows at once.
    w.ue(0).ue(2);                 // log2_max_frame_num_minus4, pic_order_cnt_type 2
    w.ue(1).put(0, 1);             // max_num_ref_frames, gaps
    // Both sizes are coded less one: 10 gives 11 macroblocks or 176 samples, 8 gives 9 or 144.
    w.ue(10).ue(8).put(1, 1);      // 176x144, frame_mbs_only_flag
    w.put(1, 1).put(0, 1);         // direct_8x8_inference_flag, frame_cropping_flag
    w.put(uint64_t(b.vui), 1);
    if (!b.vui) return w;
    w.put(uint64_t(b.aspect), 1);
    if (b.aspect) {
        w.put(b.aspect_idc, 8);
        // Only idc 255 carries an explicit width and height; for any other value sar_w and sar_h
        // never reach the stream.
        if (b.aspect_idc == 255) w.put(b.sar_w, 16).put(b.sar_h, 16);
    }
    w.put(uint64_t(b.overscan), 1);
    if (b.overscan) w.put(1, 1);
    w.put(uint64_t(b.video_signal), 1);
    if (b.video_signal) {
        w.put(5, 3).put(1, 1).put(uint64_t(b.colour), 1);
        // Three bytes in one go: colour primaries, transfer characteristics and matrix
        // coefficients.
        if (b.colour) w.put(0xFFFFFF, 24);
    }
    w.put(uint64_t(b.chroma_loc), 1);
    if (b.chroma_loc) w.ue(5).ue(5);
    w.put(uint64_t(b.timing), 1);
    if (b.timing) w.put(b.units, 32).put(b.scale, 32).put(uint64_t(b.fixed), 1);
    w.put(b.nal_cpb ? 1 : 0, 1);
    if (b.nal_cpb) put_hrd(w, b.nal_cpb);
    w.put(b.vcl_cpb ? 1 : 0, 1);
    if (b.vcl_cpb) put_hrd(w, b.vcl_cpb);
    // Written once when at least one of the two HRD structures is present, not once for each.
    if (b.nal_cpb || b.vcl_cpb) w.put(1, 1);  // low_delay_hrd_flag
    w.put(1, 1);                               // pic_struct_present_flag
    w.put(uint64_t(b.restriction), 1);
    // These are the last fields of the SPS, so a wrong length in any part before them also shows
    // up in the reorder and buffering values.
    if (b.restriction) w.put(1, 1).ue(2).ue(1).ue(16).ue(16).ue(b.reorder).ue(b.buffering);
    return w;
}

struct Parsed {
    sps_entry e;
    long long end;       // where the reader stopped
    long long expected;  // bits written, without the trailing bits
};

// Loads a finished unit into the NAL buffer, runs the whole reader over it and returns the fields
// together with both end positions. The callers compare end with expected to show that no bit was
// skipped or read twice.
Parsed parse_sps(const BitWriter &w)
{
    // The stop bit goes into a copy, so that w.size_bits() below still gives the length without
    // it.
    BitWriter t = w;
    t.trailing();
    stream_builder::load_nal_payload(t.bytes());
    Parsed p;
    // A field that was never set would come out as 0x5A5A5A5A, whereas zeroed memory would hide it
    // wherever 0 is the expected value.
    memset(&p.e, 0x5A, sizeof p.e);  // the reader must set what it does not read
    decode_seq_parameter_set_full(&p.e.sps, &p.e.ext);
    p.end = bit_position();
    p.expected = (long long)w.size_bits();
    return p;
}

TEST(WholeSps, EveryVuiPartAndHrdInBoth)
{
    SpsBits b;
    b.vui = b.aspect = b.overscan = b.video_signal = b.colour = b.chroma_loc = 1;
    b.aspect_idc = 255;
    b.sar_w = 65535;
    // A width of 65535 does not fit a signed 16-bit field, and a height of 1 makes a swap of the
    // two obvious.
    b.sar_h = 1;
    b.timing = b.fixed = 1;
    b.units = 0xFFFFFFFFu;  // u(32) at its limit
    // The highest and the lowest bit are both set, so losing either end of the 32 bits or treating
    // the value as signed would show.
    b.scale = 0x80000001u;
    b.nal_cpb = 3;
    // The largest count H.264 allows, since cpb_cnt_minus1 goes up to 31. It differs from the NAL
    // count, so the second structure must use a count of its own.
    b.vcl_cpb = 32;
    b.restriction = 1;
    b.reorder = 2;
    b.buffering = 4;
    const Parsed p = parse_sps(sps_bits(b));
    EXPECT_EQ(p.end, p.expected);
    const sps_extension &e = p.e.ext;
    EXPECT_EQ(e.aspect_ratio_idc, 255);
    EXPECT_EQ(e.sar_width, 65535);
    EXPECT_EQ(e.sar_height, 1);
    EXPECT_EQ(e.num_units_in_tick, 0xFFFFFFFFu);
    EXPECT_EQ(e.time_scale, 0x80000001u);
    EXPECT_EQ(e.fixed_frame_rate_flag, 1);
    EXPECT_EQ(e.bitstream_restriction_flag, 1);
    EXPECT_EQ(e.max_num_reorder_frames, 2);
    EXPECT_EQ(e.max_dec_frame_buffering, 4);
    EXPECT_EQ(p.e.sps.PicWidthInMbs, 11);
    EXPECT_EQ(p.e.sps.seq_parameter_set_id, 5);
}

// The VUI parts one at a time, so each one's length is checked on its own.
TEST(WholeSps, EachVuiPartAlone)
{
    // The lambdas capture nothing, so they convert to a plain function pointer.
    struct Case {
        const char *what;
        void (*set)(SpsBits &);
    };
    const Case cases[] = {
        {"nothing", [](SpsBits &) {}},
        {"overscan", [](SpsBits &b) { b.overscan = 1; }},
        {"video signal", [](SpsBits &b) { b.video_signal = 1; }},
        {"colour description", [](SpsBits &b) { b.video_signal = b.colour = 1; }},
        {"chroma location", [](SpsBits &b) { b.chroma_loc = 1; }},
        {"timing", [](SpsBits &b) { b.timing = 1; b.units = 1; b.scale = 50; }},
        {"NAL HRD", [](SpsBits &b) { b.nal_cpb = 1; }},
        {"VCL HRD", [](SpsBits &b) { b.vcl_cpb = 2; }},
        {"restriction", [](SpsBits &b) { b.restriction = 1; b.reorder = 7; b.buffering = 9; }},
        {"HRD then restriction", [](SpsBits &b) { b.vcl_cpb = 1; b.restriction = 1; b.buffering = 3; }},
    };
    for (const Case &c : cases) {
        // A new SpsBits for every case, so that no part switched on by an earlier case stays on.
        SpsBits b;
        b.vui = 1;
        c.set(b);
        const Parsed p = parse_sps(sps_bits(b));
        EXPECT_EQ(p.end, p.expected) << c.what;
        // Without the restriction part the reader must report -1, not 0 and not the fill pattern.
        EXPECT_EQ(p.e.ext.max_num_reorder_frames, b.restriction ? int(b.reorder) : -1) << c.what;
        EXPECT_EQ(p.e.ext.max_dec_frame_buffering, b.restriction ? int(b.buffering) : -1) << c.what;
        // scale is 0 except in the timing case, so this also shows that an absent time_scale is
        // set to 0.
        EXPECT_EQ(p.e.ext.time_scale, b.scale) << c.what;
    }
}

// Table E-1 of H.264, written out: aspect_ratio_idc 1..16.
TEST(WholeSps, SampleAspectRatioTable)
{
    // Indexed directly by aspect_ratio_idc. Row 0 is "unspecified" and gives 0:0.
    const int table[17][2] = {{0, 0},   {1, 1},   {12, 11}, {10, 11}, {16, 11}, {40, 33},
                              {24, 11}, {20, 11}, {32, 11}, {80, 33}, {18, 11}, {15, 11},
                              {64, 33}, {160, 99}, {4, 3},  {3, 2},   {2, 1}};
    // Covers the whole range of the 8-bit field, including the reserved values 17 to 254.
    for (uint32_t idc = 0; idc < 256; ++idc) {
        SpsBits b;
        b.vui = b.aspect = 1;
        b.aspect_idc = idc;
        // 300:301 is not in the table, so it can only come from the explicit fields. They are set
        // for every idc but written just for 255; a reader that takes 32 more bits elsewhere ends
        // in the wrong place.
        b.sar_w = 300;
        b.sar_h = 301;
        const Parsed p = parse_sps(sps_bits(b));
        EXPECT_EQ(p.end, p.expected) << idc;
        int w = 0, h = 0;  // unspecified and reserved values give no ratio
        if (idc < 17) {
            w = table[idc][0];
            h = table[idc][1];
        } else if (idc == 255) {
            w = 300;
            h = 301;
        }
        EXPECT_EQ(p.e.ext.sar_width, w) << idc;
        EXPECT_EQ(p.e.ext.sar_height, h) << idc;
        EXPECT_EQ(p.e.ext.aspect_ratio_idc, int(idc));
    }
}

// The profile fields and the scaling lists: 8 lists for 4:2:0, 12 for 4:4:4;
// a delta that makes nextScale 0 ends its list.
TEST(WholeSps, ProfileFieldsAndScalingLists)
{
    // Each list has as many deltas as H.264 reads: its size, or up to the one
    // that makes nextScale 0.
    std::vector<int> full16(16, 1), full64, early = {8, -16};  // 8+8 = 16, then 16-16 = 0
    // The scale swings between 11 and 8 and never reaches 0, so all 64 deltas belong to the list.
    for (int j = 0; j < 64; ++j) full64.push_back(j % 2 ? -3 : 3);
    std::vector<int> wraps = {127, 127, 127, -128, -128};  // sums past 255 wrap: 135, 6, 133, 5, 133
    // The other eleven deltas are ones and take the scale from 133 up to 144. It does not become
    // 0, so the reader has to take all 16.
    wraps.resize(16, 1);
    struct Case {
        const char *what;
        uint32_t chroma;
        int planes;
        std::vector<std::vector<int>> lists;
    };
    // Lists 0 to 5 are 4x4 and the rest 8x8, so full16 may stand only in the first six places and
    // full64 only after them. early fits anywhere, because it ends itself.
    const Case cases[] = {
        {"4:2:0 no matrix", 1, 0, {}},
        {"4:2:0 eight lists", 1, 0, {full16, {}, early, wraps, full16, {}, full64, early}},
        {"4:2:2 eight lists", 2, 0, {{}, {}, {}, {}, {}, {}, {}, full64}},
        {"4:4:4 twelve lists", 3, 0,
         {full16, full16, full16, full16, full16, full16, full64, full64, early, full64, {}, full64}},
        {"4:4:4 separate planes", 3, 1, {}},
        {"monochrome", 0, 0, {{}, {}, {}, {}, {}, {}, {}, {}}},
    };
    for (const Case &c : cases) {
        SpsBits b;
        b.profile_idc = 244;
        b.chroma_format_idc = c.chroma;
        b.separate_colour_plane = c.planes;
        // The two depths differ, 2 giving 10 bits and 4 giving 12, so mixing up luma and chroma
        // would be noticed.
        b.bit_depth_luma_code = 2;
        b.bit_depth_chroma_code = 4;
        b.lossless = 1;
        b.constraint_set3 = 1;
        b.seq_lists = c.lists;
        b.vui = 1;
        b.restriction = 1;
        b.buffering = 6;
        const Parsed p = parse_sps(sps_bits(b));
        EXPECT_EQ(p.end, p.expected) << c.what;
        const sps_extension &e = p.e.ext;
        EXPECT_EQ(e.constraint_set3_flag, 1) << c.what;
        EXPECT_EQ(e.chroma_format_idc, int(c.chroma)) << c.what;
        EXPECT_EQ(e.separate_colour_plane_flag, c.planes) << c.what;
        EXPECT_EQ(e.bit_depth_luma, 10) << c.what;
        EXPECT_EQ(e.bit_depth_chroma, 12) << c.what;
        EXPECT_EQ(e.qpprime_y_zero_transform_bypass_flag, 1) << c.what;
        EXPECT_EQ(e.seq_scaling_matrix_present_flag, c.lists.empty() ? 0 : 1) << c.what;
        EXPECT_EQ(e.max_dec_frame_buffering, 6) << c.what;  // the VUI was reached in step
        EXPECT_EQ(p.e.sps.PicWidthInMbs, 11) << c.what;
    }
}

// Every profile_idc: the fields are read for exactly H.264's list.
TEST(WholeSps, WhichProfilesCarryChromaFormat)
{
    // Profiles outside the list get an SPS without the chroma fields, so a reader that looks for
    // them there would take later fields for chroma data.
    for (int profile = 0; profile < 256; ++profile) {
        SpsBits b;
        b.profile_idc = profile;
        b.chroma_format_idc = 2;
        const Parsed p = parse_sps(sps_bits(b));
        EXPECT_EQ(p.end, p.expected) << profile;
        // The value written is 2, unlike the inferred 1, so the result tells whether the field was
        // read or assumed.
        EXPECT_EQ(p.e.ext.chroma_format_idc, high_profile(profile) ? 2 : 1) << profile;
        EXPECT_EQ(p.e.ext.bit_depth_luma, 8) << profile;
        EXPECT_EQ(p.e.sps.PicWidthInMbs, 11) << profile;
    }
}

// The ue(v) code 2^31 - 2, the largest below a 31-zero prefix.
BitWriter &put_huge_ue(BitWriter &w) { return w.put(0, 30).put(1, 1).put(0x3FFFFFFF, 30); }

// log2_max_frame_num_minus4 .. vui_parameters_present_flag of a 176x144 frame SPS.
BitWriter &put_sps_body(BitWriter &w, int vui)
{
    w.ue(0).ue(2).ue(1).put(0, 1).ue(10).ue(8).put(1, 1).put(1, 1).put(0, 1);
    return w.put(uint64_t(vui), 1);
}

// Values at their limits: saturated, no overflow, loops bounded by the data.
TEST(WholeSps, ValuesAtTheirLimits)
{
    {
        BitWriter w;  // bit depth codes past INT32_MAX - 8: saturated
        w.put(100, 8).put(0, 8).put(40, 8).ue(0).ue(1);
        // The coded depth is 2147483646. Adding 8 would give 2147483654, above INT32_MAX at
        // 2147483647, so the reader has to clamp the sum and may not overflow.
        put_huge_ue(w);
        put_huge_ue(w);
        // The lossless flag and the scaling matrix flag, both off. The SPS body follows, and a
        // correct end position shows that the two long codes were read in full.
        w.put(0, 2);
        put_sps_body(w, 0);
        const Parsed p = parse_sps(w);
        EXPECT_EQ(p.end, p.expected);
        EXPECT_EQ(p.e.ext.bit_depth_luma, INT32_MAX);
        EXPECT_EQ(p.e.ext.bit_depth_chroma, INT32_MAX);
    }
    {
        // NAL HRD parameters claiming 2^31 - 1 CPBs in a unit that ends
        // there: the loop stops once the reader is past the buffer.
        BitWriter w;
        w.put(66, 8).put(0, 8).put(40, 8).ue(5);
        put_sps_body(w, 1);
        w.bits("0 0 0 0 0 1");  // aspect, overscan, video signal, chroma loc, timing; NAL HRD
        put_huge_ue(w);
        // Loaded without a stop bit and without parse_sps, because the reader is meant to run off
        // the end here and there is no exact end position to compare.
        stream_builder::load_nal_payload(w.bytes());
        sps_entry e;
        decode_seq_parameter_set_full(&e.sps, &e.ext);
        // Shows what ended the loop: the position reached the end of the buffer, long before the
        // claimed count was used up.
        EXPECT_GE(nal_pos, NAL_BUF_SIZE);
        // Everything after the HRD lies beyond the buffer, so the restriction must count as
        // absent.
        EXPECT_EQ(e.ext.bitstream_restriction_flag, 0);
        EXPECT_EQ(e.ext.max_dec_frame_buffering, -1);
    }
    {
        // Scaling list deltas at the ends of se(v): the sums wrap, no overflow.
        BitWriter w;
        w.put(100, 8).put(0, 8).put(40, 8).ue(0).ue(1).ue(0).ue(0).put(0, 1).put(1, 1);
        w.put(1, 1);
        // 2^30 is a multiple of 256, so modulo 256 each of these deltas is worth 1. The scale runs
        // 9, 10 and on to 24, never 0, and all 16 codes are consumed.
        for (int j = 0; j < 16; ++j) put_huge_ue(w);  // se -(2^30 - 1): 8 + 16 * (1 - 2^30) stays apart from 0 mod 256
        // The other seven of the eight lists are marked as not present.
        for (int i = 1; i < 8; ++i) w.put(0, 1);
        put_sps_body(w, 0);
        const Parsed p = parse_sps(w);
        EXPECT_EQ(p.end, p.expected);
        EXPECT_EQ(p.e.sps.PicWidthInMbs, 11);
    }
}

// Units cut anywhere read the rest as zero bits: no fault, sane defaults.
TEST(WholeSps, UnitsCutShort)
{
    SpsBits b;
    // Neither list ends early: 16 deltas of 3 take the scale from 8 to 56, and 64 deltas of 2 take
    // it to 136. Many of the cuts therefore fall inside a list.
    b.seq_lists = {std::vector<int>(16, 3), {}, {}, {}, {}, {}, std::vector<int>(64, 2), {}};
    b.vui = b.aspect = b.timing = b.restriction = 1;
    b.aspect_idc = 255;
    b.nal_cpb = 4;
    const BitWriter whole = sps_bits(b);
    const std::vector<uint8_t> &bytes = whole.bytes();
    // Tries every length in bytes, from the profile byte alone up to the whole unit, so that each
    // part of the syntax is cut at some point.
    for (size_t n = 1; n <= bytes.size(); ++n) {
        stream_builder::load_nal_payload(std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(n)));
        sps_entry e;
        decode_seq_parameter_set_full(&e.sps, &e.ext);
        // Stays at -1 when the cut lies before the restriction part, and is 0 or more once the
        // value has been read.
        EXPECT_GE(e.ext.max_dec_frame_buffering, -1);
        // The width is the coded value plus one, so even a field made of missing bits gives at
        // least 1.
        EXPECT_GE(e.sps.PicWidthInMbs, 1);
    }
}

// ---- the PPS tail ----

struct PpsBits {
    // With tail at 0 the transform flag, the lists and the second offset are not written at all,
    // whatever values they hold.
    int tail = 0;
    int transform_8x8 = 0;
    std::vector<std::vector<int>> lists;  // empty: no pic scaling matrix
    // Differs from the default for second, so a test can tell an inferred second offset from one
    // that was read.
    int chroma_qp_index_offset = -3;
    int second = 7;
};

// Like sps_bits, returns the unit without its stop bit. The tail has no flag announcing it: a
// reader can only tell from whether data remains before the stop bit.
BitWriter pps_bits(const PpsBits &b)
{
    BitWriter w;
    w.ue(9).ue(5).put(0, 1).put(0, 1).ue(0);  // ids, CAVLC, pic_order_present, one slice group
    w.ue(0).ue(0).put(0, 1).put(0, 2);        // references, no weighted prediction
    w.se(0).se(0).se(b.chroma_qp_index_offset).put(1, 1).put(0, 1).put(0, 1);
    if (!b.tail) return w;
    // The matrix flag follows from lists. The caller must give 6 lists, plus 2 when the 8x8
    // transform is on, or plus 6 if the SPS is 4:4:4 as well.
    w.put(uint64_t(b.transform_8x8), 1).put(b.lists.empty() ? 0 : 1, 1);
    for (const std::vector<int> &list : b.lists) {
        w.put(list.empty() ? 0 : 1, 1);
        for (int d : list) w.se(d);
    }
    w.se(b.second);
    return w;
}

// An otherwise zeroed SPS: the PPS tests need only its chroma format, which decides how many 8x8
// lists follow.
sps_entry sps_with_chroma(int chroma_format_idc)
{
    sps_entry s;
    memset(&s, 0, sizeof s);
    s.ext.chroma_format_idc = chroma_format_idc;
    return s;
}

TEST(WholePps, TailAndItsScalingListCount)
{
    const std::vector<int> l16(16, 2), l64(64, 1);
    const sps_entry s420 = sps_with_chroma(1), s444 = sps_with_chroma(3);
    struct Case {
        const char *what;
        PpsBits bits;
        // A null pointer stands for an unknown SPS, for which the reader must assume the list
        // count of 4:2:0.
        const sps_entry *sps;
    };
    const Case cases[] = {
        {"no tail", {0, 0, {}, -3, 7}, nullptr},
        {"tail, no matrix", {1, 1, {}, -3, 7}, nullptr},
        {"tail, second offset 0 (a single 1 bit before the stop bit)", {1, 0, {}, 5, 0}, &s420},
        {"six 4x4 lists", {1, 0, {l16, {}, l16, {}, {}, l16}, 0, -12}, &s420},
        {"8x8: two more lists, no SPS", {1, 1, {l16, {}, {}, {}, {}, {}, l64, l64}, 0, 12}, nullptr},
        {"8x8: two more lists for 4:2:0", {1, 1, {{}, {}, {}, {}, {}, {}, {}, l64}, 1, -1}, &s420},
        {"8x8: six more lists for 4:4:4",
         {1, 1, {{}, {}, {}, {}, {}, {}, l64, {}, l64, {}, l64, l64}, 2, 3}, &s444},
    };
    // Shared by all cases and not cleared between them, unlike e, which is filled with a pattern
    // each time.
    static pic_parameter_set p;
    for (const Case &c : cases) {
        BitWriter w = pps_bits(c.bits);
        // Counted before trailing() adds the stop bit to the same writer; taken afterwards, the
        // number would be too large.
        const long long written = (long long)w.size_bits();
        w.trailing();
        stream_builder::load_nal_payload(w.bytes());
        pps_extension e;
        memset(&e, 0x5A, sizeof e);
        decode_pic_parameter_set_full(&p, &e, c.sps);
        // Without a tail, the position must still be in front of the stop bit: looking ahead for
        // more data may not move the reader. With a tail, a wrong list count would end at another
        // bit.
        EXPECT_EQ(bit_position(), written) << c.what;
        EXPECT_EQ(p.pic_parameter_set_id, 9) << c.what;
        EXPECT_EQ(p.chroma_qp_index_offset, c.bits.chroma_qp_index_offset) << c.what;
        EXPECT_EQ(e.transform_8x8_mode_flag, c.bits.transform_8x8) << c.what;
        EXPECT_EQ(e.pic_scaling_matrix_present_flag, c.bits.lists.empty() ? 0 : 1) << c.what;
        // Without a tail the second offset must repeat the first one, here -3 and not the 7 held
        // in second.
        EXPECT_EQ(e.second_chroma_qp_index_offset,
                  c.bits.tail ? c.bits.second : c.bits.chroma_qp_index_offset)
            << c.what;
    }
}

// more_rbsp_data looks at this unit only: stale bytes after it in the buffer
// (a longer unit before) and zero bytes at its end do not make a tail.
TEST(WholePps, NoTailWhateverFollowsTheUnit)
{
    static pic_parameter_set p;
    BitWriter w = pps_bits(PpsBits{});
    w.trailing();
    std::vector<uint8_t> bytes = w.bytes();
    for (int zeros : {0, 1, 5}) {  // trailing zero bytes (cabac_zero_words, padding)
        std::vector<uint8_t> unit = bytes;
        unit.insert(unit.end(), size_t(zeros), 0);
        stream_builder::load_nal_payload(unit);
        // Put in after the load, so that it stays behind the unit. The bytes are all ones, so a
        // tail wrongly read from them would show up as set flags.
        memset(nal_buf + unit.size(), 0xFF, 64);  // what a longer unit left
        pps_extension e;
        decode_pic_parameter_set_full(&p, &e, nullptr);
        EXPECT_EQ(e.transform_8x8_mode_flag, 0) << zeros;
        // The first chroma offset, -3, inferred because there is no tail.
        EXPECT_EQ(e.second_chroma_qp_index_offset, -3) << zeros;
    }
    // A unit with no stop bit at all (all zero) has no more data either.
    stream_builder::load_nal_payload(std::vector<uint8_t>(4, 0));
    pps_extension e;
    decode_pic_parameter_set_full(&p, &e, nullptr);
    EXPECT_EQ(e.transform_8x8_mode_flag, 0);
}

// ---- the store ----

std::string stream_of(const std::vector<std::vector<uint8_t>> &units)
{
    std::vector<uint8_t> all;
    for (const std::vector<uint8_t> &u : units) testing_bits::append(all, u);
    return testing_files::write_temp_file(all);
}

// Builds a complete SPS unit for a 64x64 picture. Callers give each one a different level, by
// which they later recognize which unit ended up in a slot.
std::vector<uint8_t> sps_unit(uint32_t id, int level, uint32_t chroma = 1)
{
    BitWriter w;
    w.put(100, 8).put(0, 8).put(uint64_t(level), 8).ue(id).ue(chroma);
    if (chroma == 3) w.put(0, 1);
    w.ue(0).ue(0).put(0, 2);
    w.ue(0).ue(2).ue(1).put(0, 1).ue(3).ue(3).put(1, 1).put(1, 1).put(0, 1).put(0, 1).trailing();
    return testing_bits::nal_unit_bytes(3, 7, w.bytes());
}

// Builds a complete PPS unit. qp_offset serves as its mark: the stored pic_init_qp is 26 plus this
// value.
std::vector<uint8_t> pps_unit(uint32_t id, uint32_t sps_id, int qp_offset, bool tail_lists = false)
{
    BitWriter w;
    // The closing put(4, 3) writes the bits 100: deblocking control on, constrained intra
    // prediction and redundant picture count off.
    w.ue(id).ue(sps_id).put(0, 2).ue(0).ue(0).ue(0).put(0, 3).se(qp_offset).se(0).se(0).put(4, 3);
    // The tail: 8x8 transform with every list present but ended at once
    // (delta -8); the list count follows the named SPS's chroma format.
    if (tail_lists) {
        w.put(1, 1).put(1, 1);
        // 12 lists is the count for 4:4:4 with the 8x8 transform, six of each size. The first
        // delta takes the scale from 8 to 0, so a list is just its flag and one code.
        for (int i = 0; i < 12; ++i) w.put(1, 1).se(-8);
        w.se(4);
    }
    w.trailing();
    return testing_bits::nal_unit_bytes(3, 8, w.bytes());
}

// Runs under the default stream rules. The store belongs to the test object, so a test can call
// feed several times and watch later units act on what earlier ones left.
class StoreTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        input_close();
        paramsets_clear(&store);
    }
    // Reads every unit of a stream, giving the ids the store returns.
    std::vector<int> feed(const std::vector<std::vector<uint8_t>> &units)
    {
        std::vector<int> ids;
        // An EXPECT and not an ASSERT, because gtest's fatal assertions can only be used in
        // functions that return void.
        EXPECT_GT(input_open(stream_of(units).c_str()), 0);
        nal_unit u;
        while (get_next_nal_unit(&u)) {
            if (u.nal_unit_type == 7) ids.push_back(paramsets_read_sps(&store));
            if (u.nal_unit_type == 8) ids.push_back(paramsets_read_pps(&store));
        }
        input_close();
        return ids;
    }
    // Counts the occupied slots of both arrays, so a test can tell that nothing was stored in an
    // unexpected place.
    int used() const
    {
        int n = 0;
        for (const sps_entry *e : store.sps) n += e != nullptr;
        for (const pps_entry *e : store.pps) n += e != nullptr;
        return n;
    }
    paramset_store store{};
};

TEST_F(StoreTest, EveryIdHasItsSlot)
{
    std::vector<std::vector<uint8_t>> units;
    // Levels run from 10 to 41, a different one for each id, so two swapped slots would be
    // noticed.
    for (uint32_t id = 0; id < 32; ++id) units.push_back(sps_unit(id, int(id) + 10));
    // The offsets cycle through -12 to 12. Every SPS was sent before, so each PPS names one that
    // is already in the store.
    for (uint32_t id = 0; id < 256; ++id) units.push_back(pps_unit(id, id % 32, int(id % 25) - 12));
    const std::vector<int> ids = feed(units);
    // Fatal, because the loops below index ids by position.
    ASSERT_EQ(ids.size(), 32u + 256u);
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(ids[size_t(i)], i);
        ASSERT_NE(store.sps[i], nullptr);
        EXPECT_EQ(store.sps[i]->sps.level_idc, i + 10);
        EXPECT_EQ(store.sps[i]->sps.seq_parameter_set_id, i);
    }
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(ids[size_t(32 + i)], i);
        ASSERT_NE(store.pps[i], nullptr);
        EXPECT_EQ(store.pps[i]->pps.seq_parameter_set_id, i % 32);
        // For id 30 the offset is 30 % 25 - 12 = -7, so the stored value is 19.
        EXPECT_EQ(store.pps[i]->pps.pic_init_qp, 26 + i % 25 - 12);
    }
    EXPECT_EQ(used(), 32 + 256);
}

TEST_F(StoreTest, IdsOutOfRangeLeaveTheStoreAsItWas)
{
    // Two valid sets come first, so the test can see them survive the bad ids that follow.
    feed({sps_unit(3, 30), pps_unit(200, 3, 1)});
    ASSERT_EQ(used(), 2);
    // 32 and 256 are the first ids past the two arrays. 0xFFFFFFFE becomes -2 when held in a
    // signed int, so a check against the upper limit alone would let it through.
    const std::vector<int> ids =
        feed({sps_unit(32, 50), sps_unit(1000, 51), sps_unit(0xFFFFFFFEu, 52), pps_unit(256, 3, 2),
              pps_unit(70000, 3, 3), pps_unit(0xFFFFFFFEu, 0, 4)});
    EXPECT_EQ(ids, std::vector<int>(6, -1));
    EXPECT_EQ(used(), 2);
    EXPECT_EQ(store.sps[3]->sps.level_idc, 30);
    EXPECT_EQ(store.pps[200]->pps.pic_init_qp, 27);
}

TEST_F(StoreTest, ResendingASetReplacesIt)
{
    // Slot 5 is the control: it is not sent again and has to keep its value.
    feed({sps_unit(7, 30), pps_unit(4, 7, 1), pps_unit(5, 7, 2)});
    // The order matters: the new SPS 7 is 4:4:4 and must be stored before PPS 4 is read, because
    // the PPS tail takes its list count from it.
    const std::vector<int> ids = feed({sps_unit(7, 41, 3), pps_unit(4, 7, -5, true)});
    EXPECT_EQ(ids, (std::vector<int>{7, 4}));
    // Still one SPS and two PPS: the sets sent again went into their old slots.
    EXPECT_EQ(used(), 3);
    EXPECT_EQ(store.sps[7]->sps.level_idc, 41);
    EXPECT_EQ(store.sps[7]->ext.chroma_format_idc, 3);
    EXPECT_EQ(store.pps[4]->pps.pic_init_qp, 21);
    EXPECT_EQ(store.pps[5]->pps.pic_init_qp, 28);
    // The new PPS's tail was read with 12 lists, as its SPS (now 4:4:4) asks.
    EXPECT_EQ(store.pps[4]->ext.transform_8x8_mode_flag, 1);
    EXPECT_EQ(store.pps[4]->ext.second_chroma_qp_index_offset, 4);
}

TEST_F(StoreTest, PpsTailListCountFollowsItsSps)
{
    // 4:2:0: 8 lists, so the ninth list flag and its delta are read as second_chroma_qp_index_offset
    // and more; the unit is only right for 4:4:4. A missing SPS counts as 4:2:0 too.
    feed({sps_unit(1, 30, 3), sps_unit(2, 30, 1), pps_unit(0, 1, 0, true), pps_unit(1, 2, 0, true),
          pps_unit(2, 9, 0, true)});
    // SPS 1 is 4:4:4, so all 12 lists are consumed and the reader lands on the offset that was
    // written.
    EXPECT_EQ(store.pps[0]->ext.second_chroma_qp_index_offset, 4);
    // After eight lists the next bit is the ninth list's flag, a 1. Read as se(v), a single 1 bit
    // means 0, so the offset comes out as 0 and not 4.
    EXPECT_NE(store.pps[1]->ext.second_chroma_qp_index_offset, 4);
    // SPS 9 was never sent, yet the PPS is stored, with the same result as for the 4:2:0 one.
    EXPECT_EQ(store.pps[2]->ext.second_chroma_qp_index_offset,
              store.pps[1]->ext.second_chroma_qp_index_offset);
}

TEST_F(StoreTest, ClearFreesEverySlot)
{
    std::vector<std::vector<uint8_t>> units;
    for (uint32_t id = 0; id < 32; id += 3) units.push_back(sps_unit(id, 20));
    for (uint32_t id = 0; id < 256; id += 7) units.push_back(pps_unit(id, 0, 0));
    feed(units);
    // The steps of 3 and 7 give 11 SPS and 37 PPS, 48 in all, with gaps between them, so clearing
    // has to cope with empty slots too.
    EXPECT_GT(used(), 40);
    paramsets_clear(&store);  // the sanitizer build's leak check sees anything left
    EXPECT_EQ(used(), 0);
    paramsets_clear(&store);  // twice is harmless
    // A cleared store can be used again without any further setup.
    feed({sps_unit(0, 20)});
    EXPECT_EQ(used(), 1);
}

// ---- the refusal lines on their own ----

TEST(Refusals, EachLineOnceInItsOrder)
{
    struct Case {
        const char *what;
        // Changes a Baseline pair that the loop has prepared, so each case names just the fields
        // that matter to it.
        void (*set)(sps_entry &, pps_entry &);
        const char *lines;
    };
    const Case cases[] = {
        {"Baseline", [](sps_entry &, pps_entry &) {}, ""},
        {"cropping, POC 1, references, field order: none",
         [](sps_entry &s, pps_entry &p) {
             s.sps.frame_cropping_flag = 1;
             s.sps.pic_order_cnt_type = 1;
             p.pps.num_ref_idx_l0_active = 16;
             p.pps.pic_order_present_flag = 1;
         },
         ""},
        {"slice groups", [](sps_entry &, pps_entry &p) { p.pps.num_slice_groups = 2; },
         "UNSUPPORTED FEATURE: Extended profile: slice groups\n"},
        {"separate planes", [](sps_entry &s, pps_entry &) {
             s.ext.chroma_format_idc = 3;
             s.ext.separate_colour_plane_flag = 1;
         }, C444 PLANES},
        {"seq and pic matrices: one line", [](sps_entry &s, pps_entry &p) {
             s.ext.seq_scaling_matrix_present_flag = 1;
             p.ext.pic_scaling_matrix_present_flag = 1;
         }, SCALING},
        {"chroma depth only", [](sps_entry &s, pps_entry &) { s.ext.bit_depth_chroma = 9; }, DEPTH},
        {"bipred only", [](sps_entry &, pps_entry &p) { p.pps.weighted_bipred_idc = 1; }, WEIGHTED},
        {"all at once",
         [](sps_entry &s, pps_entry &p) {
             p.pps.entropy_coding_mode_flag = 1;
             s.sps.frame_mbs_only_flag = 0;
             // Both kinds of weighted prediction are on, as are both depths further down, yet each
             // pair may give only one line.
             p.pps.weighted_pred_flag = 1;
             p.pps.weighted_bipred_idc = 2;
             p.pps.num_slice_groups = 8;
             p.ext.transform_8x8_mode_flag = 1;
             s.ext.seq_scaling_matrix_present_flag = 1;
             s.ext.chroma_format_idc = 3;
             s.ext.bit_depth_luma = 14;
             s.ext.bit_depth_chroma = 14;
             s.ext.qpprime_y_zero_transform_bypass_flag = 1;
             s.ext.separate_colour_plane_flag = 1;
         },
         CABAC INTERLACED WEIGHTED "UNSUPPORTED FEATURE: Extended profile: slice groups\n" T8X8
             SCALING C444 DEPTH LOSSLESS PLANES},
    };
    // Static, so it keeps its contents from case to case; the memset in the loop is what separates
    // them.
    static pps_entry p;
    for (const Case &c : cases) {
        sps_entry s;
        memset(&s, 0, sizeof s);
        memset(&p, 0, sizeof p);
        // Zero is not neutral for these fields: frame_mbs_only_flag 0 means interlaced and
        // chroma_format_idc 0 monochrome. They get their Baseline values before the case makes its
        // change.
        s.sps.frame_mbs_only_flag = 1;
        s.ext.chroma_format_idc = 1;
        s.ext.bit_depth_luma = s.ext.bit_depth_chroma = 8;
        p.pps.num_slice_groups = 1;
        p.pps.num_ref_idx_l0_active = 1;
        c.set(s, p);
        // A new capture file per case, so the text holds only the lines of this one call.
        Messages m;
        const int n = check_standard_features(&s, &p);
        EXPECT_EQ(m.text(), c.lines) << c.what;
        int expected = 0;
        // The case with everything set has ten lines, so the function must return 10 there; the
        // one with both matrices must return 1.
        for (const char *q = c.lines; *q; ++q) expected += *q == '\n';
        EXPECT_EQ(n, expected) << c.what;
    }
}

TEST(Refusals, EitherSetMayBeMissing)
{
    static pps_entry p;
    sps_entry s;
    // frame_mbs_only_flag stays 0, which gives the interlaced line. The zero bit depths are not
    // above 8 and give none.
    memset(&s, 0, sizeof s);
    memset(&p, 0, sizeof p);
    s.ext.chroma_format_idc = 0;
    p.pps.entropy_coding_mode_flag = 1;
    p.pps.num_slice_groups = 1;
    // One capture spans all three calls, so the final comparison also fixes the order of the lines
    // across them.
    Messages m;
    EXPECT_EQ(check_standard_features(&s, nullptr), 2);  // interlaced, monochrome
    EXPECT_EQ(check_standard_features(nullptr, &p), 1);
    EXPECT_EQ(check_standard_features(nullptr, nullptr), 0);
    EXPECT_EQ(m.text(), INTERLACED MONO CABAC);
}

}  // namespace
