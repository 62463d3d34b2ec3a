// Damaged streams through the whole decoder, from the file reader to the last
// macroblock: the committed fixtures with the messages each one draws, every
// truncation of a small stream, deterministic bit flips, NAL units longer than
// the buffer, and files that are no stream at all. Whatever the damage, the
// decoder must stop cleanly, and every picture decoded from bytes that the
// damage has not reached must be the picture the undamaged stream gives.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bitwriter.h"
#include "in_file.h"
#include "main.h"
#include "rules.h"
#include "tempfile.h"

namespace {

using testing_files::read_file;
using testing_files::source_path;
using testing_files::write_temp_file;
using Bytes = std::vector<uint8_t>;

struct Decoded {
    int size = 0;
    std::vector<Bytes> pictures;
    std::vector<int64_t> ends;  // file offset just past each picture's NAL unit
    std::string err;
};

Bytes picture_bytes(const frame *f)
{
    Bytes b(f->L, f->L + size_t(f->Lheight) * f->Lpitch);
    for (int c = 0; c < 2; ++c) b.insert(b.end(), f->C[c], f->C[c] + size_t(f->Cheight) * f->Cpitch);
    return b;
}

// The reader has consumed the file up to here: what it read, less what it holds.
int64_t consumed_offset()
{
    return int64_t(ftello(input_fd)) - input_remain;
}

// The decoder's own rules keep their two pictures in this_frame and ref; the
// standard rules keep theirs in the picture buffer, which starts mid-grey.
void fill_frame(frame *f, uint8_t v)
{
    if (!f) return;
    memset(f->L, v, size_t(f->Lheight) * f->Lpitch);
    for (int c = 0; c < 2; ++c) memset(f->C[c], v, size_t(f->Cheight) * f->Cpitch);
}

// Opens, decodes up to max_pictures and closes, with stderr captured. Standard
// output (feature and prediction notices) is captured only to keep logs short.
// Two things carry over from earlier decodes in this process unless reset
// here: what earlier units left in nal_buf, which a slice running past its end
// reads, and the samples of the picture buffers, which a slice ending early
// does not overwrite. Both start from fixed values, so that two decodes of
// streams with the same beginning see the same state.
Decoded decode_file(const std::string &path, int standard, int max_pictures = 1000,
                    bool reset_pictures = true)
{
    Decoded d;
    memset(nal_buf, 0, sizeof nal_buf);
    h264_set_standard(standard);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    d.size = h264_open(path.c_str());
    if (d.size && reset_pictures) {
        fill_frame(this_frame, 0x80);
        fill_frame(ref, 0x80);
    }
    if (d.size) {
        while (int(d.pictures.size()) < max_pictures) {
            const frame *f = h264_decode_frame(0);
            if (!f) break;
            d.pictures.push_back(picture_bytes(f));
            d.ends.push_back(consumed_offset());
        }
        h264_close();
    }
    d.err = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    h264_set_standard(0);
    return d;
}

std::string fixture(const char *name)
{
    return source_path(std::string("tests/data/damaged/") + name);
}

void put_file(const std::string &path, const Bytes &b, size_t n)
{
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fwrite(b.data(), 1, n, f), n);
    fclose(f);
}

// Pictures whose NAL units lie wholly before first_damaged (and the three bytes
// after them, which the end-of-unit test reads) are unaffected by the damage.
void expect_clean_prefix(const Decoded &clean, const Decoded &damaged, int64_t first_damaged,
                         const std::string &what)
{
    for (size_t i = 0; i < clean.pictures.size() && clean.ends[i] + 3 <= first_damaged; ++i) {
        ASSERT_LT(i, damaged.pictures.size()) << what << ": picture " << i << " missing";
        ASSERT_TRUE(clean.pictures[i] == damaged.pictures[i]) << what << ": picture " << i << " differs";
    }
}

// A failed open ends with one of the decoder's error lines.
bool ends_in_open_error(const std::string &err)
{
    size_t last = err.rfind('\n', err.size() >= 2 ? err.size() - 2 : 0);
    std::string line = err.substr(last == std::string::npos ? 0 : last + 1);
    for (const char *e : {"H.264 Error: Unexpected end of file!\n", "H.264 Error: Cannot open input file!\n",
                          "H.264 Error: Unsupported features found in headers!\n"})
        if (line == e) return true;
    return line.rfind("H.264 Error: Unsupported picture size ", 0) == 0;
}

constexpr const char *kRuleNames[] = {"own rules", "H.264 rules"};

// The expected message with "<file>" standing for the fixture's path.
std::string with_file(std::string text, const std::string &path)
{
    const size_t at = text.find("<file>");
    if (at != std::string::npos) text.replace(at, 6, path);
    return text;
}

