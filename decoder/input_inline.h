// The bit reader's operations as inline functions, for the decoder's own hot
// paths (CAVLC, slice data); input.cpp exports the same operations with C linkage.
#ifndef CORVINA_INPUT_INLINE_H
#define CORVINA_INPUT_INLINE_H
#ifndef __cplusplus
#error "input_inline.h is for the decoder's C++ sources; C callers use input.h"
#endif

#include <cstdint>
#include <cstring>

#include "input.h"
#include "nal.h"

namespace bits {

// Positions never run further than this past the buffer, so they cannot overflow.
inline int pos_limit() { return nal_data_size + 8; }

inline uint32_t byte_at(int i)
{
    return unsigned(i) < unsigned(nal_data_size) ? nal_data[i] : 0u;
}

inline uint32_t window32()
{
    int p = nal_pos;
    if (p >= 0 && p <= nal_data_size - 4) {
        const uint8_t *d = nal_data + p;
        return uint32_t(d[0]) << 24 | uint32_t(d[1]) << 16 | uint32_t(d[2]) << 8 | uint32_t(d[3]);
    }
    return byte_at(p) << 24 | byte_at(p + 1) << 16 | byte_at(p + 2) << 8 | byte_at(p + 3);
}

// The 64 - nal_bit (at least 57) bits from the current position on, first bit in
// bit 63, the nal_bit low bits zero; bits past the buffer are zero. One unaligned
// load inside the buffer, bytes one by one at its ends.
inline uint64_t window64()
{
    const int p = nal_pos;
    uint64_t w;
    if (p >= 0 && p <= nal_data_size - 8) {
        memcpy(&w, nal_data + p, 8);
        w = __builtin_bswap64(w);
    } else {
        w = 0;
        for (int i = 0; i < 8; ++i) w = w << 8 | byte_at(p + i);
    }
    return w << nal_bit;
}

inline void clamp_pos()
{
    if (nal_pos > pos_limit()) nal_pos = pos_limit();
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
    if (n > 8 * pos_limit()) n = 8 * pos_limit();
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
