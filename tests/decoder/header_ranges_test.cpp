// Header values outside their ranges, through the public library with H.264's
// rules: each drops its slice or its parameter set with one warning naming
// the element and the value, as ffmpeg drops them; the loops over the
// reference and marking commands end at their bounds whatever a unit holds.
#include <gtest/gtest.h>
#include <md5.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "bitwriter.h"
#include "corvina/corvina.h"

using testing_bits::BitWriter;

namespace {

// ---- hand-built units, every field a value of the test's choosing

struct Sps {
    int profile_idc = 66, level_idc = 30, id = 0;
    int log2_max_frame_num_minus4 = 0, poc_type = 0, log2_max_poc_lsb_minus4 = 0;
    int poc_cycle = 0;  // num_ref_frames_in_pic_order_cnt_cycle (type 1)
    int num_ref_frames = 1;
    int width_mbs = 2, height_mbs = 1;
    int cpb_cnt_minus1 = -1;  // >= 0: a VUI with NAL HRD parameters
    int max_dec_frame_buffering = -1;  // >= 0: a VUI with bitstream_restriction
};

struct Pps {
    int id = 0, sps_id = 0, num_slice_groups_minus1 = 0;
    int num_ref_idx_l0_minus1 = 0, weighted_bipred_idc = 0;
    int pic_init_qp_minus26 = 0, chroma_qp_index_offset = 0;
};

struct Slice {
    int nal_type = 5, nal_ref_idc = 3, first_mb = 0, slice_type = 7, frame_num = 0, poc_lsb = 0;
    int num_ref_idx_override = -1;        // >= 0: num_ref_idx_l0_active_minus1
    std::vector<int> list_commands;       // written before the closing 3; empty: no list flag
    std::vector<int> mmco;                // written before the closing 0; empty: no adaptive marking
    int slice_qp_delta = 0;
    int deblock_idc = 1, alpha = 0, beta = 0;
    int mbs = 2;  // I_PCM macroblocks (I slices); P slices skip every macroblock
    int poc_type = 0;  // that of the SPS: 1 writes delta_pic_order_cnt[0] 0
};

std::vector<uint8_t> unit(int ref_idc, int type, BitWriter &w)
{
    w.trailing();
    return testing_bits::nal_unit_bytes(ref_idc, type, w.bytes());
}

void put_vui(BitWriter &w, const Sps &s)
{
    w.put(0, 1).put(0, 1).put(0, 1).put(0, 1);  // aspect ratio, overscan, video signal, chroma loc
    w.put(0, 1);                                 // timing
    w.put(s.cpb_cnt_minus1 >= 0, 1);             // NAL HRD
    if (s.cpb_cnt_minus1 >= 0) {
        w.ue(uint32_t(s.cpb_cnt_minus1)).put(0, 4).put(0, 4);
        for (int i = 0; i <= s.cpb_cnt_minus1 && i < 40; ++i) w.ue(0).ue(0).put(0, 1);
        w.put(23, 5).put(23, 5).put(23, 5).put(24, 5);
    }
    w.put(0, 1);  // VCL HRD
    if (s.cpb_cnt_minus1 >= 0) w.put(0, 1);  // low_delay_hrd_flag
    w.put(0, 1);  // pic_struct_present_flag
    w.put(s.max_dec_frame_buffering >= 0, 1);
    if (s.max_dec_frame_buffering >= 0)
        w.put(1, 1).ue(0).ue(0).ue(16).ue(16).ue(0).ue(uint32_t(s.max_dec_frame_buffering));
}

std::vector<uint8_t> sps_unit(const Sps &s)
{
    BitWriter w;
    w.put(uint32_t(s.profile_idc), 8).put(1, 1).put(0, 7).put(uint32_t(s.level_idc), 8).ue(uint32_t(s.id));
    w.ue(uint32_t(s.log2_max_frame_num_minus4)).ue(uint32_t(s.poc_type));
    if (s.poc_type == 0) w.ue(uint32_t(s.log2_max_poc_lsb_minus4));
    if (s.poc_type == 1) {
        w.put(0, 1).se(0).se(0).ue(uint32_t(s.poc_cycle));
        for (int i = 0; i < s.poc_cycle; ++i) w.se(1);
    }
    w.ue(uint32_t(s.num_ref_frames)).put(0, 1).ue(uint32_t(s.width_mbs - 1)).ue(uint32_t(s.height_mbs - 1));
    w.put(1, 1).put(0, 1).put(0, 1);  // frame_mbs_only, direct_8x8, cropping
    const bool vui = s.cpb_cnt_minus1 >= 0 || s.max_dec_frame_buffering >= 0;
    w.put(vui, 1);
    if (vui) put_vui(w, s);
    return unit(3, 7, w);
}

std::vector<uint8_t> pps_unit(const Pps &p)
{
    BitWriter w;
    w.ue(uint32_t(p.id)).ue(uint32_t(p.sps_id)).put(0, 1).put(0, 1).ue(uint32_t(p.num_slice_groups_minus1));
    if (p.num_slice_groups_minus1 > 0) {
        w.ue(0);  // slice_group_map_type 0: run lengths
        for (int i = 0; i <= p.num_slice_groups_minus1 && i < 12; ++i) w.ue(0);
    }
    w.ue(uint32_t(p.num_ref_idx_l0_minus1)).ue(0).put(0, 1).put(uint32_t(p.weighted_bipred_idc), 2);
    w.se(p.pic_init_qp_minus26).se(0).se(p.chroma_qp_index_offset);
    w.put(1, 1).put(0, 1).put(0, 1);  // deblocking control, constrained intra, redundant_pic_cnt
    return unit(3, 8, w);
}

std::vector<uint8_t> slice_unit(const Slice &h)
{
    BitWriter w;
    w.ue(uint32_t(h.first_mb)).ue(uint32_t(h.slice_type)).ue(0).put(uint32_t(h.frame_num), 4);
    if (h.nal_type == 5) w.ue(0);
    if (h.poc_type == 0) w.put(uint32_t(h.poc_lsb), 4);
    if (h.poc_type == 1) w.se(0);
    const bool p_slice = h.slice_type % 5 == 0;
    if (p_slice) {
        w.put(h.num_ref_idx_override >= 0, 1);
        if (h.num_ref_idx_override >= 0) w.ue(uint32_t(h.num_ref_idx_override));
        w.put(!h.list_commands.empty(), 1);
        if (!h.list_commands.empty()) {
            for (int v : h.list_commands) w.ue(uint32_t(v));
            w.ue(3);
        }
    }
    if (h.nal_ref_idc) {
        if (h.nal_type == 5) {
            w.put(0, 1).put(0, 1);
        } else {
            w.put(!h.mmco.empty(), 1);
            if (!h.mmco.empty()) {
                for (int v : h.mmco) w.ue(uint32_t(v));
                w.ue(0);
            }
        }
    }
    w.se(h.slice_qp_delta).ue(uint32_t(h.deblock_idc));
    if (h.deblock_idc != 1) w.se(h.alpha).se(h.beta);
    if (p_slice) {
        w.ue(uint32_t(h.mbs));  // mb_skip_run: every macroblock
    } else {
        for (int m = 0; m < h.mbs; ++m) {
            w.ue(25).align_zero();  // I_PCM
            for (int i = 0; i < 384; ++i) w.put(uint32_t(16 + (i + 37 * m) % 200), 8);
        }
    }
    return unit(h.nal_ref_idc, h.nal_type, w);
}

// A P picture after the IDR picture.
Slice p_slice(int frame_num = 1)
{
    Slice h;
    h.nal_type = 1;
    h.slice_type = 5;
    h.frame_num = frame_num;
    h.poc_lsb = 2 * frame_num;
    return h;
}

// ---- the library

struct Outcome {
    std::vector<std::string> warnings;
    int pictures = 0;
    int last_result = 0;
    std::vector<std::string> md5;  // of each picture's I420 bytes, as ffmpeg's framemd5
};

std::string picture_md5(const corvina_picture &p)
{
    MD5_CTX ctx;
    MD5Init(&ctx);
    for (int c = 0; c < 3; ++c) {
        const int w = c ? (p.width + 1) / 2 : p.width, h = c ? (p.height + 1) / 2 : p.height;
        for (int y = 0; y < h; ++y) MD5Update(&ctx, p.plane[c] + ptrdiff_t(y) * p.stride[c], size_t(w));
    }
    char hex[MD5_DIGEST_STRING_LENGTH];
    MD5End(&ctx, hex);
    return hex;
}

void collect(void *user, int level, const char *text)
{
    if (level == CORVINA_MSG_WARNING) static_cast<Outcome *>(user)->warnings.push_back(text);
}

Outcome decode(const std::vector<uint8_t> &stream)
{
    Outcome o;
    corvina_settings settings;
    corvina_default_settings(&settings);
    settings.message = collect;
    settings.message_user = &o;
    corvina_decoder *dec = corvina_open(&settings);
    if (!dec) return o;
    corvina_send_data(dec, stream.data(), stream.size(), CORVINA_NO_PTS);
    corvina_flush(dec);
    corvina_picture pic;
    while ((o.last_result = corvina_receive_picture(dec, &pic)) == CORVINA_PICTURE) {
        ++o.pictures;
        o.md5.push_back(picture_md5(pic));
    }
    corvina_close(dec);
    return o;
}

std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> units)
{
    std::vector<uint8_t> out;
    for (const auto &u : units) testing_bits::append(out, u);
    return out;
}

