// Scaling matrices: the scans, default lists and normAdjust factors against
// tests/data/h264-high-tables.md, the scaling-list syntax read on a bit
// reader (deltas, the default flag, range faults, exact positions), the
// fall-back rules A and B as a table of cases, and the LevelScale tables
// against the md's factors and, with flat lists, against the 4x4 factors the
// decoder has always used.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bitwriter.h"
#include "block.h"
#include "coretrans.h"
#include "input_inline.h"
#include "scaling.h"

using testing_bits::BitWriter;
using namespace scaling;

namespace {

// ------------------------------------------------------------ the md copy

// The tables of one "## " section: rows of cells, header and rule rows dropped.
using md_table = std::vector<std::vector<std::string>>;

std::vector<md_table> md_section(const std::string &title)
{
    std::ifstream in(CORVINA_SOURCE_DIR "/tests/data/h264-high-tables.md");
    EXPECT_TRUE(in.good());
    std::string line;
    bool inside = false;
    std::vector<md_table> tables;
    bool in_table = false;
    while (std::getline(in, line)) {
        if (line.rfind("## ", 0) == 0) {
            if (inside) break;
            inside = line.find(title) != std::string::npos;
            continue;
        }
        if (!inside) continue;
        if (line.empty() || line[0] != '|') {
            in_table = false;
            continue;
        }
        std::vector<std::string> cells;
        std::stringstream ss(line.substr(1));
        std::string cell;
        while (std::getline(ss, cell, '|')) {
            const size_t a = cell.find_first_not_of(' '), b = cell.find_last_not_of(' ');
            cells.push_back(a == std::string::npos ? "" : cell.substr(a, b - a + 1));
        }
        if (!in_table) {
            tables.emplace_back();
            in_table = true;
            continue;  // the header row
        }
        if (!cells.empty() && cells[0].find_first_not_of('-') == std::string::npos) continue;
        tables.back().push_back(cells);
    }
    EXPECT_FALSE(tables.empty()) << title;
    return tables;
}

std::vector<int> md_column(const md_table &t, size_t col)
{
    std::vector<int> v;
    for (const auto &row : t) v.push_back(std::stoi(row.at(col)));
    return v;
}

template <size_t N, typename T>
std::vector<int> as_vector(const T (&a)[N])
{
    return std::vector<int>(a, a + N);
}

TEST(ScalingTables, ScansMatchTheMd)
{
    const md_table s8 = md_section("8x8 scans").at(0), s4 = md_section("4x4 scans").at(0);
    ASSERT_EQ(s8.size(), 64u);
    ASSERT_EQ(s4.size(), 16u);
    EXPECT_EQ(as_vector(kZigzag8x8), md_column(s8, 1));
    EXPECT_EQ(as_vector(kField8x8), md_column(s8, 4));
    EXPECT_EQ(as_vector(kZigzag4x4), md_column(s4, 1));
    EXPECT_EQ(as_vector(kZigzag4x4), std::vector<int>(ZigZagOrder, ZigZagOrder + 16)) << "block.h's scan";
    // Positions are 8 * y + x of the md's x and y columns.
    for (size_t k = 0; k < 64; ++k) {
        EXPECT_EQ(kZigzag8x8[k], 8 * std::stoi(s8[k][3]) + std::stoi(s8[k][2])) << k;
        EXPECT_EQ(kField8x8[k], 8 * std::stoi(s8[k][6]) + std::stoi(s8[k][5])) << k;
    }
}

// The md's rule: coefficient i of 4x4 block k sits at scan8x8[4 * i + k]; the
// four blocks cover the 64 positions once.
TEST(ScalingTables, CavlcInterleaveCoversTheBlockOnce)
{
    const std::vector<int> zz = md_column(md_section("8x8 scans").at(0), 1);
    const std::vector<int> fld = md_column(md_section("8x8 scans").at(0), 4);
    std::vector<int> seen_frame(64, 0), seen_field(64, 0);
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(cavlc8x8_index(k, i), 4 * i + k);
            EXPECT_EQ(kCavlc8x8Frame.pos[k][i], zz[size_t(4 * i + k)]) << k << " " << i;
            EXPECT_EQ(kCavlc8x8Field.pos[k][i], fld[size_t(4 * i + k)]) << k << " " << i;
            ++seen_frame[kCavlc8x8Frame.pos[k][i]];
            ++seen_field[kCavlc8x8Field.pos[k][i]];
        }
    EXPECT_EQ(seen_frame, std::vector<int>(64, 1));
    EXPECT_EQ(seen_field, std::vector<int>(64, 1));
}

