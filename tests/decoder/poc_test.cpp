// Picture order count against H.264 8.2.1, picture by picture: each table is
// a short stream whose expected counts were worked out by hand from the
// clause's equations (the working is in the comments).
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "poc.h"

namespace {

struct Pic {
    int frame_num;
    int nal_ref_idc;
    int idr;
    int mmco5;
    int lsb_or_delta0;  // type 0: pic_order_cnt_lsb; type 1: delta_pic_order_cnt[0]
    int delta_bottom;   // type 0: delta_pic_order_cnt_bottom; type 1: delta_pic_order_cnt[1]
    int top, bottom;    // expected from poc_decode
    int top_after;      // expected TopFieldOrderCnt after poc_picture_done
};

seq_parameter_set sps_of_type(int type)
{
    seq_parameter_set s;
    memset(&s, 0, sizeof s);
    s.pic_order_cnt_type = type;
    s.log2_max_frame_num = 4;
    s.MaxFrameNum = 16;
    s.log2_max_pic_order_cnt_lsb = 4;
    s.MaxPicOrderCntLsb = 16;
    return s;
}

void run(const seq_parameter_set &sps, const std::vector<Pic> &stream)
{
    poc_state st;
    poc_reset(&st);
    int n = 0;
    for (const Pic &p : stream) {
        SCOPED_TRACE(::testing::Message() << "picture " << n++);
        slice_header sh;
        memset(&sh, 0, sizeof sh);
        sh.frame_num = p.frame_num;
        if (sps.pic_order_cnt_type == 0) {
            sh.pic_order_cnt_lsb = p.lsb_or_delta0;
            sh.delta_pic_order_cnt_bottom = p.delta_bottom;
        } else {
            sh.delta_pic_order_cnt[0] = p.lsb_or_delta0;
            sh.delta_pic_order_cnt[1] = p.delta_bottom;
        }
        picture pic;
        memset(&pic, 0, sizeof pic);
        pic.frame_num = p.frame_num;
        poc_decode(&st, &sps, &sh, p.nal_ref_idc, p.idr, &pic);
        EXPECT_EQ(pic.TopFieldOrderCnt, p.top);
        EXPECT_EQ(pic.BottomFieldOrderCnt, p.bottom);
        EXPECT_EQ(pic.PicOrderCnt, std::min(p.top, p.bottom));
        pic.mmco5 = p.mmco5;
        poc_picture_done(&st, &pic, p.nal_ref_idc);
        EXPECT_EQ(pic.TopFieldOrderCnt, p.top_after);
        if (p.mmco5) {
            EXPECT_EQ(pic.PicOrderCnt, 0);
            EXPECT_EQ(pic.BottomFieldOrderCnt - pic.TopFieldOrderCnt, p.bottom - p.top);
            // Done twice (by the buffer and here) it stays relative.
            poc_picture_done(&st, &pic, p.nal_ref_idc);
            EXPECT_EQ(pic.TopFieldOrderCnt, p.top_after);
        }
    }
}

// 8.2.1.1, MaxPicOrderCntLsb 16: PicOrderCntMsb steps by 16 when the lsb
// moves by half of it or more from the previous reference picture's.
TEST(PocType0, ReferenceAndNonReferencePicturesWrapsAndMmco5)
{
    run(sps_of_type(0), {
        // fn ref idr m5 lsb dB   top bot after
        {0, 1, 1, 0, 0, 0, 0, 0, 0},        // IDR: prev Msb = Lsb = 0
        {1, 1, 0, 0, 4, 0, 4, 4, 4},        // 4 - 0 < 8: Msb 0
        {2, 0, 0, 0, 2, 0, 2, 2, 2},        // non-reference: leaves prev (0, 4)
        {2, 1, 0, 0, 8, 0, 8, 8, 8},        // against (0, 4), not (0, 2)
        {3, 1, 0, 0, 12, 0, 12, 12, 12},
        {4, 1, 0, 0, 0, 0, 16, 16, 16},     // 0 < 12, 12 - 0 >= 8: Msb 16
        {5, 0, 0, 0, 14, 0, 14, 14, 14},    // 14 > 0, 14 - 0 > 8: Msb 16 - 16
        {5, 1, 0, 0, 4, 0, 20, 20, 20},     // prev still (16, 0)
        {6, 1, 0, 0, 8, -3, 24, 21, 24},    // bottom = top + delta_pic_order_cnt_bottom
        // MMCO 5: tempPicOrderCnt = Min(26, 24) = 24, the top becomes 2; the
        // next picture counts from prev Msb 0, prev Lsb 2.
        {7, 1, 0, 1, 10, -2, 26, 24, 2},
        {1, 1, 0, 0, 4, 0, 4, 4, 4},
        {2, 1, 0, 0, 15, 0, -1, -1, -1},    // 15 > 4, 15 - 4 > 8: Msb -16
        {0, 1, 1, 0, 6, 0, 6, 6, 6},        // IDR resets prev to (0, 0)
        {1, 1, 0, 0, 2, 0, 2, 2, 2},
    });
}

// 8.2.1.2 with offset_for_ref_frame {3, 5} (ExpectedDeltaPerPicOrderCntCycle
// 8), offset_for_non_ref_pic -2, offset_for_top_to_bottom_field 1.
TEST(PocType1, CycleOffsetsFrameNumWrapNonReferenceAndMmco5)
{
    seq_parameter_set sps = sps_of_type(1);
    sps.num_ref_frames_in_pic_order_cnt_cycle = 2;
    sps.offset_for_ref_frame[0] = 3;
    sps.offset_for_ref_frame[1] = 5;
    sps.offset_for_non_ref_pic = -2;
    sps.offset_for_top_to_bottom_field = 1;
    run(sps, {
        // fn ref idr m5 d0 d1  top bot after
        {0, 1, 1, 0, 0, 0, 0, 1, 0},      // absFrameNum 0: expected 0
        {1, 1, 0, 0, 0, 0, 3, 4, 3},      // abs 1: cycle 0, in-cycle 0: 3
        {2, 0, 0, 0, 0, 0, 1, 2, 1},      // abs 2 - 1 = 1: 3, then -2
        {2, 1, 0, 0, 0, 0, 8, 9, 8},      // abs 2: 3 + 5
        {3, 1, 0, 0, 2, -4, 13, 10, 13},  // abs 3: 8 + 3 = 11, +2; bottom 13 + 1 - 4
        {15, 1, 0, 0, 0, 0, 59, 60, 59},  // abs 15: 7 * 8 + 3
        {0, 1, 0, 0, 0, 0, 64, 65, 64},   // 15 > 0: FrameNumOffset 16, abs 16: 7 * 8 + 3 + 5
        {1, 0, 0, 0, 0, 0, 62, 63, 62},   // abs 17 - 1: 64, then -2
        {1, 1, 0, 1, 0, 0, 67, 68, 0},    // abs 17: 8 * 8 + 3; MMCO 5: relative
        {1, 1, 0, 0, 0, 0, 3, 4, 3},      // prevFrameNumOffset 0, prevFrameNum 0: abs 1
        {0, 1, 1, 0, 0, 0, 0, 1, 0},
    });
}

TEST(PocType1, EmptyCycleCountsOnlyTheNonReferenceOffset)
{
    seq_parameter_set sps = sps_of_type(1);
    sps.num_ref_frames_in_pic_order_cnt_cycle = 0;
    sps.offset_for_non_ref_pic = -7;
    run(sps, {
        {0, 1, 1, 0, 0, 0, 0, 0, 0},
        {1, 1, 0, 0, 5, 0, 5, 5, 5},      // absFrameNum 0: delta_pic_order_cnt[0] alone
        {2, 0, 0, 0, 0, 0, -7, -7, -7},
    });
}

// 8.2.1.3: 2 * (FrameNumOffset + frame_num), one less for a non-reference picture.
TEST(PocType2, FollowsFrameNumThroughWrapsAndMmco5)
{
    run(sps_of_type(2), {
        // fn ref idr m5  top bot after
        {0, 1, 1, 0, 0, 0, 0, 0, 0},
        {1, 1, 0, 0, 0, 0, 2, 2, 2},
        {2, 0, 0, 0, 0, 0, 3, 3, 3},
        {2, 1, 0, 0, 0, 0, 4, 4, 4},
        {15, 1, 0, 0, 0, 0, 30, 30, 30},
        {0, 1, 0, 0, 0, 0, 32, 32, 32},   // FrameNumOffset 16
        {1, 0, 0, 0, 0, 0, 33, 33, 33},
        {1, 1, 0, 1, 0, 0, 34, 34, 0},
        {1, 1, 0, 0, 0, 0, 2, 2, 2},      // FrameNumOffset back to 0
        {0, 1, 1, 0, 0, 0, 0, 0, 0},
    });
}

// Extreme stream values: every count saturates instead of overflowing (the
// sanitizer build checks the arithmetic), and a long stream's counts climb to
// the 32-bit limit and stay there.
TEST(PocSafety, ExtremeValuesSaturate)
{
    for (int type = 0; type < 3; ++type) {
        SCOPED_TRACE(type);
        seq_parameter_set sps = sps_of_type(type);
        sps.log2_max_frame_num = 16;
        sps.MaxFrameNum = 1 << 16;
        sps.log2_max_pic_order_cnt_lsb = 16;
        sps.MaxPicOrderCntLsb = 1 << 16;
        sps.num_ref_frames_in_pic_order_cnt_cycle = MAX_POC_CYCLE;
        for (int i = 0; i < MAX_POC_CYCLE; ++i) sps.offset_for_ref_frame[i] = INT32_MAX;
        sps.offset_for_non_ref_pic = INT32_MIN;
        sps.offset_for_top_to_bottom_field = INT32_MIN;
        poc_state st;
        poc_reset(&st);
        int32_t last = INT32_MIN;
        for (int n = 0; n < 200000; ++n) {
            slice_header sh;
            memset(&sh, 0, sizeof sh);
            sh.frame_num = int32_t((int64_t(n) * 30000) & 0xFFFF);
            sh.pic_order_cnt_lsb = sh.frame_num;
            sh.delta_pic_order_cnt_bottom = (n & 1) ? INT32_MIN : INT32_MAX;
            sh.delta_pic_order_cnt[0] = INT32_MAX;
            sh.delta_pic_order_cnt[1] = INT32_MIN;
            picture pic;
            memset(&pic, 0, sizeof pic);
            poc_decode(&st, &sps, &sh, 1, n == 0, &pic);
            ASSERT_EQ(pic.PicOrderCnt, std::min(pic.TopFieldOrderCnt, pic.BottomFieldOrderCnt));
            if (type != 1) {
                ASSERT_GE(pic.TopFieldOrderCnt, last);
            }
            last = pic.TopFieldOrderCnt;
            pic.mmco5 = n % 1000 == 999 && type == 1;
            poc_picture_done(&st, &pic, 1);
        }
        if (type != 1) {
            EXPECT_EQ(last, INT32_MAX);
        }
    }
}

} // namespace