std::string warning(const char *element, long long value, const char *what)
{
    char line[160];
    snprintf(line, sizeof line, "H.264 Warning: %s %lld out of range, %s skipped!\n", element, value, what);
    return line;
}

// ---- the table

struct RangeCase {
    const char *element;
    long long value;
    // The stream: an IDR picture, then what is out of range, then (for the
    // parameter sets) a P picture that decodes with the sets kept.
    std::vector<uint8_t> (*stream)();
};

std::vector<uint8_t> with_slice(const Slice &bad) { return join({sps_unit({}), pps_unit({}), slice_unit({}), slice_unit(bad)}); }
std::vector<uint8_t> with_sps(const Sps &bad)
{
    return join({sps_unit({}), pps_unit({}), slice_unit({}), sps_unit(bad), slice_unit(p_slice())});
}
std::vector<uint8_t> with_pps(const Pps &bad)
{
    return join({sps_unit({}), pps_unit({}), slice_unit({}), pps_unit(bad), slice_unit(p_slice())});
}

const RangeCase kSliceCases[] = {
    {"slice_type", 10, [] { Slice h = p_slice(); h.slice_type = 10; return with_slice(h); }},
    // 11 would be a B slice's 1, which ends sent data as refused.
    {"slice_type", 11, [] { Slice h = p_slice(); h.slice_type = 11; return with_slice(h); }},
    {"disable_deblocking_filter_idc", 3, [] { Slice h = p_slice(); h.deblock_idc = 3; return with_slice(h); }},
    {"SliceQPY", 52, [] { Slice h = p_slice(); h.slice_qp_delta = 26; return with_slice(h); }},
    {"SliceQPY", -1, [] { Slice h = p_slice(); h.slice_qp_delta = -27; return with_slice(h); }},
    {"slice_alpha_c0_offset_div2", 7, [] { Slice h = p_slice(); h.deblock_idc = 0; h.alpha = 7; return with_slice(h); }},
    {"slice_alpha_c0_offset_div2", -7, [] { Slice h = p_slice(); h.deblock_idc = 0; h.alpha = -7; return with_slice(h); }},
    {"slice_beta_offset_div2", 7, [] { Slice h = p_slice(); h.deblock_idc = 2; h.beta = 7; return with_slice(h); }},
    {"num_ref_idx_l0_active", 17, [] { Slice h = p_slice(); h.num_ref_idx_override = 16; return with_slice(h); }},
    {"num_ref_idx_l0_active", 33, [] { Slice h = p_slice(); h.num_ref_idx_override = 32; return with_slice(h); }},
    {"modification_of_pic_nums_idc", 4, [] { Slice h = p_slice(); h.list_commands = {4}; return with_slice(h); }},
    {"ref_pic_list_modification count", 2, [] { Slice h = p_slice(); h.list_commands = {0, 0, 1, 0}; return with_slice(h); }},
    {"abs_diff_pic_num_minus1", 16, [] { Slice h = p_slice(); h.list_commands = {0, 16}; return with_slice(h); }},
    {"memory_management_control_operation", 7, [] { Slice h = p_slice(); h.mmco = {7}; return with_slice(h); }},
    {"long_term_frame_idx", 1, [] { Slice h = p_slice(); h.mmco = {6, 1}; return with_slice(h); }},
    {"long_term_frame_idx", 1, [] { Slice h = p_slice(); h.mmco = {3, 0, 1}; return with_slice(h); }},
    {"max_long_term_frame_idx_plus1", 2, [] { Slice h = p_slice(); h.mmco = {4, 2}; return with_slice(h); }},
    {"memory_management_control_operation count", 67, [] {
         Slice h = p_slice();
         for (int i = 0; i < 67; ++i) h.mmco.insert(h.mmco.end(), {4, 0});
         return with_slice(h);
     }},
};