TEST(ScalingTables, DefaultListsMatchTheMd)
{
    const std::vector<md_table> t = md_section("Default scaling lists");
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(as_vector(kDefault4x4Intra), md_column(t[0], 1));
    EXPECT_EQ(as_vector(kDefault4x4Inter), md_column(t[0], 2));
    EXPECT_EQ(as_vector(kDefault8x8Intra), md_column(t[1], 1));
    EXPECT_EQ(as_vector(kDefault8x8Inter), md_column(t[1], 2));
}

// normAdjust values of the md: [m][v].
struct md_norm {
    std::vector<std::vector<int>> v4, v8, class8;
    md_norm()
    {
        const std::vector<md_table> t = md_section("normAdjust");
        EXPECT_EQ(t.size(), 3u);
        for (const auto &row : t.at(0)) v4.push_back({std::stoi(row[1]), std::stoi(row[2]), std::stoi(row[3])});
        for (const auto &row : t.at(1)) {
            std::vector<int> r;
            for (size_t c = 1; c <= 6; ++c) r.push_back(std::stoi(row[c]));
            v8.push_back(r);
        }
        for (const auto &row : t.at(2)) {
            std::vector<int> r;
            for (size_t c = 1; c <= 8; ++c) r.push_back(std::stoi(row[c]));
            class8.push_back(r);
        }
    }
    // normAdjust4x4 by the md's words: v0 both even, v1 both odd, else v2.
    int n4(int m, int pos) const
    {
        const int i = pos / 4, j = pos % 4;
        return v4[size_t(m)][i % 2 == 0 && j % 2 == 0 ? 0 : i % 2 == 1 && j % 2 == 1 ? 1 : 2];
    }
    int n8(int m, int pos) const { return v8[size_t(m)][size_t(class8[size_t(pos / 8)][size_t(pos % 8)])]; }
};

TEST(ScalingTables, NormAdjustMatchesTheMd)
{
    const md_norm md;
    ASSERT_EQ(md.v4.size(), 6u);
    ASSERT_EQ(md.v8.size(), 6u);
    ASSERT_EQ(md.class8.size(), 8u);
    for (int m = 0; m < 6; ++m) {
        for (int c = 0; c < 3; ++c) EXPECT_EQ(kNormAdjust4x4[m][c], md.v4[size_t(m)][size_t(c)]);
        for (int c = 0; c < 6; ++c) EXPECT_EQ(kNormAdjust8x8[m][c], md.v8[size_t(m)][size_t(c)]);
        EXPECT_EQ(kNormAdjust4x4[m][0], LevelScale[m]) << "block.h's factor";
    }
    for (int pos = 0; pos < 64; ++pos) EXPECT_EQ(norm8x8_class(pos), md.class8[size_t(pos / 8)][size_t(pos % 8)]) << pos;
    for (int pos = 0; pos < 16; ++pos)
        for (int m = 0; m < 6; ++m) EXPECT_EQ(kNormAdjust4x4[m][norm4x4_class(pos)], md.n4(m, pos)) << pos;
}

// ------------------------------------------------------------ the syntax

bitreader reader_of(const BitWriter &w)
{
    return bitreader{w.bytes().data(), int(w.bytes().size()), 0, 0};
}

// A list sent as the constant v: the first delta reaches v, the second makes
// nextScale 0, so v repeats to the end.
void put_constant_list(BitWriter &w, int v)
{
    w.se(v - 8 <= 127 ? v - 8 : v - 8 - 256);
    w.se(v <= 128 ? -v : 256 - v);
}

TEST(ScalingSyntax, DeltasWrapAndAZeroNextScaleRepeatsTheLastValue)
{
    BitWriter w;
    w.bit(1).bit(1);  // matrix present, list 0 present
    for (int d : {2, 3, -1, 120, 100, 127, -128, 25}) w.se(d);
    w.put(0, 7);  // lists 1..7 not sent
    bitreader r = reader_of(w);
    scaling_syntax s;
    ASSERT_TRUE(read_scaling_syntax(r, 8, s));
    EXPECT_EQ(bits::position(r), int64_t(w.size_bits()));
    const std::vector<int> want = {10, 13, 12, 132, 232, 103, 231, 231, 231, 231, 231, 231, 231, 231, 231, 231};
    EXPECT_EQ(as_vector(s.list4x4[0]), want);
    EXPECT_EQ(s.sent, 1u);
    EXPECT_EQ(s.use_default, 0u);
}

