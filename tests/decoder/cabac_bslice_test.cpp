// CABAC B slices under H.264's rules, on a handle that decodes B slices
// (b_slices; the tools still refuse them): the streams of tests/data/cabac/b
// (JCodec's one-feature B streams, OpenH264's Cisco CABAC B stream, x264
// streams with spatial and temporal direct, B pyramids and implicit weights)
// against the MD5 of ffmpeg's whole output.
#include <gtest/gtest.h>
#include <md5.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "decoder.h"
#include "picture_hash.h"
#include "tempfile.h"

namespace {

struct decoded_stream {
    std::string md5;
    int pictures = 0;
    std::string messages;
};

void collect(void *user, int, const char *text) { *static_cast<std::string *>(user) += text; }

decoded_stream decode_b(const std::vector<uint8_t> &bytes)
{
    decoded_stream out;
    auto d = std::make_unique<h264_decoder>();
    decoder_init(*d, decoder_rules{1, 1, 1, 1, 1, 1}, msg_sink{collect, &out.messages});
    d->b_slices = true;
    decoder_begin(*d);
    EXPECT_TRUE(feed_append(d->in, bytes.data(), bytes.size(), 0));
    d->in.eof = true;
    MD5_CTX ctx;
    MD5Init(&ctx);
    if (decoder_open_step(*d) == step_result::done) {
        frame *f = nullptr;
        while (decoder_picture(*d, 0, &f) == step_result::done && f) {
            test_frames::hash_picture(f, &ctx);
            ++out.pictures;
            f = nullptr;
        }
    }
    decoder_end(*d);
    unsigned char digest[16];
    MD5Final(digest, &ctx);
    char hex[33];
    for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    out.md5 = hex;
    return out;
}

TEST(CabacBStreams, WholeOutputEqualsFfmpegs)
{
    const auto lines = testing_files::read_lines(testing_files::source_path("tests/data/cabac/b/manifest.tsv"));
    int streams = 0;
    for (size_t i = 1; i < lines.size(); ++i) {
        std::istringstream fields(lines[i]);
        std::string name, md5;
        int pictures = 0;
        if (!(fields >> name >> pictures >> md5)) continue;
        const decoded_stream got =
            decode_b(testing_files::read_file(testing_files::source_path("tests/data/cabac/b/" + name)));
        EXPECT_EQ(got.md5, md5) << name;
        EXPECT_EQ(got.pictures, pictures) << name;
        EXPECT_EQ(got.messages, "") << name;
        ++streams;
    }
    EXPECT_EQ(streams, 8);
}

// Cut short and flipped B slices end with their warning, and the stream goes on.
TEST(CabacBStreams, DamagedSlicesEndWithAWarning)
{
    std::vector<uint8_t> s =
        testing_files::read_file(testing_files::source_path("tests/data/cabac/b/x264-cabac-b-temporal-qcif.264"));
    ASSERT_GT(s.size(), 4000u);
    for (size_t i = 3000; i < s.size(); i += 97) s[i] ^= 0x24;
    const decoded_stream got = decode_b(s);
    EXPECT_GT(got.pictures, 0);
    EXPECT_NE(got.messages.find("rest of the slice concealed!"), std::string::npos) << got.messages;
}

}  // namespace
