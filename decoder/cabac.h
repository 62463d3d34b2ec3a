// The CABAC arithmetic decoding engine: the context variables and their
// initialisation from a slice's type, cabac_init_idc and SliceQPY, and the
// three ways a bin is decoded (with a context, bypass, and the terminate bin),
// in two forms:
//  - cabac_engine, the plain form over a bitreader: it reads bit by bit, so
//    the reader's position is always exactly the bits consumed;
//  - cabac_fast_engine, inline here, which the slice decoder uses: the offset
//    scaled with 40 and more bits read ahead, refilled six or seven bytes at a
//    time, one table for rangeTabLPS, its renormalisation (the count of
//    leading zeros, ready before the bin is known) and both state transitions,
//    decisions without a branch on the bin (also on a context's value read
//    ahead, cabac_fast_preload), bypass bins several at once. Its position,
//    when asked, is the one the plain form's reader would have.
// The elements built on them are in cabac_mb.h.
#ifndef CORVINA_CABAC_H
#define CORVINA_CABAC_H
#ifndef __cplusplus
#error "cabac.h is for the decoder's C++ sources"
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bitreader.h"

// Context variables ctxIdx 0..1023 (460..1023 only for 4:4:4 video).
constexpr int CABAC_CONTEXT_COUNT = 1024;
// The terminate bin's ctxIdx (end_of_slice_flag, the I_PCM bin of mb_type).
constexpr int CABAC_TERMINATE_CTX = 276;

struct cabac_context {
    uint8_t state;  // pStateIdx, 0..63
    uint8_t mps;    // valMPS, 0 or 1
};

struct cabac_engine {
    bitreader *reader;
    uint32_t range;   // codIRange, 256..510 between bins
    uint32_t offset;  // codIOffset, below range in a valid stream
};

// Sets ctx[0..CABAC_CONTEXT_COUNT-1] for a slice: the I column when
// slice_type_is_I (I and SI slices), else the column of cabac_init_idc
// (0..2; other values are taken as 0, the header reader refuses them).
// SliceQPY is clipped to 0..51.
void cabac_init_contexts(cabac_context ctx[], int slice_type_is_I, int cabac_init_idc, int SliceQPY);

// Starts the engine at the reader's position, which the caller has byte-aligned
// (after cabac_alignment_one_bit, or after the samples of an I_PCM macroblock).
// Returns 0 when the first nine bits give codIOffset 510 or 511, which no valid
// stream holds; the engine is set up all the same.
int cabac_engine_init(cabac_engine &e, bitreader &r);

int cabac_decode_decision(cabac_engine &e, cabac_context &ctx);
int cabac_decode_bypass(cabac_engine &e);
// 1 ends the slice (or selects I_PCM): the last bit read is then the final bit
// the encoder's flush wrote, the rbsp_stop_one_bit at a slice's end.
int cabac_decode_terminate(cabac_engine &e);

// The tables, from decoder/cabac_tables.inc (made by tools/gen-cabac-tables).
extern const int8_t cabac_init_mn[4][CABAC_CONTEXT_COUNT][2];  // [I, idc 0..2][ctxIdx] = {m, n}
extern const uint8_t cabac_range_lps[64][4];                   // [pStateIdx][qCodIRangeIdx]
extern const uint8_t cabac_trans_lps[64];
extern const uint8_t cabac_trans_mps[64];

// ---- the fast engine

// The fast engine's table, by packed context p (pStateIdx << 1 | valMPS):
// lps[4 * p + q] is rangeTabLPS for qCodIRangeIdx q, which is codIRange / 64
// - 4 for a range of 256..510, and shift[] at the same index the doublings
// that bring it to 256 or more (its count of leading zeros less 23, ready
// before the bin is known); next[p] is the packed context after an MPS,
// next[255 - p] (p with its eight bits flipped) after an LPS, so one mask
// picks both the entry and, in its lowest bit, the bin.
struct cabac_engine_table {
    uint8_t lps[512];
    uint8_t shift[512];
    uint8_t next[256];
};
extern const cabac_engine_table cabac_table;

// Packed context variables of the fast engine: pStateIdx << 1 | valMPS.
void cabac_init_packed_contexts(uint8_t ctx[], int slice_type_is_I, int cabac_init_idc, int SliceQPY);

// codIOffset sits in bits 62..54 of value; below it `bits` bits are read
// ahead (the rest zero). A negative count says the offset's lowest bits are
// still to come: the refill puts them in place. pos counts the bytes of data
// taken in; bytes past size read as zeros, and pos stops a little past size,
// where the position it gives is the bitreader's clamped one.
struct cabac_fast_engine {
    uint64_t value;
    uint32_t range;  // codIRange, 256..510 between bins
    int bits;
    const uint8_t *data;
    int size;
    int pos;
};

