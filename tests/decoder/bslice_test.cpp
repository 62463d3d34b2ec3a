// B slices under the standard rules: the B macroblock and sub-macroblock
// types against the H.264 rules written here in their own form, the
// reference lists of B slices by picture order count (a table of buffers),
// two-list boundary strengths, bi-prediction against the one-list
// predictions combined by hand, and whole B streams against ffmpeg's output
// (tests/data/bslice).
#include <gtest/gtest.h>
#include <md5.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bitwriter.h"
#include "common.h"
#include "deblock.h"
#include "decoder.h"
#include "dpb.h"
#include "dsp.h"
#include "mbmodes.h"
#include "mocomp.h"
#include "mode_pred.h"
#include "paramsets.h"
#include "handle_decode.h"
#include "picture_hash.h"
#include "slicehdr.h"
#include "stream_builder.h"
#include "weights.h"

namespace {

// Checks B-slice decoding from small units up to whole streams, with expected values coming from
// tables and plain reference functions kept next to the tests. The macroblock tests compare the
// type decoders with b_reference. The list tests fill a fresh picture buffer for each case and ask
// it for both lists. The deblocking and motion tests write motion straight into a mode_pred_info
// and call a single stage on it, so no bitstream is involved. The stream tests at the end run the
// full decoder and compare a hash of its output. The groups share no mutable state, so each can be
// changed on its own.
constexpr int B = 1;

// ---- macroblock types

struct mode {
    // parts is -1 for a direct macroblock, and a pred field is -1 where the type gives no
    // prediction mode for that partition. Width and height are those of one partition, not of the
    // macroblock.
    int mb_type, parts, pred0, pred1, width, height;
    bool operator==(const mode &) const = default;
};

// Lets a failed EXPECT_EQ print both modes in readable form. It has to stay in the namespace of
// mode so that gtest finds it through argument-dependent lookup.
std::ostream &operator<<(std::ostream &o, const mode &m)
{
    return o << "{" << m.mb_type << ", " << m.parts << ", " << m.pred0 << ", " << m.pred1 << ", " << m.width
             << "x" << m.height << "}";
}

// mb_type 1..3: 16x16 from L0, L1, both; 4..21: pairs of 16x8 (even) and
// 8x16 (odd) in the order L0L0, L1L1, L0L1, L1L0, L0Bi, L1Bi, BiL0, BiL1, BiBi;
// 0 direct, 22 B_8x8.
mode b_reference(int code)
{
    const int base = MB_TYPE_B_BASE + code;
    if (code == 0) return {base, -1, Direct, -1, 8, 8};
    if (code == 22) return {base, 4, -1, -1, 8, 8};
    if (code <= 3) return {base, 1, code == 1 ? Pred_L0 : code == 2 ? Pred_L1 : BiPred, -1, 16, 16};
    static const int pairs[9][2] = {{Pred_L0, Pred_L0}, {Pred_L1, Pred_L1}, {Pred_L0, Pred_L1},
                                    {Pred_L1, Pred_L0}, {Pred_L0, BiPred},  {Pred_L1, BiPred},
                                    {BiPred, Pred_L0},  {BiPred, Pred_L1},  {BiPred, BiPred}};
    // Two consecutive codes share one row of pairs, and the parity then picks the shape. Code 13
    // gives k = (13 - 4) / 2 = 4, so L0 then Bi, and being odd it is 8 wide and 16 high:
    // B_L0_Bi_8x16.
    const int k = (code - 4) / 2;
    const bool rows = code % 2 == 0;
    return {base, 2, pairs[k][0], pairs[k][1], rows ? 16 : 8, rows ? 8 : 16};
}

// Runs the decoder under test and copies the fields that b_reference predicts, so both sides
// compare as one value.
mode decoded(int slice_type, int code)
{
    mb_mode m;
    decode_mb_type(&m, slice_type, code);
    return {m.mb_type, m.NumMbPart, m.MbPartPredMode[0], m.MbPartPredMode[1], m.MbPartWidth, m.MbPartHeight};
}

TEST(BMbTypes, InterCodesFollowTheirStructure)
{
    for (int code = 0; code <= 22; ++code) EXPECT_EQ(decoded(B, code), b_reference(code)) << code;
}

TEST(BMbTypes, IntraCodesAreTheIntraTypesAfterTwentyThree)
{
    for (int code = 23; code <= 48; ++code) {
        mb_mode b, i;
        decode_mb_type(&b, B, code);
        decode_mb_type(&i, 2, code - 23);
        EXPECT_EQ(memcmp(&b, &i, sizeof b), 0) << code;
    }
    // 49 is the first code past the intra range; codes outside the table are reported through
    // mb_type -1.
    for (int code : {49, -1, 1000}) EXPECT_EQ(decoded(B, code).mb_type, -1) << code;
}

TEST(BMbTypes, OlderFormsAndPAndISlicesUnchanged)
{
    mb_mode old_form, new_form;
    // Slice types 0 (P) and 2 (I). The codes run from -1 to 31, one step beyond the valid P range
    // of 0 to 30 at both ends, so the handling of invalid codes must agree as well.
    for (int t : {0, 2})
        for (int code = -1; code < 32; ++code) {
            decode_mb_mode(&old_form, t, code);
            decode_mb_type(&new_form, t, code);
            EXPECT_EQ(memcmp(&old_form, &new_form, sizeof old_form), 0) << t << " " << code;
        }
    // The older entry point knows no B slices: a code that decode_mb_type accepts for B comes back
    // from it as -1.
    decode_mb_mode(&old_form, B, 1);
    EXPECT_EQ(old_form.mb_type, -1);
}

TEST(BMbTypes, SubMacroblockTypes)
{
    // 1..3 8x8 from L0, L1, both; 4..9 pairs of 8x4 and 4x8 for L0, L1, both;
    // 10..12 4x4; 0 direct in four 4x4 blocks.
    for (int code = 0; code <= 12; ++code) {
        sub_mb_mode s;
        decode_sub_mb_type(&s, B, code);
        static const int preds[3] = {Pred_L0, Pred_L1, BiPred};
        int parts, pred, w, h;
        // Each branch covers one block of the table. Code 7, for example, falls in the third: (7 -
        // 4) / 2 = 1 selects L1, and odd means 4 wide by 8 high, which is B_L1_4x8.
        if (code == 0) parts = 4, pred = Direct, w = h = 4;
        else if (code <= 3) parts = 1, pred = preds[code - 1], w = h = 8;
        else if (code <= 9) parts = 2, pred = preds[(code - 4) / 2], w = code % 2 ? 4 : 8, h = code % 2 ? 8 : 4;
        else parts = 4, pred = preds[code - 10], w = h = 4;
        EXPECT_EQ(s.sub_mb_type, code);
        EXPECT_EQ(s.NumSubMbPart, parts) << code;
        EXPECT_EQ(s.SubMbPredMode, pred) << code;
        EXPECT_EQ(s.SubMbPartWidth, w) << code;
        EXPECT_EQ(s.SubMbPartHeight, h) << code;
    }
    // An out-of-range code is marked through NumSubMbPart, unlike macroblock types, which use
    // mb_type.
    sub_mb_mode s;
    decode_sub_mb_type(&s, B, 13);
    EXPECT_EQ(s.NumSubMbPart, -1);
    // The same code means different things by slice type: 3 is four 4x4 blocks in a P slice but
    // one 8x8 bi-predicted block in a B slice.
    decode_sub_mb_type(&s, 0, 3);
    EXPECT_EQ(s.SubMbPartWidth, 4);
}

TEST(BMbTypes, Names)
{
    EXPECT_STREQ(_str_mb_kind(MB_TYPE_B_BASE), "B_Direct_16x16");
    EXPECT_STREQ(_str_mb_kind(MB_TYPE_B_BASE + 13), "B_L0_Bi_8x16");
    EXPECT_STREQ(_str_mb_kind(MB_TYPE_B_BASE + 22), "B_8x8");
    EXPECT_STREQ(_str_mb_kind(MB_TYPE_B_SKIP), "B_Skip");
    EXPECT_STREQ(_str_mb_kind(MB_TYPE_P_SKIP), "P_Skip");
    // Intra types keep their numbers after the five P types, so 5 is the first of them. Intra
    // codes of B slices map onto these same numbers, which is why MB_TYPE_B_BASE + 23 below has no
    // name.
    EXPECT_STREQ(_str_mb_kind(5), "I_4x4");
    EXPECT_STREQ(_str_mb_kind(MB_TYPE_B_BASE + 23), "n/a");
    EXPECT_STREQ(_str_sub_mb_kind(B, 0), "B_Direct_8x8");
    EXPECT_STREQ(_str_sub_mb_kind(B, 7), "B_L1_4x8");
    EXPECT_STREQ(_str_sub_mb_kind(B, 12), "B_Bi_4x4");
    EXPECT_STREQ(_str_sub_mb_kind(0, 1), "P_L0_8x4");
    EXPECT_STREQ(_str_sub_mb_kind(B, 13), "n/a");
}

// ---- reference lists

struct ref {
    int poc;
    // The first picture of a case may only use -1 or 0 here, because an IDR picture gets its
    // long-term state from a flag that carries no index.
    int long_term_idx;  // -1: short-term
};

struct list_case {
    const char *what;
    std::vector<ref> refs;  // decoded in this order, frame_num 0, 1, ...
    int cur_poc;
    // Active entry counts asked for list 0 and list 1. They may be smaller or larger than the
    // number of references.
    int n0, n1;
    std::vector<int> list1_commands;  // abs_diff_pic_num_minus1 of idc 0 commands
    std::vector<int> want0, want1;    // POCs; -1 for an entry naming no picture
};

// Turns a list into POCs so that a mismatch prints as numbers, with -1 standing for a null entry.
std::vector<int> pocs(picture *const list[32], int n)
{
    std::vector<int> v;
    for (int i = 0; i < n; ++i) v.push_back(list[i] ? list[i]->PicOrderCnt : -1);
    return v;
}

TEST(BRefLists, ByPictureOrderCount)
{
    // List 0 starts with earlier pictures, nearest first, then later ones; list 1 does the
    // reverse. If list 1 has more than one entry and equals list 0, its first two entries are
    // swapped. The swap comes before the cut: with POCs 0, 2, 4 and current 10 both lists are 4,
    // 2, 0, list 1 becomes 2, 4, 0 and is cut to 2. Cutting first would leave a single 4 and
    // nothing to swap.
    const list_case cases[] = {
        {"both sides", {{0, -1}, {8, -1}, {4, -1}}, 2, 3, 3, {}, {0, 4, 8}, {4, 8, 0}},
        {"nearest first", {{0, -1}, {4, -1}, {8, -1}}, 6, 3, 3, {}, {4, 0, 8}, {8, 4, 0}},
        {"all before: list 1 swapped", {{0, -1}, {4, -1}}, 8, 2, 2, {}, {4, 0}, {0, 4}},
        {"all after: list 1 swapped", {{8, -1}, {4, -1}}, 2, 2, 2, {}, {4, 8}, {8, 4}},
        {"one reference: no swap", {{0, -1}}, 4, 1, 1, {}, {0}, {0}},
        {"cut to the active counts", {{0, -1}, {4, -1}, {8, -1}, {12, -1}}, 6, 2, 1, {}, {4, 0}, {8}},
        {"swap on the whole list, then the cut", {{0, -1}, {2, -1}, {4, -1}}, 10, 3, 1, {}, {4, 2, 0}, {2}},
        {"long-term after the short-term ones", {{0, 0}, {4, -1}, {8, -1}}, 6, 3, 3, {}, {4, 8, 0}, {8, 4, 0}},
        {"long-term by command, by index", {{0, -1}, {4, 3}, {8, -1}, {2, 1}}, 6, 4, 4, {}, {0, 8, 2, 4}, {8, 0, 2, 4}},
        {"long-term: still swapped", {{6, 0}, {0, -1}, {2, -1}}, 10, 3, 3, {}, {2, 0, 6}, {0, 2, 6}},
        {"more entries than pictures", {{0, -1}, {8, -1}}, 4, 3, 4, {}, {0, 8, -1}, {8, 0, -1, -1}},
        // frame_num of the current picture is 3: picture number 3 - 2 = 1 (POC 8) first.
        {"list 1 command", {{0, -1}, {8, -1}, {4, -1}}, 6, 3, 3, {1}, {4, 0, 8}, {8, 4, 0}},
        {"list 1 command moves the farther one", {{0, -1}, {8, -1}, {4, -1}}, 6, 3, 3, {2}, {4, 0, 8}, {0, 8, 4}},
    };
    for (const list_case &c : cases) {
        dpb *d = dpb_create(32, 32, 16);
        ASSERT_NE(d, nullptr);
        int frame_num = 0;
        for (const ref &r : c.refs) {
            picture *p = dpb_new_picture(d);
            ASSERT_NE(p, nullptr);
            p->frame_num = frame_num;
            // Both field counts are set equal to the frame's, so the order does not depend on
            // which of the three is read.
            p->PicOrderCnt = p->TopFieldOrderCnt = p->BottomFieldOrderCnt = r.poc;
            // The first picture is an IDR one (long_term_reference_flag: long-term
            // index 0); later ones become long-term by MMCO 6.
            const bool idr = frame_num == 0, long_term = r.long_term_idx >= 0;
            slice_ref_commands cmds{};
            if (long_term && !idr) {
                cmds.mmco_count = 1;
                cmds.mmco[0].memory_management_control_operation = 6;
                cmds.mmco[0].long_term_frame_idx = r.long_term_idx;
            }
            dpb_store_picture(d, p, idr, 1, 0, idr && long_term, &cmds, 16, 16);
            // Outputs are drained and dropped after each store, since only the reference state
            // matters here.
            while (dpb_output(d)) {}
            ++frame_num;
        }
        picture *cur = dpb_new_picture(d);
        ASSERT_NE(cur, nullptr);
        // The current picture follows the last stored one, so its frame_num equals the number of
        // references. The picture numbers in the command cases count back from this value.
        cur->frame_num = frame_num;
        cur->PicOrderCnt = cur->TopFieldOrderCnt = cur->BottomFieldOrderCnt = c.cur_poc;
        slice_ref_commands cmds{};
        // Only list 1 gets commands. List 0 must keep its initial order, as the "moves the farther
        // one" case shows: 4, 0, 8 stays while list 1 turns from 8, 4, 0 into 0, 8, 4.
        for (int v : c.list1_commands) {
            ref_list_command &k = cmds.list1_commands[cmds.list1_command_count++];
            k.modification_of_pic_nums_idc = 0;
            k.abs_diff_pic_num_minus1 = v;
        }
        picture *l0[32], *l1[32];
        // The returned length is asserted before the entries are read.
        ASSERT_EQ(dpb_ref_list_b0(d, frame_num, 16, c.n0, &cmds, l0), c.n0) << c.what;
        ASSERT_EQ(dpb_ref_list_1(d, frame_num, 16, c.n1, &cmds, l1), c.n1) << c.what;
        EXPECT_EQ(pocs(l0, c.n0), c.want0) << c.what;
        EXPECT_EQ(pocs(l1, c.n1), c.want1) << c.what;
        // Entries past the active count must be null up to the full 32.
        for (int i = c.n1; i < 32; ++i) EXPECT_EQ(l1[i], nullptr) << c.what;
        dpb_free(d);
    }
}

// The picture layer's header reader keeps a B slice's list 1 commands apart
// from list 0's; the other standard form still passes list 1's over.
TEST(BRefLists, CheckedHeaderKeepsListOneCommands)
{
    const std::vector<uint8_t> sps_unit = stream_builder::sps_nal(stream_builder::sps_info{});
    seq_parameter_set sps;
    // Reading starts after four leading bytes and then at byte 1, past the NAL header byte.
    bitreader sr{sps_unit.data() + 4, int(sps_unit.size()) - 4, 1, 0};
    decode_seq_parameter_set_r(sr, &sps);
    // Everything left at zero switches optional header syntax off, such as weighted prediction
    // tables and CABAC fields. The active counts of 2 apply because the slice header written below
    // carries no override.
    static pic_parameter_set pps;
    memset(&pps, 0, sizeof pps);
    pps.num_slice_groups = 1;
    pps.num_ref_idx_l0_active = 2;
    pps.num_ref_idx_l1_active = 2;
    pps.pic_init_qp = 26;
    testing_bits::BitWriter w;
    // The two 4-bit widths must agree with what the default sps_info declares for frame_num and
    // the POC lsb; otherwise every later field is read from the wrong bit.
    w.put(0x41, 8).ue(0).ue(1).ue(0).put(3, 4).put(5, 4);  // B slice, frame_num 3, POC lsb 5
    w.put(1, 1).put(0, 1);                                 // spatial direct, no override
    w.put(1, 1).ue(0).ue(2).ue(3);                         // list 0: picture number - 3
    // Each command list ends with ue(3). The values are stored as coded: ue(4) means a difference
    // of 5 but is kept as abs_diff_pic_num_minus1 = 4.
    w.put(1, 1).ue(1).ue(4).ue(2).ue(1).ue(3);             // list 1: + 5, long-term 1
    // The marking flag is present only because nal_ref_idc is not zero. The QP delta comes after
    // all the commands, so reading back -4 proves that they were consumed to the exact bit.
    w.put(0, 1).se(-4).trailing();                         // no marking commands, slice_qp_delta
    const std::vector<uint8_t> &bytes = w.bytes();
    // The 2 and the 1 repeat nal_ref_idc and nal_unit_type from the header byte: 0x41 is 2 << 5 |
    // 1.
    nal_unit nalu{int(bytes.size()), 0, 2, 1, nullptr};
    slice_header h;
    static slice_ref_commands c;
    bitreader r{bytes.data(), int(bytes.size()), 1, 0};
    ASSERT_EQ(decode_slice_header_checked_r(r, &h, &c, &sps, &pps, &nalu, nullptr), 1);
    EXPECT_EQ(h.slice_type, 1);
    EXPECT_EQ(h.slice_qp_delta, -4);
    ASSERT_EQ(c.list_command_count, 1);
    EXPECT_EQ(c.list_commands[0].modification_of_pic_nums_idc, 0);
    EXPECT_EQ(c.list_commands[0].abs_diff_pic_num_minus1, 2);
    ASSERT_EQ(c.list1_command_count, 2);
    EXPECT_EQ(c.list1_commands[0].modification_of_pic_nums_idc, 1);
    EXPECT_EQ(c.list1_commands[0].abs_diff_pic_num_minus1, 4);
    EXPECT_EQ(c.list1_commands[1].modification_of_pic_nums_idc, 2);
    EXPECT_EQ(c.list1_commands[1].long_term_pic_num, 1);

    static slice_ref_commands unchecked;
    // The same bytes are read again from byte 1 with the other reader. It must leave the list 1
    // count at 0 and still arrive at the right QP delta, so it has to parse those commands even
    // though it does not keep them.
    r = bitreader{bytes.data(), int(bytes.size()), 1, 0};
    ASSERT_EQ(decode_slice_header_standard_r(r, &h, &unchecked, &sps, &pps, &nalu, nullptr), 1);
    EXPECT_EQ(unchecked.list_command_count, 1);
    EXPECT_EQ(unchecked.list1_command_count, 0);
    EXPECT_EQ(h.slice_qp_delta, -4);
}

// ---- boundary strengths with two lists

struct motion {
    // The picture numbers are mere labels that get compared for equality. Vectors are in quarter
    // luma samples.
    int pic0, mvx0, mvy0;  // pic -1: list unused
    int pic1, mvx1, mvy1;
};

// Two macroblocks side by side; every block of the left one has motion p,
// of the right one q. The strength of the edge between them.
int edge_strength(const motion &p, const motion &q, int coeff_q = 0)
{
    // 32x16 samples make exactly two macroblocks. The right one is examined, so its left edge is
    // the edge between p and q.
    mode_pred_info *mpi = alloc_mode_pred_info(32, 16);
    for (int mb = 0; mb < 2; ++mb) {
        mpi->MbMode[mb] = MB_TYPE_B_BASE + 3;
        mpi->MbSlice[mb] = 0;
        const motion &m = mb ? q : p;
        for (int by = 0; by < 4; ++by)
            for (int bx = 0; bx < 4; ++bx) {
                const int i = by * mpi->TbPitch + 4 * mb + bx;
                mpi->TotalCoeffL[i] = mb ? coeff_q : 0;
                mpi->RefPic[i] = m.pic0;
                // Every list in use has reference index 0, whichever picture it names. A strength
                // function that compared indices instead of RefPic would fail the "other pictures"
                // case.
                mpi->RefIdx[i] = m.pic0 < 0 ? -1 : 0;
                mpi->MVx[i] = m.pic0 < 0 ? 0 : m.mvx0;
                mpi->MVy[i] = m.pic0 < 0 ? 0 : m.mvy0;
                mpi->RefPicL1[i] = m.pic1;
                mpi->RefIdxL1[i] = m.pic1 < 0 ? -1 : 0;
                mpi->MVxL1[i] = m.pic1 < 0 ? 0 : m.mvx1;
                mpi->MVyL1[i] = m.pic1 < 0 ? 0 : m.mvy1;
            }
    }
    int8_t bS[2][4][4];
    deblock_inter_strengths_two_lists(mpi, 4, 1, 0, bS);
    // bS is indexed by direction (0 for vertical edges), edge, and 4x4 block along the edge.
    // Motion is uniform within each macroblock, so the four entries of an edge must agree.
    for (int k = 1; k < 4; ++k) EXPECT_EQ(bS[0][0][k], bS[0][0][0]);
    // Both sides of an inner edge have the same motion, so only coefficients can raise its
    // strength, and then to 2.
    for (int e = 1; e < 4; ++e)
        for (int k = 0; k < 4; ++k) EXPECT_EQ(bS[0][e][k], coeff_q ? 2 : 0) << "inner edges";
    for (int k = 0; k < 4; ++k) EXPECT_EQ(bS[1][0][k], 0) << "top edge not filtered";
    free_mode_pred_info(mpi);
    return bS[0][0][0];
}

TEST(BDeblock, TwoListStrengths)
{
    // Strength is 1 when the sets of pictures differ or a vector component differs by 4 or more.
    // Which list names a picture does not count. If both vectors use one picture, either pairing
    // may match: (0, 8) against (8, 0) is 8 apart straight but 0 crossed, giving 0, while (0, 8)
    // against (4, 4) is 4 apart both ways, giving 1.
    const struct {
        const char *what;
        motion p, q;
        int want;
    } cases[] = {
        {"one picture through either list", {1, 0, 0, -1, 0, 0}, {-1, 0, 0, 1, 0, 0}, 0},
        {"other pictures", {1, 0, 0, -1, 0, 0}, {2, 0, 0, -1, 0, 0}, 1},
        {"one vector against two", {1, 0, 0, 2, 0, 0}, {1, 0, 0, -1, 0, 0}, 1},
        {"one vector, 3 apart", {1, 3, 0, -1, 0, 0}, {-1, 0, 0, 1, 0, 0}, 0},
        {"one vector, 4 apart", {1, 0, 0, -1, 0, 0}, {-1, 0, 0, 1, 0, -4}, 1},
        {"two pictures in swapped lists, close", {1, 0, 0, 2, 0, 0}, {2, 3, 0, 1, 0, 3}, 0},
        {"two pictures in swapped lists, one far", {1, 0, 0, 2, 0, 0}, {2, 3, 0, 1, 0, 4}, 1},
        {"two pictures, pairs by picture not by list", {1, 0, 0, 2, 8, 0}, {1, 0, 0, 2, 8, 0}, 0},
        {"one picture twice, the crossed pairing close", {1, 0, 0, 1, 8, 0}, {1, 8, 0, 1, 0, 0}, 0},
        {"one picture twice, both pairings far", {1, 0, 0, 1, 8, 0}, {1, 4, 0, 1, 4, 0}, 1},
        {"other second picture", {1, 0, 0, 2, 0, 0}, {1, 0, 0, 3, 0, 0}, 1},
    };
    for (const auto &c : cases) EXPECT_EQ(edge_strength(c.p, c.q), c.want) << c.what;
    // Coefficients on just one side suffice for 2, even when the motion is identical.
    EXPECT_EQ(edge_strength({1, 0, 0, -1, 0, 0}, {1, 0, 0, -1, 0, 0}, 1), 2) << "coefficients";
}

TEST(BDeblock, InnerEdgesOfMixedMotion)
{
    // The right macroblock: its left half from picture 1 through list 0, its
    // right half from picture 1 through list 1 (the same motion) in the top
    // row, from picture 2 below it.
    mode_pred_info *mpi = alloc_mode_pred_info(32, 16);
    for (int mb = 0; mb < 2; ++mb) {
        mpi->MbMode[mb] = MB_TYPE_B_BASE + 22;
        mpi->MbSlice[mb] = 0;
    }
    for (int by = 0; by < 4; ++by)
        for (int bx = 0; bx < 8; ++bx) {
            const int i = by * mpi->TbPitch + bx;
            // Columns 4 to 7 belong to the right macroblock, so its halves meet between columns 5
            // and 6, at vertical edge 2.
            const bool right = bx >= 6, second = right && by > 0;
            mpi->TotalCoeffL[i] = 0;
            mpi->RefPic[i] = right ? -1 : 1;
            mpi->RefIdx[i] = right ? -1 : 0;
            // Row 0 names picture 1 through list 1 and rows 1 to 3 name picture 2. This makes
            // strengths vary along an edge, which edge_strength cannot show.
            mpi->RefPicL1[i] = right ? (second ? 2 : 1) : -1;
            mpi->RefIdxL1[i] = right ? 0 : -1;
            mpi->MVx[i] = mpi->MVy[i] = mpi->MVxL1[i] = mpi->MVyL1[i] = 0;
        }
    int8_t bS[2][4][4];
    deblock_inter_strengths_two_lists(mpi, 4, 1, 0, bS);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(bS[0][0][k], 0) << k;
        EXPECT_EQ(bS[0][1][k], 0) << k;
        EXPECT_EQ(bS[0][2][k], k == 0 ? 0 : 1) << k;  // picture 1 against picture 2 below the top row
        EXPECT_EQ(bS[0][3][k], 0) << k;
        EXPECT_EQ(bS[1][1][k], k >= 2 ? 1 : 0) << k;  // the right half, between rows 0 and 1
        EXPECT_EQ(bS[1][2][k], 0) << k;
    }
    free_mode_pred_info(mpi);
}

