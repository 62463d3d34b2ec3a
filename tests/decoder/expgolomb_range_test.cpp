// Exp-Golomb codes over the whole 32-bit range: every prefix length up to 31
// zeros, written by the test's own bit writer and read through a reader over
// a local buffer and through the global reader.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bitwriter.h"
#include "cavlc.h"
#include "input.h"
#include "input_inline.h"
#include "main.h"
#include "nal.h"
#include "picture_hash.h"
#include "rules.h"

namespace {

using testing_bits::BitWriter;

// ue(v) of v written plainly: leading zeros, then v + 1 in binary.
void write_ue(BitWriter &w, uint64_t v)
{
    const uint64_t x = v + 1;
    int bits = 0;
    while ((x >> bits) > 1) ++bits;
    for (int i = 0; i < bits; ++i) w.bit(0);
    for (int i = bits; i >= 0; --i) w.bit(int((x >> i) & 1));
}

std::vector<uint64_t> range_values()
{
    std::vector<uint64_t> v;
    for (int z = 0; z <= 31; ++z) {
        const uint64_t first = (uint64_t(1) << z) - 1, last = (uint64_t(1) << (z + 1)) - 2;
        v.push_back(first);
        v.push_back(last);
        v.push_back(first + (last - first) / 3);
    }
    return v;
}

TEST(ExpGolombRange, EveryPrefixLengthReadsItsValueAndLength)
{
    for (int lead = 0; lead < 8; ++lead) {
        for (uint64_t value : range_values()) {
            BitWriter w;
            for (int i = 0; i < lead; ++i) w.bit(1);
            write_ue(w, value);
            w.bit(1);  // a marker: the next read starts right after the code
            std::vector<uint8_t> bytes = w.bytes();
            bitreader r{bytes.data(), int(bytes.size()), 0, 0};
            bits::step(r, lead);
            ASSERT_EQ(bits::ue32(r), uint32_t(value)) << value << " after " << lead;
            ASSERT_EQ(bits::get_one(r), 1) << "the code's length, for " << value;
        }
    }
}

TEST(ExpGolombRange, SignedValuesCoverTheWholeRange)
{
    const struct {
        uint64_t k;
        int64_t se;
    } cases[] = {
        {0, 0}, {1, 1}, {2, -1}, {(1u << 31) - 2, -(int64_t(1) << 30) + 1}, {(1u << 31) - 1, int64_t(1) << 30},
        {uint64_t(1) << 31, -(int64_t(1) << 30)}, {(uint64_t(1) << 32) - 3, INT32_MAX},
        {(uint64_t(1) << 32) - 2, -int64_t(INT32_MAX)},
    };
    for (const auto &c : cases) {
        BitWriter w;
        write_ue(w, c.k);
        std::vector<uint8_t> bytes = w.bytes();
        bitreader r{bytes.data(), int(bytes.size()), 0, 0};
        EXPECT_EQ(bits::se(r), c.se) << c.k;
        // The specified reader over nal_buf gives the same.
        memset(nal_buf, 0, 64);
        memcpy(nal_buf, bytes.data(), bytes.size());
        nal_pos = nal_bit = 0;
        EXPECT_EQ(get_signed_exp_golomb(), c.se) << c.k;
        nal_pos = nal_bit = 0;
        EXPECT_EQ(get_unsigned_exp_golomb(), int(c.k > INT32_MAX ? INT32_MAX : c.k)) << c.k;
    }
}

// 32 or more zeros are no code: the reader takes 31 zeros and 31 more bits,
// as it always has, so damaged data goes on being read where it was.
TEST(ExpGolombRange, LongerZeroRunsAreNoCode)
{
    std::vector<uint8_t> zeros(16, 0);
    zeros[10] = 0xFF;
    bitreader r{zeros.data(), int(zeros.size()), 0, 0};
    EXPECT_EQ(bits::ue32(r), UINT32_MAX);
    EXPECT_EQ(bits::position(r), 62);
    bitreader s{zeros.data(), int(zeros.size()), 0, 0};
    EXPECT_EQ(bits::ue(s), INT32_MAX);
    bitreader t{zeros.data(), int(zeros.size()), 0, 0};
    EXPECT_EQ(bits::se(t), 1 << 30);
}

}  // namespace

namespace {

std::vector<std::string> decode_md5s(const std::string &file)
{
    std::vector<std::string> out;
    h264_set_standard(1);
    if (!h264_open(file.c_str())) return out;
    while (const frame *f = h264_decode_frame(0)) out.push_back(test_frames::picture_md5(f));
    h264_close();
    h264_set_standard(0);
    return out;
}

// offset_for_ref_frame of 2^30 and -2^30 take codes of 31 leading zeros: the
// SPS is read whole and the pictures are those of 2^30 - 1 (the offsets only
// shift every picture order count alike).
TEST(ExpGolombRange, LargestPictureOrderOffsetsDecode)
{
    const std::string dir = CORVINA_SOURCE_DIR "/tests/data/hostile/";
    const std::vector<std::string> want = decode_md5s(dir + "poc1-offset-2pow30-minus1.264");
    ASSERT_EQ(want.size(), 30u);
    EXPECT_EQ(decode_md5s(dir + "poc1-offset-2pow30.264"), want);
    EXPECT_EQ(decode_md5s(dir + "poc1-offset-minus-2pow30.264"), want);
}

}  // namespace
