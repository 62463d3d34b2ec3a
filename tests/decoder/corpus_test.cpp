// The decoder against ffmpeg on streams made by OpenH264 and x264
// (tests/streams, made by tests/streams/make-streams): picture MD5s in
// <name>.md5 and picture types in <name>.types, in ffmpeg's output order.
// Streams made with `make-streams --large <build>/streams-large` join in.
#include <gtest/gtest.h>
#include <md5.h>

#include <cstdio>
#include <fstream>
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

struct stream_case {
    std::string dir, name, encoder;
    int width = 0, height = 0, pictures = 0, slices = 0, poc_type = 0;
    bool deblocking = false, emulation_prevention = false, b_slices = false, intra_only = false;
    bool three_byte_starts = false;

    std::string path(const char *ext) const { return dir + "/" + name + ext; }
    // The decoder sees whole pictures only in single-slice streams without deblocking.
    bool comparable() const { return slices == 1 && !deblocking && poc_type == 0; }
};

void PrintTo(const stream_case &c, std::ostream *os) { *os << c.name; }

using testing_files::read_lines;

void read_manifest(const std::string &dir, std::vector<stream_case> *cases)
{
    std::vector<std::string> lines = read_lines(dir + "/manifest.tsv");
    for (size_t i = 1; i < lines.size(); i++) {
        std::istringstream f(lines[i]);
        stream_case c;
        std::string deblock, ep, b, intra, three;
        c.dir = dir;
        f >> c.name >> c.encoder >> c.width >> c.height >> c.pictures >> c.slices >> deblock >> ep >> b >> intra >>
            c.poc_type >> three;
        c.deblocking = deblock == "on";
        c.emulation_prevention = ep == "yes";
        c.b_slices = b == "yes";
        c.intra_only = intra == "yes";
        c.three_byte_starts = three == "yes";
        cases->push_back(c);
    }
}

std::vector<stream_case> all_streams()
{
    std::vector<stream_case> cases;
    read_manifest(CORVINA_SOURCE_DIR "/tests/streams", &cases);
    std::ifstream large(CORVINA_BINARY_DIR "/streams-large/manifest.tsv");
    if (large) read_manifest(CORVINA_BINARY_DIR "/streams-large", &cases);
    return cases;
}

using test_frames::picture_md5;

struct decoded {
    int size = 0; // h264_open's size word
    std::vector<std::string> md5;
};

decoded decode(const stream_case &c, const decoder_rules &rules)
{
    decoded d;
    h264_rules = rules;
    d.size = h264_open(c.path(".264").c_str());
    if (d.size) {
        // A bound on the pictures, so that a runaway decoder still ends.
        for (int n = 0; n <= 2 * c.pictures * c.slices; n++) {
            const frame *p = h264_decode_frame(0);
            if (!p) break;
            d.md5.push_back(picture_md5(p));
        }
        h264_close();
    }
    h264_set_standard(0);
    return d;
}

// ffmpeg's pictures that the decoder returns too: all but the B pictures,
// which it skips. Without reordering of I and P pictures (the corpus has none)
// their output order is their decoding order.
struct expected {
    std::vector<std::string> md5;
    std::vector<char> type; // 'I' or 'P'
};

expected expected_pictures(const stream_case &c)
{
    std::vector<std::string> md5 = read_lines(c.path(".md5")), types = read_lines(c.path(".types"));
    expected e;
    for (size_t i = 0; i < md5.size() && i < types.size(); i++) {
        if (types[i] == "B") continue;
        e.md5.push_back(md5[i]);
        e.type.push_back(types[i][0]);
    }
    return e;
}

// The four departures within slices and samples, one picture per slice: the
// whole-picture rules have their own corpus test (standard_corpus_test).
constexpr decoder_rules own_rules{};
constexpr decoder_rules standard_rules{.strip_emulation_prevention = 1,
                                       .three_byte_start_codes = 1,
                                       .exact_centre_half_sample = 1,
                                       .standard_intra4x4_neighbours = 1,
                                       .whole_pictures = 0,
                                       .whole_nal_units = 0};

