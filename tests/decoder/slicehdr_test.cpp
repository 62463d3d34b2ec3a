// Slice headers on hand-built bit strings: each slice type's syntax, the
// command lists that are passed over, the weighted prediction exit, fields
// wider than one read, values that would overflow; the slice type names; the
// diagnostic against ffmpeg's trace of its sample stream.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "bitwriter.h"
#include "input.h"
#include "nal.h"
#include "params.h"
#include "slicehdr.h"
#include "stream_builder.h"
#include "tempfile.h"

namespace {

using testing_bits::BitWriter;

// Compared with the whole of standard error, so a change of wording, spacing or line breaks in the
// parser's message fails these tests.
const char kReorderWarning[] =
    "Warning: I do not support reference picture list reordering.\n"
    "         Watch out for decoding errors!\n";
const char kMarkingWarning[] =
    "Warning: I do not support adaptive reference picture marking.\n"
    "         Watch out for decoding errors!\n";

// A progressive 176x144 sequence: 11 x 9 = 99 macroblocks. Fields left at zero select picture
// order count type 0 and no MBAFF. It is returned by value, so a test can change its copy freely.
seq_parameter_set base_sps()
{
    seq_parameter_set s;
    memset(&s, 0, sizeof s);
    // start() writes frame_num in 5 bits and most tests write pic_order_cnt_lsb in 6; these two
    // widths must stay in step with them.
    s.log2_max_frame_num = 5;
    s.log2_max_pic_order_cnt_lsb = 6;
    s.PicWidthInMbs = 11;
    s.PicWidthInSamples = 176;
    s.PicHeightInMapUnits = 9;
    s.PicSizeInMapUnits = 99;
    s.FrameHeightInMbs = 9;
    s.FrameHeightInSamples = 144;
    s.frame_mbs_only_flag = 1;
    return s;
}

// Returns a reference to one static record that each call wipes and refills. A second call
// therefore also resets what earlier references see, so a test must set its own flags after the
// call.
pic_parameter_set &base_pps()
{
    static pic_parameter_set p;
    memset(&p, 0, sizeof p);
    p.num_slice_groups = 1;
    p.num_ref_idx_l0_active = 1;
    p.num_ref_idx_l1_active = 1;
    p.pic_init_qp = 28;
    // With this flag set the header ends in disable_deblocking_filter_idc, which is why many bit
    // strings below close with ue(1): value 1 has no offsets after it.
    p.deblocking_filter_control_present_flag = 1;
    return p;
}

// The type decides between IDR and ordinary syntax (5 is IDR), and a ref_idc of 0 means that no
// marking syntax is present.
nal_unit unit(int type, int ref_idc)
{
    nal_unit u{};
    u.nal_unit_type = type;
    u.nal_ref_idc = ref_idc;
    return u;
}

// Parses w's bits as a slice header; returns what went to standard error.
std::string parse(slice_header &h, const BitWriter &w, seq_parameter_set &s, pic_parameter_set &p,
                  nal_unit u)
{
    // Loading comes first because the decoder takes its bits from the global NAL buffer, not from
    // an argument. The read position is left where parsing stopped, so bits_read() can be checked
    // afterwards.
    stream_builder::load_nal_payload(w.bytes());
    memset(&h, 0x5A, sizeof h);  // the parser must clear what it does not write
    testing::internal::CaptureStderr();
    decode_slice_header(&h, &s, &p, &u);
    return testing::internal::GetCapturedStderr();
}

// Position in bits from the global byte and bit counters: byte 3, bit 2 gives 26. Comparing it
// with the writer's size shows that the parser took exactly the bits written, which field values
// alone cannot show for the last elements.
long long bits_read() { return 8LL * nal_pos + nal_bit; }

// first_mb_in_slice, slice_type code, pps id, frame_num (5 bits).
BitWriter &start(BitWriter &w, uint32_t type_code, uint32_t frame_num = 3)
{
    // The 5-bit frame_num fits base_sps() only; a test that changes log2_max_frame_num has to
    // write these fields itself.
    return w.ue(17).ue(type_code).ue(2).put(frame_num, 5);
}

// Slice type codes 5 to 9 mean the same as 0 to 4, so code 7 must be stored as 2. The unit type 5
// brings in idr_pic_id and replaces the adaptive marking flag with two IDR flags.
TEST(SliceHeader, IdrISliceReadsNoReferenceListSyntax)
{
    seq_parameter_set s = base_sps();
    pic_parameter_set &p = base_pps();
    BitWriter w;
    start(w, 7).ue(9).put(33, 6);   // idr_pic_id, pic_order_cnt_lsb
    w.put(1, 1).put(0, 1);           // no_output_of_prior_pics, long_term_reference
    w.se(-3).ue(1);                  // slice_qp_delta, deblocking off
    slice_header h;
    EXPECT_EQ(parse(h, w, s, p, unit(5, 3)), "");
    EXPECT_EQ(bits_read(), long(w.size_bits()));
    EXPECT_EQ(h.first_mb_in_slice, 17);
    EXPECT_EQ(h.slice_type, 2);
    EXPECT_EQ(h.pic_parameter_set_id, 2);
    EXPECT_EQ(h.frame_num, 3);
    EXPECT_EQ(h.field_pic_flag, 0);
    EXPECT_EQ(h.MbaffFrameFlag, 0);
    EXPECT_EQ(h.PicHeightInMbs, 9);
    EXPECT_EQ(h.PicHeightInSamples, 144);
    EXPECT_EQ(h.PicSizeInMbs, 99);
    EXPECT_EQ(h.idr_pic_id, 9);
    EXPECT_EQ(h.pic_order_cnt_lsb, 33);
    EXPECT_EQ(h.no_output_of_prior_pics_flag, 1);
    EXPECT_EQ(h.long_term_reference_flag, 0);
    // parse() fills the record with 0x5A beforehand, so a zero here proves that the parser cleared
    // an element that is absent from the bits.
    EXPECT_EQ(h.num_ref_idx_active_override_flag, 0);
    EXPECT_EQ(h.ref_pic_list_reordering_flag_l0, 0);
    EXPECT_EQ(h.slice_qp_delta, -3);
    // pic_init_qp plus slice_qp_delta: 28 - 3 = 25.
    EXPECT_EQ(h.SliceQPY, 25);
    EXPECT_EQ(h.disable_deblocking_filter_idc, 1);
    EXPECT_EQ(h.slice_alpha_c0_offset_div2, 0);
    EXPECT_EQ(h.delta_pic_order_cnt[0], 0);
    EXPECT_EQ(h.slice_group_change_cycle, 0);
}

TEST(SliceHeader, PSliceOverrideReorderingAndMarking)
{
    seq_parameter_set s = base_sps();
    pic_parameter_set &p = base_pps();
    // Code 5 is P; override to 3 references; reordering commands 0 (argument
    // 3), 5, 1 (3), 2 (3), 3. An argument left unread would end the list early.
    BitWriter w;
    start(w, 5).put(2, 6);
    // The count is coded minus one, so the 2 written here becomes 3 active references.
    w.put(1, 1).ue(2);
    // Command 5 takes no argument. If it did, it would swallow the following 1, and the 3 after
    // that would end the list too soon.
    w.put(1, 1).ue(0).ue(3).ue(5).ue(1).ue(3).ue(2).ue(3).ue(3);
    // Present because ref_idc is 2 and the unit is not IDR; zero means that no marking commands
    // follow.
    w.put(0, 1);                    // adaptive_ref_pic_marking_mode_flag
    w.se(4).ue(0).se(-2).se(3);     // qp delta; deblocking idc 0 with both offsets
    slice_header h;
    EXPECT_EQ(parse(h, w, s, p, unit(1, 2)), kReorderWarning);
    EXPECT_EQ(bits_read(), long(w.size_bits()));
    EXPECT_EQ(h.slice_type, 0);
    EXPECT_EQ(h.num_ref_idx_active_override_flag, 1);
    EXPECT_EQ(h.num_ref_idx_l0_active, 3);
    // The parameter set offers one list 1 reference, but a P slice has no list 1, so the count
    // must be 0.
    EXPECT_EQ(h.num_ref_idx_l1_active, 0);
    EXPECT_EQ(h.ref_pic_list_reordering_flag_l0, 1);
    EXPECT_EQ(h.ref_pic_list_reordering_flag_l1, 0);
    EXPECT_EQ(h.idr_pic_id, 0);
    EXPECT_EQ(h.SliceQPY, 32);
    EXPECT_EQ(h.slice_alpha_c0_offset_div2, -2);
    EXPECT_EQ(h.slice_beta_offset_div2, 3);

    // Marking commands 3 (two arguments), 1, 2, 6, 4, 5 (none), 9 (none), 0.
    // Zero arguments: an argument left unread would end the list early.
    BitWriter m;
    start(m, 0).put(2, 6);
    m.put(0, 1).put(0, 1);          // no override, no reordering
    // Command 3 is followed by 4 and 0, and the others here by a single 0. A parser that took only
    // one argument for command 3 would read that 0 as the end of the list.
    m.put(1, 1).ue(3).ue(4).ue(0).ue(1).ue(0).ue(2).ue(0).ue(6).ue(0).ue(4).ue(0);
    m.ue(5).ue(9).ue(0);
    // Deblocking idc 2 is followed by both offsets, as idc 0 is; only idc 1 leaves them out.
    m.se(0).ue(2).se(1).se(1);
    EXPECT_EQ(parse(h, m, s, p, unit(1, 1)), kMarkingWarning);
    EXPECT_EQ(bits_read(), long(m.size_bits()));
    EXPECT_EQ(h.adaptive_ref_pic_marking_mode_flag, 1);
    EXPECT_EQ(h.disable_deblocking_filter_idc, 2);
    EXPECT_EQ(h.slice_beta_offset_div2, 1);

    // A non-reference slice reads no marking syntax at all.
    BitWriter n;
    start(n, 0).put(2, 6).put(0, 1).put(0, 1).se(-1).ue(1);
    EXPECT_EQ(parse(h, n, s, p, unit(1, 0)), "");
    EXPECT_EQ(bits_read(), long(n.size_bits()));
    EXPECT_EQ(h.slice_qp_delta, -1);
}

TEST(SliceHeader, BSliceReadsBothLists)
{
    seq_parameter_set s = base_sps();
    pic_parameter_set &p = base_pps();
    p.weighted_bipred_idc = 2;  // implicit weights need no table
    BitWriter w;
    // Code 6 folds to slice type 1, which adds the direct prediction flag, a second reference
    // count and a second reordering list.
    start(w, 6).put(5, 6);
    w.put(1, 1);                        // direct_spatial_mv_pred_flag
    w.put(1, 1).ue(1).ue(0);            // override: two and one references
    w.put(0, 1);                        // no reordering of list 0
    // Command 4 has no argument: treating the closing 3 as one would carry the parser on into
    // slice_qp_delta.
    w.put(1, 1).ue(1).ue(3).ue(2).ue(3).ue(4).ue(3);  // list 1: 1 3, 2 3, 4, 3
    w.se(0).ue(1);
    slice_header h;
    EXPECT_EQ(parse(h, w, s, p, unit(1, 0)), kReorderWarning);
    EXPECT_EQ(bits_read(), long(w.size_bits()));
    EXPECT_EQ(h.slice_type, 1);
    EXPECT_EQ(h.direct_spatial_mv_pred_flag, 1);
    EXPECT_EQ(h.num_ref_idx_l0_active, 2);
    EXPECT_EQ(h.num_ref_idx_l1_active, 1);
    EXPECT_EQ(h.ref_pic_list_reordering_flag_l0, 0);
    EXPECT_EQ(h.ref_pic_list_reordering_flag_l1, 1);

    // Both lists reordered: one warning each.
    BitWriter b;
    // Each list holds nothing but its end code 3. The warning depends on the flag and not on
    // whether a command was present, so two are still expected.
    start(b, 1).put(5, 6).put(0, 1).put(0, 1).put(1, 1).ue(3).put(1, 1).ue(3).se(0).ue(1);
    std::string both = parse(h, b, s, p, unit(1, 0));
    EXPECT_EQ(both, std::string(kReorderWarning) + kReorderWarning);
    EXPECT_EQ(bits_read(), long(b.size_bits()));
}

TEST(SliceHeader, SwitchingSlicesAndCabac)
{
    seq_parameter_set s = base_sps();
    pic_parameter_set &p = base_pps();
    p.entropy_coding_mode_flag = 1;
    // SP: override flag, reordering flag, cabac_init_idc, sp_for_switch, qs delta.
    BitWriter w;
    // The order matters: cabac_init_idc comes before slice_qp_delta, while sp_for_switch_flag and
    // slice_qs_delta come after it. The third zero bit is the marking flag, present because
    // ref_idc is 1.
    start(w, 3).put(1, 6).put(0, 1).put(0, 1).put(0, 1).ue(2).se(1).put(1, 1).se(-4).ue(1);
    slice_header h;
    parse(h, w, s, p, unit(1, 1));
    EXPECT_EQ(bits_read(), long(w.size_bits()));
    EXPECT_EQ(h.slice_type, 3);
    EXPECT_EQ(h.cabac_init_idc, 2);
    EXPECT_EQ(h.sp_for_switch_flag, 1);
    EXPECT_EQ(h.slice_qs_delta, -4);

    // SI: none of the list syntax, no cabac_init_idc, no sp_for_switch_flag.
    BitWriter si;
    // After the picture order count the single zero bit is the marking flag; then come the two
    // deltas, 2 and 5, and the deblocking idc.
    start(si, 9).put(1, 6).put(0, 1).se(2).se(5).ue(1);
    parse(h, si, s, p, unit(1, 1));
    EXPECT_EQ(bits_read(), long(si.size_bits()));
    EXPECT_EQ(h.slice_type, 4);
    // Zero here means not read: the P-like slice parsed just before into the same record had 2.
    EXPECT_EQ(h.cabac_init_idc, 0);
    EXPECT_EQ(h.slice_qp_delta, 2);
    EXPECT_EQ(h.slice_qs_delta, 5);

    // I with CABAC: no cabac_init_idc either.
    BitWriter i;
    start(i, 2).put(1, 6).put(0, 1).se(1).ue(1);
    parse(h, i, s, p, unit(1, 1));
    EXPECT_EQ(bits_read(), long(i.size_bits()));
    EXPECT_EQ(h.slice_qp_delta, 1);
}

TEST(SliceHeader, PictureOrderFieldsAndFields)
{
    seq_parameter_set s = base_sps();
    pic_parameter_set &p = base_pps();
    p.pic_order_present_flag = 1;
    p.redundant_pic_cnt_present_flag = 1;
    // Without deblocking syntax slice_qp_delta is the last element, so the headers in this test
    // end in se().
    p.deblocking_filter_control_present_flag = 0;
    slice_header h;

    // Type 0 with the bottom delta, then redundant_pic_cnt.
    BitWriter w;
    // The bottom delta is read because pic_order_present_flag is set and this is a frame; -7 also
    // checks that it is read as a signed code.
    start(w, 2).put(40, 6).se(-7).ue(3).se(0);
    parse(h, w, s, p, unit(1, 0));
    EXPECT_EQ(bits_read(), long(w.size_bits()));
    EXPECT_EQ(h.pic_order_cnt_lsb, 40);
    EXPECT_EQ(h.delta_pic_order_cnt_bottom, -7);
    EXPECT_EQ(h.redundant_pic_cnt, 3);

    // Type 1: two deltas; none when they are always zero.
    s.pic_order_cnt_type = 1;
    BitWriter t1;
    // The second delta depends on pic_order_present_flag, which is still set from above. The two
    // values that follow are redundant_pic_cnt and slice_qp_delta.
    start(t1, 2).se(6).se(-8).ue(0).se(0);
    parse(h, t1, s, p, unit(1, 0));
    EXPECT_EQ(bits_read(), long(t1.size_bits()));
    EXPECT_EQ(h.delta_pic_order_cnt[0], 6);
    EXPECT_EQ(h.delta_pic_order_cnt[1], -8);
    EXPECT_EQ(h.pic_order_cnt_lsb, 0);
    s.delta_pic_order_always_zero_flag = 1;
    BitWriter t1z;
    start(t1z, 2).ue(0).se(0);
    parse(h, t1z, s, p, unit(1, 0));
    EXPECT_EQ(bits_read(), long(t1z.size_bits()));

    // Type 2 reads nothing.
    s.pic_order_cnt_type = 2;
    BitWriter t2;
    start(t2, 2).ue(0).se(5);
    parse(h, t2, s, p, unit(1, 0));
    EXPECT_EQ(bits_read(), long(t2.size_bits()));
    EXPECT_EQ(h.slice_qp_delta, 5);

    // Interlaced: a bottom field of half the frame height, where the bottom
    // delta is not read; a frame of an MBAFF sequence.
    s = base_sps();
    s.frame_mbs_only_flag = 0;
    s.mb_adaptive_frame_field_flag = 1;
    s.FrameHeightInMbs = 18;
    BitWriter f;
    // field_pic_flag and bottom_field_flag are read only when frame_mbs_only_flag is 0. The 4 is
    // pic_order_cnt_lsb, followed directly by redundant_pic_cnt.
    start(f, 2).put(1, 1).put(1, 1).put(4, 6).ue(0).se(0);
    parse(h, f, s, p, unit(1, 0));
    EXPECT_EQ(bits_read(), long(f.size_bits()));
    EXPECT_EQ(h.field_pic_flag, 1);
    EXPECT_EQ(h.bottom_field_flag, 1);
    // The sequence allows MBAFF, but a field picture is never an MBAFF frame. Its height is 18 / 2
    // = 9 macroblocks, or 144 samples, and its size 11 x 9 = 99.
    EXPECT_EQ(h.MbaffFrameFlag, 0);
    EXPECT_EQ(h.PicHeightInMbs, 9);
    EXPECT_EQ(h.PicHeightInSamples, 144);
    EXPECT_EQ(h.PicSizeInMbs, 99);
    BitWriter fr;
    // With field_pic_flag 0 there is no bottom_field_flag, and the bottom delta is present again.
    start(fr, 2).put(0, 1).put(4, 6).se(1).ue(0).se(0);
    parse(h, fr, s, p, unit(1, 0));
    EXPECT_EQ(bits_read(), long(fr.size_bits()));
    EXPECT_EQ(h.MbaffFrameFlag, 1);
    EXPECT_EQ(h.PicHeightInMbs, 18);
    EXPECT_EQ(h.delta_pic_order_cnt_bottom, 1);
}

// Ceil(Log2(size / rate + 1)) in plain floating point.
int cycle_bits_reference(int size, int rate)
{
    // The division must be real: 97 / 32 + 1 is about 4.03 and needs 3 bits, where integer
    // division would give 4 and 2 bits. The small subtraction keeps exact powers, such as 96 / 32
    // + 1 = 4, from being rounded up by floating point noise.
    return int(std::ceil(std::log2(double(size) / rate + 1) - 1e-12));
}

TEST(SliceHeader, SliceGroupChangeCycleWidth)
{
    struct Case {
        int size, rate;
    };
    // Sizes that divide evenly by the rate, sizes that just miss, a rate above the size, and a
    // large picture: 8160 / 3 + 1 = 2721 needs 12 bits.
    const Case kCases[] = {{99, 1}, {99, 7}, {99, 11}, {96, 32}, {97, 32}, {99, 99},
                           {99, 100}, {1, 1}, {8160, 3}, {396, 2}};
    seq_parameter_set s = base_sps();
    pic_parameter_set &p = base_pps();
    p.num_slice_groups = 2;
    p.deblocking_filter_control_present_flag = 0;
    for (const Case &c : kCases) {
        // Only map types 3, 4 and 5 change over time, and so only they carry a cycle in the slice
        // header.
        for (int type : {3, 4, 5}) {
            s.PicSizeInMapUnits = c.size;
            p.slice_group_map_type = type;
            p.slice_group_change_rate = c.rate;
            const int n = cycle_bits_reference(c.size, c.rate);
            // All ones in n bits, such as 15 for 99 / 7 with n = 4. A width one bit too small
            // would change the value as well as the read position.
            const uint32_t cycle = (1u << n) - 1;
            BitWriter w;
            start(w, 2).put(0, 6).se(0).put(cycle, n);
            slice_header h;
            parse(h, w, s, p, unit(1, 0));
            EXPECT_EQ(bits_read(), long(w.size_bits())) << c.size << "/" << c.rate;
            EXPECT_EQ(h.slice_group_change_cycle, int(cycle)) << c.size << "/" << c.rate;
        }
    }
    // Other map types read no cycle.
    p.slice_group_map_type = 6;
    BitWriter w;
    start(w, 2).put(0, 6).se(0);
    slice_header h;
    parse(h, w, s, p, unit(1, 0));
    EXPECT_EQ(bits_read(), long(w.size_bits()));
}

TEST(SliceHeader, WideFieldsAreConsumedWhole)
{
    seq_parameter_set s = base_sps();
    pic_parameter_set &p = base_pps();
    slice_header h;
    struct Case {
        int frame_num_bits, poc_bits;
        // The value written is 64 bits wide and the value kept is an int, which holds the low 31
        // bits: 0x80000005 loses its top bit and becomes 5.
        uint64_t frame_num_written;
        int frame_num_kept;
    };
    const Case kCases[] = {
        {25, 6, 0x1ABCDEF, 0x1ABCDEF},
        {31, 6, 0x7FFFFFFF, 0x7FFFFFFF},
        {32, 32, 0xFFFFFFFF, 0x7FFFFFFF},  // the low 31 bits
        {32, 16, 0x80000005, 5},
        {40, 1, 0xFF12345678, 0x12345678},
        {1004, 5, 0x7654321, 0x7654321},
    };
    for (const Case &c : kCases) {
        s.log2_max_frame_num = c.frame_num_bits;
        s.log2_max_pic_order_cnt_lsb = c.poc_bits;
        BitWriter w;
        // Written by hand, since start() fixes frame_num at 5 bits.
        w.ue(0).ue(7).ue(0);
        // Widths above 64 are written as leading zeros and then one 64-bit value: 1004 bits become
        // 940 zeros and 64 more bits.
        for (int i = c.frame_num_bits; i > 64; --i) w.put(0, 1);
        w.put(c.frame_num_written, c.frame_num_bits < 64 ? c.frame_num_bits : 64);
        w.put(1, c.poc_bits);        // pic_order_cnt_lsb 1
        // Elements after the wide fields show that the reader is still aligned: one bit too few or
        // too many would spoil the -9.
        w.se(-9).ue(1);
        parse(h, w, s, p, unit(1, 0));
        EXPECT_EQ(bits_read(), long(w.size_bits())) << c.frame_num_bits;
        EXPECT_EQ(h.frame_num, c.frame_num_kept) << c.frame_num_bits;
        EXPECT_EQ(h.pic_order_cnt_lsb, 1) << c.frame_num_bits;
        EXPECT_EQ(h.slice_qp_delta, -9) << c.frame_num_bits;
    }
    // Absurd widths run the reader past the buffer, where it stays.
    s.log2_max_frame_num = INT32_MAX;
    s.log2_max_pic_order_cnt_lsb = INT32_MAX;
    BitWriter w;
    w.ue(0).ue(7).ue(0);
    parse(h, w, s, p, unit(1, 0));
    EXPECT_EQ(h.frame_num, 0);
    EXPECT_GE(nal_pos, NAL_BUF_SIZE);
    s.log2_max_frame_num = -5;  // a hand-filled record: read nothing
    BitWriter neg;
    // With frame_num taking no bits, the six written here belong to pic_order_cnt_lsb, whose width
    // is set back to 6 before parsing.
    neg.ue(0).ue(7).ue(0).put(0, 6).se(2).ue(1);
    s.log2_max_pic_order_cnt_lsb = 6;
    parse(h, neg, s, p, unit(1, 0));
    EXPECT_EQ(bits_read(), long(neg.size_bits()));
}

TEST(SliceHeader, DerivedValuesSaturate)
{
    seq_parameter_set s = base_sps();
    pic_parameter_set &p = base_pps();
    // A frame of this height does not fit an int once multiplied by 16 for samples or by the width
    // for the macroblock count, so both results must stop at INT32_MAX.
    s.FrameHeightInMbs = INT32_MAX;
    s.PicWidthInMbs = INT32_MAX;
    // Adding the delta below gives 2^30 + 26 + 2^30 - 1 = 2^31 + 25, just above INT32_MAX.
    p.pic_init_qp = (1 << 30) + 26;
    p.num_slice_groups = 2;
    p.slice_group_map_type = 4;
    p.slice_group_change_rate = 0;  // not from the parser, which gives at least 1
    s.PicSizeInMapUnits = INT32_MAX;
    BitWriter w;
    // The coded count is one less than the real one: 0x7FFFFFFE + 1 is exactly INT32_MAX, the
    // largest count that fits.
    start(w, 0).put(0, 6).put(1, 1).ue(0x7FFFFFFEu).put(0, 1);
    // The cycle is 31 bits wide, the width that a rate of 1 gives for this size:
    // Ceil(Log2(2147483647 + 1)) = 31. A rate of 0 must therefore not cause a division by zero.
    w.se(0x3FFFFFFF).ue(1).put(0x12345, 31);
    slice_header h;
    parse(h, w, s, p, unit(1, 0));
    EXPECT_EQ(bits_read(), long(w.size_bits()));
    EXPECT_EQ(h.PicHeightInMbs, INT32_MAX);
    EXPECT_EQ(h.PicHeightInSamples, INT32_MAX);
    EXPECT_EQ(h.PicSizeInMbs, INT32_MAX);
    EXPECT_EQ(h.num_ref_idx_l0_active, INT32_MAX);
    EXPECT_EQ(h.slice_qp_delta, 0x3FFFFFFF);
    EXPECT_EQ(h.SliceQPY, INT32_MAX);
    EXPECT_EQ(h.slice_group_change_cycle, 0x12345);
}

TEST(SliceHeader, RunawayCommandListsEndAtTheBufferEnd)
{
    seq_parameter_set s = base_sps();
    pic_parameter_set &p = base_pps();
    slice_header h;
    // The unit ends right after the flags; zero bits read as codes that never end a list.
    BitWriter r;
    // The last bit switches reordering on and no command follows, so the loop needs the end of the
    // buffer as a second way out.
    start(r, 0).put(0, 6).put(0, 1).put(1, 1);
    EXPECT_EQ(parse(h, r, s, p, unit(1, 0)), kReorderWarning);
    EXPECT_EQ(h.ref_pic_list_reordering_flag_l0, 1);
    EXPECT_GE(nal_pos, NAL_BUF_SIZE);

    BitWriter m;
    // The same for the marking list, which is reached only because the unit below has ref_idc 1.
    start(m, 0).put(0, 6).put(0, 1).put(0, 1).put(1, 1);
    EXPECT_EQ(parse(h, m, s, p, unit(1, 1)), kMarkingWarning);
    EXPECT_EQ(h.adaptive_ref_pic_marking_mode_flag, 1);
    // The unsigned code stops at INT32_MAX, which is odd; odd codes map to positive values, (2^31
    // - 1 + 1) / 2 = 2^30.
    EXPECT_EQ(h.slice_qp_delta, 1 << 30);  // saturated code from zero bits
    EXPECT_GE(nal_pos, NAL_BUF_SIZE);

    // A header cut in the middle: what follows reads as zero bits.
    BitWriter cut;
    // Only first_mb_in_slice and the slice type are present. As the unit is IDR, idr_pic_id is
    // still read, and an unending run of zeros gives the saturated code.
    cut.ue(3).ue(2);
    parse(h, cut, s, p, unit(5, 3));
    EXPECT_EQ(h.first_mb_in_slice, 3);
    EXPECT_EQ(h.frame_num, 0);
    EXPECT_EQ(h.idr_pic_id, INT32_MAX);
}

TEST(SliceHeaderDeathTest, WeightedPredictionEndsTheProcess)
{
    seq_parameter_set s = base_sps();
    pic_parameter_set &p = base_pps();
    slice_header h;
    BitWriter w;
    // A complete P header that is used twice: to end the process with the flag set, and at the end
    // of the test to parse normally with it cleared.
    start(w, 0).put(0, 6).put(0, 1).put(0, 1).se(0).ue(1);

    p.weighted_pred_flag = 1;
    // Loaded directly instead of through parse(), which captures standard error itself;
    // EXPECT_EXIT has to see the message. The call runs in a child process, so the exit does not
    // stop the test program.
    stream_builder::load_nal_payload(w.bytes());
    nal_unit u = unit(1, 0);
    EXPECT_EXIT(decode_slice_header(&h, &s, &p, &u), ::testing::ExitedWithCode(1),
                "sorry, I _really_ do not support weighted prediction!");

    // Explicit bipred weights end a B slice.
    p = base_pps();
    p.weighted_bipred_idc = 1;
    BitWriter b;
    start(b, 1).put(0, 6).put(0, 1).put(0, 1).put(0, 1).put(0, 1).se(0).ue(1);
    stream_builder::load_nal_payload(b.bytes());
    EXPECT_EXIT(decode_slice_header(&h, &s, &p, &u), ::testing::ExitedWithCode(1),
                "sorry, I _really_ do not support weighted prediction!");

    // Neither flag matters to a slice type it does not weight.
    p.weighted_pred_flag = 1;
    p.weighted_bipred_idc = 1;
    BitWriter i;
    start(i, 2).put(0, 6).se(0).ue(1);
    parse(h, i, s, p, unit(1, 0));
    EXPECT_EQ(bits_read(), long(i.size_bits()));
    p.weighted_pred_flag = 0;
    parse(h, w, s, p, unit(1, 0));  // P with bipred idc 1 only
    EXPECT_EQ(bits_read(), long(w.size_bits()));
}

TEST(SliceTypeNames, AllCodes)
{
    const struct {
        int code;
        const char *name;
    } kNames[] = {{-1, "Illegal Slice"}, {0, "P-Slice"},  {1, "B-Slice"},  {2, "I-Slice"},
                  {3, "SP-Slice"},       {4, "SI-Slice"}, {5, "P-Slice"},  {6, "B-Slice"},
                  {7, "I-Slice"},        {8, "SP-Slice"}, {9, "SI-Slice"}, {10, "Illegal Slice"},
                  {INT_MIN, "Illegal Slice"}, {INT_MAX, "Illegal Slice"}};
    // Codes 5 to 9 repeat the names of 0 to 4. The values just outside the range and the int
    // limits check that no name is looked up with a bad index.
    for (const auto &n : kNames) EXPECT_STREQ(_str_slice_type(n.code), n.name) << n.code;
}

// What _test_slicehdr must print for its sample stream, from ffmpeg's trace of it.
std::string expected_diagnostic()
{
    // If the trace cannot be opened the loop never runs and the result is empty, which the caller
    // asserts against.
    std::ifstream in(testing_files::source_path("tests/data/traces/slicehdr.trace"));
    std::ostringstream out;
    std::string line, name;
    long long value = 0, end = 0;
    int unit = 0;
    std::map<std::string, long long> e;
    // Kept outside the map because they come from the sequence parameter set and must survive the
    // clearing of the map at each new unit.
    long long width = 0, frame_height_mbs = 0;
    // Handles the unit that has just ended. Elements missing from the trace read as 0 through the
    // map's operator[], matching the zeros the parser stores for absent fields.
    auto flush = [&]() {
        if (unit == 0) return;
        if (e["nal_unit_type"] == 7) {
            // For example, a coded width of 10 gives (10 + 1) x 16 = 176. The height counts map
            // units twice when frame_mbs_only_flag is 0: 2 x 9 = 18 rows.
            width = (e["pic_width_in_mbs_minus1"] + 1) * 16;
            frame_height_mbs = (2 - e["frame_mbs_only_flag"]) * (e["pic_height_in_map_units_minus1"] + 1);
        }
        if (e["nal_unit_type"] != 1 && e["nal_unit_type"] != 5) return;
        char buf[1024];
        // MbaffFrameFlag=0 is fixed text, so the expectation holds only for a sample without MBAFF
        // frames. A field halves the rows before scaling: 18 / 2 x 16 = 144.
        snprintf(buf, sizeof buf,
                 "%s at unit #%d (frame_num=%lld)\n  RefID=0x%08llX first_mb_in_slice=%lld field_pic=%lld\n"
                 "  MbaffFrameFlag=0 PicSizeInSamples=%lldx%lld\n"
                 "  idr_pic_id=0x%04llX pic_order_cnt_lsb=%lld redundant_pic_cnt=%lld\n"
                 "  direct_spatial_mv_pred=%lld num_ref_idx_active_override=%lld\n"
                 "  ref_pic_list_reordering=%lld/%lld adaptive_ref_pic_marking=%lld\n"
                 "  slice_qp_delta=%lld slice_qs_delta=%lld\n",
                 _str_slice_type(int(e["slice_type"])), unit, e["frame_num"], e["pic_parameter_set_id"],
                 e["first_mb_in_slice"], e["field_pic_flag"], width,
                 frame_height_mbs / (1 + e["field_pic_flag"]) * 16, e["idr_pic_id"], e["pic_order_cnt_lsb"],
                 e["redundant_pic_cnt"], e["direct_spatial_mv_pred_flag"],
                 e["num_ref_idx_active_override_flag"], e["ref_pic_list_modification_flag_l0"],
                 e["ref_pic_list_modification_flag_l1"], e["adaptive_ref_pic_marking_mode_flag"],
                 e["slice_qp_delta"], e["slice_qs_delta"]);
        out << buf;
    };
    while (std::getline(in, line)) {
        // A "nal" line opens a unit, so the previous one is printed first. Units count from 1, and
        // the first flush finds 0 and does nothing.
        if (line == "nal") {
            flush();
            e.clear();
            ++unit;
            continue;
        }
        std::istringstream ls(line);
        // Lines without a name and two numbers are ignored. The second number is read only to
        // check the form, and a name repeated within a unit keeps its last value.
        if (ls >> name >> value >> end) e[name] = value;
    }
    // No "nal" line follows the last unit, so it has to be printed here.
    flush();
    return out.str();
}

// _test_slicehdr reads ../streams/slicehdr.264 from the working folder.
TEST(SliceHeaderDiagnostic, PrintsEverySliceOfTheSampleStream)
{
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/corvina-slicehdr-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::filesystem::path base = tmpl, old = std::filesystem::current_path();
    std::filesystem::create_directories(base / "streams");
    std::filesystem::create_directories(base / "build");
    std::filesystem::copy_file(testing_files::source_path("streams/slicehdr.264"),
                               base / "streams" / "slicehdr.264");
    // From base/build the relative path ../streams leads to the copied sample, so the test does
    // not depend on where it was started.
    std::filesystem::current_path(base / "build");

    const std::string want = expected_diagnostic();
    ASSERT_FALSE(want.empty());
    testing::internal::CaptureStdout();
    // Standard error is captured only to keep it out of the test log; its text is not compared.
    testing::internal::CaptureStderr();
    EXPECT_EQ(_test_slicehdr(), 0);
    const std::string got = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, want);

    // With the sample gone, the diagnostic must report failure through its return value.
    std::filesystem::remove(base / "streams" / "slicehdr.264");
    testing::internal::CaptureStderr();
    EXPECT_EQ(_test_slicehdr(), 1);
    testing::internal::GetCapturedStderr();
    // The working folder belongs to the whole process, so it is restored for later tests, and
    // before the folder it points to is deleted.
    std::filesystem::current_path(old);
    std::filesystem::remove_all(base);
}

}  // namespace