TEST(ScalingSyntax, MinusEightFirstMeansTheDefaultList)
{
    for (int list : {0, 4, 6, 7}) {
        BitWriter w;
        w.bit(1);
        for (int i = 0; i < 8; ++i) {
            w.bit(i == list);
            if (i == list) w.se(-8);  // nextScale 0 at j = 0: nothing more of this list
        }
        bitreader r = reader_of(w);
        scaling_matrix m;
        ASSERT_TRUE(read_seq_scaling(r, 1, m));
        EXPECT_EQ(bits::position(r), int64_t(w.size_bits())) << list;
        const uint8_t *got = list < 6 ? m.list4x4[list] : m.list8x8[list - 6];
        const uint8_t *want = list == 6 ? kDefault8x8Intra : list == 7 ? kDefault8x8Inter
                              : list < 3 ? kDefault4x4Intra : kDefault4x4Inter;
        EXPECT_EQ(std::vector<int>(got, got + (list < 6 ? 16 : 64)), std::vector<int>(want, want + (list < 6 ? 16 : 64)))
            << list;
        EXPECT_FALSE(m.flat);
    }
}

TEST(ScalingSyntax, DeltaOutsideItsRangeFails)
{
    struct Case {
        int list, j, delta;
    } cases[] = {{0, 0, 128}, {0, 0, -129}, {3, 5, 1000}, {6, 63, -129}, {7, 1, 128}};
    for (const Case &c : cases) {
        BitWriter w;
        w.bit(1);
        for (int i = 0; i < 8; ++i) {
            w.bit(i == c.list);
            if (i != c.list) continue;
            for (int j = 0; j < c.j; ++j) w.se(j == 0 ? 1 : 0);
            w.se(c.delta);
            break;
        }
        bitreader r = reader_of(w);
        scaling_syntax s;
        EXPECT_FALSE(read_scaling_syntax(r, 8, s)) << c.list << " " << c.j;
        EXPECT_EQ(s.fault_list, c.list);
        EXPECT_EQ(s.fault_delta, c.delta);
        scaling_matrix m;
        r = reader_of(w);
        EXPECT_FALSE(read_seq_scaling(r, 1, m));
    }
    // Zero bits to the end: no code at all, read as far out of range.
    const uint8_t zeros[16] = {0xc0};
    bitreader r{zeros, 16, 0, 0};
    scaling_syntax s;
    EXPECT_FALSE(read_scaling_syntax(r, 8, s));
    EXPECT_EQ(s.fault_list, 0);
}

TEST(ScalingSyntax, ListCountsOfTheTwoSets)
{
    EXPECT_EQ(seq_list_count(0), 8);
    EXPECT_EQ(seq_list_count(1), 8);
    EXPECT_EQ(seq_list_count(3), 12);
    EXPECT_EQ(pic_list_count(1, false), 6);
    EXPECT_EQ(pic_list_count(1, true), 8);
    EXPECT_EQ(pic_list_count(3, false), 6);
    EXPECT_EQ(pic_list_count(3, true), 12);
    // No list sent: the flag and one bit per list, nothing more.
    for (int count : {6, 8, 12}) {
        BitWriter w;
        w.bit(1).put(0, count).put(0xff, 8);
        bitreader r = reader_of(w);
        scaling_syntax s;
        ASSERT_TRUE(read_scaling_syntax(r, count, s));
        EXPECT_EQ(bits::position(r), 1 + count);
        EXPECT_EQ(s.sent, 0u);
        EXPECT_EQ(s.count, count);
    }
    const uint8_t none[1] = {0x7f};
    bitreader r{none, 1, 0, 0};
    scaling_syntax s;
    ASSERT_TRUE(read_scaling_syntax(r, 8, s));
    EXPECT_EQ(bits::position(r), 1) << "no matrix: the flag alone";
    EXPECT_FALSE(s.matrix_present);
}

// ------------------------------------------------------------ fall-back rules

