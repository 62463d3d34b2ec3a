// The checked block reader, which reads several run_before codes at a time,
// against the plain one, which reads one at a time: blocks written from their
// levels (every zerosLeft and run, dense and sparse), each cut at every byte,
// and random bits, in buffers of exactly their size. Where the checked reader
// accepts a block both give the same levels and end at the same bit.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bitwriter.h"
#include "cavlc_writer.h"
#include "residual.h"

using testing_bits::BitWriter;
using namespace testing_cavlc;

namespace {

struct result {
    int n;
    int pos, bit;
    std::vector<int> levels;
};

result read(bool checked, bool high, const std::vector<uint8_t> &buf, int start_bit, int maxNumCoeff, int nC)
{
    bitreader r{buf.data(), int(buf.size()), start_bit / 8, start_bit % 8};
    result out{0, 0, 0, std::vector<int>(16, 0)};
    residual_fault fault{nullptr, 0, 0, 0};
    out.n = !checked ? residual_block(r, out.levels.data(), maxNumCoeff, nC)
            : high   ? residual_block_checked_high(r, out.levels.data(), maxNumCoeff, nC, fault)
                     : residual_block_checked(r, out.levels.data(), maxNumCoeff, nC, fault);
    out.pos = r.pos;
    out.bit = r.bit;
    return out;
}

// Where the checked form accepts, the plain form reads the same, and so does
// the High form (which accepts longer level codes, where the plain one reads
// otherwise).
void expect_same(const std::vector<uint8_t> &buf, int start_bit, int maxNumCoeff, int nC, long *accepted)
{
    const result plain = read(false, false, buf, start_bit, maxNumCoeff, nC);
    if (read(true, false, buf, start_bit, maxNumCoeff, nC).n < 0) return;
    ++*accepted;
    for (bool high : {false, true}) {
        const result checked = read(true, high, buf, start_bit, maxNumCoeff, nC);
        ASSERT_GE(checked.n, 0);
        ASSERT_EQ(checked.n, plain.n);
        ASSERT_EQ(checked.levels, plain.levels);
        ASSERT_EQ(checked.pos, plain.pos);
        ASSERT_EQ(checked.bit, plain.bit);
        ASSERT_LE(checked.pos, int(buf.size()) + 8);
    }
}

struct kind {
    int maxNumCoeff, nC;
};
constexpr kind kKinds[] = {{16, 0}, {16, 2}, {16, 4}, {16, 8}, {15, 1}, {15, 5}, {4, -1}};

TEST(ResidualRuns, WrittenBlocksAndEveryCutOfThem)
{
    ASSERT_EQ(init_code_tables(), 1);
    ASSERT_NE(fixture(), nullptr);
    std::mt19937 rng(2323);
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    long runs_seen[16][16] = {};  // [zerosLeft][run]
    long accepted = 0;
    for (int iter = 0; iter < 6000; ++iter) {
        const kind &k = kKinds[size_t(iter) % std::size(kKinds)];
        // Levels of 1 .. 3 (short codes) at positions of a random density.
        // The first ones: two levels at every pair of positions (every run at
        // every zerosLeft), then a third one below some of them.
        std::vector<int> c(size_t(k.maxNumCoeff), 0);
        if (iter < 16 * 16 * 4) {
            const int h = iter / 4 / 16 % k.maxNumCoeff, l = iter / 4 % 16 % k.maxNumCoeff;
            c[size_t(h)] = 1;
            c[size_t(l)] = -2;
            if (iter % 4 == 3 && l > 0) c[size_t(uniform(0, l - 1))] = 3;
        } else {
            const int density = uniform(1, 9);
            for (int p = 0; p < k.maxNumCoeff; ++p)
                if (uniform(0, 9) < density) c[size_t(p)] = uniform(0, 1) ? uniform(1, 3) : -uniform(1, 3);
        }
        // The runs it holds, from the highest level down, at their zerosLeft.
        int highest = k.maxNumCoeff - 1, count = 0;
        while (highest >= 0 && !c[size_t(highest)]) --highest;
        for (int p = 0; p <= highest; ++p) count += c[size_t(p)] != 0;
        int zerosLeft = highest + 1 - count, seen = 0;
        for (int p = highest; p >= 0 && zerosLeft > 0; --p) {
            if (!c[size_t(p)]) continue;
            if (++seen == count) break;
            int run = 0;
            while (p - 1 - run >= 0 && !c[size_t(p - 1 - run)]) ++run;
            ++runs_seen[zerosLeft][run];
            zerosLeft -= run;
        }
        BitWriter w;
        const int offset = uniform(0, 7);
        for (int b = 0; b < offset; ++b) w.bit(int(rng() & 1));
        ASSERT_TRUE(write_residual_block(w, c.data(), k.maxNumCoeff, k.nC));
        const size_t end = w.size_bits();
        for (int b = 0; b < 16; ++b) w.bit(int(rng() & 1));
        const std::vector<uint8_t> &bytes = w.bytes();
        // The whole block: both readers give the written levels.
        {
            std::vector<uint8_t> buf(bytes);
            const result got = read(true, false, buf, offset, k.maxNumCoeff, k.nC);
            std::vector<int> want(16, 0);
            std::copy(c.begin(), c.end(), want.begin());
            SCOPED_TRACE("iteration " + std::to_string(iter));
            ASSERT_EQ(got.levels, want);
            ASSERT_EQ(long(got.pos) * 8 + got.bit, long(end));
        }
        for (size_t size = 0; size <= bytes.size(); ++size) {
            std::vector<uint8_t> buf(bytes.begin(), bytes.begin() + long(size));
            SCOPED_TRACE("iteration " + std::to_string(iter) + " cut at " + std::to_string(size));
            expect_same(buf, offset, k.maxNumCoeff, k.nC, &accepted);
        }
    }
    // Every run at every zerosLeft up to 14 (15 leaves no run to read).
    for (int zl = 1; zl <= 14; ++zl)
        for (int run = 0; run <= zl; ++run) EXPECT_GT(runs_seen[zl][run], 0) << "zerosLeft " << zl << " run " << run;
    EXPECT_GT(accepted, 3000);
}

TEST(ResidualRuns, RandomBitsAgree)
{
    ASSERT_EQ(init_code_tables(), 1);
    std::mt19937 rng(77);
    long accepted = 0;
    for (int iter = 0; iter < 200000; ++iter) {
        const kind &k = kKinds[size_t(iter) % std::size(kKinds)];
        // Mostly ones early on make long blocks with short codes more likely.
        std::vector<uint8_t> buf(size_t(rng() % 14));
        const int bias = int(rng() % 3);
        for (uint8_t &b : buf) b = uint8_t(bias == 0 ? rng() : bias == 1 ? (rng() | rng()) : (rng() & rng()));
        SCOPED_TRACE("iteration " + std::to_string(iter));
        expect_same(buf, int(rng() % 8) % (buf.empty() ? 1 : 8), k.maxNumCoeff, k.nC, &accepted);
    }
    EXPECT_GT(accepted, 10000);
}

}  // namespace