// ---- bi-prediction

struct frames {
    // ref holds the two source pictures, out the result under test, and one[l] the plain
    // prediction from list l. The struct owns all five frames, so hand it on by reference rather
    // than by copy.
    frame *ref[2], *out, *one[2];
    frames()
    {
        // The fixed seed keeps the samples, and so any failure, repeatable.
        std::mt19937 rng(20);
        for (int l = 0; l < 2; ++l) {
            ref[l] = alloc_bordered_frame(48, 48);
            one[l] = alloc_bordered_frame(48, 48);
            for (int y = 0; y < 48; ++y)
                for (int x = 0; x < 48; ++x) ref[l]->L[y * ref[l]->Lpitch + x] = uint8_t(rng());
            for (int c = 0; c < 2; ++c)
                for (int y = 0; y < 24; ++y)
                    for (int x = 0; x < 24; ++x) ref[l]->C[c][y * ref[l]->Cpitch + x] = uint8_t(rng());
            // Must follow the sample loops, because it extends the picture beyond its borders. The
            // vector (-70, 71) needs that: row 31 plus 17.75 lands at 48.75, below the last row,
            // 47.
            fill_frame_edges(ref[l]);
        }
        out = alloc_bordered_frame(48, 48);
    }
    ~frames()
    {
        for (int l = 0; l < 2; ++l) {
            free_bordered_frame(ref[l]);
            free_bordered_frame(one[l]);
        }
        free_bordered_frame(out);
    }
};