const RangeCase kSetCases[] = {
    {"seq_parameter_set_id", 32, [] { Sps s; s.id = 32; return with_sps(s); }},
    {"num_ref_frames", 17, [] { Sps s; s.level_idc = 0; s.num_ref_frames = 17; return with_sps(s); }},
    // Level 1: 396 macroblocks of buffer, 198 per picture of 11x18.
    {"num_ref_frames", 3, [] { Sps s; s.level_idc = 10; s.width_mbs = 11; s.height_mbs = 18; s.num_ref_frames = 3; return with_sps(s); }},
    {"pic_order_cnt_type", 3, [] { Sps s; s.poc_type = 3; return with_sps(s); }},
    {"num_ref_frames_in_pic_order_cnt_cycle", 256, [] { Sps s; s.poc_type = 1; s.poc_cycle = 256; return with_sps(s); }},
    {"cpb_cnt_minus1", 32, [] { Sps s; s.cpb_cnt_minus1 = 32; return with_sps(s); }},
    {"max_dec_frame_buffering", 17, [] { Sps s; s.max_dec_frame_buffering = 17; return with_sps(s); }},
    {"pic_parameter_set_id", 256, [] { Pps p; p.id = 256; return with_pps(p); }},
    {"seq_parameter_set_id", 32, [] { Pps p; p.sps_id = 32; return with_pps(p); }},
    {"num_slice_groups", 9, [] { Pps p; p.num_slice_groups_minus1 = 8; return with_pps(p); }},
    {"num_ref_idx_l0_active", 33, [] { Pps p; p.num_ref_idx_l0_minus1 = 32; return with_pps(p); }},
    {"weighted_bipred_idc", 3, [] { Pps p; p.weighted_bipred_idc = 3; return with_pps(p); }},
    {"pic_init_qp", 52, [] { Pps p; p.pic_init_qp_minus26 = 26; return with_pps(p); }},
    {"pic_init_qp", -1, [] { Pps p; p.pic_init_qp_minus26 = -27; return with_pps(p); }},
    {"chroma_qp_index_offset", 13, [] { Pps p; p.chroma_qp_index_offset = 13; return with_pps(p); }},
    {"chroma_qp_index_offset", -13, [] { Pps p; p.chroma_qp_index_offset = -13; return with_pps(p); }},
};

