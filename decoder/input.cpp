// Bit reader over nal_buf, most significant bit first.
#include "input.h"

#include "nal.h"

extern "C" {

int nal_pos;
int nal_bit;

}

namespace {

// Positions never run further than this past the buffer, so they cannot overflow.
constexpr int kPosLimit = NAL_BUF_SIZE + 8;

inline uint32_t byte_at(int i)
{
    return unsigned(i) < unsigned(NAL_BUF_SIZE) ? nal_buf[i] : 0u;
}

inline uint32_t window32()
{
    int p = nal_pos;
    if (p >= 0 && p <= NAL_BUF_SIZE - 4)
        return uint32_t(nal_buf[p]) << 24 | uint32_t(nal_buf[p + 1]) << 16 |
               uint32_t(nal_buf[p + 2]) << 8 | uint32_t(nal_buf[p + 3]);
    return byte_at(p) << 24 | byte_at(p + 1) << 16 | byte_at(p + 2) << 8 | byte_at(p + 3);
}

inline void clamp_pos()
{
    if (nal_pos > kPosLimit) nal_pos = kPosLimit;
}

}  // namespace

extern "C" {

int input_peek_bits(int n)
{
    if (n <= 0) return 0;
    if (n > 25) n = 25;  // wider peeks are not exact at every bit position

    uint32_t w = window32();
    return int((w >> (32 - n - nal_bit)) & ((1u << n) - 1u));
}

void input_step_bits(int n)
{
    if (n <= 0) return;
    if (n > 8 * kPosLimit) n = 8 * kPosLimit;
    int bits = nal_bit + n;
    nal_pos += bits >> 3;
    nal_bit = bits & 7;
    clamp_pos();
}

int input_get_bits(int n)
{
    int v = input_peek_bits(n);
    input_step_bits(n);
    return v;
}

int input_get_one_bit(void)
{
    int bit = int(byte_at(nal_pos) >> (7 - nal_bit)) & 1;
    if (++nal_bit > 7) {
        nal_bit = 0;
        ++nal_pos;
        clamp_pos();
    }
    return bit;
}

int input_byte_aligned(void)
{
    return nal_bit == 0;
}

void input_align_to_next_byte(void)
{
    if (nal_bit) {
        nal_bit = 0;
        ++nal_pos;
        clamp_pos();
    }
}

int input_get_byte(void)
{
    int v = int(byte_at(nal_pos));
    ++nal_pos;
    clamp_pos();
    return v;
}

}