// The decoder's departures, one at a time, with the streams each can touch.
struct deviation {
    const char *name;
    int decoder_rules::*flag;
    bool (*applies)(const stream_case &);
};
constexpr deviation deviations[] = {
    {"strip_emulation_prevention", &decoder_rules::strip_emulation_prevention,
     [](const stream_case &c) { return c.emulation_prevention; }},
    {"three_byte_start_codes", &decoder_rules::three_byte_start_codes,
     [](const stream_case &c) { return c.three_byte_starts; }},
    {"exact_centre_half_sample", &decoder_rules::exact_centre_half_sample,
     [](const stream_case &c) { return !c.intra_only; }},
    {"standard_intra4x4_neighbours", &decoder_rules::standard_intra4x4_neighbours,
     [](const stream_case &c) { return !c.intra_only; }},
};

decoder_rules only(const deviation &d)
{
    decoder_rules r = own_rules;
    r.*d.flag = 1;
    return r;
}

using test_frames::differing;

class Corpus : public ::testing::TestWithParam<stream_case> {
  protected:
    void TearDown() override { h264_set_standard(0); }
};
// Whole pictures without deblocking: what H.264's rules must decode exactly.
class ComparableCorpus : public Corpus {};
// Those of them that none of the byte-stream departures meets.
class PlainCorpus : public Corpus {};

TEST_P(Corpus, FixturesAgreeWithManifest)
{
    const stream_case &c = GetParam();
    EXPECT_TRUE(std::ifstream(c.path(".264")).good());
    EXPECT_EQ(read_lines(c.path(".md5")).size(), static_cast<size_t>(c.pictures));
    EXPECT_EQ(read_lines(c.path(".types")).size(), static_cast<size_t>(c.pictures));
}

// Both rule sets open what they support, with its size, and refuse the rest.
TEST_P(Corpus, OpensSupportedStreamsOnly)
{
    const stream_case &c = GetParam();
    for (const decoder_rules &rules : {own_rules, standard_rules}) {
        decoded d = decode(c, rules);
        if (c.poc_type != 0) {
            EXPECT_EQ(d.size, 0) << "picture order count type " << c.poc_type;
            continue;
        }
        EXPECT_EQ(d.size, c.height << 16 | c.width);
        // Every I and P slice comes back as a picture of its own.
        if (rules.three_byte_start_codes || !c.three_byte_starts) {
            EXPECT_EQ(d.md5.size(), expected_pictures(c).md5.size() * c.slices);
        }
    }
}

// The decoder's own rules decode intra pictures as H.264 does wherever none of
// its departures meets them: no emulation prevention byte, only four-byte start
// codes, and whole pictures without deblocking.
TEST_P(PlainCorpus, OwnRulesMatchFfmpegOnIntraPictures)
{
    const stream_case &c = GetParam();
    expected e = expected_pictures(c);
    decoded d = decode(c, own_rules);
    ASSERT_EQ(d.md5.size(), e.md5.size());
    for (size_t i = 0; i < e.md5.size(); i++) {
        if (e.type[i] != 'I') continue;
        EXPECT_EQ(d.md5[i], e.md5[i]) << "I picture " << i;
    }
}

// With H.264's rules every I and P picture is ffmpeg's.
TEST_P(ComparableCorpus, StandardRulesMatchFfmpegOnEveryPicture)
{
    const stream_case &c = GetParam();
    expected e = expected_pictures(c);
    decoded d = decode(c, standard_rules);
    EXPECT_EQ(d.md5, e.md5) << "pictures that differ:" << differing(d.md5, e.md5);
}

