// The bit reader's operations as inline functions, for the decoder's own hot
// paths (CAVLC, slice data); input.cpp exports the same operations with C linkage.
#ifndef CORVINA_INPUT_INLINE_H
#define CORVINA_INPUT_INLINE_H
#ifndef __cplusplus
#error "input_inline.h is for the decoder's C++ sources; C callers use input.h"
#endif

#include <cstdint>

#include "input.h"
#include "nal.h"

namespace bits {

// Positions never run further than 8 bytes past the buffer, and one step is at
// most kMaxStep bits, so positions cannot overflow (nal_data_size <= NAL_WHOLE_MAX + 4).
constexpr int kMaxStep = 8 * (NAL_WHOLE_MAX + 16);

inline uint32_t byte_at(int i)
{
    return unsigned(i) < unsigned(nal_data_size) ? nal_data[i] : 0u;
}

inline uint32_t window32()
{
    int p = nal_pos;
    const uint8_t *d = nal_data;
    if (p >= 0 && p <= nal_data_size - 4)
        return uint32_t(d[p]) << 24 | uint32_t(d[p + 1]) << 16 | uint32_t(d[p + 2]) << 8 | uint32_t(d[p + 3]);
    return byte_at(p) << 24 | byte_at(p + 1) << 16 | byte_at(p + 2) << 8 | byte_at(p + 3);
}

inline void clamp_pos()
{
    if (nal_pos > nal_data_size + 8) nal_pos = nal_data_size + 8;
}

inline int peek(int n)
{
    if (n <= 0) return 0;
    if (n > 25) n = 25;  // wider peeks are not exact at every bit position
    return int((window32() >> (32 - n - nal_bit)) & ((1u << n) - 1u));
}

inline void step(int n)
{
    if (n <= 0) return;
    if (n > kMaxStep) n = kMaxStep;
    int sum = nal_bit + n;
    nal_pos += sum >> 3;
    nal_bit = sum & 7;
    clamp_pos();
}

inline int get(int n)
{
    int v = peek(n);
    step(n);
    return v;
}

inline int get_one()
{
    int bit = int(byte_at(nal_pos) >> (7 - nal_bit)) & 1;
    if (++nal_bit > 7) {
        nal_bit = 0;
        ++nal_pos;
        clamp_pos();
    }
    return bit;
}

}  // namespace bits

#endif
