// The container reader's seek by time and its rewind, on the x264 High MP4
// of the viewer's seek test (96x64, 5 pictures per second, runs of 3 B
// pictures, an IDR picture every 20: 1, 21, 41, 61, 81) and on the same
// stream remuxed by ffmpeg into Matroska, MPEG-TS and FLV where ffmpeg is
// installed. After each seek the pictures are ffmpeg's (their MD5s beside
// the file) from the last key picture shown at or before the time asked, in
// output order.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "container_feed.h"
#include "picture_hash.h"
#include "tempfile.h"

namespace {

const std::string kStream = CORVINA_SOURCE_DIR "/tests/data/player/x264-high-b3-keyint20";
constexpr int kPictures = 100, kRate = 5;

std::vector<std::string> ffmpeg_md5s()
{
    std::vector<uint8_t> bytes = testing_files::read_file(kStream + ".md5");
    std::istringstream lines(std::string(bytes.begin(), bytes.end()));
    std::vector<std::string> md5s;
    for (std::string line; std::getline(lines, line);) md5s.push_back(line);
    return md5s;
}

std::string md5_of(const corvina_picture &p)
{
    frame f{p.width, p.height, p.stride[0], (p.width + 1) / 2, (p.height + 1) / 2, p.stride[1],
            const_cast<uint8_t *>(p.plane[0]),
            {const_cast<uint8_t *>(p.plane[1]), const_cast<uint8_t *>(p.plane[2])}};
    return test_frames::picture_md5(&f);
}

// An opened file, its decoder and the first picture's timestamp.
struct opened {
    container_feed *box = nullptr;
    corvina_decoder *dec = nullptr;
    container_rates rates;
    int64_t first = CORVINA_NO_PTS;
    ~opened()
    {
        corvina_close(dec);
        container_feed_close(box);
    }
    // Picture n's timestamp (from 1), at a constant rate.
    int64_t pts_of(int n) const { return first + int64_t(n - 1) * rates.tb_den / (int64_t(kRate) * rates.tb_num); }
};

// The next count pictures are ffmpeg's from picture n on, at their times.
void expect_pictures_from(opened &o, int n, int count, const std::vector<std::string> &md5s)
{
    for (int k = n; k < n + count && k <= kPictures; ++k) {
        SCOPED_TRACE("picture " + std::to_string(k));
        corvina_picture p;
        ASSERT_EQ(container_feed_picture(o.box, o.dec, &p), CORVINA_PICTURE);
        EXPECT_EQ(md5_of(p), md5s[size_t(k) - 1]);
        EXPECT_EQ(p.pts, o.pts_of(k));
    }
}

class ContainerSeek : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override
    {
        md5s_ = ffmpeg_md5s();
        ASSERT_EQ(md5s_.size(), size_t(kPictures));
        file_ = kStream + ".mp4";
        if (std::string(GetParam()) == "mp4") return;
        if (system("command -v ffmpeg >/dev/null") != 0) GTEST_SKIP() << "no ffmpeg to remux with";
        char tmpl[] = "/tmp/corvina-box-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        file_ = dir_ + "/clip." + GetParam();
        ASSERT_EQ(system(("ffmpeg -v error -i " + kStream + ".mp4 -c copy " + file_).c_str()), 0);
    }
    void TearDown() override
    {
        if (!dir_.empty()) system(("rm -rf " + dir_).c_str());
    }
    // Opens the file and reads its first picture.
    void open_file(opened &o)
    {
        ASSERT_EQ(container_feed_open(&o.box, file_.c_str()), CONTAINER_OPEN);
        o.dec = corvina_open(nullptr);
        ASSERT_NE(o.dec, nullptr);
        corvina_stream_info info;
        ASSERT_EQ(container_feed_info(o.box, o.dec, &info), CORVINA_OK);
        o.rates = container_feed_rates(o.box);
        ASSERT_GT(o.rates.tb_num, 0);
        ASSERT_EQ(int64_t(o.rates.tb_den) % (int64_t(kRate) * o.rates.tb_num), 0) << "pictures between ticks";
        corvina_picture p;
        ASSERT_EQ(container_feed_picture(o.box, o.dec, &p), CORVINA_PICTURE);
        EXPECT_EQ(md5_of(p), md5s_[0]);
        o.first = p.pts;
        ASSERT_NE(o.first, CORVINA_NO_PTS);
    }
    std::vector<std::string> md5s_;
    std::string dir_, file_;
};

// Seconds from the first picture asked for | the picture landed on. Times
// before the first picture land on it; past the end, on the last key picture.
struct seek_case {
    double seconds;
    int lands;
};

TEST_P(ContainerSeek, LandsOnTheLastKeyPictureAtOrBeforeTheTime)
{
    opened o;
    ASSERT_NO_FATAL_FAILURE(open_file(o));
    const seek_case cases[] = {
        {10, 41}, {8, 41}, {7.99, 21}, {4, 21}, {3.9, 1}, {0, 1}, {-1, 1},
        {19.8, 81}, {100, 81}, {16.2, 81}, {15.99, 61}, {12.1, 61},
    };
    for (const seek_case &c : cases) {
        SCOPED_TRACE(std::to_string(c.seconds) + " s");
        const int64_t ts = o.first + int64_t(c.seconds * o.rates.tb_den / o.rates.tb_num);
        int64_t landed = 0;
        ASSERT_TRUE(container_feed_seek(o.box, o.dec, ts, &landed));
        EXPECT_EQ(landed, o.pts_of(c.lands));
        ASSERT_NO_FATAL_FAILURE(expect_pictures_from(o, c.lands, 6, md5s_));
    }
}

// To the end, then back: the rewind gives the first picture again (it once
// overflowed in MP4's seek and gave the last key picture), and a seek after
// the end of the track decodes as any other.
TEST_P(ContainerSeek, RewindAndSeekAfterTheEnd)
{
    opened o;
    ASSERT_NO_FATAL_FAILURE(open_file(o));
    ASSERT_NO_FATAL_FAILURE(expect_pictures_from(o, 2, kPictures - 1, md5s_));
    corvina_picture p;
    EXPECT_EQ(container_feed_picture(o.box, o.dec, &p), CORVINA_END);
    ASSERT_TRUE(container_feed_rewind(o.box, o.dec));
    ASSERT_NO_FATAL_FAILURE(expect_pictures_from(o, 1, 30, md5s_));
    ASSERT_NO_FATAL_FAILURE(expect_pictures_from(o, 31, kPictures - 30, md5s_));
    EXPECT_EQ(container_feed_picture(o.box, o.dec, &p), CORVINA_END);
    int64_t landed = 0;
    ASSERT_TRUE(container_feed_seek(o.box, o.dec, o.pts_of(50), &landed));
    EXPECT_EQ(landed, o.pts_of(41));
    ASSERT_NO_FATAL_FAILURE(expect_pictures_from(o, 41, kPictures - 40, md5s_));
    EXPECT_EQ(container_feed_picture(o.box, o.dec, &p), CORVINA_END);
}

INSTANTIATE_TEST_SUITE_P(Containers, ContainerSeek, ::testing::Values("mp4", "mkv", "ts", "flv"),
                         [](const auto &info) { return std::string(info.param); });

}  // namespace