// ---------------------------------------------------------------------------
// The committed fixtures (see tests/data/damaged/README.md)

struct FixtureCase {
    const char *file;
    bool opens;
    int pictures;
    const char *err;        // the whole of standard error
    bool pictures_of_pcm;   // the pictures are the first ones of pcm.264
    // Where H.264's rules end differently: they read every parameter set by
    // its id, need a slice to open and conceal what no slice reached.
    int std_opens = -1;     // -1: as under the decoder's own rules
    int std_pictures = -1;
    const char *std_err = nullptr;
};

constexpr const char kEof[] = "H.264 Error: Unexpected end of file!\n";

const FixtureCase kFixtures[] = {
    {"pcm.264", true, 2, "", true},
    {"cut-in-nal-header.264", true, 1, "", false},
    {"cut-in-sps.264", false, 0, kEof, false},
    {"cut-in-pps.264", true, 0, "", false, 0, 0, kEof},
    {"cut-in-slice-header.264", true, 1, "", false, -1, -1,
     "H.264 Warning: 2 of 2 macroblocks missing in a picture, concealed!\n"},
    {"cut-in-pcm-samples.264", true, 1, "", false, -1, -1,
     "H.264 Warning: 1 of 2 macroblocks missing in a picture, concealed!\n"},
    {"size-65535x65535-mbs.264", false, 0,
     "H.264 Error: Unsupported picture size 1048560x1048560!\n", false},
    // Its picture parameter set names sequence parameter set 0, its only one is 1.
    {"size-ue-overflow.264", false, 0, nullptr, false, -1, -1,
     "H.264 Warning: Pictures sent before headers!\n" "H.264 Error: Unexpected end of file!\n"},
    {"size-1x1-mbs.264", true, 2, "", false},
    {"frame-num-32-bits.264", true, 1, "", true},
    {"frame-num-absurd.264", true, 1, "", false},
    {"poc-lsb-32-bits.264", true, 1, "", true},
    {"poc-lsb-absurd.264", true, 1, "", false},
    {"start-code-runs.264", true, 2, "", true},
    {"empty.264", false, 0, "input_open: <file>: empty file\nH.264 Error: Cannot open input file!\n", false},
    {"no-start-code.264", false, 0, kEof, false},
    {"slice-before-headers.264", true, 2, "H.264 Warning: Pictures sent before headers!\n", true},
    {"sps-only.264", false, 0,
     "H.264 Warning: Pictures sent before headers!\n"
     "H.264 Error: Unexpected end of file!\n", false},
    {"pps-before-sps.264", true, 2,
     "H.264 Warning: Picture parameter set without sequence parameter set, skipping!\n", true, -1, -1, ""},
};

void PrintTo(const FixtureCase &c, std::ostream *os) { *os << c.file; }

class Fixtures : public testing::TestWithParam<FixtureCase> {};