// The macroblock at (16, 16): its left half from both lists, its right half
// from list 1 only.
void set_motion(mode_pred_info *mpi)
{
    // In 4x4 units, blocks 4 to 7 each way are the macroblock at sample (16, 16). Keep these
    // vectors in step with the literal ones in bi_prediction_against_hand.
    for (int by = 4; by < 8; ++by)
        for (int bx = 4; bx < 8; ++bx) {
            const int i = by * mpi->TbPitch + bx;
            const bool both = bx < 6;
            mpi->RefIdx[i] = both ? 0 : -1;
            mpi->MVx[i] = both ? -37 : 0;
            mpi->MVy[i] = both ? 22 : 0;
            mpi->RefIdxL1[i] = 0;
            mpi->MVxL1[i] = both ? 13 : -70;
            mpi->MVyL1[i] = both ? -5 : 71;
        }
}

int clip1(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// Sample (x, y) of plane pl (-1 luma) of f.
uint8_t &at(frame *f, int pl, int x, int y)
{
    return pl < 0 ? f->L[y * f->Lpitch + x] : f->C[pl][y * f->Cpitch + x];
}

// Predicts the macroblock with the code under test, then rebuilds every sample from one-list
// predictions. The weights come from the decoder's own pred_weights_bi and pred_weights_uni, so
// this checks how they are applied, not how they are derived. pw may be null, which means no
// weighting.
void bi_prediction_against_hand(const pred_weights *pw)
{
    frames f;
    mode_pred_info *mpi = alloc_mode_pred_info(48, 48);
    set_motion(mpi);
    for (int level = 0; level < DSP_LEVELS; ++level) {
        const dsp_table *t = dsp_level(level);
        // Levels without a table are skipped, so the number of levels covered depends on the
        // machine and the build.
        if (!t) continue;
        const frame *r0[32], *r1[32];
        for (int i = 0; i < 32; ++i) r0[i] = f.ref[0], r1[i] = f.ref[1];
        MotionCompensateMB_bi(f.out, r0, r1, mpi, 16, 16, t, pw);
        // The one-list predictions of each half.
        MotionCompensateArea(f.one[0], f.ref[0], 16, 16, 8, -37, 22, t);
        // The area call predicts an 8x8 luma block with its chroma, so each 8x16 half takes two
        // calls, at rows 16 and 24.
        MotionCompensateArea(f.one[0], f.ref[0], 16, 24, 8, -37, 22, t);
        MotionCompensateArea(f.one[1], f.ref[1], 16, 16, 8, 13, -5, t);
        MotionCompensateArea(f.one[1], f.ref[1], 16, 24, 8, 13, -5, t);
        MotionCompensateArea(f.one[1], f.ref[1], 24, 16, 8, -70, 71, t);
        MotionCompensateArea(f.one[1], f.ref[1], 24, 24, 8, -70, 71, t);
        for (int pl = -1; pl < 2; ++pl) {
            // s halves the coordinates for chroma, and comp numbers the components 0, 1, 2 where
            // pl runs from -1 to 1.
            const int s = pl < 0 ? 1 : 2, comp = pl + 1;
            for (int y = 16 / s; y < 32 / s; ++y)
                for (int x = 16 / s; x < 32 / s; ++x) {
                    const int p0 = at(f.one[0], pl, x, y), p1 = at(f.one[1], pl, x, y);
                    int want;
                    if (x < 24 / s) {
                        int log_wd, w0, w1, o0, o1;
                        pred_weights_bi(pw, 0, 0, comp, &log_wd, &w0, &w1, &o0, &o1);
                        // Both products are summed before the single rounding shift, and the
                        // offsets are averaged with rounding up. With the explicit luma weights
                        // and p0 = p1 = 100: (4000 + 2000 + 32) >> 6 = 94, plus (-7 + 12 + 1) >> 1
                        // = 3, gives 97.
                        want = clip1(((p0 * w0 + p1 * w1 + (1 << log_wd)) >> (log_wd + 1)) + ((o0 + o1 + 1) >> 1));
                    } else {
                        int log_wd, w, o;
                        want = p1;
                        // A zero return means no weighting, so want stays p1. A log_wd of 0 takes
                        // its own branch because the rounding term would otherwise shift by -1.
                        // Explicit luma with p1 = 100 gives (2000 + 16) >> 5 = 63, plus 12 = 75.
                        if (pred_weights_uni(pw, 1, 0, comp, &log_wd, &w, &o))
                            want = clip1(log_wd ? ((p1 * w + (1 << (log_wd - 1))) >> log_wd) + o : p1 * w + o);
                    }
                    ASSERT_EQ(at(f.out, pl, x, y), want) << "level " << level << " plane " << pl << " at " << x
                                                         << "," << y;
                }
        }
    }
    free_mode_pred_info(mpi);
}

TEST(BMotionCompensation, AverageWithoutWeights) { bi_prediction_against_hand(nullptr); }

TEST(BMotionCompensation, ExplicitAndImplicitWeights)
{
    pred_weights pw{};
    pw.mode = PRED_WEIGHTS_EXPLICIT;
    pw.luma_log2_denom = 5;
    pw.chroma_log2_denom = 3;
    // The indices are list, reference index, then weight (0) or offset (1); chroma has the
    // component before the last one.
    pw.luma[0][0][0] = 40, pw.luma[0][0][1] = -7;
    pw.luma[1][0][0] = 20, pw.luma[1][0][1] = 12;
    pw.chroma[0][0][0][0] = 9, pw.chroma[0][0][0][1] = 3;
    pw.chroma[1][0][0][0] = 6, pw.chroma[1][0][0][1] = -3;
    // The second chroma component has weight 8 = 1 << 3 and no offset, so it must come out as the
    // plain average, while the first one is really weighted.
    pw.chroma[0][0][1][0] = 8, pw.chroma[0][0][1][1] = 0;
    pw.chroma[1][0][1][0] = 8, pw.chroma[1][0][1][1] = 0;
    bi_prediction_against_hand(&pw);
    pred_weights im{};
    im.mode = PRED_WEIGHTS_IMPLICIT;
    // In H.264 implicit weights add up to 64, so list 0 gets 64 - 21 = 43. The right half,
    // predicted from one list, stays unweighted in this mode.
    im.implicit_w1[0][0] = 21;
    bi_prediction_against_hand(&im);
}

// ---- whole streams

const std::string data_dir = CORVINA_SOURCE_DIR "/tests/data/bslice";

using test_handle::decoded_stream;

decoded_stream decode_stream(const std::string &path, bool b_slices)
{
    return test_handle::decode_standard_file(path, b_slices);
}

TEST(BStreams, WholeOutputEqualsFfmpegs)
{
    std::ifstream list(data_dir + "/md5.tsv");
    int streams = 0;
    // Each line holds a stream name without its extension and the expected MD5; there is no header
    // line to skip.
    for (std::string line; std::getline(list, line);) {
        std::istringstream fields(line);
        std::string name, md5;
        fields >> name >> md5;
        const decoded_stream got = decode_stream(data_dir + "/" + name + ".264", true);
        EXPECT_EQ(got.md5, md5) << name;
        EXPECT_GT(got.pictures, 2) << name;
        EXPECT_EQ(got.notices, "") << name;
        ++streams;
    }
    // Guards against a missing or shortened list, which would otherwise pass with no stream
    // checked. Update the count when adding a stream.
    EXPECT_EQ(streams, 11);
}

TEST(BStreams, RefusedWhereTheHandleDoesNotDecodeThem)
{
    // With B slices switched off, the handle must output nothing and report this one notice
    // exactly once, newline included.
    const decoded_stream got = decode_stream(data_dir + "/cavlc_test_b_8x8_cavlc.264", false);
    EXPECT_EQ(got.pictures, 0);
    EXPECT_EQ(got.notices, "UNSUPPORTED FEATURE: Main profile: B slices\n");
}

}  // namespace