TEST(HeaderRanges, TheStreamsAreValidAtTheEdgesOfTheRanges)
{
    struct Edge {
        const char *what;
        std::vector<uint8_t> stream;
        const char *warning = nullptr;  // lists longer than the references held say so
    };
    const char *missing = "H.264 Warning: Reference picture missing, concealed!\n";
    Slice qp51 = p_slice(), qp0 = p_slice(), off6 = p_slice(), refs16 = p_slice(), list1 = p_slice(),
          marking = p_slice();
    qp51.slice_qp_delta = 25;
    qp0.slice_qp_delta = -26;
    off6.deblock_idc = 2;
    off6.alpha = -6;
    off6.beta = 6;
    refs16.num_ref_idx_override = 15;
    list1.list_commands = {0, 15};
    marking.mmco = {4, 1, 6, 0};
    Sps level1;
    level1.level_idc = 10;
    level1.width_mbs = 11;
    level1.height_mbs = 18;
    level1.num_ref_frames = 2;
    Sps cycle, vui;
    cycle.poc_type = 1;
    cycle.poc_cycle = 255;
    vui.cpb_cnt_minus1 = 31;
    vui.max_dec_frame_buffering = 16;
    Pps pps;
    pps.num_ref_idx_l0_minus1 = 31;
    pps.pic_init_qp_minus26 = 25;
    pps.chroma_qp_index_offset = -12;
    Slice big_idr, big_p = p_slice(), cycle_idr, cycle_p = p_slice(), override = p_slice();
    big_idr.mbs = big_p.mbs = 198;
    cycle_idr.poc_type = cycle_p.poc_type = 1;
    override.num_ref_idx_override = 0;  // a frame's list holds 16 at most
    const Edge edges[] = {
        {"SliceQPY 51", with_slice(qp51)},
        {"SliceQPY 0", with_slice(qp0)},
        {"offsets -6 and 6", with_slice(off6)},
        {"16 references", with_slice(refs16), missing},
        {"one command per entry", with_slice(list1), missing},
        {"marking within num_ref_frames", with_slice(marking)},
        {"level 1, 2 references", join({sps_unit(level1), pps_unit({}), slice_unit(big_idr), slice_unit(big_p)})},
        {"255 offsets", join({sps_unit(cycle), pps_unit({}), slice_unit(cycle_idr), slice_unit(cycle_p)})},
        {"32 HRD entries, a buffer of 16", join({sps_unit(vui), pps_unit({}), slice_unit({}), slice_unit(p_slice())})},
        {"PPS at its edges", join({sps_unit({}), pps_unit(pps), slice_unit({}), slice_unit(override)})},
    };
    for (const Edge &e : edges) {
        const Outcome o = decode(e.stream);
        const std::vector<std::string> expected =
            e.warning ? std::vector<std::string>{e.warning} : std::vector<std::string>{};
        EXPECT_EQ(o.warnings, expected) << e.what;
        EXPECT_EQ(o.pictures, 2) << e.what;
        EXPECT_EQ(o.last_result, CORVINA_END) << e.what;
    }
}

