// Parameter sets on hand-built bit strings: rare syntax paths, lists longer
// than the records hold, values that would overflow, units cut short; the
// unsupported-feature check's lines and order; the diagnostic's printout.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "bitwriter.h"
#include "in_file.h"
#include "input.h"
#include "nal.h"
#include "params.h"
#include "stream_builder.h"
#include "tempfile.h"

namespace {

using testing_bits::BitWriter;

// The SPS syntax, each element given; defaults make a 176x144 Baseline stream.
struct SpsBits {
    // Codes are written as they stand in the stream. The parser adds 4 to this one, so 0 gives
    // log2_max_frame_num 4 and MaxFrameNum 16.
    uint32_t log2_frame_num_code = 0;
    int poc_type = 0;
    // Also coded less 4: 2 gives 6 bits and MaxPicOrderCntLsb 64. Written only for poc_type 0.
    uint32_t log2_poc_lsb_code = 2;
    // Written only for poc_type 1, as se(v) values after cycle_count. Nothing here ties the two
    // together, so a test sets both.
    std::vector<int> cycle = {};
    uint32_t cycle_count = 0;  // written count; the values written are `cycle`
    // Sizes are coded less one: 10 gives 11 macroblocks, 176 samples wide; 8 gives 9 map units,
    // 144 samples high.
    uint32_t width_code = 10, height_code = 8;
    // At 0 a map unit covers two macroblock rows, so the same height_code gives twice the frame
    // height, and one more flag is written.
    int frame_mbs_only = 1;
    int cropping = 0;
};

// Writes the elements in the order the parser reads them, with the same conditions; one bit too
// many or too few would shift all that follows. No trailing bits are added, so size_bits() is
// exactly what the parser should consume. A caller that puts the set into a stream file calls
// trailing() first.
BitWriter sps_bits(const SpsBits &b)
{
    BitWriter w;
    // Profile 66, constraint flags 1, 0, 1, the five reserved bits, then level 30. The uneven
    // flags and the nonzero reserved bits show up a field read from the wrong place.
    w.put(66, 8).put(1, 1).put(0, 1).put(1, 1).put(0x15, 5).put(30, 8);
    w.ue(3);  // seq_parameter_set_id
    w.ue(b.log2_frame_num_code);
    w.ue(uint32_t(b.poc_type));
    // Type 2 matches neither condition: it has no elements of its own, and num_ref_frames follows
    // at once.
    if (b.poc_type == 0) w.ue(b.log2_poc_lsb_code);
    if (b.poc_type == 1) {
        // The always-zero flag, then the non-reference offset -5, the top-to-bottom offset 7 and
        // the cycle length.
        w.put(1, 1).se(-5).se(7).ue(b.cycle_count);
        for (int v : b.cycle) w.se(v);
    }
    // num_ref_frames is coded as it is, not less one: 2 is read back as 2.
    w.ue(2).put(1, 1);  // num_ref_frames, gaps
    w.ue(b.width_code).ue(b.height_code);
    w.put(uint64_t(b.frame_mbs_only), 1);
    if (!b.frame_mbs_only) w.put(1, 1);  // mb_adaptive_frame_field_flag
    w.put(1, 1);                         // direct_8x8_inference_flag
    w.put(uint64_t(b.cropping), 1);
    // Left, right, top, bottom: four different values, so swapped fields would fail the test.
    if (b.cropping) w.ue(1).ue(2).ue(3).ue(4);
    // The last bit written. No VUI data follows although the flag is 1, and the position checks
    // expect the parser to stop right here.
    w.put(1, 1);  // vui_parameters_present_flag
    return w;
}

// The reader's position counted from the start of nal_buf. It equals the bits consumed only when
// parsing began at byte 0, as after load_nal_payload, and it must be taken before another payload
// is loaded.
long long bits_read() { return 8LL * nal_pos + nal_bit; }

// Returns the record by value, so earlier results survive later calls. The reader's globals stay
// where parsing stopped, which is what bits_read() reports afterwards.
seq_parameter_set parse_sps(const BitWriter &w)
{
    stream_builder::load_nal_payload(w.bytes());
    seq_parameter_set s;
    memset(&s, 0x5A, sizeof s);  // the parser must clear what it does not write
    decode_seq_parameter_set(&s);
    return s;
}

// Returns a reference to one static record, which keeps its long slice group list off the stack.
// The next call overwrites it, so a test must finish its checks on one result before parsing
// again. It is filled with 0x5A for the same reason as in parse_sps.
pic_parameter_set &parse_pps(const BitWriter &w)
{
    static pic_parameter_set p;
    stream_builder::load_nal_payload(w.bytes());
    memset(&p, 0x5A, sizeof p);
    decode_pic_parameter_set(&p);
    return p;
}

TEST(SequenceParameterSet, QcifBaselineFieldsAndDerivedSizes)
{
    BitWriter w = sps_bits({});
    seq_parameter_set s = parse_sps(w);
    // Equality catches both a parser that stops early and one that reads on after the VUI flag.
    EXPECT_EQ(bits_read(), long(w.size_bits()));
    EXPECT_EQ(s.profile_idc, 66);
    EXPECT_EQ(s.constraint_set0_flag, 1);
    EXPECT_EQ(s.constraint_set1_flag, 0);
    EXPECT_EQ(s.constraint_set2_flag, 1);
    EXPECT_EQ(s.reserved_zero_5bits, 0x15);
    EXPECT_EQ(s.level_idc, 30);
    EXPECT_EQ(s.seq_parameter_set_id, 3);
    EXPECT_EQ(s.log2_max_frame_num, 4);
    EXPECT_EQ(s.MaxFrameNum, 16);
    EXPECT_EQ(s.log2_max_pic_order_cnt_lsb, 6);
    EXPECT_EQ(s.MaxPicOrderCntLsb, 64);
    EXPECT_EQ(s.num_ref_frames, 2);
    EXPECT_EQ(s.gaps_in_frame_num_value_allowed_flag, 1);
    EXPECT_EQ(s.PicWidthInMbs, 11);
    // 11 macroblocks of 16 samples; likewise 9 rows give the 144 below.
    EXPECT_EQ(s.PicWidthInSamples, 176);
    EXPECT_EQ(s.PicHeightInMapUnits, 9);
    EXPECT_EQ(s.PicSizeInMapUnits, 99);
    EXPECT_EQ(s.FrameHeightInMbs, 9);
    EXPECT_EQ(s.FrameHeightInSamples, 144);
    EXPECT_EQ(s.mb_adaptive_frame_field_flag, 0);
    EXPECT_EQ(s.direct_8x8_inference_flag, 1);
    EXPECT_EQ(s.frame_cropping_flag, 0);
    // Not in this stream, as are the cycle fields checked below. The record started as 0x5A bytes,
    // so a zero here proves that the parser cleared it.
    EXPECT_EQ(s.frame_crop_left_offset, 0);
    EXPECT_EQ(s.vui_parameters_present_flag, 1);
    EXPECT_EQ(s.delta_pic_order_always_zero_flag, 0);
    EXPECT_EQ(s.offset_for_ref_frame[0], 0);
}

// Each variant takes another branch of the syntax. The position check after each parse shows
// whether that branch read exactly its own elements.
TEST(SequenceParameterSet, SyntaxVariants)
{
    SpsBits poc2;
    poc2.poc_type = 2;
    BitWriter w = sps_bits(poc2);
    seq_parameter_set s = parse_sps(w);
    EXPECT_EQ(bits_read(), long(w.size_bits()));
    EXPECT_EQ(s.pic_order_cnt_type, 2);
    // Type 2 codes no lsb length. The derived maximum is then 0 too, not 1 << 0.
    EXPECT_EQ(s.log2_max_pic_order_cnt_lsb, 0);
    EXPECT_EQ(s.MaxPicOrderCntLsb, 0);

    SpsBits poc1;
    poc1.poc_type = 1;
    poc1.cycle = {3, -4, 0};
    poc1.cycle_count = 3;
    w = sps_bits(poc1);
    s = parse_sps(w);
    EXPECT_EQ(bits_read(), long(w.size_bits()));
    EXPECT_EQ(s.delta_pic_order_always_zero_flag, 1);
    EXPECT_EQ(s.offset_for_non_ref_pic, -5);
    EXPECT_EQ(s.offset_for_top_to_bottom_field, 7);
    EXPECT_EQ(s.num_ref_frames_in_pic_order_cnt_cycle, 3);
    EXPECT_EQ(s.offset_for_ref_frame[1], -4);
    // One past the three coded entries: cleared, not left at the fill pattern.
    EXPECT_EQ(s.offset_for_ref_frame[3], 0);
    EXPECT_EQ(s.PicWidthInMbs, 11);

    SpsBits interlaced;
    interlaced.frame_mbs_only = 0;
    // 17 gives 18 map units. With fields allowed, each stands for two macroblock rows: 36 rows,
    // 576 samples. PicSizeInMapUnits still counts 18.
    interlaced.height_code = 17;
    w = sps_bits(interlaced);
    s = parse_sps(w);
    EXPECT_EQ(bits_read(), long(w.size_bits()));
    EXPECT_EQ(s.FrameHeightInMbs, 36);
    EXPECT_EQ(s.FrameHeightInSamples, 576);
    EXPECT_EQ(s.PicSizeInMapUnits, 11 * 18);
    EXPECT_EQ(s.mb_adaptive_frame_field_flag, 1);

    SpsBits crop;
    crop.cropping = 1;
    w = sps_bits(crop);
    s = parse_sps(w);
    EXPECT_EQ(bits_read(), long(w.size_bits()));
    EXPECT_EQ(s.frame_crop_left_offset, 1);
    EXPECT_EQ(s.frame_crop_right_offset, 2);
    EXPECT_EQ(s.frame_crop_top_offset, 3);
    EXPECT_EQ(s.frame_crop_bottom_offset, 4);
    EXPECT_EQ(s.PicWidthInSamples, 176);  // cropping is not applied
}

// The stored count stays at the coded 300 although the list does not hold that many, so code
// walking offset_for_ref_frame must bound its index by the array, not by the count alone.
TEST(SequenceParameterSet, CycleLongerThanTheRecordIsReadAndDropped)
{
    SpsBits b;
    b.poc_type = 1;
    b.cycle_count = 300;
    // Odd entries are i and even ones -i, so entry 255 is 255 and entry 254 is -254; a value
    // stored one place off would be noticed.
    for (int i = 0; i < 300; ++i) b.cycle.push_back(i % 2 ? i : -i);
    BitWriter w = sps_bits(b);
    seq_parameter_set s = parse_sps(w);
    EXPECT_EQ(s.num_ref_frames_in_pic_order_cnt_cycle, 300);
    EXPECT_EQ(s.offset_for_ref_frame[0], 0);
    EXPECT_EQ(s.offset_for_ref_frame[255], 255);
    EXPECT_EQ(s.offset_for_ref_frame[254], -254);
    // The elements after the list are read from the right place.
    EXPECT_EQ(s.num_ref_frames, 2);
    EXPECT_EQ(s.PicWidthInSamples, 176);
    EXPECT_EQ(bits_read(), long(w.size_bits()));
}

TEST(SequenceParameterSet, HugeValuesSaturateInsteadOfOverflowing)
{
    // 2^31 - 2, the largest ue(v) the reader takes exactly: + 1 just fits, + 4 does not.
    const uint32_t kBig = 0x7FFFFFFEu;
    SpsBits b;
    b.log2_frame_num_code = 27;  // log2 31: 1 << 31 does not fit
    b.log2_poc_lsb_code = kBig;
    b.width_code = kBig;
    b.height_code = kBig;
    // Doubles the height in macroblocks, so that this step has to saturate as well, not only the
    // later one to samples.
    b.frame_mbs_only = 0;
    BitWriter w = sps_bits(b);
    seq_parameter_set s = parse_sps(w);
    EXPECT_EQ(bits_read(), long(w.size_bits()));
    EXPECT_EQ(s.log2_max_frame_num, 31);
    EXPECT_EQ(s.MaxFrameNum, INT32_MAX);
    // 2^31 - 2 plus 4 passes INT32_MAX and is held there; the power derived from such a length is
    // held as well.
    EXPECT_EQ(s.log2_max_pic_order_cnt_lsb, INT32_MAX);
    EXPECT_EQ(s.MaxPicOrderCntLsb, INT32_MAX);
    // Reached exactly, as 2^31 - 2 plus 1. The width in samples, 16 times this, is the one that
    // saturates.
    EXPECT_EQ(s.PicWidthInMbs, INT32_MAX);
    EXPECT_EQ(s.PicWidthInSamples, INT32_MAX);
    EXPECT_EQ(s.PicHeightInMapUnits, INT32_MAX);
    EXPECT_EQ(s.PicSizeInMapUnits, INT32_MAX);
    EXPECT_EQ(s.FrameHeightInMbs, INT32_MAX);
    EXPECT_EQ(s.FrameHeightInSamples, INT32_MAX);

    SpsBits small;
    small.log2_frame_num_code = 26;  // 30 bits: the widest exact power
    small.width_code = 134217727;    // 2^27 macroblocks: x16 needs 32 bits
    s = parse_sps(sps_bits(small));
    EXPECT_EQ(s.MaxFrameNum, 1 << 30);
    EXPECT_EQ(s.PicWidthInMbs, 134217728);
    // 2^27 times 16 is 2^31, just one more than INT32_MAX.
    EXPECT_EQ(s.PicWidthInSamples, INT32_MAX);
    // 1207959552 still fits, so the product must come out exact; saturation may not set in early.
    EXPECT_EQ(s.PicSizeInMapUnits, 134217728 * 9);
}

TEST(SequenceParameterSet, UnitCutShortReadsZerosWithinTheBuffer)
{
    // Only the first three bytes; then the reader gives zero bits, so every
    // ue(v) after them saturates. The whole cycle list is past the buffer's end.
    BitWriter w;
    w.put(66, 8).put(0, 8).put(30, 8);
    stream_builder::load_nal_payload(w.bytes());
    seq_parameter_set s;
    decode_seq_parameter_set(&s);
    EXPECT_EQ(s.profile_idc, 66);
    // A ue(v) that meets nothing but zero bits finds no end to its prefix and gives INT32_MAX.
    // Adding 4 for the frame number length below leaves it there.
    EXPECT_EQ(s.seq_parameter_set_id, INT32_MAX);
    EXPECT_EQ(s.log2_max_frame_num, INT32_MAX);
    EXPECT_EQ(s.MaxFrameNum, INT32_MAX);

    // pic_order_cnt_type 1 and an INT32_MAX-long cycle, right at the end of nal_buf.
    BitWriter tail;
    // Header 24 bits, then 1 + 1 + 3 + 1 + 1 + 1: 32 bits, four whole bytes. The cycle count is
    // therefore the first element read beyond them.
    tail.put(66, 8).put(0, 8).put(30, 8).ue(0).ue(0).ue(1).put(0, 1).se(0).se(0);
    // Clears what earlier payloads left. The reader is then placed by hand, since the unit has to
    // end with the buffer and not start at byte 0.
    memset(nal_buf, 0, sizeof nal_buf);
    const int at = NAL_BUF_SIZE - int(tail.bytes().size());
    memcpy(nal_buf + at, tail.bytes().data(), tail.bytes().size());
    nal_pos = at;
    nal_bit = 0;
    decode_seq_parameter_set(&s);
    EXPECT_EQ(s.pic_order_cnt_type, 1);
    // The parser has to get through a cycle of this length without storing past its record or
    // reading past nal_buf, and then go on to the sizes.
    EXPECT_EQ(s.num_ref_frames_in_pic_order_cnt_cycle, INT32_MAX);
    EXPECT_EQ(s.PicWidthInMbs, INT32_MAX);
}

// PPS syntax with the slice group part given as raw bits.
BitWriter pps_bits(uint32_t groups_code, void (*groups)(BitWriter &), int qp_code = -3,
                   int chroma = -2)
{
    BitWriter w;
    // Ids 5 and 3 (the id sps_bits writes), entropy flag 0, pic order flag 1, then the number of
    // groups less one.
    w.ue(5).ue(3).put(0, 1).put(1, 1).ue(groups_code);
    // The callback writes the map type and whatever that type needs. With groups_code 0 it must be
    // null, because one group has no such syntax.
    if (groups) groups(w);
    // Reference counts are coded less one: 1 and 0 give 2 and 1. Then weighted_pred 1 and
    // weighted_bipred 2.
    w.ue(1).ue(0).put(1, 1).put(2, 2);
    // Both quantisers are coded relative to 26: -3 gives 23 and 4 gives 30. The chroma offset is
    // stored as coded.
    w.se(qp_code).se(4).se(chroma);
    w.put(1, 1).put(0, 1).put(1, 1);
    return w;
}

// Checks the fixed values pps_bits writes after the slice group part, so a group branch that reads
// a wrong number of bits fails here. The two values a caller can choose are left out. Call it
// before the next parse, with the writer just parsed, as it asks the reader for its position.
void expect_tail(const pic_parameter_set &p, const BitWriter &w)
{
    EXPECT_EQ(p.num_ref_idx_l0_active, 2);
    EXPECT_EQ(p.num_ref_idx_l1_active, 1);
    EXPECT_EQ(p.weighted_pred_flag, 1);
    EXPECT_EQ(p.weighted_bipred_idc, 2);
    EXPECT_EQ(p.pic_init_qs, 30);
    EXPECT_EQ(p.deblocking_filter_control_present_flag, 1);
    EXPECT_EQ(p.constrained_intra_pred_flag, 0);
    EXPECT_EQ(p.redundant_pic_cnt_present_flag, 1);
    EXPECT_EQ(bits_read(), long(w.size_bits()));
}

TEST(PictureParameterSet, OneSliceGroupReadsNoGroupSyntax)
{
    BitWriter w = pps_bits(0, nullptr);
    pic_parameter_set &p = parse_pps(w);
    EXPECT_EQ(p.pic_parameter_set_id, 5);
    EXPECT_EQ(p.seq_parameter_set_id, 3);
    EXPECT_EQ(p.entropy_coding_mode_flag, 0);
    EXPECT_EQ(p.pic_order_present_flag, 1);
    EXPECT_EQ(p.num_slice_groups, 1);
    // The group fields are absent from the stream and must be cleared from the fill pattern.
    EXPECT_EQ(p.slice_group_map_type, 0);
    EXPECT_EQ(p.slice_group_change_rate, 0);
    EXPECT_EQ(p.slice_group_id[0], 0);
    EXPECT_EQ(p.pic_init_qp, 23);
    EXPECT_EQ(p.chroma_qp_index_offset, -2);
    expect_tail(p, w);

    // The lowest useful code: -26 + 26 gives 0. p and q name the same record, so nothing may be
    // checked through p after this parse.
    BitWriter zero_qp = pps_bits(0, nullptr, -26, 12);
    pic_parameter_set &q = parse_pps(zero_qp);
    EXPECT_EQ(q.pic_init_qp, 0);
    EXPECT_EQ(q.chroma_qp_index_offset, 12);
}

TEST(PictureParameterSet, SliceGroupMapTypes)
{
    // Type 0: a run length per group, stored as coded.
    BitWriter w = pps_bits(2, [](BitWriter &b) { b.ue(0).ue(10).ue(20).ue(30); });
    pic_parameter_set *p = &parse_pps(w);
    // Code 2 means three groups, hence three run lengths after the type.
    EXPECT_EQ(p->num_slice_groups, 3);
    EXPECT_EQ(p->run_length_minus1[0], 10);
    EXPECT_EQ(p->run_length_minus1[2], 30);
    expect_tail(*p, w);

    // Type 2: corners for all groups but the last.
    w = pps_bits(2, [](BitWriter &b) { b.ue(2).ue(1).ue(2).ue(3).ue(4); });
    p = &parse_pps(w);
    EXPECT_EQ(p->slice_group_map_type, 2);
    EXPECT_EQ(p->top_left[0], 1);
    EXPECT_EQ(p->bottom_right[0], 2);
    EXPECT_EQ(p->top_left[1], 3);
    EXPECT_EQ(p->bottom_right[1], 4);
    // The third group has no corners of its own, and its entry is zero.
    EXPECT_EQ(p->top_left[2], 0);
    expect_tail(*p, w);

    // Types 3 to 5: direction and rate.
    w = pps_bits(1, [](BitWriter &b) { b.ue(4).put(1, 1).ue(6); });
    p = &parse_pps(w);
    EXPECT_EQ(p->slice_group_change_direction_flag, 1);
    // Coded less one: 6 gives 7.
    EXPECT_EQ(p->slice_group_change_rate, 7);
    expect_tail(*p, w);

    // Type 6: five groups need 3 bits per map unit.
    w = pps_bits(4, [](BitWriter &b) {
        // Type 6, then the number of map units less one: 3 gives 4 ids.
        b.ue(6).ue(3);
        // Ids run from 0 to 4, and 4 does not fit in two bits. Reading two per id would spoil both
        // the ids and the tail.
        for (int v : {4, 0, 3, 1}) b.put(uint64_t(v), 3);
    });
    p = &parse_pps(w);
    EXPECT_EQ(p->pic_size_in_map_units, 4);
    EXPECT_EQ(p->slice_group_id[0], 4);
    EXPECT_EQ(p->slice_group_id[2], 3);
    EXPECT_EQ(p->slice_group_id[3], 1);
    expect_tail(*p, w);

    // Type 1 and unknown types read nothing more.
    using Groups = void (*)(BitWriter &);
    // Lambdas without captures convert to plain function pointers, which is what pps_bits takes.
    const Groups kBare[] = {[](BitWriter &b) { b.ue(1); }, [](BitWriter &b) { b.ue(7); },
                            [](BitWriter &b) { b.ue(1000); }};
    const int kTypes[] = {1, 7, 1000};
    for (int i = 0; i < 3; ++i) {
        w = pps_bits(1, kBare[i]);
        p = &parse_pps(w);
        EXPECT_EQ(p->slice_group_map_type, kTypes[i]);
        // The tail starts right behind the map type, so reading even one bit for these types would
        // be seen.
        expect_tail(*p, w);
    }
}

TEST(PictureParameterSet, ListsLongerThanTheRecordAreReadAndDropped)
{
    // Twelve groups of type 0: the last four run lengths are dropped.
    BitWriter w = pps_bits(11, [](BitWriter &b) {
        b.ue(0);
        // Entry 7 is 107; 108 to 111 must be read but not stored.
        for (int i = 0; i < 12; ++i) b.ue(uint32_t(100 + i));
    });
    pic_parameter_set *p = &parse_pps(w);
    // The coded count is kept, though only eight run lengths are; users of the lists need their
    // own bound.
    EXPECT_EQ(p->num_slice_groups, 12);
    EXPECT_EQ(p->run_length_minus1[7], 107);
    expect_tail(*p, w);

    // Twelve groups of type 2: eleven corner pairs, eight kept.
    w = pps_bits(11, [](BitWriter &b) {
        b.ue(2);
        // Pair i is (i, 50 + i). Entry 7 is (7, 57), and pairs 8 to 10 are dropped.
        for (int i = 0; i < 11; ++i) b.ue(uint32_t(i)).ue(uint32_t(50 + i));
    });
    p = &parse_pps(w);
    EXPECT_EQ(p->top_left[7], 7);
    EXPECT_EQ(p->bottom_right[7], 57);
    expect_tail(*p, w);

    // 9000 map units of type 6 with two groups (1 bit each): 8192 kept.
    w = pps_bits(1, [](BitWriter &b) {
        b.ue(6).ue(8999);
        // A one at each multiple of 3. 8190 is 3 * 2730 and gives 1, 8191 gives 0, so the last two
        // kept ids differ.
        for (int i = 0; i < 9000; ++i) b.put(uint64_t(i % 3 == 0), 1);
    });
    p = &parse_pps(w);
    EXPECT_EQ(p->pic_size_in_map_units, 9000);
    EXPECT_EQ(p->slice_group_id[8190], 1);
    EXPECT_EQ(p->slice_group_id[8191], 0);
    expect_tail(*p, w);
}

TEST(PictureParameterSet, HugeCountsAndValuesStayDefined)
{
    // INT32_MAX groups, map type 6, INT32_MAX map units of 31 bits each: the
    // surplus is stepped over and the reader ends up past the buffer.
    BitWriter w;
    // Both counts are 2^31 - 2 plus 1, which is INT32_MAX exactly. Nothing is written after them,
    // so ids and tail come from beyond the payload.
    w.ue(0).ue(0).put(0, 1).put(0, 1).ue(0x7FFFFFFEu).ue(6).ue(0x7FFFFFFEu);
    pic_parameter_set &p = parse_pps(w);
    EXPECT_EQ(p.num_slice_groups, INT32_MAX);
    EXPECT_EQ(p.pic_size_in_map_units, INT32_MAX);
    EXPECT_EQ(p.num_ref_idx_l0_active, INT32_MAX);  // read as zero bits
    // Zero bits give the code 2^31 - 1. As se(v) an odd code k means (k + 1) / 2, here 2^30, and
    // 26 is added.
    EXPECT_EQ(p.pic_init_qp, (1 << 30) + 26);

    // Map type 0 with INT32_MAX groups ends once the reader has run dry.
    BitWriter runs;
    runs.ue(0).ue(0).put(0, 1).put(0, 1).ue(0x7FFFFFFEu).ue(0);
    pic_parameter_set &q = parse_pps(runs);
    // The first run length already lies past the written bits and saturates.
    EXPECT_EQ(q.run_length_minus1[0], INT32_MAX);

    // se(v) extremes around the +26.
    BitWriter qp;
    // One group, so the reference counts follow directly; the first is 2^31 - 2, plus 1 exactly
    // INT32_MAX.
    qp.ue(0).ue(0).put(0, 1).put(0, 1).ue(0).ue(0x7FFFFFFEu).ue(0).put(0, 1).put(0, 2);
    qp.ue(0x7FFFFFFDu).ue(0x7FFFFFFEu);  // se(v) codes for 2^30 - 1 and -(2^30 - 1)
    pic_parameter_set &r = parse_pps(qp);
    EXPECT_EQ(r.num_ref_idx_l0_active, INT32_MAX);
    // 2^30 - 1 + 26. The even code below gives -(2^30 - 1) + 26, which is -(2^30) + 27.
    EXPECT_EQ(r.pic_init_qp, (1 << 30) + 25);
    EXPECT_EQ(r.pic_init_qs, -(1 << 30) + 27);
}

// The check's eight tests, each alone, then several together.
struct FeatureCase {
    // Names the case in a failure message.
    const char *what;
    // Edits records that the test has first set to values the check accepts, so a case states only
    // what differs.
    void (*change)(seq_parameter_set &, pic_parameter_set &);
    // The exact text expected on stdout, including the order of the lines.
    const char *lines;
    // The expected return value. It can be less than the number of lines: cropping is reported as
    // ignored but not counted.
    int count;
};

// The first case shows that the starting values print nothing, so the lines in the other cases
// come from their own changes.
const FeatureCase kFeatureCases[] = {
    {"none", [](seq_parameter_set &, pic_parameter_set &) {}, "", 0},
    {"poc type 2", [](seq_parameter_set &s, pic_parameter_set &) { s.pic_order_cnt_type = 2; },
     "UNSUPPORTED FEATURE: picture order count type != 0\n", 1},
    {"two references", [](seq_parameter_set &, pic_parameter_set &p) { p.num_ref_idx_l0_active = 2; },
     "UNSUPPORTED FEATURE: long-term prediction\n", 1},
    {"interlaced", [](seq_parameter_set &s, pic_parameter_set &) { s.frame_mbs_only_flag = 0; },
     "UNSUPPORTED FEATURE: interlaced video\n", 1},
    {"cropping", [](seq_parameter_set &s, pic_parameter_set &) { s.frame_cropping_flag = 1; },
     "UNSUPPORTED FEATURE: frame cropping (ignored)\n", 0},
    {"CABAC", [](seq_parameter_set &, pic_parameter_set &p) { p.entropy_coding_mode_flag = 1; },
     "UNSUPPORTED FEATURE: CABAC\n", 1},
    {"pic order present", [](seq_parameter_set &, pic_parameter_set &p) { p.pic_order_present_flag = 1; },
     "UNSUPPORTED FEATURE: picture reordering\n", 1},
    {"slice groups", [](seq_parameter_set &, pic_parameter_set &p) { p.num_slice_groups = 2; },
     "UNSUPPORTED FEATURE: >1 slices per frame\n", 1},
    {"weighted P", [](seq_parameter_set &, pic_parameter_set &p) { p.weighted_pred_flag = 1; },
     "UNSUPPORTED FEATURE: weighted prediction\n", 1},
    {"weighted bipred only", [](seq_parameter_set &, pic_parameter_set &p) { p.weighted_bipred_idc = 2; },
     "UNSUPPORTED FEATURE: weighted prediction\n", 1},
    {"CABAC, groups, weights",
     [](seq_parameter_set &, pic_parameter_set &p) {
         // Set in the reverse of the printed order: the lines follow the order of the checks.
         p.weighted_pred_flag = 1;
         p.num_slice_groups = 2;
         p.entropy_coding_mode_flag = 1;
     },
     "UNSUPPORTED FEATURE: CABAC\nUNSUPPORTED FEATURE: >1 slices per frame\n"
     "UNSUPPORTED FEATURE: weighted prediction\n",
     3},
    {"all eight",
     [](seq_parameter_set &s, pic_parameter_set &p) {
         // Eight lines but a count of 7, because of cropping. Weighting is triggered through the
         // bipred field alone and still gives one line.
         s.pic_order_cnt_type = 1;
         p.num_ref_idx_l0_active = 16;
         s.frame_mbs_only_flag = 0;
         s.frame_cropping_flag = 1;
         p.entropy_coding_mode_flag = 1;
         p.pic_order_present_flag = 1;
         p.num_slice_groups = 8;
         p.weighted_bipred_idc = 1;
     },
     "UNSUPPORTED FEATURE: picture order count type != 0\nUNSUPPORTED FEATURE: long-term prediction\n"
     "UNSUPPORTED FEATURE: interlaced video\nUNSUPPORTED FEATURE: frame cropping (ignored)\n"
     "UNSUPPORTED FEATURE: CABAC\nUNSUPPORTED FEATURE: picture reordering\n"
     "UNSUPPORTED FEATURE: >1 slices per frame\nUNSUPPORTED FEATURE: weighted prediction\n",
     7},
};

TEST(UnsupportedFeatures, LinesInOrderAndCount)
{
    static pic_parameter_set p;
    for (const FeatureCase &c : kFeatureCases) {
        seq_parameter_set s;
        memset(&s, 0, sizeof s);
        memset(&p, 0, sizeof p);
        // Zeroed records alone would not do: frame_mbs_only_flag 0 is itself the interlaced case.
        // One group and one reference complete the accepted start.
        s.frame_mbs_only_flag = 1;
        p.num_slice_groups = 1;
        p.num_ref_idx_l0_active = 1;
        c.change(s, p);
        testing::internal::CaptureStdout();
        int n = check_unsupported_features(&s, &p);
        // Ends the capture, so a failure message from here on reaches the real stdout.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.lines) << c.what;
        EXPECT_EQ(n, c.count) << c.what;
    }
}

// _test_params reads ../streams/in.264 from the working folder.
class ParamsDiagnostic : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X's, so this has to be a writable array, not a
        // pointer to a literal.
        char tmpl[] = "/tmp/corvina-params-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        base_ = tmpl;
        std::filesystem::create_directories(base_ / "streams");
        std::filesystem::create_directories(base_ / "build");
        // Saved before the change below, for TearDown. The working folder belongs to the whole
        // process, so other tests would otherwise run in this one.
        old_ = std::filesystem::current_path();
        // From build, ../streams/in.264 leads to the file put_stream writes.
        std::filesystem::current_path(base_ / "build");
    }
    void TearDown() override
    {
        // Leaves the temporary folder before it is removed.
        std::filesystem::current_path(old_);
        std::filesystem::remove_all(base_);
    }
    void put_stream(const std::vector<uint8_t> &bytes)
    {
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // the diagnostic opens the file.
        std::ofstream(base_ / "streams" / "in.264", std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    }
    std::filesystem::path base_, old_;
};

