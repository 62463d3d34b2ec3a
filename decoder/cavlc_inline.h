// Direct VLC lookup as an inline function for the CAVLC hot path; cavlc.cpp
// exports the same operation with C linkage as read_vlc.
#ifndef CORVINA_CAVLC_INLINE_H
#define CORVINA_CAVLC_INLINE_H
#ifndef __cplusplus
#error "cavlc_inline.h is for the decoder's C++ sources; C callers use cavlc.h"
#endif

#include <cstdint>

#include "cavlc.h"
#include "input_inline.h"

namespace vlc {

// The entry that get_code takes for a left-aligned window: the last one not
// above it, the first when all are (-1 for an empty list).
constexpr int item_at(const code_item *items, int count, uint32_t window)
{
    int lo = 0, hi = count;
    if (hi == 0) return -1;
    while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        if (window >= items[mid].code)
            lo = mid;
        else
            hi = mid;
    }
    return lo;
}

constexpr vlc_entry leaf(const code_item *items, int k)
{
    if (k < 0) return {0, 0, 0};
    return {int16_t(items[k].value), uint8_t(items[k].length), 0};
}

// Leading bits that fix where a code's entry starts: the code without its
// trailing zeros.
constexpr int significant_bits(uint32_t code)
{
    int n = 32;
    while (n > 0 && !(code & (1u << (32 - n)))) --n;
    return n;
}

// The lookup table of items[0 .. count-1] (sorted, prefix-free) in
// pool[0 .. capacity-1], at compile time or at run time: the slots used and in
// *bits / *first_bits its shape, or -1 when it does not fit. The entry of a
// window changes only where a later entry's code starts, so a first-level
// slot needs as many more bits as the longest such start inside it has past
// the first level.
constexpr int build(const code_item *items, int count, vlc_entry *pool, int capacity, int *bits,
                    int *first_bits)
{
    int longest = 0;
    for (int k = 0; k < count; ++k)
        if (items[k].length > longest) longest = items[k].length;
    if (capacity > INT16_MAX) capacity = INT16_MAX;  // second-level offsets are int16_t
    if (longest > 16 || capacity < 1) return -1;
    const int first = longest < VLC_FIRST_BITS ? longest : VLC_FIRST_BITS;
    const int rest = longest - first;
    int used = 1 << first;
    if (used > capacity) return -1;
    auto window = [longest](int w) { return longest ? uint32_t(w) << (32 - longest) : 0u; };
    for (int p = 0; p < (1 << first); ++p) {
        const int lo = item_at(items, count, window(p << rest));
        const int hi = item_at(items, count, window(((p + 1) << rest) - 1));
        int nb = 0;
        for (int k = lo + 1; k <= hi; ++k) {
            const int more = significant_bits(items[k].code) - first;
            if (more > nb) nb = more;
        }
        if (nb == 0) {
            pool[p] = leaf(items, lo);
            continue;
        }
        if (used + (1 << nb) > capacity) return -1;
        pool[p] = {int16_t(used), 0, uint8_t(nb)};
        for (int q = 0; q < (1 << nb); ++q)
            pool[used + q] = leaf(items, item_at(items, count, window((p << nb | q) << (rest - nb))));
        used += 1 << nb;
    }
    *bits = longest;
    *first_bits = first;
    return used;
}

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
