// H.264's rules (h264_set_standard(1)) against decoders written elsewhere:
//  - the Baseline conformance streams of tests/data/conformance, against the
//    MD5 of the reference decoder's whole output and its picture count;
//  - the x264 and OpenH264 streams of tests/streams/standard (made by
//    tests/streams/make-standard-streams), against ffmpeg's MD5 of every
//    picture.
// Pictures are hashed as h264_decode_frame returns them: Lwidth x Lheight rows
// of luma, then Cwidth x Cheight rows of each chroma plane, which under
// H.264's rules is the cropped picture.
// A stream named in tests/streams/standard/pending.txt ("name reason", one a
// line) is skipped with its reason until the decoder can decode it.
// The damaged conformance streams have no reference: they must only decode to
// the end without a crash (and, in the sanitizer build, without a report).
#include <gtest/gtest.h>
#include <md5.h>

#include <cctype>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "common.h"
#include "main.h"
#include "picture_hash.h"
#include "rules.h"
#include "tempfile.h"

namespace {

const std::string conformance_dir = CORVINA_SOURCE_DIR "/tests/data/conformance";
// Conformance streams that the player's tests use too live with those.
const std::string player_dir = CORVINA_SOURCE_DIR "/tests/data/player";
const std::string encoder_dir = CORVINA_SOURCE_DIR "/tests/streams/standard";

struct stream_case {
    std::string name, path;
    int width = 0, height = 0, pictures = 0; // width 0: the size changes within the stream
    std::string all_md5;                      // conformance: the whole output; "-": damaged
    std::vector<std::string> md5;             // encoder streams: every picture
    bool damaged() const { return all_md5 == "-"; }
};

void PrintTo(const stream_case &c, std::ostream *os) { *os << c.name; }

using testing_files::read_lines;

std::vector<std::string> split_tabs(const std::string &line)
{
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string f; std::getline(in, f, '\t');) fields.push_back(f);
    return fields;
}

// "WxH", or anything else (Error_I_P's "352x288,640x480") as 0x0.
void parse_size(const std::string &s, stream_case *c)
{
    char x = 0;
    std::istringstream in(s);
    std::string rest;
    if (!(in >> c->width >> x >> c->height) || x != 'x' || (in >> rest)) c->width = c->height = 0;
}

// name, display_size, pictures, md5_cropped_i420
std::vector<stream_case> conformance_streams()
{
    std::vector<stream_case> cases;
    const std::vector<std::string> lines = read_lines(conformance_dir + "/manifest.tsv");
    for (size_t i = 1; i < lines.size(); i++) {
        const std::vector<std::string> f = split_tabs(lines[i]);
        if (f.size() < 4) continue;
        stream_case c;
        c.name = f[0];
        c.path = conformance_dir + "/" + c.name;
        if (!std::ifstream(c.path)) c.path = player_dir + "/" + c.name;
        parse_size(f[1], &c);
        c.pictures = std::stoi(f[2]);
        c.all_md5 = f[3];
        cases.push_back(c);
    }
    return cases;
}

// name, encoder, options, size, pictures, refs, slices, deblocking
std::vector<stream_case> encoder_streams()
{
    std::vector<stream_case> cases;
    const std::vector<std::string> lines = read_lines(encoder_dir + "/manifest.tsv");
    for (size_t i = 1; i < lines.size(); i++) {
        const std::vector<std::string> f = split_tabs(lines[i]);
        if (f.size() < 8) continue;
        stream_case c;
        c.name = f[0];
        c.path = encoder_dir + "/" + c.name + ".264";
        parse_size(f[3], &c);
        c.pictures = std::stoi(f[4]);
        c.md5 = read_lines(encoder_dir + "/" + c.name + ".md5");
        cases.push_back(c);
    }
    return cases;
}

// Stream name -> why the decoder cannot decode it yet.
std::map<std::string, std::string> pending_streams()
{
    std::map<std::string, std::string> pending;
    for (const std::string &line : read_lines(encoder_dir + "/pending.txt")) {
        if (line.empty() || line[0] == '#') continue;
        const size_t end = line.find_first_of(" \t");
        const std::string name = line.substr(0, end);
        const size_t reason = end == std::string::npos ? end : line.find_first_not_of(" \t", end);
        pending[name] = reason == std::string::npos ? "pending" : line.substr(reason);
    }
    return pending;
}

using test_frames::hash_picture;

std::string hex(MD5_CTX *ctx)
{
    char out[MD5_DIGEST_STRING_LENGTH];
    MD5End(ctx, out);
    return out;
}

struct decoded {
    int size = 0; // h264_open's size word
    std::vector<std::string> md5;
    std::string all_md5;
    bool sizes_right = true; // every picture has the stream's display size
};