TEST_F(ParamsDiagnostic, PrintsEveryParameterSet)
{
    std::vector<uint8_t> file;
    BitWriter s1 = sps_bits({});
    // Parsing alone does without the trailing bits; a unit in a file needs them to end its payload
    // properly.
    s1.trailing();
    SpsBits interlaced;
    // Nine map units become 18 macroblock rows, 288 samples, printed with an i. Type 2 shows in
    // the same set's output.
    interlaced.frame_mbs_only = 0;
    interlaced.poc_type = 2;
    BitWriter s2 = sps_bits(interlaced);
    s2.trailing();
    BitWriter p1 = pps_bits(0, nullptr);
    p1.trailing();
    testing_bits::append(file, testing_bits::nal_unit_bytes(3, 7, s1.bytes()));
    testing_bits::append(file, testing_bits::nal_unit_bytes(3, 8, p1.bytes()));
    // A unit of type 6, neither kind of parameter set. The expected text has nothing for it, so it
    // must be passed over without ending the run.
    testing_bits::append(file, testing_bits::nal_unit_bytes(0, 6, {5, 1, 0x80}));
    // Has the same id 3 as the first set and is still printed: each set is shown as it comes, not
    // once per id.
    testing_bits::append(file, testing_bits::nal_unit_bytes(3, 7, s2.bytes()));
    put_stream(file);
    testing::internal::CaptureStdout();
    EXPECT_EQ(_test_params(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Sequence Parameter Set:\n  Profile 66 Level 30 Constraints 101\n"
              "  ID=0x00000003 MaxFrameNum=16 pic_order_cnt_type=0\n"
              "  num_ref_frames=2 gaps_in_frame_num_allowed=1\n"
              "  Dimensions: 176x144\n"
              "Picture Parameter Set:\n  ID=0x00000005 RefID=0x00000003\n"
              "  CABAC=0 pic_order_present=1\n"
              "  num_slice_groups=1 slice_group_map_type=0\n"
              "  num_ref_idx_l0_active=2 num_ref_idx_l1_active=1\n"
              "  weighted_pred=1 weighted_bipred=2\n"
              "  pic_init_qp=23 pic_init_qs=30 chroma_qp_offset=-2\n"
              "  deblocking_filter_control=1 constrained_intra_pred=0 redundant_pic_cnt=1\n"
              "Sequence Parameter Set:\n  Profile 66 Level 30 Constraints 101\n"
              "  ID=0x00000003 MaxFrameNum=16 pic_order_cnt_type=2\n"
              "  num_ref_frames=2 gaps_in_frame_num_allowed=1\n"
              "  Dimensions: 176x288i\n");
    // It closed its input: the next open succeeds.
    ASSERT_GT(input_open("../streams/in.264"), 0);
    // Leaves the shared input closed for the tests that follow.
    input_close();
}

// SetUp makes the streams folder but no file in it, so opening the input fails and the diagnostic
// returns 1.
TEST_F(ParamsDiagnostic, MissingStreamGivesOne)
{
    // Keeps whatever is written to stderr out of the test log; the text is not checked.
    testing::internal::CaptureStderr();
    EXPECT_EQ(_test_params(), 1);
    testing::internal::GetCapturedStderr();
}

}  // namespace
