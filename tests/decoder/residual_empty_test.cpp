// The inline test for an empty block against the block readers: for every nC
// (the ranges, chroma DC and values outside them), every start of 12 bits at
// every bit offset, in buffers cut right after those bits or shorter, it
// reads exactly when the readers return 0, and moves to where they end.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "residual.h"

namespace {

bitreader reader_at(const std::vector<uint8_t> &buf, int bit)
{
    return bitreader{buf.data(), int(buf.size()), bit / 8, bit % 8};
}

TEST(ResidualEmpty, AgreesWithTheBlockReaders)
{
    ASSERT_EQ(init_code_tables(), 1);
    std::mt19937 rng(23);
    for (int nC = -3; nC <= 20; ++nC)
        for (int offset = 0; offset < 8; ++offset)
            for (uint32_t pattern = 0; pattern < 4096; ++pattern) {
                // The pattern at `offset`, random bits around it.
                std::vector<uint8_t> full(8);
                for (uint8_t &b : full) b = uint8_t(rng());
                for (int k = 0; k < 12; ++k) {
                    const int at = offset + k;
                    const uint8_t m = uint8_t(0x80 >> (at % 8));
                    full[size_t(at / 8)] = uint8_t((pattern >> (11 - k) & 1) ? full[size_t(at / 8)] | m
                                                                              : full[size_t(at / 8)] & ~m);
                }
                for (size_t size : {size_t(8), size_t((offset + 12 + 7) / 8), size_t(1), size_t(0)}) {
                    std::vector<uint8_t> buf(full.begin(), full.begin() + long(size));
                    bitreader a = reader_at(buf, offset), b = a, c = a;
                    const bool empty = residual_block_empty(a, nC);
                    if (!empty) {
                        ASSERT_EQ(a.pos, b.pos);
                        ASSERT_EQ(a.bit, b.bit);
                    }
                    int levels[16] = {};
                    residual_fault fault{nullptr, 0, 0, 0}, fault_high{nullptr, 0, 0, 0};
                    const int max = nC < 0 ? 4 : 16;
                    const int n = residual_block_checked(b, levels, max, nC, fault);
                    const int n_high = residual_block_checked_high(c, levels, max, nC, fault_high);
                    SCOPED_TRACE(::testing::Message() << "nC " << nC << " offset " << offset << " pattern "
                                                      << pattern << " size " << size);
                    ASSERT_EQ(empty, n == 0);
                    ASSERT_EQ(empty, n_high == 0);
                    if (empty) {
                        ASSERT_EQ(a.pos, b.pos);
                        ASSERT_EQ(a.bit, b.bit);
                        ASSERT_EQ(a.pos, c.pos);
                        ASSERT_EQ(a.bit, c.bit);
                        ASSERT_LE(a.pos * 8 + a.bit, int(size) * 8);
                    }
                }
            }
}

}  // namespace
