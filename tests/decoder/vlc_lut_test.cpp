// Direct VLC lookup tables against get_code, the bisection over the same lists:
// for every bit pattern a code can start with, at every bit offset, the same value
// and the same number of bits consumed. This covers the patterns that no code
// matches (sentinels, gaps of an incomplete list) as well.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "bitwriter.h"
#include "cavlc.h"
#include "cavlc_writer.h"
#include "input.h"
#include "residual.h"

using testing_bits::BitWriter;
using namespace testing_cavlc;

namespace {

class VlcLut : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(init_code_tables(), 1); }
};

std::vector<const code_table *> all_records()
{
    std::vector<const code_table *> v(std::begin(CoeffTokenCodeTable), std::end(CoeffTokenCodeTable));
    v.push_back(CoeffTokenCodeTable_ChromaDC);
    for (code_table *t : TotalZerosCodeTable_4x4) v.push_back(t);
    for (code_table *t : TotalZerosCodeTable_ChromaDC) v.push_back(t);
    for (code_table *t : RunBeforeCodeTable) v.push_back(t);
    return v;
}

void seek(long bit)
{
    nal_pos = int(bit / 8);
    nal_bit = int(bit % 8);
}

// Every pattern of `bits` bits (then random ones), each at its own bit offset 0..7,
// read once by get_code and once by read_vlc from the same position.
void compare_every_pattern(const code_table *t, const vlc_lut &lut, std::mt19937 &rng, const char *what)
{
    constexpr int kChunk = 2048, kSlot = 32;  // bits per pattern: offset, 16 bits, padding
    const long patterns = 1L << 16;
    for (long first = 0; first < patterns; first += kChunk) {
        BitWriter w;
        for (long p = first; p < first + kChunk; ++p) {
            int offset = int(p % 8);
            w.put(rng(), offset).put(uint64_t(p), 16).put(rng(), kSlot - 16 - offset);
        }
        load_bits(w);
        for (long p = first; p < first + kChunk; ++p) {
            long start = (p - first) * kSlot + p % 8;
            seek(start);
            int want = get_code(t);
            long want_bits = consumed_bits() - start;
            seek(start);
            int got = read_vlc(&lut);
            ASSERT_EQ(got, want) << what << ", pattern " << p;
            ASSERT_EQ(consumed_bits() - start, want_bits) << what << ", pattern " << p;
        }
    }
}

TEST_F(VlcLut, EveryRecordEqualsGetCodeForEveryPattern)
{
    std::mt19937 rng(15);
    static vlc_entry pool[4096];
    int k = 0;
    for (const code_table *t : all_records()) {
        vlc_lut lut;
        int used = build_vlc_lut(&lut, t, pool, 4096);
        ASSERT_GT(used, 0) << "record " << k;
        EXPECT_LE(lut.first_bits, VLC_FIRST_BITS);
        EXPECT_LE(lut.bits, 16);
        std::string what = "record " + std::to_string(k++);
        compare_every_pattern(t, lut, rng, what.c_str());
    }
}

// Hand-made lists: empty, one code, a code longer than the first level behind a
// gap, and a pool too small for the second level.
TEST_F(VlcLut, SmallListsAndFullPools)
{
    static const code_item empty[] = {{CODE_TERMINATOR, 0, 0}};
    static const code_item one[] = {{0xA0000000u, 3, 42}, {CODE_TERMINATOR, 0, 0}};
    static const code_item deep[] = {{0, 0, 0},
                                     {0x00010000u, 16, 7},  // fifteen zeros, then 1
                                     {0x00400000u, 10, 6},
                                     {0x40000000u, 2, 5},
                                     {0x80000000u, 1, 4},
                                     {CODE_TERMINATOR, 0, 0}};
    std::mt19937 rng(16);
    for (const code_item *list : {empty, one, deep}) {
        code_table *t = init_code_table(list);
        ASSERT_NE(t, nullptr);
        vlc_entry pool[1024];
        vlc_lut lut;
        ASSERT_GT(build_vlc_lut(&lut, t, pool, 1024), 0);
        compare_every_pattern(t, lut, rng, "hand-made list");
        // The first level of `deep` needs 256 slots, the second more.
        if (list == deep) {
            EXPECT_EQ(build_vlc_lut(&lut, t, pool, 255), -1);
            EXPECT_EQ(build_vlc_lut(&lut, t, pool, 257), -1);
        }
        free(t);
    }
}

}  // namespace
