// residual_block: hand-built bit strings for the rare paths, random blocks coded by an
// independent CAVLC writer, and malformed input against a canary-guarded array.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bitwriter.h"
#include "cavlc_writer.h"
#include "residual.h"

using testing_bits::BitWriter;
using namespace testing_cavlc;

namespace {

constexpr int kCanary = 0x5A5A5A5A;
constexpr int kGuard = 8;

// A block of maxNumCoeff cleared positions with canaries on both sides (and in the
// slots a 15- or 4-position block leaves unused of 16).
struct guarded_block {
    int buf[kGuard + 16 + kGuard];
    int max;
    explicit guarded_block(int maxNumCoeff) : max(maxNumCoeff)
    {
        for (int &v : buf) v = kCanary;
        for (int i = 0; i < max; ++i) buf[kGuard + i] = 0;
    }
    int *coeff() { return buf + kGuard; }
    bool canaries_intact() const
    {
        for (int i = 0; i < int(std::size(buf)); ++i)
            if ((i < kGuard || i >= kGuard + max) && buf[i] != kCanary) return false;
        return true;
    }
    std::vector<int> levels() const { return std::vector<int>(buf + kGuard, buf + kGuard + max); }
};

std::vector<int> padded(std::vector<int> v, int n)
{
    v.resize(size_t(n), 0);
    return v;
}

class Residual : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(init_code_tables(), 1); }
};

struct bit_case {
    const char *what;
    std::string bits;
    int maxNumCoeff;
    int nC;
    int total_coeff;
    std::vector<int> coeff;  // the rest of the block is zero
    long consumed;
};

std::string repeat(const std::string &bits, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i) s += bits;
    return s;
}

std::string zeros(int n)
{
    return repeat("0", n);
}

void run_cases(const std::vector<bit_case> &cases)
{
    for (const bit_case &c : cases) {
        SCOPED_TRACE(c.what);
        BitWriter w;
        w.bits(c.bits).put(0xFFFFFFFF, 32);  // ones after the block: nothing may read them
        load_bits(w);
        guarded_block b(c.maxNumCoeff);
        EXPECT_EQ(residual_block(b.coeff(), c.maxNumCoeff, c.nC), c.total_coeff);
        EXPECT_EQ(b.levels(), padded(c.coeff, c.maxNumCoeff));
        EXPECT_EQ(consumed_bits(), c.consumed);
        EXPECT_TRUE(b.canaries_intact());
    }
}