// The engine's steps are inlined into every loop that decodes bins.
#define CABAC_INLINE __attribute__((always_inline)) inline

namespace cabac_fast {

constexpr int kOffsetShift = 54;  // the offset's lowest bit in value
// pos stops this far past size: far enough that every position it gives lies
// past the bitreader's limit (size + 8 bytes), near enough not to overflow.
constexpr int kPastEnd = 24;

// Bytes pos..pos+7 of data as one big-endian word, bytes past size as zeros.
// (By value: the engine's address must not escape, or it leaves the registers.)
__attribute__((noinline)) uint64_t tail_window(const uint8_t *data, int size, int pos);

// Fills the room below the read-ahead bits with whole bytes: at least six
// when bits < 0, so 47 bits and more are ahead afterwards. bits <= 46.
CABAC_INLINE void refill(cabac_fast_engine &e)
{
    const int room = kOffsetShift - e.bits;  // free bits below the read-ahead ones
    const int n = room >> 3;                 // whole bytes that fit: 1..8
    uint64_t w;
    if (e.pos <= e.size - 8) {
        memcpy(&w, e.data + e.pos, 8);
        w = __builtin_bswap64(w);
        e.pos += n;
    } else {
        w = tail_window(e.data, e.size, e.pos);
        e.pos = e.pos + n < e.size + kPastEnd ? e.pos + n : e.size + kPastEnd;
    }
    e.value |= (w >> (64 - 8 * n)) << (room & 7);
    e.bits += 8 * n;
}

}  // namespace cabac_fast

// Starts the engine at the reader's position (any bit of a byte; the slice
// decoder's is byte-aligned: after cabac_alignment_one_bit or an I_PCM
// macroblock's samples). The reader is not moved. Returns 0 when codIOffset
// comes out 510 or 511, which no valid stream holds; the engine is set up all
// the same.
inline int cabac_fast_init(cabac_fast_engine &e, const bitreader &r)
{
    e.data = r.data;
    e.size = r.size;
    e.pos = r.pos;
    e.value = 0;
    e.range = 510;
    e.bits = -9 - r.bit;  // the nine bits of the offset, after the bits of the byte already read
    cabac_fast::refill(e);
    // Started inside a byte, the refill took the whole byte: the last bit of
    // it already read lands above the offset.
    e.value &= ~(uint64_t(1) << 63);
    return (e.value >> cabac_fast::kOffsetShift) < 510;
}

// to = from, field by field. Where from's fields were just stored one by
// one (the engine in registers put back), a copy the compiler makes 16
// bytes at a time cannot take them from the stores in flight and waits for
// them to reach the cache (a failed store forwarding, at every block's and
// macroblock's start); each field loaded as itself takes its own store's.
CABAC_INLINE void cabac_fast_copy(cabac_fast_engine &to, const cabac_fast_engine &from)
{
    uint64_t value = from.value;
    uint32_t range = from.range;
    int bits = from.bits;
    const uint8_t *data = from.data;
    int size = from.size, pos = from.pos;
    // One register each: not merged back into wide loads.
    __asm__("" : "+r"(value), "+r"(range), "+r"(bits), "+r"(data), "+r"(size), "+r"(pos));
    to.value = value;
    to.range = range;
    to.bits = bits;
    to.data = data;
    to.size = size;
    to.pos = pos;
}

// The bit position after the bits consumed, as the plain engine's reader
// would give it (clamped as a bitreader's is, size + 8 bytes at most).
inline int64_t cabac_fast_position(const cabac_fast_engine &e)
{
    const int64_t t = 8 * int64_t(e.pos) - e.bits;
    const int64_t limit = int64_t(e.size) + 8;
    return ((t >> 3) < limit ? t >> 3 : limit) * 8 + (t & 7);
}

// Sets the reader to the engine's position (before I_PCM samples, or at the
// slice's end).
inline void cabac_fast_sync(const cabac_fast_engine &e, bitreader &r)
{
    const int64_t p = cabac_fast_position(e);
    r.pos = int(p >> 3);
    r.bit = int(p & 7);
}

// Shifts range and value left until range is 256 or more again.
CABAC_INLINE void cabac_fast_renorm(cabac_fast_engine &e, uint32_t range)
{
    const int shift = __builtin_clz(range) - 23;  // range 2..510
    e.range = range << shift;
    e.value <<= shift;
    e.bits -= shift;
    if (e.bits < 0) cabac_fast::refill(e);
}