// A set's syntax by list: "" no matrix; else the sent lists, "3" sent as a
// constant list, "3d" sent as the default flag.
struct set_sent {
    bool present;
    std::map<int, bool> sent;  // list -> sent as the default flag
};

set_sent parse_sent(const std::string &text)
{
    set_sent s{text != "none", {}};
    std::stringstream ss(text);
    std::string item;
    while (ss >> item)
        if (item != "none" && item != "-") s.sent[std::stoi(item)] = item.back() == 'd';
    return s;
}

// Sent lists hold base + i.
void put_set(BitWriter &w, const set_sent &s, int count, int base)
{
    w.bit(s.present);
    if (!s.present) return;
    for (int i = 0; i < count; ++i) {
        const auto it = s.sent.find(i);
        w.bit(it != s.sent.end());
        if (it == s.sent.end()) continue;
        if (it->second) w.se(-8);
        else put_constant_list(w, base + i);
    }
}

std::vector<int> list_values(const scaling_matrix &m, int i)
{
    return i < 6 ? as_vector(m.list4x4[i]) : as_vector(m.list8x8[i - 6]);
}

// The list a token names, for list i: "F" flat, "D" list i's default, "s<j>"
// the sequence set's sent constant 100 + j, "p<j>" the picture set's 200 + j.
std::vector<int> token_values(const std::string &t, int i)
{
    const size_t n = i < 6 ? 16 : 64;
    if (t == "F") return std::vector<int>(n, 16);
    if (t == "D") {
        const bool intra = i < 3 || (i >= 6 && i % 2 == 0);
        if (i < 6) return intra ? as_vector(kDefault4x4Intra) : as_vector(kDefault4x4Inter);
        return intra ? as_vector(kDefault8x8Intra) : as_vector(kDefault8x8Inter);
    }
    return std::vector<int>(n, (t[0] == 's' ? 100 : 200) + std::stoi(t.substr(1)));
}

struct FallbackCase {
    int chroma_format_idc;
    bool transform_8x8_mode;
    const char *seq, *pic; // pic null: the sequence set alone
    const char *want;      // twelve tokens
};

const FallbackCase kFallbackCases[] = {
    // The sequence set alone: Flat without its matrix, else rule A.
    {1, true, "none", nullptr, "F F F F F F F F F F F F"},
    {1, true, "-", nullptr, "D D D D D D D D D D D D"},
    {1, true, "0", nullptr, "s0 s0 s0 D D D D D D D D D"},
    {1, true, "1 4 7", nullptr, "D s1 s1 D s4 s4 D s7 D s7 D s7"},
    {1, true, "2 3 6", nullptr, "D D s2 s3 s3 s3 s6 D s6 D s6 D"},
    {1, true, "0d 3 5d", nullptr, "D D D s3 s3 D D D D D D D"},
    {0, true, "0 1 2 3 4 5 6 7", nullptr, "s0 s1 s2 s3 s4 s5 s6 s7 s6 s7 s6 s7"},
    {3, true, "8 11", nullptr, "D D D D D D D D s8 D s8 s11"},
    {3, true, "6 9 10d", nullptr, "D D D D D D s6 D s6 s9 D s9"},
    // A picture set without its matrix: the sequence set's lists.
    {1, true, "none", "none", "F F F F F F F F F F F F"},
    {1, true, "0 1 2 3 4 5 6 7", "none", "s0 s1 s2 s3 s4 s5 s6 s7 s6 s7 s6 s7"},
    // Over a sequence set without a matrix: rule A.
    {1, true, "none", "-", "D D D D D D D D D D D D"},
    {1, true, "none", "0 7", "p0 p0 p0 D D D D p7 D p7 D p7"},
    {1, false, "none", "4", "D D D D p4 p4 D D D D D D"},
    // Over a sequence set with one: rule B, lists 0, 3, 6, 7 from it.
    {1, true, "0 1 2 3 4 5 6 7", "-", "s0 s0 s0 s3 s3 s3 s6 s7 s6 s7 s6 s7"},
    {1, true, "0 1 2 3 4 5 6 7", "1 5", "s0 p1 p1 s3 s3 p5 s6 s7 s6 s7 s6 s7"},
    {1, true, "0 1 2 3 4 5 6 7", "0d 3 7", "D D D p3 p3 p3 s6 p7 s6 p7 s6 p7"},
    {1, false, "0 1 2 3 4 5 6 7", "2", "s0 s0 p2 s3 s3 s3 s6 s7 s6 s7 s6 s7"},
    // Rule B takes list 0 of the sequence set, list 1 from the picture set's
    // own list 0, never the sequence set's list 1.
    {1, true, "1", "-", "D D D D D D D D D D D D"},
    {1, true, "-", "4", "D D D D p4 p4 D D D D D D"},
    {3, true, "0 1 2 3 4 5 6 7 8 9 10 11", "8 11", "s0 s0 s0 s3 s3 s3 s6 s7 p8 s7 p8 p11"},
};