TEST(HeaderRanges, ASliceOutOfRangeIsSkippedWithOneWarning)
{
    for (const RangeCase &c : kSliceCases) {
        const Outcome o = decode(c.stream());
        const std::string expected = warning(c.element, c.value, "slice");
        ASSERT_EQ(o.warnings.size(), 1u) << expected;
        EXPECT_EQ(o.warnings[0], expected);
        EXPECT_EQ(o.pictures, 1) << expected;  // the IDR picture alone
        EXPECT_EQ(o.last_result, CORVINA_END) << expected;
    }
}

TEST(HeaderRanges, AParameterSetOutOfRangeIsSkippedWithOneWarning)
{
    for (const RangeCase &c : kSetCases) {
        const Outcome o = decode(c.stream());
        const std::string expected = warning(c.element, c.value, "parameter set");
        // The sets in force stay: the P picture decodes with them, without
        // a change of sequence.
        ASSERT_EQ(o.warnings.size(), 1u) << expected << " / " << o.warnings[0];
        EXPECT_EQ(o.warnings[0], expected);
        EXPECT_EQ(o.pictures, 2) << expected;
        EXPECT_EQ(o.last_result, CORVINA_END) << expected;
    }
}

// A PPS of the id the current picture uses, with other contents, between its
// slices: it ends the picture there, as it would start an access unit, and
// the later slices make a picture of their own with the new set (ffmpeg's
// parser splits the stream at the PPS alike: 3 pictures here, each missing
// one macroblock of the IDR's two). The same set repeated changes nothing.
TEST(HeaderRanges, APpsRewrittenWithinAPictureEndsIt)
{
    Slice first, second;
    first.mbs = second.mbs = 1;
    second.first_mb = 1;
    Pps other;
    other.chroma_qp_index_offset = 3;
    const Outcome changed = decode(join({sps_unit({}), pps_unit({}), slice_unit(first), pps_unit(other),
                                         slice_unit(second), slice_unit(p_slice())}));
    const std::string missing = "H.264 Warning: 1 of 2 macroblocks missing in a picture, concealed!\n";
    const std::vector<std::string> expected = {
        missing, "H.264 Warning: Picture parameter set changed within a picture, picture ended!\n", missing};
    EXPECT_EQ(changed.warnings, expected);
    EXPECT_EQ(changed.pictures, 3);
    // ffmpeg conceals the missing halves its own way: only the P picture's
    // copy of the second one is comparable.
    ASSERT_EQ(changed.md5.size(), 3u);
    EXPECT_EQ(changed.md5[2], changed.md5[1]);

    const Outcome repeated = decode(join({sps_unit({}), pps_unit({}), slice_unit(first), pps_unit({}),
                                          slice_unit(second), slice_unit(p_slice())}));
    EXPECT_TRUE(repeated.warnings.empty());
    EXPECT_EQ(repeated.pictures, 2);

    // Between pictures a new set is the stream's right.
    const Outcome between = decode(join({sps_unit({}), pps_unit({}), slice_unit({}), pps_unit(other),
                                         slice_unit(p_slice())}));
    EXPECT_TRUE(between.warnings.empty());
    EXPECT_EQ(between.pictures, 2);
}

