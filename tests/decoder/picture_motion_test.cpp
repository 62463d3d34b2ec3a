// The motion a picture of the standard rules keeps in its record of the
// picture buffer: written while it is decoded, left alone by the pictures
// decoded after it, naming by id the pictures it predicts from.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "dpb.h"
#include "main.h"
#include "mode_pred.h"
#include "pictures.h"
#include "rules.h"

namespace {

const std::string kStreams = CORVINA_SOURCE_DIR "/tests/data/motion/";
const std::string kBaseline = CORVINA_SOURCE_DIR "/tests/streams/standard/";

// A copy of one list of a store.
struct Motion {
    std::vector<int32_t> mvx, mvy, ref_idx, ref_pic;
    bool operator==(const Motion &) const = default;
};

Motion copy_list(const motion_store *m, int list)
{
    const size_t n = size_t(m->TbPitch) * m->TbHeight;
    return Motion{{m->MVx[list], m->MVx[list] + n},
                  {m->MVy[list], m->MVy[list] + n},
                  {m->RefIdx[list], m->RefIdx[list] + n},
                  {m->RefPic[list], m->RefPic[list] + n}};
}

struct StreamCase {
    const char *file;
    int references;  // num_ref_frames of the stream: the most ids one picture names
    bool multi;      // some picture predicts from more than one
};

void PrintTo(const StreamCase &c, std::ostream *os) { *os << c.file; }

class PictureMotion : public testing::TestWithParam<StreamCase> {};

// After every picture handed out, each picture the buffer holds is checked
// against the copy of its motion taken when it was first seen there (it was
// complete then: only decoded pictures are stored).
TEST_P(PictureMotion, StaysWithItsPictureWhileLaterOnesAreDecoded)
{
    const StreamCase &c = GetParam();
    h264_set_standard(1);
    ASSERT_NE(h264_open((kStreams + c.file).c_str()), 0);
    std::map<int32_t, Motion> first_seen;   // list 0 of each picture by id
    std::map<int32_t, int> seen_at;         // pictures handed out when first seen
    std::set<int32_t> ids_seen;
    int outputs = 0, rechecked = 0, multi_ref_pictures = 0, inter_pictures = 0;
    while (h264_decode_frame(0)) {
        ++outputs;
        picture *held[DPB_MAX_FRAMES];
        const int n = dpb_pictures(pictures_buffer(), held);
        for (int i = 0; i < n; ++i) {
            const picture *p = held[i];
            const motion_store *m = dpb_picture_motion(p);
            ASSERT_NE(m, nullptr);
            ids_seen.insert(p->id);
            const Motion l0 = copy_list(m, 0);
            auto it = first_seen.find(p->id);
            if (it != first_seen.end()) {
                ASSERT_TRUE(it->second == l0) << "picture " << p->id << " changed";
                if (outputs > seen_at[p->id]) ++rechecked;
                continue;
            }
            first_seen[p->id] = l0;
            seen_at[p->id] = outputs;
            EXPECT_EQ(m->lists, 1);  // P and I slices: list 0 only
            // Every block that predicts names an earlier picture of the buffer.
            std::set<int32_t> named;
            for (size_t b = 0; b < l0.ref_idx.size(); ++b) {
                if (l0.ref_idx[b] < 0) {
                    ASSERT_EQ(l0.ref_pic[b], -1);
                    ASSERT_EQ(l0.mvx[b], MV_NONE);
                    continue;
                }
                ASSERT_LT(l0.ref_idx[b], 32);
                ASSERT_GE(l0.ref_pic[b], 0);
                ASSERT_LT(l0.ref_pic[b], p->id);
                ASSERT_TRUE(ids_seen.count(l0.ref_pic[b])) << "id " << l0.ref_pic[b];
                ASSERT_NE(l0.mvx[b], MV_NONE);
                named.insert(l0.ref_pic[b]);
            }
            EXPECT_LE(int(named.size()), c.references);
            inter_pictures += !named.empty();
            multi_ref_pictures += named.size() > 1;
        }
    }
    h264_close();
    h264_set_standard(0);
    EXPECT_GE(outputs, 8);
    EXPECT_GE(inter_pictures, outputs / 2);
    EXPECT_EQ(multi_ref_pictures > 0, c.multi);
    EXPECT_GT(rechecked, 2 * outputs / 3);
}

INSTANTIATE_TEST_SUITE_P(Streams, PictureMotion,
                         testing::Values(StreamCase{"x264-main-pframes-ref3-qcif.264", 3, true},
                                         StreamCase{"x264-main-pframes-ref4-cif.264", 4, true}),
                         [](const testing::TestParamInfo<StreamCase> &i) {
                             std::string s = i.param.file;
                             for (char &ch : s)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return s;
                         });

// A Baseline stream holds no B slice: no later picture reads a picture's
// motion, and none is kept.
TEST(PictureMotion, BaselineStreamsKeepNone)
{
    h264_set_standard(1);
    ASSERT_NE(h264_open((kBaseline + "x264-ref3-qcif.264").c_str()), 0);
    int outputs = 0;
    while (h264_decode_frame(0)) {
        ++outputs;
        picture *held[DPB_MAX_FRAMES];
        const int n = dpb_pictures(pictures_buffer(), held);
        for (int i = 0; i < n; ++i) {
            const motion_store *m = dpb_picture_motion(held[i]);
            EXPECT_TRUE(!m || m->lists == 0) << "picture " << held[i]->id;
        }
    }
    h264_close();
    h264_set_standard(0);
    EXPECT_GE(outputs, 8);
}

TEST(PictureMotion, SecondListIsEmptyForNow)
{
    dpb *d = dpb_create(32, 32, 2);
    ASSERT_NE(d, nullptr);
    picture *list[32];
    for (auto &e : list) e = reinterpret_cast<picture *>(&list);
    EXPECT_EQ(dpb_ref_list_1(d, 0, 16, 4, nullptr, list), 0);
    for (const picture *e : list) EXPECT_EQ(e, nullptr);
    dpb_free(d);
}

// A mode_pred_info attached to the buffer writes into the current picture's
// store, and gets its own arrays back when the buffer goes.
TEST(PictureMotion, AttachPointsTheNeighbourRecordsAtTheStore)
{
    dpb *d = dpb_create(32, 32, 2);
    mode_pred_info *mpi = alloc_mode_pred_info(32, 32);
    ASSERT_NE(d, nullptr);
    ASSERT_NE(mpi, nullptr);
    int32_t *own[4] = {mpi->MVx, mpi->MVy, mpi->RefIdx, mpi->RefPic};
    picture *p = dpb_new_picture(d);
    ASSERT_NE(p, nullptr);
    dpb_attach_motion(d, p, mpi);
    const motion_store *m = dpb_picture_motion(p);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(mpi->MVx, m->MVx[0]);
    EXPECT_EQ(mpi->MVy, m->MVy[0]);
    EXPECT_EQ(mpi->RefIdx, m->RefIdx[0]);
    EXPECT_EQ(mpi->RefPic, m->RefPic[0]);
    dpb_free(d);
    EXPECT_EQ(mpi->MVx, own[0]);
    EXPECT_EQ(mpi->MVy, own[1]);
    EXPECT_EQ(mpi->RefIdx, own[2]);
    EXPECT_EQ(mpi->RefPic, own[3]);
    free_mode_pred_info(mpi);
}

}  // namespace