TEST(ScalingFallback, RulesAAndBTableOfCases)
{
    for (const FallbackCase &c : kFallbackCases) {
        const std::string what = std::string("seq '") + c.seq + "' pic '" + (c.pic ? c.pic : "(alone)") +
                                 "' chroma_format_idc " + std::to_string(c.chroma_format_idc);
        BitWriter w;
        put_set(w, parse_sent(c.seq), seq_list_count(c.chroma_format_idc), 100);
        const int64_t seq_end = int64_t(w.size_bits());
        if (c.pic) put_set(w, parse_sent(c.pic), pic_list_count(c.chroma_format_idc, c.transform_8x8_mode), 200);
        const int64_t pic_end = int64_t(w.size_bits());
        w.put(0xff, 8);  // what follows in the set: never read
        bitreader r = reader_of(w);
        scaling_matrix seq, pic;
        ASSERT_TRUE(read_seq_scaling(r, c.chroma_format_idc, seq)) << what;
        ASSERT_EQ(bits::position(r), seq_end) << what;
        const scaling_matrix *got = &seq;
        if (c.pic) {
            ASSERT_TRUE(read_pic_scaling(r, c.chroma_format_idc, c.transform_8x8_mode, seq, pic)) << what;
            ASSERT_EQ(bits::position(r), pic_end) << what;
            got = &pic;
        }
        std::stringstream want(c.want);
        bool all_flat = true;
        for (int i = 0; i < kLists; ++i) {
            std::string token;
            ASSERT_TRUE(want >> token) << what;
            EXPECT_EQ(list_values(*got, i), token_values(token, i)) << what << ": list " << i << " should be " << token;
            all_flat = all_flat && token == "F";
        }
        EXPECT_EQ(got->flat, all_flat) << what;
    }
}

TEST(ScalingFallback, FlatMatrixIsSixteenEverywhere)
{
    const scaling_matrix m = flat_matrix();
    EXPECT_TRUE(m.flat);
    EXPECT_FALSE(m.matrix_present);
    for (int i = 0; i < kLists; ++i) EXPECT_EQ(list_values(m, i), token_values("F", i));
}

// ------------------------------------------------------------ an encoder's sets

// The SPS and PPS of a stream x264 wrote with its own matrices (raster order
// on its command line): x264 -q --profile high --preset ultrafast --8x8dct
// --cqm4iy A --cqm4ic JVT --cqm4py B --cqm4pc C --cqm8i D --cqm8p E, 64x64.
// It sends them in the PPS over an SPS without a matrix: Cb intra (the
// default list) as the default flag, Cr intra and Cr inter not at all (rule A
// copies the list before them).
const int kX264_4iy[16] = {83, 243, 39, 102, 167, 13, 19, 211, 138, 25, 94, 150, 15, 233, 130, 55};
const int kX264_4py[16] = {10, 23, 112, 108, 18, 62, 24, 142, 109, 16, 212, 145, 32, 243, 58, 162};
const int kX264_4pc[16] = {161, 150, 243, 16, 148, 150, 102, 13, 250, 57, 12, 143, 220, 35, 75, 108};
const int kX264_8i[64] = {37, 139, 31, 147, 79, 144, 209, 175, 47, 27, 149, 147, 164, 49, 96, 25, 141, 183, 17, 145, 16, 159, 53, 128, 175, 137, 110, 199, 81, 120, 150, 237, 117, 93, 77, 64, 204, 47, 179, 200, 63, 21, 148, 77, 135, 127, 225, 88, 187, 115, 74, 156, 251, 19, 31, 132, 108, 43, 194, 88, 39, 239, 126, 108};
const int kX264_8p[64] = {11, 247, 172, 20, 196, 143, 147, 203, 225, 210, 81, 88, 178, 90, 153, 128, 149, 205, 117, 18, 216, 24, 242, 70, 122, 179, 171, 17, 16, 188, 180, 80, 166, 148, 255, 175, 211, 115, 73, 184, 99, 228, 172, 89, 6, 241, 119, 91, 44, 157, 30, 127, 16, 56, 197, 74, 34, 190, 64, 102, 101, 235, 224, 128};