TEST_P(Fixtures, OutcomeAndMessages)
{
    const FixtureCase &c = GetParam();
    const Decoded pcm = decode_file(fixture("pcm.264"), 0);
    ASSERT_EQ(pcm.pictures.size(), 2u);
    for (int standard = 0; standard < 2; ++standard) {
        SCOPED_TRACE(kRuleNames[standard]);
        const Decoded d = decode_file(fixture(c.file), standard);
        const bool opens = standard && c.std_opens >= 0 ? c.std_opens != 0 : c.opens;
        const int pictures = standard && c.std_pictures >= 0 ? c.std_pictures : c.pictures;
        const char *err = standard && c.std_err ? c.std_err : c.err;
        EXPECT_EQ(d.size != 0, opens);
        EXPECT_EQ(int(d.pictures.size()), pictures);
        if (err)
            EXPECT_EQ(d.err, with_file(err, fixture(c.file)));
        else
            EXPECT_EQ(d.err.rfind("H.264 Error: Unsupported picture size ", 0), 0u) << d.err;
        if (c.pictures_of_pcm) {
            ASSERT_LE(d.pictures.size(), pcm.pictures.size());
            EXPECT_TRUE(std::equal(d.pictures.begin(), d.pictures.end(), pcm.pictures.begin()));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Damaged, Fixtures, testing::ValuesIn(kFixtures),
                         [](const testing::TestParamInfo<FixtureCase> &info) {
                             std::string n = info.param.file;
                             return testing_files::test_name(n.substr(0, n.find('.')));
                         });

// The size word carries what h264_open accepted.
TEST(DamagedSize, OneMacroblockPicture)
{
    int size = h264_open(fixture("size-1x1-mbs.264").c_str());
    EXPECT_EQ(size, 16 << 16 | 16);
    if (size) h264_close();
}

// A slice that ends early leaves macroblocks that nothing in the stream wrote.
// What the user sees there must not be whatever the memory of the picture
// buffers held before: the same file must give the same pictures every time.
TEST(DamagedPictures, MacroblocksNoSliceWroteShowNoEarlierMemory)
{
    const std::string cut = fixture("cut-in-pcm-samples.264");
    decode_file(source_path("tests/streams/oh-noise-qcif-q36.264"), 0, 1000, false);
    const Decoded after_noise = decode_file(cut, 0, 1000, false);
    decode_file(source_path("tests/streams/oh-bars-qcif-q24.264"), 0, 1000, false);
    const Decoded after_bars = decode_file(cut, 0, 1000, false);
    ASSERT_EQ(after_noise.pictures.size(), 1u);
    ASSERT_EQ(after_bars.pictures.size(), 1u);
    EXPECT_TRUE(after_noise.pictures == after_bars.pictures);
}

// ---------------------------------------------------------------------------
// Truncation: the stream cut after every byte of the headers and the first
// slice, and at spread offsets further on.

struct CutCase {
    const char *path;  // under the source tree
    int every_byte_up_to;
    int step_after;
};

const CutCase kCuts[] = {
    {"tests/data/damaged/pcm.264", 1 << 30, 1},
    {"tests/streams/oh-noise-qcif-q36.264", 400, 97},
};

void PrintTo(const CutCase &c, std::ostream *os) { *os << c.path; }

class Truncation : public testing::TestWithParam<CutCase> {};

TEST_P(Truncation, EveryCutEndsCleanlyWithTheCompletePicturesIntact)
{
    const CutCase &c = GetParam();
    const Bytes full = read_file(source_path(c.path));
    ASSERT_GT(full.size(), 100u);
    const std::string path = write_temp_file({});
    for (int standard = 0; standard < 2; ++standard) {
        const Decoded clean = decode_file(source_path(c.path), standard);
        ASSERT_GT(clean.pictures.size(), 1u);
        for (size_t k = 0; k < full.size();
             k += k < size_t(c.every_byte_up_to) ? 1 : size_t(c.step_after)) {
            put_file(path, full, k);
            const Decoded d = decode_file(path, standard);
            const std::string what = std::string(kRuleNames[standard]) + ", cut at " + std::to_string(k);
            ASSERT_LE(d.pictures.size(), clean.pictures.size()) << what;
            expect_clean_prefix(clean, d, int64_t(k), what);
            if (!d.size) {
                ASSERT_TRUE(ends_in_open_error(d.err)) << what << ": " << d.err;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Damaged, Truncation, testing::ValuesIn(kCuts));

// ---------------------------------------------------------------------------
// Bit flips: a few bits per seed, anywhere, and in the headers for every
// fourth seed.

struct FlipCase {
    const char *path;
    int seeds;
};

const FlipCase kFlips[] = {
    {"tests/data/damaged/pcm.264", 300},
    {"tests/streams/oh-noise-qcif-q36.264", 200},
    {"tests/streams/oh-bars-qcif-q24.264", 100},
};

void PrintTo(const FlipCase &c, std::ostream *os) { *os << c.path; }

class BitFlips : public testing::TestWithParam<FlipCase> {};

TEST_P(BitFlips, DecodingEndsAndUndamagedPicturesStayIntact)
{
    const FlipCase &c = GetParam();
    const Bytes full = read_file(source_path(c.path));
    ASSERT_GT(full.size(), 100u);
    const std::string path = write_temp_file({});
    for (int standard = 0; standard < 2; ++standard) {
        const Decoded clean = decode_file(source_path(c.path), standard);
        ASSERT_GT(clean.pictures.size(), 1u);
        for (int seed = 1; seed <= c.seeds; ++seed) {
            std::mt19937 rng{uint32_t(seed)};
            Bytes b = full;
            const size_t span = seed % 4 == 0 ? 64 : b.size();
            size_t first = b.size();
            for (int n = 1 + int(rng() % 4); n > 0; --n) {
                size_t pos = rng() % span;
                b[pos] ^= uint8_t(1u << (rng() % 8));
                first = std::min(first, pos);
            }
            put_file(path, b, b.size());
            const Decoded d = decode_file(path, standard);
            const std::string what = std::string(kRuleNames[standard]) + ", seed " + std::to_string(seed);
            // Each picture needs a start code and a header byte of its own.
            ASSERT_LE(d.pictures.size(), b.size() / 5) << what;
            expect_clean_prefix(clean, d, int64_t(first), what);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Damaged, BitFlips, testing::ValuesIn(kFlips));

// ---------------------------------------------------------------------------
// NAL units longer than the 65536-byte buffer

constexpr const char kCutNotice[] =
    "get_next_nal_unit: NAL unit longer than 65533 bytes, cut to its first 65533\n";

// Splits a stream at its four-byte start codes; each part keeps its start code.
std::vector<Bytes> split_units(const Bytes &s)
{
    std::vector<Bytes> units;
    for (size_t i = 0; i + 4 <= s.size(); ++i) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 0 && s[i + 3] == 1) units.emplace_back();
        if (!units.empty()) units.back().push_back(s[i]);
    }
    for (size_t i = s.size() >= 3 ? s.size() - 3 : 0; i < s.size(); ++i)
        if (!units.empty()) units.back().push_back(s[i]);
    return units;
}

struct LongCase {
    int padded_unit;  // index in pcm.264: 0 SPS, 1 PPS, 2 I slice, 3 P slice
    int stored;       // the unit's length after the start code, once padded
    const char *err;
};

// The slices read no further than their last macroblock and the parameter sets
// no further than their last field, so the padding never matters.
const LongCase kLong[] = {
    {2, 65533, ""},          // the longest unit the buffer holds
    {2, 65534, kCutNotice},  // one byte more
    {2, 200000, kCutNotice},
    {3, 70000, kCutNotice},  // the last unit of the file
    {0, 100000, kCutNotice},
};

void PrintTo(const LongCase &c, std::ostream *os)
{
    *os << "unit " << c.padded_unit << " of " << c.stored << " bytes";
}

class LongUnits : public testing::TestWithParam<LongCase> {};

// The decoder's own rules cut a long unit with a notice; H.264's keep it whole.
TEST_P(LongUnits, CutOrKeptWholeAndDecodedLikeTheShortOnes)
{
    const LongCase &c = GetParam();
    const Bytes pcm = read_file(fixture("pcm.264"));
    std::vector<Bytes> units = split_units(pcm);
    ASSERT_EQ(units.size(), 4u);
    size_t pad = size_t(c.stored) - (units[c.padded_unit].size() - 4);
    units[c.padded_unit].insert(units[c.padded_unit].end(), pad, 0xA5);
    Bytes stream;
    for (const Bytes &u : units) testing_bits::append(stream, u);
    const Decoded want = decode_file(fixture("pcm.264"), 0);
    for (int standard = 0; standard < 2; ++standard) {
        SCOPED_TRACE(kRuleNames[standard]);
        const Decoded d = decode_file(write_temp_file(stream), standard);
        EXPECT_EQ(d.err, standard ? "" : c.err);
        EXPECT_TRUE(d.pictures == want.pictures);
    }
}

INSTANTIATE_TEST_SUITE_P(Damaged, LongUnits, testing::ValuesIn(kLong),
                         [](const testing::TestParamInfo<LongCase> &info) {
                             return "unit" + std::to_string(info.param.padded_unit) + "_" +
                                    std::to_string(info.param.stored);
                         });

// ---------------------------------------------------------------------------
// Files that are no stream

TEST(DamagedFiles, DirectoryAndMissingFileAreRefusedWithTheSystemsReason)
{
    const std::string dir = std::filesystem::path(write_temp_file({})).parent_path() / "a-folder.264";
    std::filesystem::create_directory(dir);
    struct {
        std::string path;
        std::string err;
    } cases[] = {
        {dir, "input_open: " + dir + ": Is a directory\nH.264 Error: Cannot open input file!\n"},
        {dir + "/none.264",
         "input_open: " + dir + "/none.264: No such file or directory\nH.264 Error: Cannot open input file!\n"},
    };
    for (const auto &c : cases) {
        const Decoded d = decode_file(c.path, 0);
        EXPECT_EQ(d.size, 0) << c.path;
        EXPECT_EQ(d.err, c.err);
    }
}

// Sparse files beyond what 32 bits count: the stream at their head plays as
// usual. Only the first pictures are pulled, so the zeros are never scanned.
TEST(DamagedFiles, FilesOfTwoAndFourGibibytes)
{
    const Bytes pcm = read_file(fixture("pcm.264"));
    const Decoded want = decode_file(fixture("pcm.264"), 0);
    for (int64_t size : {(int64_t(1) << 31) + 4096, int64_t(1) << 32, (int64_t(1) << 32) + 3}) {
        SCOPED_TRACE(size);
        const std::string path = write_temp_file(pcm);
        ASSERT_EQ(truncate(path.c_str(), off_t(size)), 0);
        const Decoded d = decode_file(path, 0, 2);
        std::filesystem::remove(path);
        EXPECT_EQ(d.size, 16 << 16 | 32);
        EXPECT_EQ(d.err, "");
        EXPECT_TRUE(d.pictures == want.pictures);
    }
}

}  // namespace
