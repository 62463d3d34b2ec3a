// The specified bit reader: the one global position (nal_pos, nal_bit) over
// nal_data, most significant bit first, through the bitreader operations.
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
    bits::on_global([](bitreader &r) { bits::align(r); });
}

int input_get_byte(void)
{
    return bits::on_global([](bitreader &r) { return bits::get_byte(r); });
}

}