// A bin with the packed context ctx. No branch but the refill's: an LPS
// picks the offset's subtraction, the range, its renormalisation and the
// successor. Both outcomes' renormalisations are ready before the choice (an
// LPS's from the table, an MPS's one doubling at most), so no count of
// leading zeros waits on the comparison: from one range to the next the
// chain is the table read and a few single-cycle steps. On x86-64 the choice
// is four conditional moves on one comparison; elsewhere a mask of all ones
// for an LPS selects.
namespace cabac_fast {

// The decision; with both_next, the two successors of the context are read
// before the bin is known and one is chosen with the rest (one more load a
// bin, but a context decoded again at once no longer waits on the table
// read after the choice: 18% less time a bin in a run of one context, 10%
// more with a new context every bin).
// decision_from takes the context's value s (read from ctx ahead of the
// bin) and stores its successor in ctx.
template <bool both_next>
CABAC_INLINE int decision_from(cabac_fast_engine &e, unsigned s, uint8_t &ctx)
{
#if defined(__x86_64__) && !defined(CORVINA_CABAC_PLAIN_SELECT)
    // The table read at the context's row (less the four entries below
    // range / 64, 4..7) plus range / 64: the address is one step after the
    // range, the row's own step is off the chain (the compiler, left to it,
    // adds the row after the range's part: 12% more time a bin in a chain).
    const uintptr_t row = uintptr_t(cabac_table.lps) + 4 * uintptr_t(s) - 4;
    const uintptr_t q = e.range >> 6;
    uint32_t lps, lps_shift;
    __asm__("movzbl (%[row],%[q]), %[lps]\n\t"
            "movzbl %c[sh](%[row],%[q]), %[lsh]"
            : [lps] "=&r"(lps), [lsh] "=r"(lps_shift)
            : [row] "r"(row), [q] "r"(q), [sh] "i"(offsetof(cabac_engine_table, shift)), "m"(cabac_table));
    const uint32_t mps_range = e.range - lps;
    // The offset is ready before the table is read; one comparison sets the
    // flag the moves choose on. (The whole decision in one asm block, and the
    // refill out of line, took up to 7% fewer instructions but measured 4-10%
    // more time per bin in a chain of decisions: the chain from range to
    // range, not the count, sets the pace.)
    const uint32_t offset = uint32_t(e.value >> cabac_fast::kOffsetShift);
    // An MPS doubles when mps_range < 256, that is when range - 256 < lps:
    // the carry of one comparison with the table's entry, not three steps
    // after the subtraction.
    const uint32_t range_less = e.range - 256;
    uint32_t shift = 0;
    __asm__("cmpl %[lps], %[rl]\n\t"
            "adcl $0, %[shift]"
            : [shift] "+&r"(shift)
            : [lps] "r"(lps), [rl] "r"(range_less)
            : "cc");
    uint32_t range = mps_range;
    uint64_t value = e.value;
    unsigned i = s;
    // An LPS's value is value - (range - lps), scaled: the part without the
    // table's entry is ready before the load, so the entry is one addition
    // away from the choice, not two.
    uint64_t less_range = e.value - (uint64_t(e.range) << cabac_fast::kOffsetShift);
    __asm__("" : "+r"(less_range));  // kept whole: folded back, the subtraction waits on the table
    const uint64_t lps_value = less_range + (uint64_t(lps) << cabac_fast::kOffsetShift);
    const unsigned lps_i = s ^ 0xffu;
    __asm__("cmpl %[mr], %[o]\n\t"  // offset >= mps_range: an LPS
            "cmovael %[lps], %[range]\n\t"
            "cmovael %[lsh], %[shift]\n\t"
            "cmovaeq %[lv], %[value]\n\t"
            "cmovael %[li], %[i]"
            : [range] "+&r"(range), [shift] "+&r"(shift), [value] "+&r"(value), [i] "+&r"(i)
            : [o] "r"(offset), [mr] "r"(mps_range), [lps] "r"(lps), [lsh] "r"(lps_shift), [lv] "r"(lps_value),
              [li] "r"(lps_i)
            : "cc");
    if constexpr (both_next) {
        unsigned next = cabac_table.next[s];
        const unsigned lps_next = cabac_table.next[lps_i];
        __asm__("cmpl %[mr], %[o]\n\t"
                "cmovael %[ln], %[nx]"
                : [nx] "+&r"(next)
                : [o] "r"(offset), [mr] "r"(mps_range), [ln] "r"(lps_next)
                : "cc");
        ctx = uint8_t(next);
    } else {
        ctx = cabac_table.next[i];
    }
#else
    const unsigned k = 4 * s + (e.range >> 6) - 4;
    const uint32_t lps = cabac_table.lps[k];
    const uint32_t lps_shift = cabac_table.shift[k];
    const uint32_t mps_range = e.range - lps;
    const uint32_t mps_shift = (mps_range >> 8) ^ 1;  // mps_range 128..509
    // ~offset is ready before the table is read: mps_range + ~offset, that is
    // mps_range - offset - 1, is negative exactly when offset >= mps_range.
    uint32_t not_offset = ~uint32_t(e.value >> cabac_fast::kOffsetShift);
    __asm__("" : "+r"(not_offset));  // kept whole: folded back, it costs a step after the table read
    const uint32_t m = uint32_t(int32_t(mps_range + not_offset) >> 31);
    const uint64_t scaled = uint64_t(mps_range) << cabac_fast::kOffsetShift;
    const uint64_t value = e.value - (scaled & uint64_t(int64_t(int32_t(m))));
    const uint32_t range = mps_range + ((lps - mps_range) & m);
    const uint32_t shift = mps_shift ^ ((lps_shift ^ mps_shift) & m);
    const unsigned i = s ^ (m & 0xff);
    ctx = cabac_table.next[i];
#endif
    e.range = range << shift;
    e.value = value << shift;
    e.bits -= int(shift);
    if (e.bits < 0) refill(e);
    return int(i & 1);
}

template <bool both_next>
CABAC_INLINE int decision(cabac_fast_engine &e, uint8_t &ctx)
{
    return decision_from<both_next>(e, ctx, ctx);
}

}  // namespace cabac_fast