TEST_F(Residual, HandBuiltBlocks)
{
    run_cases({
        {"TotalCoeff 0", "1", 16, 0, 0, {}, 1},
        {"mixed block", "0000100 100 000001 00000010 111 01 1 1 0", 16, 0, 5, {7, 0, -3, 1, 1, 0, 0, -1}, 32},
        {"level_prefix 14, 4-bit suffix", "000101" + zeros(14) + "1" + "0010" + "1", 16, 0, 1, {10}, 26},
        {"level_prefix 15, 12-bit suffix", "000101" + zeros(15) + "1" + "000000000110" + "1", 16, 0, 1, {20}, 35},
        {"run escape 000 001", "001 0 0 00011 000001", 16, 0, 2, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 16},
        {"chroma DC", "1 1 01", 4, -1, 1, {0, -1}, 4},
        {"chroma DC full, no total_zeros", "0000000 010 01", 4, -1, 4, {-1, 1, -1, 1}, 12},
        {"TotalCoeff 1 at total_zeros", "01 0 0011", 16, 0, 1, {0, 0, 0, 1}, 7},
        // Three trailing ones: no +2, and suffixLength starts at 0 although TotalCoeff > 10.
        {"TotalCoeff 11, TrailingOnes 3", "101011 000 1" + repeat("10", 7) + "0000", 16, 8, 11,
         {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 28},
        // 4 <= nC < 8 and 2 <= nC < 4 lists: TotalCoeff 1, TrailingOnes 1, total_zeros 0.
        {"nC 4: 1110", "1110 0 1", 16, 4, 1, {1}, 6},
        {"nC 2: 10", "10 1 1", 16, 2, 1, {-1}, 4},
    });
}

// Malformed blocks: levels whose position falls outside the block are dropped, the
// unary reads stop at level_prefix 15 and run 14, and nothing outside the block is
// written.
TEST_F(Residual, MalformedBlocksStayInside)
{
    const std::vector<int> ones15(15, 1);
    run_cases({
        // The first-read level would land at position 15 of a 15-position block.
        {"TotalCoeff 16 in an AC block", "111100" + repeat("10", 16), 15, 8, 16, ones15, 38},
        {"total_zeros 15 in an AC block", "01 0 000000001", 15, 0, 1, {}, 12},
        // total_zeros 8, then a run of 14: the last-read level would go below 0.
        {"run escape beyond zerosLeft", "001 00 0010 000 00000001", 16, 0, 2,
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 20},
        // Sixteen zeros: the 16th is taken as the closing bit, then the 12-bit suffix.
        {"level_prefix above 15", "000101" + zeros(16) + "000000000000" + "1", 16, 0, 1, {17}, 35},
        // 000 and eight zeros: the 8th is taken as the closing bit (run 14).
        {"run escape above 14", "001 00 00011 000 00000000", 16, 0, 2,
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 21},
        // nC below -1 reads coeff_token from the 8 <= nC list; TotalCoeff 4 has no
        // chroma DC total_zeros list, so total_zeros is 0.
        {"nC -2, TotalCoeff 4", "001100 1 10 10 10", 16, -2, 4, {1, 1, 1, 2}, 13},
    });
}

// Arbitrary bits for every kind of block: the array is never written outside, and a
// block never reads more than the longest conforming coding could take.
TEST_F(Residual, RandomBitsNeverWriteOutside)
{
    struct kind {
        int maxNumCoeff, nC;
    };
    const kind kinds[] = {{16, 0}, {16, 3}, {16, 5}, {16, 8}, {15, 0}, {15, 2}, {15, 4},
                          {15, 8}, {4, -1}, {16, -1}, {15, -3}, {16, -7}};
    // coeff_token 16, 16 levels of 16 + 12 bits, total_zeros 9, 15 runs of 11 bits.
    constexpr long kMaxBits = 16 + 16 * 28 + 9 + 15 * 11;
    std::mt19937 rng(2024);
    for (int iter = 0; iter < 4000; ++iter)
        for (const kind &k : kinds) {
            BitWriter w;
            int style = iter % 4;  // random, mostly zeros, mostly ones, all zeros
            for (int i = 0; i < 96; ++i) {
                uint32_t r = rng();
                uint32_t v = style == 0 ? r : style == 1 ? r & rng() & rng() : style == 2 ? r | rng() : 0;
                w.put(v, 8);
            }
            load_bits(w);
            guarded_block b(k.maxNumCoeff);
            int tc = residual_block(b.coeff(), k.maxNumCoeff, k.nC);
            ASSERT_TRUE(b.canaries_intact()) << "maxNumCoeff " << k.maxNumCoeff << " nC " << k.nC;
            ASSERT_GE(tc, 0);
            ASSERT_LE(tc, 16);
            ASSERT_LE(consumed_bits(), kMaxBits);
            int nonzero = 0;
            for (int v : b.levels()) nonzero += v != 0;
            ASSERT_LE(nonzero, tc);
        }
}

// Random coefficient arrays of every block kind, coded by the test's own writer from
// the fixture tables, decode back exactly and consume exactly the written bits.
TEST_F(Residual, RandomBlocksRoundTrip)
{
    ASSERT_NE(fixture(), nullptr);
    struct kind {
        int maxNumCoeff, nC;
    };
    const kind kinds[] = {{16, 0}, {16, 1}, {16, 2}, {16, 3}, {16, 4}, {16, 7}, {16, 8}, {16, 17},
                          {15, 0}, {15, 2}, {15, 6}, {15, 9}, {4, -1}};
    std::mt19937 rng(99);
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    // Mostly small levels, some large enough for every suffixLength and the escapes.
    auto random_level = [&] {
        int c = uniform(0, 9);
        int mag = c < 4 ? 1 : c < 6 ? uniform(2, 8) : c < 8 ? uniform(9, 200) : uniform(201, 2063);
        return uniform(0, 1) ? mag : -mag;
    };
    write_stats stats;
    long blocks = 0;
    for (int iter = 0; iter < 3000; ++iter) {
        const kind &k = kinds[size_t(iter) % std::size(kinds)];
        // Several blocks back to back, so each must end exactly where the next begins.
        BitWriter w;
        std::vector<std::vector<int>> want;
        std::vector<size_t> ends;
        for (int n = 0; n < 6; ++n) {
            std::vector<int> c(size_t(k.maxNumCoeff), 0);
            int count = uniform(0, 3) == 0 ? k.maxNumCoeff : uniform(0, k.maxNumCoeff);
            int last = uniform(0, k.maxNumCoeff - 1);  // highest position of sparse blocks
            for (int placed = 0; placed < count;) {
                int p = uniform(0, count == k.maxNumCoeff ? k.maxNumCoeff - 1 : std::max(last, count - 1));
                if (c[size_t(p)]) continue;
                c[size_t(p)] = random_level();
                ++placed;
            }
            ASSERT_TRUE(write_residual_block(w, c.data(), k.maxNumCoeff, k.nC, &stats));
            want.push_back(c);
            ends.push_back(w.size_bits());
        }
        for (int i = 0; i < 32; ++i) w.bit(int(rng() & 1));
        load_bits(w);
        for (size_t n = 0; n < want.size(); ++n) {
            SCOPED_TRACE("iteration " + std::to_string(iter) + " block " + std::to_string(n) + " nC " +
                         std::to_string(k.nC) + " maxNumCoeff " + std::to_string(k.maxNumCoeff));
            guarded_block b(k.maxNumCoeff);
            int nonzero = 0;
            for (int v : want[n]) nonzero += v != 0;
            ASSERT_EQ(residual_block(b.coeff(), k.maxNumCoeff, k.nC), nonzero);
            ASSERT_EQ(b.levels(), want[n]);
            ASSERT_EQ(consumed_bits(), long(ends[n]));
            ASSERT_TRUE(b.canaries_intact());
            ++blocks;
        }
    }
    // The random blocks reached the rare codings.
    EXPECT_GT(stats.prefix14, 50);
    EXPECT_GT(stats.prefix15, 50);
    EXPECT_GT(stats.suffix_length6, 50);
    EXPECT_GT(stats.run_escape, 50);
    EXPECT_EQ(blocks, 3000 * 6);
}

}  // namespace