std::vector<std::vector<uint8_t>> rbsps_of(const std::vector<uint8_t> &stream)
{
    std::vector<std::vector<uint8_t>> units;
    size_t i = 0;
    while (i + 3 <= stream.size()) {
        if (!(stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1)) {
            ++i;
            continue;
        }
        i += 3;
        std::vector<uint8_t> u;
        int zeros = 0;
        for (; i < stream.size(); ++i) {
            if (zeros >= 2 && stream[i] <= 1) break;  // the next start code
            if (zeros >= 2 && stream[i] == 3) {
                zeros = 0;
                continue;  // emulation prevention
            }
            zeros = stream[i] == 0 ? zeros + 1 : 0;
            u.push_back(stream[i]);
        }
        while (!u.empty() && u.back() == 0) u.pop_back();
        if (i < stream.size()) i -= size_t(zeros);
        units.push_back(u);
    }
    return units;
}

std::vector<int> raster_to_sent(const int *raster, int n)
{
    std::vector<int> v;
    for (int k = 0; k < n; ++k) v.push_back(raster[n == 16 ? kZigzag4x4[k] : kZigzag8x8[k]]);
    return v;
}

// The rest of a set after its last syntax element: the stop bit, then zeros.
bool only_trailing_bits_left(bitreader &r)
{
    if (bits::get_one(r) != 1) return false;
    while (bits::position(r) < 8 * int64_t(r.size))
        if (bits::get_one(r) != 0) return false;
    return true;
}

TEST(ScalingStreams, X264MatricesReadAsItWasGiven)
{
    std::ifstream in(CORVINA_SOURCE_DIR "/tests/data/scaling/x264-cqm-headers.264", std::ios::binary);
    const std::vector<uint8_t> stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<std::vector<uint8_t>> units = rbsps_of(stream);
    ASSERT_EQ(units.size(), 2u);
    ASSERT_EQ(units[0][0] & 31, 7);
    ASSERT_EQ(units[1][0] & 31, 8);

    // SPS: profile_idc 100 and the fields before the matrix.
    bitreader r{units[0].data() + 1, int(units[0].size() - 1), 0, 0};
    ASSERT_EQ(bits::get(r, 8), 100);
    bits::get(r, 16);  // constraint flags, level_idc
    EXPECT_EQ(bits::ue(r), 0);
    const int chroma_format_idc = bits::ue(r);
    ASSERT_EQ(chroma_format_idc, 1);
    EXPECT_EQ(bits::ue(r), 0);  // bit depths
    EXPECT_EQ(bits::ue(r), 0);
    EXPECT_EQ(bits::get_one(r), 0);  // qpprime_y_zero_transform_bypass_flag
    scaling_matrix seq;
    ASSERT_TRUE(read_seq_scaling(r, chroma_format_idc, seq));
    EXPECT_FALSE(seq.matrix_present);
    EXPECT_TRUE(seq.flat);

    // PPS: every field up to transform_8x8_mode_flag, the matrix, the last field.
    r = bitreader{units[1].data() + 1, int(units[1].size() - 1), 0, 0};
    EXPECT_EQ(bits::ue(r), 0);  // pic_parameter_set_id
    EXPECT_EQ(bits::ue(r), 0);  // seq_parameter_set_id
    bits::get(r, 2);            // entropy_coding_mode_flag, bottom_field_pic_order_in_frame_present_flag
    ASSERT_EQ(bits::ue(r), 0);  // num_slice_groups_minus1
    for (int k = 0; k < 2; ++k) bits::ue(r);  // num_ref_idx_l0/l1_default_active_minus1
    bits::get(r, 3);                          // weighted_pred_flag, weighted_bipred_idc
    for (int k = 0; k < 3; ++k) bits::se(r);  // pic_init_qp, pic_init_qs, chroma_qp_index_offset
    bits::get(r, 3);                          // deblocking, constrained intra, redundant_pic_cnt
    const bool transform_8x8_mode = bits::get_one(r);
    ASSERT_TRUE(transform_8x8_mode);
    scaling_syntax syntax;
    bitreader peek = r;
    ASSERT_TRUE(read_scaling_syntax(peek, pic_list_count(chroma_format_idc, true), syntax));
    EXPECT_EQ(syntax.sent, 0xdbu) << "lists 2 and 5 not sent";
    EXPECT_EQ(syntax.use_default, 0x2u) << "list 1 as the default flag";
    scaling_matrix pic;
    ASSERT_TRUE(read_pic_scaling(r, chroma_format_idc, transform_8x8_mode, seq, pic));
    bits::se(r);  // second_chroma_qp_index_offset
    EXPECT_TRUE(only_trailing_bits_left(r));

    EXPECT_TRUE(pic.matrix_present);
    EXPECT_FALSE(pic.flat);
    EXPECT_EQ(as_vector(pic.list4x4[0]), raster_to_sent(kX264_4iy, 16));
    EXPECT_EQ(as_vector(pic.list4x4[1]), as_vector(kDefault4x4Intra));
    EXPECT_EQ(as_vector(pic.list4x4[2]), as_vector(kDefault4x4Intra));
    EXPECT_EQ(as_vector(pic.list4x4[3]), raster_to_sent(kX264_4py, 16));
    EXPECT_EQ(as_vector(pic.list4x4[4]), raster_to_sent(kX264_4pc, 16));
    EXPECT_EQ(as_vector(pic.list4x4[5]), raster_to_sent(kX264_4pc, 16));
    EXPECT_EQ(as_vector(pic.list8x8[0]), raster_to_sent(kX264_8i, 64));
    EXPECT_EQ(as_vector(pic.list8x8[1]), raster_to_sent(kX264_8p, 64));
}

