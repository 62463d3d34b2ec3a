// Bit reader over nal_data, most significant bit first.
#include "input.h"

#include "input_inline.h"
#include "nal.h"

extern "C" {

int nal_pos;
int nal_bit;

int input_peek_bits(int n)
{
    return bits::peek(n);
}

void input_step_bits(int n)
{
    bits::step(n);
}

int input_get_bits(int n)
{
    return bits::get(n);
}

int input_get_one_bit(void)
{
    return bits::get_one();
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
        bits::clamp_pos();
    }
}

int input_get_byte(void)
{
    int v = int(bits::byte_at(nal_pos));
    ++nal_pos;
    bits::clamp_pos();
    return v;
}

}
