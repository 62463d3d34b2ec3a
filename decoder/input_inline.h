// The bit reader's operations as inline functions over a bitreader record,
// for every syntax reader of the decoder. input.cpp exports the specified
// operations with C linkage over the one global position (nal_pos, nal_bit).
#ifndef CORVINA_INPUT_INLINE_H
#define CORVINA_INPUT_INLINE_H
#ifndef __cplusplus
#error "input_inline.h is for the decoder's C++ sources; C callers use input.h"
#endif

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "bitreader.h"
#include "cavlc.h"
#include "input.h"
#include "nal.h"

namespace bits {

// Positions never run further than this past the buffer, so they cannot overflow.
inline int pos_limit(const bitreader &r) { return r.size + 8; }

inline uint32_t byte_at(const bitreader &r, int i)
{
    return unsigned(i) < unsigned(r.size) ? r.data[i] : 0u;
}

inline uint32_t window32(const bitreader &r)
{
    const int p = r.pos;
    if (p >= 0 && p <= r.size - 4) {
        const uint8_t *d = r.data + p;
        return uint32_t(d[0]) << 24 | uint32_t(d[1]) << 16 | uint32_t(d[2]) << 8 | uint32_t(d[3]);
    }
    return byte_at(r, p) << 24 | byte_at(r, p + 1) << 16 | byte_at(r, p + 2) << 8 | byte_at(r, p + 3);
}

// The 64 - bit (at least 57) bits from the current position on, first bit in
// bit 63, the low `bit` bits zero; bits past the buffer are zero. One unaligned
// load inside the buffer, bytes one by one at its ends.
inline uint64_t window64(const bitreader &r)
{
    const int p = r.pos;
    uint64_t w;
    if (p >= 0 && p <= r.size - 8) {
        memcpy(&w, r.data + p, 8);
        w = __builtin_bswap64(w);
    } else {
        w = 0;
        for (int i = 0; i < 8; ++i) w = w << 8 | byte_at(r, p + i);
    }
    return w << r.bit;
}

inline void clamp_pos(bitreader &r)
{
    if (r.pos > pos_limit(r)) r.pos = pos_limit(r);
}

inline int peek(const bitreader &r, int n)
{
    if (n <= 0) return 0;
    if (n > 25) n = 25;  // wider peeks are not exact at every bit position
    return int((window32(r) >> (32 - n - r.bit)) & ((1u << n) - 1u));
}

inline void step(bitreader &r, int n)
{
    if (n <= 0) return;
    if (n > 8 * pos_limit(r)) n = 8 * pos_limit(r);
    const int sum = r.bit + n;
    r.pos += sum >> 3;
    r.bit = sum & 7;
    clamp_pos(r);
}

inline int get(bitreader &r, int n)
{
    const int v = peek(r, n);
    step(r, n);
    return v;
}

inline int get_one(bitreader &r)
{
    const int bit = int(byte_at(r, r.pos) >> (7 - r.bit)) & 1;
    if (++r.bit > 7) {
        r.bit = 0;
        ++r.pos;
        clamp_pos(r);
    }
    return bit;
}

inline bool byte_aligned(const bitreader &r) { return r.bit == 0; }

inline void align(bitreader &r)
{
    if (r.bit) {
        r.bit = 0;
        ++r.pos;
        clamp_pos(r);
    }
}

inline int get_byte(bitreader &r)
{
    const int v = int(byte_at(r, r.pos));
    ++r.pos;
    clamp_pos(r);
    return v;
}

inline int64_t position(const bitreader &r) { return int64_t(r.pos) * 8 + r.bit; }

// ue(v) over the whole 32-bit range: codes of up to 25 bits (values below
// 4095) in one look, longer ones bit by bit. A prefix of 31 zeros and its 1
// gives 2^31 - 1 .. 2^32 - 2. A longer run of zeros is no code: 31 of them
// and the 31 bits after them are taken (as the reader always did) and the
// value is 2^32 - 1.
// ue32_long is the whole reading, out of line; ue32 below takes the common
// case inline.
__attribute__((noinline)) inline uint32_t ue32_long(bitreader &r)
{
    const uint32_t w = uint32_t(peek(r, 25));
    if (w >> 12) {
        const int len = 2 * (__builtin_clz(w) - 7) + 1;  // zeros, the 1 bit, as many suffix bits
        step(r, len);
        return (w >> (25 - len)) - 1;
    }
    int z = 0;
    while (z < EXP_GOLOMB_MAX_PREFIX && get_one(r) == 0) ++z;
    if (z == 0) return 0;
    const bool code = z < EXP_GOLOMB_MAX_PREFIX || peek(r, 1);
    if (z == EXP_GOLOMB_MAX_PREFIX && code) step(r, 1);
    // Suffixes longer than the 25 bits one peek can return come in two reads.
    uint64_t suffix = 0;
    int rest = z;
    if (rest > 16) {
        suffix = uint64_t(get(r, rest - 16)) << 16;
        rest = 16;
    }
    suffix |= uint64_t(get(r, rest));
    return code ? uint32_t(suffix + (uint64_t(1) << z) - 1) : UINT32_MAX;
}

// The code's first 25 bits lie in the four bytes at pos (bit <= 7); at most
// 12 leading zeros make a code of at most 25 bits, which leaves the position
// inside the buffer.
__attribute__((always_inline)) inline uint32_t ue32(bitreader &r)
{
    const int p = r.pos;
    if (p >= 0 && p <= r.size - 4) {
        uint32_t w;
        memcpy(&w, r.data + p, 4);
        w = __builtin_bswap32(w) << r.bit;
        if (w >> 19) {
            const int len = 2 * __builtin_clz(w) + 1;
            const int sum = r.bit + len;
            r.pos = p + (sum >> 3);
            r.bit = sum & 7;
            return (w >> (32 - len)) - 1;
        }
    }
    return ue32_long(r);
}

// ue(v) as an int: values past INT32_MAX read as it.
__attribute__((always_inline)) inline int ue(bitreader &r)
{
    const uint32_t v = ue32(r);
    return v > uint32_t(INT32_MAX) ? INT32_MAX : int(v);
}

// se(v): k = 2^32 - 2 gives -(2^31 - 1); the non-code gives 2^30, as it
// always has.
__attribute__((always_inline)) inline int se(bitreader &r)
{
    const uint32_t k = ue32(r);
    if (k == UINT32_MAX) return 1 << 30;
    if (k & 1) return int((k >> 1) + 1);
    return -int(k >> 1);
}

// The bit position of the rbsp_stop_one_bit of a unit that fills the reader's
// buffer: its last set bit, -1 when every byte is zero. Bits remain before it
// while position(r) is below it.
inline int64_t rbsp_stop_bit_position_of(const bitreader &r)
{
    int n = r.size;
    // A unit read from a large zeroed buffer: its zero tail 8 bytes at a time.
    while (n >= 8) {
        uint64_t w;
        memcpy(&w, r.data + n - 8, 8);
        if (w) break;
        n -= 8;
    }
    while (n > 0 && r.data[n - 1] == 0) --n;
    if (n <= 0) return -1;
    return 8 * int64_t(n - 1) + 7 - __builtin_ctz(r.data[n - 1]);
}

// ---- the one global reader of the specified interface (nal_data, nal_pos,
// nal_bit): a bitreader made from it, and its position written back.

inline bitreader global_reader() { return bitreader{nal_data, nal_data_size, nal_pos, nal_bit}; }

inline void store_global(const bitreader &r)
{
    nal_pos = r.pos;
    nal_bit = r.bit;
}

// Runs f(bitreader &) on the global reader and writes its position back.
template <class F>
inline auto on_global(F f)
{
    bitreader r = global_reader();
    if constexpr (std::is_void_v<decltype(f(r))>) {
        f(r);
        store_global(r);
    } else {
        auto v = f(r);
        store_global(r);
        return v;
    }
}

inline uint64_t window64() { return window64(global_reader()); }
inline int peek(int n) { return peek(global_reader(), n); }
inline void step(int n) { on_global([n](bitreader &r) { step(r, n); }); }
inline int get(int n) { return on_global([n](bitreader &r) { return get(r, n); }); }
inline int get_one() { return on_global([](bitreader &r) { return get_one(r); }); }

}  // namespace bits

#endif
