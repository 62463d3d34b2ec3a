// The High profile's macroblock layer under H.264's rules, on a handle with
// high_tools (and b_slices) set: the streams of tests/data/high (Intra 8x8
// one-picture streams with their expected pictures, JM's scaling-list stream,
// x264 streams with the 8x8 transform, B pictures, scaling lists, monochrome
// and a chroma offset, CAVLC and CABAC) against the MD5 of ffmpeg's whole
// output; the refusal without the switch; and CAVLC's long level codes, which
// only the High profiles allow, against H.264's equations.
#include <gtest/gtest.h>
#include <md5.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bitwriter.h"
#include "cavlc_writer.h"
#include "decoder.h"
#include "input_inline.h"
#include "handle_decode.h"
#include "picture_hash.h"
#include "residual.h"
#include "tempfile.h"

namespace {

using test_handle::decoded_stream;

decoded_stream decode(const std::vector<uint8_t> &bytes, bool high_tools)
{
    return test_handle::decode_standard(bytes, true, high_tools);
}

std::vector<uint8_t> stream(const std::string &name)
{
    return testing_files::read_file(testing_files::source_path("tests/data/high/" + name));
}

TEST(HighStreams, WholeOutputEqualsFfmpegs)
{
    const auto lines = testing_files::read_lines(testing_files::source_path("tests/data/high/manifest.tsv"));
    int checked = 0;
    for (const std::string &line : lines) {
        std::istringstream fields(line);
        std::string name, md5;
        int pictures = 0;
        if (!(fields >> name >> pictures >> md5)) continue;
        const decoded_stream got = decode(stream(name), true);
        EXPECT_EQ(got.md5, md5) << name;
        EXPECT_EQ(got.pictures, pictures) << name;
        EXPECT_EQ(got.messages.find("Warning"), std::string::npos) << name << ": " << got.messages;
        ++checked;
    }
    EXPECT_EQ(checked, 22);
}

TEST(HighStreams, RefusedWithoutTheSwitch)
{
    const decoded_stream got = decode(stream("cavlc_i8x8_64x64_1.264"), false);
    EXPECT_EQ(got.pictures, 0);
    EXPECT_NE(got.messages.find("UNSUPPORTED FEATURE: High profile: 8x8 transform"), std::string::npos)
        << got.messages;
}

TEST(HighStreams, DamagedStreamsEndWithWarnings)
{
    // Bits flipped past the parameter sets of streams of every High tool: the
    // decoding ends (with its warnings) whatever the macroblocks then hold;
    // the sanitizer build checks the reads and the arithmetic on the way.
    const char *names[] = {"x264-high-cabac-8x8-b.264", "x264-high-cavlc-8x8-b-temporal.264",
                           "x264-high-cavlc-jvt-qp2-nodeblock.264", "x264-high-cabac-mono-weighted.264",
                           "x264-high-cabac-cr-offset.264", "cabac_i8x8_64x64_2.264"};
    int warned = 0;
    for (const char *name : names) {
        const std::vector<uint8_t> clean = stream(name);
        for (unsigned seed = 1; seed <= 6; ++seed) {
            std::vector<uint8_t> bytes = clean;
            uint32_t x = seed * 2654435761u;
            for (int k = 0; k < 6; ++k) {
                x = x * 1664525u + 1013904223u;
                const size_t at = 60 + size_t(x >> 8) % (bytes.size() - 60);
                bytes[at] ^= uint8_t(1u << (x & 7));
            }
            const decoded_stream got = decode(bytes, true);
            warned += got.messages.find("Warning") != std::string::npos;
        }
    }
    EXPECT_GT(warned, 0);
}

// One level of a 4x4 block (nC 0, TotalCoeff 1, no trailing ones) with
// level_prefix `prefix` and level_suffix `suffix`, then total_zeros 0.
std::vector<uint8_t> one_level_block(int prefix, uint32_t suffix, int suffix_bits)
{
    const testing_cavlc::vlc_fixture *fx = testing_cavlc::fixture();
    testing_bits::BitWriter w;
    w.bits(testing_cavlc::code_for(*fx->coeff_token[0], 1, 0));
    w.put(0, prefix).bit(1).put(suffix, suffix_bits);
    w.bits(testing_cavlc::code_for(*fx->total_zeros_4x4[0], 0));
    for (int i = 0; i < 64; ++i) w.bit(i & 1);
    return w.bytes();
}

// H.264 9.2.2.1 for the first level of a block with suffixLength 0 and fewer
// than three trailing ones.
int expected_level(int prefix, int suffix)
{
    int levelCode = ((prefix < 15 ? prefix : 15) << 0) + suffix;
    if (prefix >= 15) levelCode += 15;
    if (prefix >= 16) levelCode += (1 << (prefix - 3)) - 4096;
    levelCode += 2;
    return levelCode % 2 == 0 ? (levelCode + 2) >> 1 : -((levelCode + 1) >> 1);
}

TEST(CavlcHighLevels, PrefixSixteenAndOnReadOnlyWithTheHighForm)
{
    ASSERT_NE(testing_cavlc::fixture(), nullptr);
    struct level_case {
        int prefix;
        uint32_t suffix;
    };
    const level_case cases[] = {{15, 0}, {15, 4095}, {16, 0}, {16, 1}, {16, 8191}, {17, 12345}, {18, 0x7FFF},
                                {19, 0xFFFF}, {20, 0x1FFFF}};
    for (const level_case &c : cases) {
        const int suffix_bits = c.prefix - 3;
        SCOPED_TRACE("level_prefix " + std::to_string(c.prefix) + " suffix " + std::to_string(c.suffix));
        std::vector<uint8_t> bytes = one_level_block(c.prefix, c.suffix, suffix_bits);
        int levels[16] = {};
        bitreader r{bytes.data(), int(bytes.size()), 0, 0};
        residual_fault fault{nullptr, 0, 0, 0};
        ASSERT_EQ(residual_block_checked_high(r, levels, 16, 0, fault), 1);
        EXPECT_EQ(fault.element, nullptr);
        EXPECT_EQ(levels[0], expected_level(c.prefix, int(c.suffix)));
        for (int k = 1; k < 16; ++k) EXPECT_EQ(levels[k], 0);
        // Every bit of the block taken, no more.
        const testing_cavlc::vlc_fixture *fx = testing_cavlc::fixture();
        const int64_t length = int64_t(testing_cavlc::code_for(*fx->coeff_token[0], 1, 0).size()) + c.prefix + 1 +
                               suffix_bits + int64_t(testing_cavlc::code_for(*fx->total_zeros_4x4[0], 0).size());
        EXPECT_EQ(bits::position(r), length);

        int plain[16] = {};
        bitreader r2{bytes.data(), int(bytes.size()), 0, 0};
        residual_fault fault2{nullptr, 0, 0, 0};
        const int n = residual_block_checked(r2, plain, 16, 0, fault2);
        if (c.prefix <= 15) {
            EXPECT_EQ(n, 1);
            EXPECT_EQ(plain[0], levels[0]);
        } else {
            EXPECT_EQ(n, -1);
            ASSERT_NE(fault2.element, nullptr);
            EXPECT_STREQ(fault2.element, "level_prefix");
        }
    }
}

TEST(CavlcHighLevels, PrefixBeyondTheMostIsOutOfRange)
{
    ASSERT_NE(testing_cavlc::fixture(), nullptr);
    // 27 zeros: past the longest prefix the High form reads.
    std::vector<uint8_t> bytes = one_level_block(27, 0, 24);
    int levels[16] = {};
    bitreader r{bytes.data(), int(bytes.size()), 0, 0};
    residual_fault fault{nullptr, 0, 0, 0};
    EXPECT_EQ(residual_block_checked_high(r, levels, 16, 0, fault), -1);
    ASSERT_NE(fault.element, nullptr);
    EXPECT_STREQ(fault.element, "level_prefix");
}

}  // namespace