CABAC_INLINE int cabac_fast_decision(cabac_fast_engine &e, uint8_t &ctx)
{
    return cabac_fast::decision<false>(e, ctx);
}

// A context's value read now for a bin decoded later (cabac_fast_decision_from),
// held in a register: where the bin follows a branch on the bin before it, a
// mispredicted branch resumes with the context at hand, not with its load.
CABAC_INLINE unsigned cabac_fast_preload(const uint8_t &ctx)
{
    unsigned s = ctx;
    __asm__ volatile("" : "+r"(s));  // read here, not moved past the branch to its use
    return s;
}
// The bin on ctx, whose value s was read ahead with cabac_fast_preload (ctx
// not written since).
CABAC_INLINE int cabac_fast_decision_from(cabac_fast_engine &e, unsigned s, uint8_t &ctx)
{
    return cabac_fast::decision_from<false>(e, s, ctx);
}

// The same bin for a context whose next bin, most likely, uses it again (a
// unary prefix): hold ctx in a local across the run.
CABAC_INLINE int cabac_fast_decision_again(cabac_fast_engine &e, uint8_t &ctx)
{
    return cabac_fast::decision<true>(e, ctx);
}

CABAC_INLINE int cabac_fast_bypass(cabac_fast_engine &e)
{
    e.value <<= 1;
    if (--e.bits < 0) cabac_fast::refill(e);
    const uint64_t scaled = uint64_t(e.range) << cabac_fast::kOffsetShift;
    const unsigned bin = e.value >= scaled;
    e.value -= scaled & (0 - uint64_t(bin));
    return int(bin);
}

// v when the next bypass bin is 0, -v when it is 1 (a level's sign).
CABAC_INLINE int cabac_fast_bypass_sign(cabac_fast_engine &e, int v)
{
    const int mask = -cabac_fast_bypass(e);
    return (v ^ mask) - mask;
}

// n bypass bins (0..32), the first in the highest bit of the result: one
// refill at most, then n steps of the long division they amount to.
CABAC_INLINE uint32_t cabac_fast_bypass_bins(cabac_fast_engine &e, int n)
{
    if (e.bits < n) cabac_fast::refill(e);
    const uint64_t scaled = uint64_t(e.range) << cabac_fast::kOffsetShift;
    uint64_t v = e.value;
    uint32_t out = 0;
    for (int i = 0; i < n; ++i) {
        v <<= 1;
        const unsigned bin = v >= scaled;
        v -= scaled & (0 - uint64_t(bin));
        out = out << 1 | bin;
    }
    e.value = v;
    e.bits -= n;
    return out;
}

// 1 ends the slice (or selects I_PCM); the position is then after the bit
// the encoder's flush wrote last.
CABAC_INLINE int cabac_fast_terminate(cabac_fast_engine &e)
{
    const uint32_t range = e.range - 2;
    if (e.value >= uint64_t(range) << cabac_fast::kOffsetShift) {
        e.range = range;
        return 1;  // no renormalisation: the engine stops here
    }
    cabac_fast_renorm(e, range);
    return 0;
}

#endif