// Two reference pictures with one frame_num: the later one is decoded and the
// older leaves the references, as ffmpeg has it ("illegal short term buffer
// state detected"); a list naming picture numbers finds one picture only.
TEST(HeaderRanges, AnOlderReferenceWithTheSameFrameNumIsDropped)
{
    Sps two_refs;
    two_refs.num_ref_frames = 2;
    Slice again = p_slice(0);
    again.poc_lsb = 2;
    const Outcome o = decode(join({sps_unit(two_refs), pps_unit({}), slice_unit({}), slice_unit(again),
                                   slice_unit(p_slice(1))}));
    ASSERT_EQ(o.warnings.size(), 1u);
    EXPECT_EQ(o.warnings[0], "H.264 Warning: Two reference pictures with frame_num 0, the older one dropped!\n");
    EXPECT_EQ(o.pictures, 3);
    const std::vector<std::string> ffmpeg(3, "402b4ac65ff7045d8e9ab981833f76d6");  // its framemd5
    EXPECT_EQ(o.md5, ffmpeg);
}

// 128 MiB of 0xFF after valid parameter sets: a P slice in an IDR unit whose
// list commands never end. The reading stops at the list's length.
TEST(HeaderRanges, AHugeUnitOfOnesEndsAtTheListBound)
{
    std::vector<uint8_t> stream = join({sps_unit({}), pps_unit({})});
    const uint8_t head[] = {0, 0, 0, 1, 0x65};
    stream.insert(stream.end(), std::begin(head), std::end(head));
    stream.resize(stream.size() + (size_t(128) << 20), 0xFF);
    const auto t0 = std::chrono::steady_clock::now();
    const Outcome o = decode(stream);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    printf("128 MiB unit of 0xFF: %.3f s\n", seconds);  // measured, never asserted
    ASSERT_FALSE(o.warnings.empty());
    EXPECT_EQ(o.warnings.back(), warning("ref_pic_list_modification count", 2, "slice"));
    EXPECT_EQ(o.pictures, 0);
}

// The reproducers: ffmpeg says "deblocking_filter_idc 3 out of range" for
// every slice of the one, "QP 83 out of range" for one slice of the other
// (pic_init_qp plus slice_qp_delta: 83).
std::vector<uint8_t> read_file(const std::string &name)
{
    std::ifstream in(std::string(CORVINA_SOURCE_DIR) + "/tests/data/hostile/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(HeaderRanges, HostileReproducers)
{
    const Outcome idc = decode(read_file("deblock-idc-3.264"));
    ASSERT_FALSE(idc.warnings.empty());
    for (const std::string &w : idc.warnings)
        EXPECT_TRUE(w == warning("disable_deblocking_filter_idc", 3, "slice") ||
                    w.find("concealed") != std::string::npos)
            << w;
    EXPECT_EQ(idc.pictures, 0);  // as ffmpeg: no picture

    const Outcome qp = decode(read_file("slice-qp-86.264"));
    ASSERT_FALSE(qp.warnings.empty());
    EXPECT_EQ(qp.warnings[0], warning("SliceQPY", 83, "slice"));
    // The picture of that slice is lost; ffmpeg gives the 29 others too.
    EXPECT_EQ(qp.pictures, 29);
}

}  // namespace
