// Direct VLC lookup as an inline function for the CAVLC hot path; cavlc.cpp
// exports the same operation with C linkage as read_vlc.
#ifndef CORVINA_CAVLC_INLINE_H
#define CORVINA_CAVLC_INLINE_H
#ifndef __cplusplus
#error "cavlc_inline.h is for the decoder's C++ sources; C callers use cavlc.h"
#endif

#include "cavlc.h"
#include "input_inline.h"

namespace vlc {

// Always inlined: the call would cost as much as the lookup.
__attribute__((always_inline)) inline int read(const vlc_lut &t)
{
    const int n = t.bits;
    const uint32_t w = uint32_t(bits::peek(n));
    vlc_entry e = t.entries[w >> (n - t.first_bits)];
    if (e.next_bits) {
        const int rest = n - t.first_bits - e.next_bits;
        e = t.entries[e.value + ((w >> rest) & ((1u << e.next_bits) - 1u))];
    }
    bits::step(e.length);
    return e.value;
}

// The same lookup in a left-aligned window of bits already peeked: the value,
// and in *length the bits its code takes. The window must hold t.bits bits.
__attribute__((always_inline)) inline int decode(const vlc_lut &t, uint32_t window, int *length)
{
    const int n = t.bits;
    const uint32_t w = n ? window >> (32 - n) : 0;
    vlc_entry e = t.entries[w >> (n - t.first_bits)];
    if (e.next_bits) {
        const int rest = n - t.first_bits - e.next_bits;
        e = t.entries[e.value + ((w >> rest) & ((1u << e.next_bits) - 1u))];
    }
    *length = e.length;
    return e.value;
}

}  // namespace vlc

#endif
