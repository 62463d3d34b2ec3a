// The motion lists of the picture buffer follow the pictures that need them:
// a picture keeps both lists while it is decoded, then a reference keeps
// list 0 (and list 1 when it has B slices) and any other picture none; lists
// given back are reused, so that a long stream holds no more than its first
// pictures did; an attached mode_pred_info always writes into the lists its
// picture keeps.
#include <gtest/gtest.h>

#include <cstdint>

#include "dpb.h"
#include "mode_pred.h"

namespace {

constexpr int kW = 64, kH = 48;

// What begin_two_lists does on a picture's first B slice: list 1 built, the
// store's lists set to 2.
void begin_b(dpb *d, picture *p)
{
    picture *list[32];
    dpb_ref_list_1(d, p->frame_num, 256, 1, nullptr, list);
    p->motion->lists = 2;
}

struct picture_kind {
    bool b;          // has B slices
    bool reference;  // nal_ref_idc != 0
};

// Picture n taken from the buffer with mpi attached (null where there is no
// picture or it has no motion lists), its frame_num n and order 2n.
picture *begin_picture(dpb *d, mode_pred_info *mpi, int n)
{
    picture *p = dpb_new_picture(d);
    if (!p) return nullptr;
    dpb_attach_motion(d, p, mpi);
    if (!p->motion) return nullptr;
    p->frame_num = n;
    p->TopFieldOrderCnt = p->BottomFieldOrderCnt = p->PicOrderCnt = 2 * n;
    return p;
}

// The picture decoded and stored, the output drained.
void end_picture(dpb *d, picture *p, mode_pred_info *mpi, int n, bool reference)
{
    dpb_picture_decoded(p, mpi);
    dpb_store_picture(d, p, n == 0, reference, 0, 0, nullptr, 4, 256);
    while (dpb_output(d)) {}
}

// One picture through the buffer with mpi attached: its blocks written by
// one slice (list 0 with its id, list 1 too for B), stored, output drained.
picture *decode(dpb *d, mode_pred_info *mpi, int n, picture_kind k)
{
    picture *p = begin_picture(d, mpi, n);
    if (!p || mpi->MVx != p->motion->MVx[0]) return nullptr;
    if (k.b) begin_b(d, p);
    const size_t blocks = size_t(mpi->TbPitch) * size_t(mpi->TbHeight);
    for (size_t i = 0; i < blocks; ++i) {
        mpi->MVx[i] = mpi->MVy[i] = p->id;
        mpi->RefIdx[i] = 0;
        mpi->RefPic[i] = p->id;
        if (!k.b) continue;
        mpi->MVxL1[i] = mpi->MVyL1[i] = -p->id;
        mpi->RefIdxL1[i] = 0;
        mpi->RefPicL1[i] = p->id;
    }
    for (int i = 0; i < mpi->MbPitch * mpi->MbHeight; ++i) mpi->MbSlice[i] = 0;  // every macroblock reached
    end_picture(d, p, mpi, n, k.reference);
    return p;
}

// A stretch of x264's pattern: P, B reference, two non-reference B.
constexpr picture_kind kPattern[4] = {{false, true}, {true, true}, {true, false}, {true, false}};

// A buffer of four pictures and the records the slices write, made before
// each test and freed after it.
class MotionLists : public ::testing::Test {
protected:
    void SetUp() override
    {
        d = dpb_create(kW, kH, 4);
        mpi = alloc_mode_pred_info(kW, kH);
        ASSERT_TRUE(d && mpi);
    }
    void TearDown() override
    {
        dpb_free(d);
        free_mode_pred_info(mpi);
    }
    dpb *d = nullptr;
    mode_pred_info *mpi = nullptr;
};

TEST_F(MotionLists, KeptByWhatLaterPicturesRead)
{
    picture *p[4];
    for (int n = 0; n < 4; ++n) ASSERT_NE(p[n] = decode(d, mpi, n, kPattern[n]), nullptr) << n;
    ASSERT_NE(dpb_new_picture(d), nullptr);  // what was given back goes when the next picture comes
    const size_t blocks = size_t(mpi->TbPitch) * size_t(mpi->TbHeight);
    // The P reference: list 0 alone, unchanged by the pictures after it.
    const motion_store *m = dpb_picture_motion(p[0]);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->lists, 1);
    EXPECT_EQ(m->MVx[1], nullptr);
    for (size_t i = 0; i < blocks; ++i) ASSERT_EQ(m->RefPic[0][i], p[0]->id);
    // The B reference: both lists, unchanged.
    m = dpb_picture_motion(p[1]);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->lists, 2);
    for (size_t i = 0; i < blocks; ++i) {
        ASSERT_EQ(m->MVx[0][i], p[1]->id);
        ASSERT_EQ(m->MVx[1][i], -p[1]->id);
    }
    // The non-reference pictures: none.
    EXPECT_EQ(dpb_picture_motion(p[2]), nullptr);
    EXPECT_EQ(dpb_picture_motion(p[3]), nullptr);
}

// A reference that leaves the reference window gives its lists back.
TEST_F(MotionLists, GivenBackWhenNoLongerAReference)
{
    picture *first = decode(d, mpi, 0, {true, true});
    ASSERT_NE(first, nullptr);
    for (int n = 1; n <= 4; ++n) ASSERT_NE(decode(d, mpi, n, {false, true}), nullptr);  // 4 references
    ASSERT_NE(dpb_new_picture(d), nullptr);
    EXPECT_EQ(first->reference, PIC_UNUSED_FOR_REFERENCE);
    EXPECT_EQ(dpb_picture_motion(first), nullptr);
}

// The lists a stream needs are those of its first pictures: a hundred more
// of the same pattern allocate nothing.
TEST_F(MotionLists, ReusedAlongAStream)
{
    int n = 0;
    for (; n < 12; ++n) ASSERT_NE(decode(d, mpi, n, kPattern[n % 4]), nullptr) << n;
    const int64_t settled = dpb_peak_bytes(d);
    for (; n < 112; ++n) ASSERT_NE(decode(d, mpi, n, kPattern[n % 4]), nullptr) << n;
    EXPECT_EQ(dpb_peak_bytes(d), settled);
    EXPECT_LE(settled, dpb_bytes_for(kW, kH, 4, 1));
}

// A picture's first B slice may trade its list 1 for another: the attached
// records follow, so that the slices write where the picture keeps it.
TEST_F(MotionLists, AttachedRecordsFollowListOne)
{
    for (int n = 0; n < 6; ++n) {
        picture *p = begin_picture(d, mpi, n);
        ASSERT_NE(p, nullptr) << n;
        begin_b(d, p);
        const motion_store *m = dpb_picture_motion(p);
        EXPECT_EQ(mpi->MVx, m->MVx[0]) << n;
        EXPECT_EQ(mpi->MVxL1, m->MVx[1]) << n;
        EXPECT_EQ(mpi->MVyL1, m->MVy[1]) << n;
        EXPECT_EQ(mpi->RefIdxL1, m->RefIdx[1]) << n;
        EXPECT_EQ(mpi->RefPicL1, m->RefPic[1]) << n;
        end_picture(d, p, mpi, n, n % 2);
    }
}

}  // namespace