decoded decode(const stream_case &c)
{
    decoded d;
    h264_set_standard(1);
    d.size = h264_open(c.path.c_str());
    MD5_CTX all;
    MD5Init(&all);
    if (d.size) {
        // A bound on the pictures, so that a runaway decoder still ends.
        for (int n = 0; n < 2 * c.pictures + 16; n++) {
            const frame *p = h264_decode_frame(0);
            if (!p) break;
            MD5_CTX one;
            MD5Init(&one);
            hash_picture(p, &one);
            hash_picture(p, &all);
            d.md5.push_back(hex(&one));
            if (c.width && (p->Lwidth != c.width || p->Lheight != c.height)) d.sizes_right = false;
        }
        h264_close();
    }
    d.all_md5 = hex(&all);
    h264_set_standard(0);
    return d;
}

using test_frames::differing;

class StandardCorpus : public ::testing::TestWithParam<stream_case> {
  protected:
    void SetUp() override
    {
        static const std::map<std::string, std::string> pending = pending_streams();
        const auto it = pending.find(GetParam().name);
        if (it != pending.end()) GTEST_SKIP() << it->second;
    }
    void TearDown() override { h264_set_standard(0); }
};
class Conformance : public StandardCorpus {};
class Damaged : public StandardCorpus {};
class EncoderStreams : public StandardCorpus {};

// The reference decoder's output, picture count and bytes.
TEST_P(Conformance, MatchesReferenceDecoder)
{
    const stream_case &c = GetParam();
    const decoded d = decode(c);
    ASSERT_NE(d.size, 0) << "refused";
    EXPECT_EQ(d.md5.size(), static_cast<size_t>(c.pictures)) << "pictures";
    EXPECT_TRUE(d.sizes_right) << "pictures not of the display size " << c.width << "x" << c.height;
    EXPECT_EQ(d.all_md5, c.all_md5) << "MD5 of all pictures";
}

// No reference: the decoder reads to the end and returns (a crash or, in the
// sanitizer build, a report fails the test program).
TEST_P(Damaged, DecodesToTheEnd)
{
    const stream_case &c = GetParam();
    const decoded d = decode(c);
    EXPECT_LE(d.md5.size(), static_cast<size_t>(2 * c.pictures + 16));
}

// ffmpeg's pictures, one for one.
TEST_P(EncoderStreams, MatchesFfmpegPictureForPicture)
{
    const stream_case &c = GetParam();
    const decoded d = decode(c);
    ASSERT_NE(d.size, 0) << "refused";
    EXPECT_TRUE(d.sizes_right) << "pictures not of the cropped size " << c.width << "x" << c.height;
    EXPECT_EQ(d.md5, c.md5) << "pictures that differ:" << differing(d.md5, c.md5);
}

// The fixtures themselves, never skipped: every stream and MD5 list is there
// and agrees with its manifest, and pending.txt names only known streams.
TEST(StandardFixtures, AgreeWithManifests)
{
    const std::vector<stream_case> conf = conformance_streams(), enc = encoder_streams();
    EXPECT_EQ(conf.size(), 38u);
    EXPECT_FALSE(enc.empty());
    for (const stream_case &c : conf) {
        EXPECT_TRUE(std::ifstream(c.path).good()) << c.path;
        EXPECT_TRUE(c.damaged() || c.all_md5.size() == 32) << c.name;
        EXPECT_GT(c.pictures, 0) << c.name;
    }
    for (const stream_case &c : enc) {
        EXPECT_TRUE(std::ifstream(c.path).good()) << c.path;
        EXPECT_EQ(c.md5.size(), static_cast<size_t>(c.pictures)) << c.name;
        EXPECT_GT(c.width, 0) << c.name;
    }
    std::map<std::string, int> known;
    for (const stream_case &c : conf) known[c.name] = 1;
    for (const stream_case &c : enc) known[c.name] = 1;
    for (const auto &[name, reason] : pending_streams()) EXPECT_TRUE(known.count(name)) << "pending.txt: " << name;
}

std::string case_name(const ::testing::TestParamInfo<stream_case> &info)
{
    return testing_files::test_name(info.param.name);
}

std::vector<stream_case> conformance_where(bool damaged)
{
    std::vector<stream_case> out;
    for (const stream_case &c : conformance_streams())
        if (c.damaged() == damaged) out.push_back(c);
    return out;
}

INSTANTIATE_TEST_SUITE_P(Streams, Conformance, ::testing::ValuesIn(conformance_where(false)), case_name);
INSTANTIATE_TEST_SUITE_P(Streams, Damaged, ::testing::ValuesIn(conformance_where(true)), case_name);
INSTANTIATE_TEST_SUITE_P(Streams, EncoderStreams, ::testing::ValuesIn(encoder_streams()), case_name);

} // namespace