// ------------------------------------------------------------ LevelScale

TEST(LevelScale, FlatListsGiveTheDecodersFourByFourFactorsTimesSixteen)
{
    level_scale ls;
    build_level_scale(flat_matrix(), ls);
    for (int m = 0; m < 6; ++m) {
        core_block unit;
        for (int p = 0; p < 16; ++p) unit.item[p] = 1;
        // coretrans's factors at qp = m (shift 0) are the raster factors block.cpp uses.
        const core_block f = inverse_quantize(unit, m, 0);
        for (int list = 0; list < 6; ++list)
            for (int p = 0; p < 16; ++p) EXPECT_EQ(ls.ls4x4[list][m][p], 16 * f.item[p]) << list << " " << m << " " << p;
        EXPECT_EQ(ls.ls4x4[0][m][0], 16 * LevelScale[m]);
    }
}

TEST(LevelScale, ListsPlacedByZigzagTimesTheMdsFactors)
{
    const md_norm md;
    const std::vector<int> zz4 = md_column(md_section("4x4 scans").at(0), 1);
    const std::vector<int> zz8 = md_column(md_section("8x8 scans").at(0), 1);
    std::mt19937 rng(41);
    for (int round = 0; round < 20; ++round) {
        scaling_matrix m = flat_matrix();
        for (auto &l : m.list4x4)
            for (uint8_t &v : l) v = uint8_t(1 + rng() % 255);
        for (auto &l : m.list8x8)
            for (uint8_t &v : l) v = uint8_t(1 + rng() % 255);
        if (round == 0) memset(m.list4x4, 255, sizeof m.list4x4), memset(m.list8x8, 255, sizeof m.list8x8);
        m.flat = false;
        level_scale ls;
        build_level_scale(m, ls);
        for (int q = 0; q < 6; ++q) {
            for (int list = 0; list < 6; ++list)
                for (int k = 0; k < 16; ++k) {
                    const int pos = zz4[size_t(k)];
                    EXPECT_EQ(ls.ls4x4[list][q][pos], m.list4x4[list][k] * md.n4(q, pos)) << list << " " << k;
                }
            for (int list = 0; list < 2; ++list)
                for (int k = 0; k < 64; ++k) {
                    const int pos = zz8[size_t(k)];
                    EXPECT_EQ(ls.ls8x8[list][q][pos], m.list8x8[list][k] * md.n8(q, pos)) << list << " " << k;
                }
        }
    }
}

}  // namespace
