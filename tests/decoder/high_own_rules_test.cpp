// The decoder's own rules on High profile parameter sets: the SPS reader
// steps over the High fields as the whole (standard rules') reader does, and
// the check names the High tools a stream uses, or its profile when it uses none.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bitwriter.h"
#include "in_file.h"
#include "input.h"
#include "input_inline.h"
#include "messages.h"
#include "nal.h"
#include "params.h"
#include "paramsets.h"
#include "tempfile.h"

namespace {

using testing_bits::BitWriter;

// Every High stream of the parameter-set fixtures: its SPS as the own rules
// read it equals the whole reader's record, High fields included.
TEST(HighOwnRules, SpsReadAsTheWholeReaderReadsIt)
{
    const char *names[] = {"x264-gray", "x264-high-cqm", "x264-high-cqmfile", "x264-high10",
                           "x264-high422", "x264-high444-lossless", "x264-tff"};
    for (const char *name : names) {
        const std::string path = testing_files::source_path(std::string("tests/data/paramsets/") + name + ".264");
        ASSERT_GT(input_open(path.c_str()), 0) << name;
        nal_unit u;
        int seen = 0;
        while (get_next_nal_unit(&u)) {
            if (u.nal_unit_type != 7) continue;
            bitreader own{nal_data, nal_data_size, nal_pos, nal_bit};
            bitreader whole = own;
            seq_parameter_set s_own, s_whole;
            sps_extension e_own, e_whole;
            decode_seq_parameter_set_ext_r(own, &s_own, &e_own);
            decode_seq_parameter_set_full_r(whole, &s_whole, &e_whole);
            EXPECT_TRUE(sps_has_chroma_format_fields(s_own.profile_idc)) << name;
            EXPECT_EQ(memcmp(&s_own, &s_whole, sizeof s_own), 0) << name;
            EXPECT_EQ(e_own.chroma_format_idc, e_whole.chroma_format_idc) << name;
            EXPECT_EQ(e_own.separate_colour_plane_flag, e_whole.separate_colour_plane_flag) << name;
            EXPECT_EQ(e_own.bit_depth_luma, e_whole.bit_depth_luma) << name;
            EXPECT_EQ(e_own.bit_depth_chroma, e_whole.bit_depth_chroma) << name;
            EXPECT_EQ(e_own.qpprime_y_zero_transform_bypass_flag,
                      e_whole.qpprime_y_zero_transform_bypass_flag) << name;
            EXPECT_EQ(e_own.seq_scaling_matrix_present_flag, e_whole.seq_scaling_matrix_present_flag)
                << name;
            // The plain form reads the same record.
            bitreader plain{nal_data, nal_data_size, nal_pos, nal_bit};
            seq_parameter_set s_plain;
            decode_seq_parameter_set_r(plain, &s_plain);
            EXPECT_EQ(memcmp(&s_plain, &s_own, sizeof s_own), 0) << name;
            EXPECT_EQ(bits::position(plain), bits::position(own)) << name;
            ++seen;
        }
        input_close();
        EXPECT_GT(seen, 0) << name;
    }
}

struct Lines {
    std::string text;
    static void take(void *user, int kind, const char *t)
    {
        if (kind == MSG_NOTICE) static_cast<Lines *>(user)->text += t;
    }
};

// A High SPS (4:2:0, 8 bits, picture order count type 0, one reference, 2x1
// macroblocks) with the given High fields, as RBSP bytes.
std::vector<uint8_t> high_sps(int profile_idc, int chroma_format_idc, int depth_minus8, int bypass,
                              bool scaling)
{
    BitWriter w;
    w.put(uint64_t(profile_idc), 8).put(0, 8).put(40, 8).ue(0);
    w.ue(uint32_t(chroma_format_idc));
    if (chroma_format_idc == 3) w.bit(0);
    w.ue(uint32_t(depth_minus8)).ue(uint32_t(depth_minus8)).bit(bypass);
    w.bit(scaling ? 1 : 0);
    if (scaling) {
        // One 4x4 list of deltas (flat 16 then end), the rest absent.
        w.bit(1).se(8).se(-16);
        for (int i = 1; i < (chroma_format_idc == 3 ? 12 : 8); ++i) w.bit(0);
    }
    w.ue(0).ue(0).ue(0).ue(1).bit(0);  // log2_max_frame_num, poc type 0 and its lsb, refs, gaps
    w.ue(1).ue(0).bit(1).bit(1).bit(0).bit(0);  // 2x1 MBs, frame_mbs_only, direct_8x8, no crop, no VUI
    return w.trailing().bytes();
}

// A CAVLC PPS with one reference; the tail when tail8x8 >= 0.
std::vector<uint8_t> high_pps(int tail8x8, bool tail_scaling)
{
    BitWriter w;
    w.ue(0).ue(0).bit(0).bit(0).ue(0).ue(0).ue(0).bit(0).put(0, 2).se(0).se(0).se(0);
    w.bit(1).bit(0).bit(0);
    if (tail8x8 >= 0) {
        w.bit(tail8x8).bit(tail_scaling ? 1 : 0);
        if (tail_scaling)
            for (int i = 0; i < 6 + 2 * tail8x8; ++i) w.bit(0);
        w.se(0);
    }
    return w.trailing().bytes();
}

struct CheckCase {
    const char *what;
    std::vector<uint8_t> sps, pps;
    const char *lines;
};

TEST(HighOwnRules, RefusalNamesTheToolsOrTheProfile)
{
    const CheckCase cases[] = {
        {"no High tool", high_sps(100, 1, 0, 0, false), high_pps(-1, false),
         "UNSUPPORTED FEATURE: High profile\n"},
        {"tail without tools", high_sps(100, 1, 0, 0, false), high_pps(0, false),
         "UNSUPPORTED FEATURE: High profile\n"},
        {"8x8 transform", high_sps(100, 1, 0, 0, false), high_pps(1, false),
         "UNSUPPORTED FEATURE: High profile: 8x8 transform\n"},
        {"SPS scaling lists", high_sps(100, 1, 0, 0, true), high_pps(-1, false),
         "UNSUPPORTED FEATURE: High profile: scaling matrices\n"},
        {"PPS scaling lists", high_sps(100, 1, 0, 0, false), high_pps(1, true),
         "UNSUPPORTED FEATURE: High profile: 8x8 transform\n"
         "UNSUPPORTED FEATURE: High profile: scaling matrices\n"},
        {"10 bits", high_sps(110, 1, 2, 0, false), high_pps(-1, false),
         "UNSUPPORTED FEATURE: High 10 profile: more than 8 bits per sample\n"},
        {"4:4:4 lossless", high_sps(244, 3, 0, 1, true), high_pps(-1, false),
         "UNSUPPORTED FEATURE: High profile: scaling matrices\n"
         "UNSUPPORTED FEATURE: High 4:4:4 profile: 4:4:4 chroma\n"
         "UNSUPPORTED FEATURE: High 4:4:4 profile: lossless macroblocks\n"},
    };
    for (const CheckCase &c : cases) {
        bitreader rs{c.sps.data(), int(c.sps.size()), 0, 0};
        seq_parameter_set s;
        sps_extension se;
        decode_seq_parameter_set_ext_r(rs, &s, &se);
        // The body after the High fields: the size and the flags are where they belong.
        EXPECT_EQ(s.PicWidthInSamples, 32) << c.what;
        EXPECT_EQ(s.FrameHeightInSamples, 16) << c.what;
        EXPECT_EQ(s.frame_mbs_only_flag, 1) << c.what;
        EXPECT_EQ(s.frame_cropping_flag, 0) << c.what;
        sps_entry named{s, se};
        static pic_parameter_set p;
        pps_extension pe;
        bitreader rp{c.pps.data(), int(c.pps.size()), 0, 0};
        decode_pic_parameter_set_full_r(rp, &p, &pe, &named);
        Lines got;
        const msg_sink sink{Lines::take, &got};
        const int n = check_unsupported_features_ext_r(&s, &se, &p, &pe, &sink);
        EXPECT_EQ(got.text, c.lines) << c.what;
        EXPECT_EQ(n, int(std::count(got.text.begin(), got.text.end(), '\n'))) << c.what;
    }
}

// A Main stream's check is unchanged by the extensions: their defaults name nothing.
TEST(HighOwnRules, OtherProfilesUnchanged)
{
    BitWriter w;
    w.put(77, 8).put(0, 8).put(30, 8).ue(0);
    w.ue(0).ue(0).ue(0).ue(1).bit(0).ue(1).ue(0).bit(1).bit(1).bit(0).bit(0);
    const std::vector<uint8_t> bytes = w.trailing().bytes();
    bitreader r{bytes.data(), int(bytes.size()), 0, 0};
    seq_parameter_set s;
    sps_extension se;
    decode_seq_parameter_set_ext_r(r, &s, &se);
    EXPECT_EQ(s.PicWidthInSamples, 32);
    EXPECT_EQ(se.chroma_format_idc, 1);
    EXPECT_EQ(se.bit_depth_luma, 8);
    static pic_parameter_set p;
    memset(&p, 0, sizeof p);
    p.num_slice_groups = 1;
    p.num_ref_idx_l0_active = 1;
    const pps_extension pe{};
    Lines got;
    const msg_sink sink{Lines::take, &got};
    EXPECT_EQ(check_unsupported_features_ext_r(&s, &se, &p, &pe, &sink), 0);
    EXPECT_EQ(got.text, "");
}

}  // namespace
