// The bit reader over nal_buf and the Exp-Golomb readers, against a plain
// bit-by-bit form and codes written by the test's own bit writer.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <vector>

#include "bitwriter.h"
#include "cavlc.h"
#include "input.h"
#include "input_inline.h"
#include "nal.h"

namespace {

using testing_bits::BitWriter;

// Places bytes at the start of a zeroed nal_buf with the reader at bit offset `skip`.
void load(const std::vector<uint8_t> &bytes, int skip = 0)
{
    memset(nal_buf, 0, sizeof nal_buf);
    if (!bytes.empty()) memcpy(nal_buf, bytes.data(), std::min(bytes.size(), sizeof nal_buf));
    nal_pos = skip >> 3;
    nal_bit = skip & 7;
}

long bit_position() { return long(nal_pos) * 8 + nal_bit; }

// Bit i of the buffer, most significant first; zero beyond it.
int plain_bit(long i)
{
    if (i < 0 || i >= long(NAL_BUF_SIZE) * 8) return 0;
    return (nal_buf[i >> 3] >> (7 - (i & 7))) & 1;
}

int plain_bits(long at, int n)
{
    int v = 0;
    for (int k = 0; k < n; ++k) v = v << 1 | plain_bit(at + k);
    return v;
}

TEST(BitReader, FixedWidthReadsMatchThePlainForm)
{
    std::mt19937 rng(7);
    memset(nal_buf, 0, sizeof nal_buf);
    for (int i = 0; i < 64; ++i) nal_buf[i] = uint8_t(rng());
    for (int start = 0; start < 8 * 40; ++start) {
        for (int n = 0; n <= 25; ++n) {
            nal_pos = start >> 3;
            nal_bit = start & 7;
            ASSERT_EQ(input_peek_bits(n), plain_bits(start, n)) << start << " " << n;
            ASSERT_EQ(bit_position(), start) << "peek does not move";
            ASSERT_EQ(input_get_bits(n), plain_bits(start, n));
            ASSERT_EQ(bit_position(), start + n);
            ASSERT_GE(nal_bit, 0);
            ASSERT_LE(nal_bit, 7);
        }
    }
}

TEST(BitReader, EdgesOfTheOperations)
{
    load({0xa5, 0x3c, 0xf0, 0x0f, 0x81});
    EXPECT_EQ(input_get_bits(8), 0xa5);
    EXPECT_EQ(nal_pos, 1);
    EXPECT_EQ(nal_bit, 0);

    load({0x01, 0xff, 0x00, 0xaa, 0x55}, 7);
    EXPECT_EQ(input_peek_bits(24), 1 << 23 | 0xff << 15 | 0x00 << 7 | 0xaa >> 1);
    EXPECT_EQ(bit_position(), 7);
    EXPECT_EQ(input_peek_bits(0), 0);
    EXPECT_EQ(input_get_bits(0), 0);
    EXPECT_EQ(bit_position(), 7);

    load({0x3c, 0x77}, 3);
    EXPECT_EQ(input_get_byte(), 0x3c) << "the whole byte, whatever the bit offset";
    EXPECT_EQ(nal_pos, 1);
    EXPECT_EQ(nal_bit, 3);

    for (int skip = 0; skip < 16; ++skip) {
        load({0, 0, 0}, skip);
        input_align_to_next_byte();
        long want = skip % 8 == 0 ? skip : (skip / 8 + 1) * 8;
        EXPECT_EQ(bit_position(), want) << skip;
        EXPECT_EQ(input_byte_aligned(), 1);
        load({0}, skip);
        EXPECT_EQ(input_byte_aligned(), skip % 8 == 0 ? 1 : 0);
    }

    load({0x4b, 0xd2, 0x99});
    for (int i = 0; i < 24; ++i) {
        int at_pos = nal_pos, at_bit = nal_bit;
        int one = input_get_one_bit();
        int after_pos = nal_pos, after_bit = nal_bit;
        nal_pos = at_pos;
        nal_bit = at_bit;
        EXPECT_EQ(input_get_bits(1), one) << i;
        EXPECT_EQ(nal_pos, after_pos);
        EXPECT_EQ(nal_bit, after_bit);
        EXPECT_EQ(one, plain_bit(i));
    }

    load({0xff}, 5);
    input_step_bits(11);
    EXPECT_EQ(bit_position(), 16);
}

// Reads at and past the end of nal_buf give zero bits and touch nothing
// outside it (the sanitizer build checks the latter).
TEST(BitReader, PastTheEndOfTheBufferReadsZero)
{
    memset(nal_buf, 0xff, sizeof nal_buf);
    nal_pos = NAL_BUF_SIZE - 2;
    nal_bit = 4;
    EXPECT_EQ(input_peek_bits(24), 0xfff << 12);
    EXPECT_EQ(input_get_bits(12), 0xfff);
    EXPECT_EQ(input_get_bits(25), 0);
    EXPECT_EQ(input_get_one_bit(), 0);
    EXPECT_EQ(input_get_byte(), 0);
    input_align_to_next_byte();
    for (int i = 0; i < 100; ++i) {
        input_step_bits(INT_MAX);
        EXPECT_EQ(input_get_bits(25), 0);
        EXPECT_EQ(input_get_byte(), 0);
        EXPECT_EQ(input_get_one_bit(), 0);
    }
    EXPECT_EQ(get_unsigned_exp_golomb(), INT32_MAX);
    EXPECT_EQ(input_peek_bits(25), 0);
    memset(nal_buf, 0, sizeof nal_buf);
}

// The 64-bit window of the CAVLC hot path, at every bit position of a short
// unit inside nal_buf (its end not at the buffer's) and past its end: the plain
// bits, 64 - nal_bit of them, zero beyond nal_data_size, the reader not moved.
TEST(BitReader, Window64MatchesThePlainFormUpToAndPastTheEnd)
{
    std::mt19937 rng(11);
    memset(nal_buf, 0, sizeof nal_buf);
    for (int i = 0; i < 64; ++i) nal_buf[i] = uint8_t(rng());
    uint8_t *const saved_data = nal_data;
    const int saved_size = nal_data_size;
    nal_data = nal_buf;
    for (int size : {0, 1, 7, 8, 9, 21}) {
        nal_data_size = size;
        for (long start = 0; start < 8 * (size + 10); ++start) {
            nal_pos = int(start >> 3);
            nal_bit = int(start & 7);
            uint64_t want = 0;
            for (int k = 0; k < 64; ++k)
                want = want << 1 | uint64_t(start + k < 8L * size && k < 64 - nal_bit ? plain_bit(start + k) : 0);
            ASSERT_EQ(bits::window64(), want) << size << " " << start;
            ASSERT_EQ(bit_position(), start);
        }
    }
    nal_data = saved_data;
    nal_data_size = saved_size;
    memset(nal_buf, 0, sizeof nal_buf);
}

TEST(ExpGolomb, CodesWrittenIndependentlyReadBack)
{
    const uint32_t values[] = {0,       1,        2,        3,         6,          7,
                               8,       254,      255,      65534,     65535,      (1u << 25) - 2,
                               1u << 25, (1u << 26) - 2, (1u << 26) - 1, (1u << 30) + 12345, (1u << 31) - 2};
    for (int skip = 0; skip < 8; ++skip) {
        BitWriter w;
        w.put(0x55, skip);
        for (uint32_t v : values) w.ue(v).put(1, 1);
        load(w.bytes(), skip);
        for (uint32_t v : values) {
            long at = bit_position();
            ASSERT_EQ(get_unsigned_exp_golomb(), int(v)) << "skip " << skip;
            int len = 0;
            while ((uint64_t(v) + 1) >> (len + 1)) ++len;
            EXPECT_EQ(bit_position() - at, 2 * len + 1) << v;
            EXPECT_EQ(input_get_one_bit(), 1) << "marker after " << v;
        }
    }
}

TEST(ExpGolomb, ShortCodesByHand)
{
    struct { const char *bits; int value; int length; } cases[] = {
        {"1", 0, 1},         {"010", 1, 3},         {"011", 2, 3},
        {"00100", 3, 5},     {"00111", 6, 5},       {"0001000", 7, 7},
    };
    for (auto c : cases) {
        BitWriter w;
        w.bits(c.bits).bits("0101 0101 0101");
        load(w.bytes());
        EXPECT_EQ(get_unsigned_exp_golomb(), c.value) << c.bits;
        EXPECT_EQ(bit_position(), c.length) << c.bits;
    }
}

// A prefix of zero bits ends after 31 of them instead of running to the end
// of the buffer; such a code and any value beyond INT32_MAX read as INT32_MAX.
TEST(ExpGolomb, RunawayPrefixStopsAndSaturates)
{
    load({});
    EXPECT_EQ(get_unsigned_exp_golomb(), INT32_MAX);
    EXPECT_EQ(bit_position(), 31 + 31);

    // 31 zeros and their 1 are a code (2^31 - 1 and up): all of it is read.
    BitWriter w;
    w.put(0, 31).put(1, 1).put(0, 31).put(1, 1);
    load(w.bytes());
    EXPECT_EQ(get_unsigned_exp_golomb(), INT32_MAX);
    EXPECT_EQ(bit_position(), 31 + 1 + 31);

    BitWriter most;
    most.put(0, 30).put(1, 1).put((1u << 30) - 1, 30);
    load(most.bytes());
    EXPECT_EQ(get_unsigned_exp_golomb(), INT32_MAX - 1) << "the largest 30-bit prefix code is exact";
}

TEST(ExpGolomb, SignedMapping)
{
    struct { uint32_t k; int value; } cases[] = {
        {0, 0}, {1, 1}, {2, -1}, {3, 2}, {4, -2}, {5, 3}, {254, -127}, {255, 128},
        {(1u << 31) - 3, (1 << 30) - 1}, {(1u << 31) - 2, -((1 << 30) - 1)},
    };
    BitWriter w;
    for (auto c : cases) w.ue(c.k);
    load(w.bytes());
    for (auto c : cases) EXPECT_EQ(get_signed_exp_golomb(), c.value) << c.k;

    load({});  // a saturated code k = INT32_MAX is odd: the largest positive value
    EXPECT_EQ(get_signed_exp_golomb(), 1 << 30);

    for (int v : {0, 1, -1, 26, -26, 1000000, -1000000}) {
        BitWriter s;
        s.se(v);
        load(s.bytes());
        EXPECT_EQ(get_signed_exp_golomb(), v);
    }
}

}  // namespace
