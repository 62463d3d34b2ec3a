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
#include "handle_decode.h"
#include "picture_hash.h"
#include "tempfile.h"

namespace {

using test_handle::decoded_stream;

decoded_stream decode_b(const std::vector<uint8_t> &bytes) { return test_handle::decode_standard(bytes); }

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