// Every difference between the two rule sets comes from a departure that
// applies: switching on just the ones that can touch a stream gives H.264's
// pictures, each picture that the rule sets decode differently changes when
// one of those is switched, and one that cannot touch the stream changes no
// picture that the decoder's own rules decode right. (A picture they decode
// wrongly, from slice data that still holds emulation prevention bytes, may
// run past the end of its NAL unit, whose last bytes the start-code rule
// decides.)
TEST_P(ComparableCorpus, DifferencesComeFromApplicableDepartures)
{
    const stream_case &c = GetParam();
    const decoded own = decode(c, own_rules), standard = decode(c, standard_rules);
    EXPECT_EQ(standard.md5, expected_pictures(c).md5);

    decoder_rules applicable = own_rules;
    for (const deviation &dev : deviations)
        if (dev.applies(c)) applicable.*dev.flag = 1;
    const decoded just_applicable = decode(c, applicable);
    EXPECT_EQ(just_applicable.md5, standard.md5) << "pictures that differ:" << differing(just_applicable.md5, standard.md5);

    if (own.md5.size() != standard.md5.size()) {
        // A slice behind a three-byte start code is lost, and the pictures
        // after it predict from a reference that was never decoded.
        EXPECT_TRUE(c.three_byte_starts) << "own rules give " << own.md5.size() << " pictures, H.264's "
                                         << standard.md5.size();
        return;
    }
    std::vector<decoded> single;
    for (const deviation &dev : deviations) single.push_back(decode(c, only(dev)));
    for (size_t i = 0; i < own.md5.size(); i++) {
        bool explained = own.md5[i] == standard.md5[i];
        for (size_t k = 0; k < std::size(deviations); k++) {
            const bool changed = single[k].md5.size() > i && single[k].md5[i] != own.md5[i];
            if (deviations[k].applies(c))
                explained |= changed;
            else
                EXPECT_FALSE(changed && own.md5[i] == standard.md5[i])
                    << deviations[k].name << " changes picture " << i << ", which it cannot touch";
        }
        EXPECT_TRUE(explained) << "picture " << i << " differs, yet no single departure that applies changes it";
    }
}

std::string case_name(const ::testing::TestParamInfo<stream_case> &info)
{
    return testing_files::test_name(info.param.name);
}

std::vector<stream_case> streams_where(bool (*keep)(const stream_case &))
{
    std::vector<stream_case> out;
    for (const stream_case &c : all_streams())
        if (keep(c)) out.push_back(c);
    return out;
}

INSTANTIATE_TEST_SUITE_P(Streams, Corpus, ::testing::ValuesIn(all_streams()), case_name);
INSTANTIATE_TEST_SUITE_P(Streams, ComparableCorpus,
                         ::testing::ValuesIn(streams_where([](const stream_case &c) { return c.comparable(); })),
                         case_name);
INSTANTIATE_TEST_SUITE_P(Streams, PlainCorpus,
                         ::testing::ValuesIn(streams_where([](const stream_case &c) {
                             return c.comparable() && !c.emulation_prevention && !c.three_byte_starts;
                         })),
                         case_name);

// The sample stream is made so that the stream-level departures never apply:
// the two rule sets differ only in its P pictures.
TEST(SampleStream, RuleSetsAgreeOnItsIntraPictures)
{
    stream_case c;
    c.dir = CORVINA_SOURCE_DIR "/streams";
    c.name = "in";
    c.pictures = 50;
    c.slices = 1;
    const decoded own = decode(c, own_rules), standard = decode(c, standard_rules);
    EXPECT_EQ(own.size, 288 << 16 | 352);
    ASSERT_EQ(own.md5.size(), 50u);
    ASSERT_EQ(standard.md5.size(), 50u);
    for (int i : {0, 25}) EXPECT_EQ(own.md5[i], standard.md5[i]) << "I picture " << i;
    decoder_rules stream_rules = own_rules;
    stream_rules.strip_emulation_prevention = stream_rules.three_byte_start_codes = 1;
    EXPECT_EQ(decode(c, stream_rules).md5, own.md5);
}

} // namespace
