// NAL units: start-code search over the ring, collection into nal_buf, header parse.
#include "nal.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "in_file.h"
#include "input.h"
#include "messages.h"
#include "rules.h"

extern "C" {

uint8_t nal_buf[NAL_BUF_SIZE];
uint8_t *nal_data = nal_buf;
int nal_data_size = NAL_BUF_SIZE;
int nal_unit_count;
// Settings every stage shares live in the first stage every program links.
decoder_rules h264_rules;
static FILE *message_stream;

FILE *h264_messages(void)
{
    return message_stream ? message_stream : stdout;
}

void h264_set_messages(FILE *stream)
{
    message_stream = stream;
}

static void print_to_console(void *, int kind, const char *text)
{
    fputs(text, kind == MSG_NOTICE ? h264_messages() : stderr);
}

const msg_sink msg_console = {print_to_console, nullptr};

void msg_printf(const msg_sink *sink, int kind, const char *format, ...)
{
    if (!sink || !sink->fn) return;
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    sink->fn(sink->user, kind, text);
}

void h264_set_standard(int on)
{
    int v = on ? 1 : 0;
    h264_rules.strip_emulation_prevention = v;
    h264_rules.three_byte_start_codes = v;
    h264_rules.exact_centre_half_sample = v;
    h264_rules.standard_intra4x4_neighbours = v;
    h264_rules.whole_pictures = v;
    h264_rules.whole_nal_units = v;
}

}

namespace {

constexpr int kRingMask = RING_SIZE - 1;

// The byte k places after ring_pos; bytes past the end of the file read as zero
// (the ring still holds stale bytes there).
inline unsigned ahead(int k)
{
    return k < input_remain ? ring_buf[(ring_pos + k) & kRingMask] : 0u;
}

// Consumes one byte; a half is refilled as soon as it has been left.
inline void advance()
{
    ring_pos = (ring_pos + 1) & kRingMask;
    --input_remain;
    if (ring_pos == 0)
        input_read(ring_buf + RING_HALF, RING_HALF);
    else if (ring_pos == RING_HALF)
        input_read(ring_buf, RING_HALF);
}

// No start code begins more than three bytes before the next 0x01 byte, so the
// bytes before that point (typically long runs of zeros) are passed over at
// once, up to three bytes short of the current half's end (where advance()
// takes over, refilling the half that is left).
void pass_over_bytes_before_a_one()
{
    const int half_end = ring_pos < RING_HALF ? RING_HALF : RING_SIZE;
    const int length = std::min(half_end - ring_pos, input_remain);
    if (length <= 3) return;
    const uint8_t *from = ring_buf + ring_pos;
    const void *one = memchr(from, 1, size_t(length));
    const int skip = (one ? int(static_cast<const uint8_t *>(one) - from) : length) - 3;
    if (skip <= 0) return;
    ring_pos += skip;
    input_remain -= skip;
}

// H.264 Annex B also opens a unit with 0x00 0x00 0x01 (and so ends one before it).
inline bool three_byte_start_code_here()
{
    return h264_rules.three_byte_start_codes && ahead(0) == 0 &&
           ahead(1) == 0 && ahead(2) == 1;
}

// Length of the start code at ring_pos, 0 when there is none. A four-byte code
// counts only with at least one byte after it.
int start_code_here()
{
    if (input_remain >= 5 && ahead(0) == 0 && ahead(1) == 0 && ahead(2) == 0 && ahead(3) == 1)
        return 4;
    return three_byte_start_code_here() ? 3 : 0;
}

inline bool unit_ends_here()
{
    if (ahead(0) != 0 || ahead(1) != 0) return false;
    unsigned third = ahead(2);
    return third == 0 || (third == 1 && h264_rules.three_byte_start_codes);
}

// A unit ends only at a zero byte: the non-zero bytes from ring_pos on are
// passed at once, short of the current half's last byte (where the byte-wise
// path appends the run and refills) and of the stream's last byte.
int non_zero_bytes_ahead()
{
    const int half_last = (ring_pos < RING_HALF ? RING_HALF : RING_SIZE) - 1;
    const int length = std::min(half_last - ring_pos, input_remain - 1);
    if (length <= 0) return 0;
    const uint8_t *from = ring_buf + ring_pos;
    const void *zero = memchr(from, 0, size_t(length));
    return zero ? int(static_cast<const uint8_t *>(zero) - from) : length;
}

// Where a unit's bytes go: nal_buf, and under the standard rules, once a unit
// outgrows it, a heap buffer grown as needed. Under the decoder's own rules
// bytes past NAL_MAX_COUNT are passed over; cut remembers that some were.
struct collector {
    uint8_t *dst;
    int capacity;  // bytes dst may take, leaving room for the zero padding
    int stored;
    bool cut;
};

constexpr int kPadding = 8;  // zero bytes after a unit in the heap buffer
uint8_t *big_buf;
int big_size;

// The longest unit kept: twice the largest picture any level allows, in PCM.
constexpr int64_t kMaxWholeUnit = 128 << 20;

// Moves the unit collected so far into a heap buffer of at least want bytes;
// false (and the unit is cut, as under the decoder's own rules) when memory
// runs out or the unit passes kMaxWholeUnit.
bool grow(collector &c, int64_t want)
{
    if (want > kMaxWholeUnit) return false;
    const bool in_nal_buf = c.dst == nal_buf;
    if (want + kPadding > big_size) {
        int64_t size = big_size ? big_size : 2 * int64_t(NAL_BUF_SIZE);
        while (size < want + kPadding) size *= 2;
        // realloc keeps what the heap buffer held; a unit still in nal_buf is copied over.
        uint8_t *p = static_cast<uint8_t *>(realloc(big_buf, size_t(size)));
        if (!p) return false;
        big_buf = p;
        big_size = int(size);
    }
    if (in_nal_buf) memcpy(big_buf, nal_buf, size_t(c.stored));
    c.dst = big_buf;
    c.capacity = big_size - kPadding;
    return true;
}

void append_run(collector &c, int start, int length)
{
    if (length > c.capacity - c.stored && !(h264_rules.whole_nal_units && grow(c, int64_t(c.stored) + length))) {
        length = c.capacity - c.stored;
        c.cut = true;
    }
    if (length <= 0) return;
    memcpy(c.dst + c.stored, ring_buf + start, size_t(length));
    c.stored += length;
}

// The reader reads the unit where it was collected.
void point_reader_at(const collector &c)
{
    nal_data = c.dst;
    nal_data_size = c.dst == nal_buf ? NAL_BUF_SIZE : c.stored + kPadding;
}

// Moves the unit's bytes into nal_buf (or the heap buffer) as runs, one per
// ring half touched; each run is appended before its half can be refilled.
int collect_unit()
{
    collector c{nal_buf, NAL_MAX_COUNT, 0, false};
    int run_start = ring_pos;
    while (input_remain != 0 && !unit_ends_here()) {
        if (int n = non_zero_bytes_ahead()) {
            ring_pos += n;
            input_remain -= n;
            continue;
        }
        int next = (ring_pos + 1) & kRingMask;
        if (next == 0 || next == RING_HALF) {
            append_run(c, run_start, ring_pos + 1 - run_start);
            run_start = next;
        }
        advance();
    }
    append_run(c, run_start, ring_pos - run_start);
    if (c.cut)
        fprintf(stderr, "get_next_nal_unit: NAL unit longer than %d bytes, cut to its first %d\n",
                c.capacity, c.capacity);
    point_reader_at(c);
    return c.stored;
}

// nal_buf[0, dirty_end) may hold bytes of earlier units (of this stream or an
// earlier one); at the start, anything may be anywhere.
int dirty_end = NAL_BUF_SIZE;

// Bits past the end of a unit read as zero, whatever came before it: the bytes
// from its end up to where earlier units reached are cleared.
void clear_after_unit(int stored, int count)
{
    if (nal_data != nal_buf) {
        // In the heap buffer: what emulation prevention freed and the padding.
        // nal_buf keeps the unit's start, so all of it counts as used.
        memset(nal_data + count, 0, size_t(stored - count) + kPadding);
        dirty_end = NAL_BUF_SIZE;
        return;
    }
    dirty_end = std::max(dirty_end, stored);
    if (dirty_end > count) memset(nal_buf + count, 0, size_t(dirty_end - count));
    dirty_end = count;
}

constexpr const char *kNalTypeNames[] = {
    "Unspecified",                                // 0
    "Coded slice of a non-IDR picture",           // 1
    "Coded slice data partition A",               // 2
    "Coded slice data partition B",               // 3
    "Coded slice data partition C",               // 4
    "Coded slice of an IDR picture",              // 5
    "Supplemental enhancement information (SEI)", // 6
    "Sequence parameter set",                     // 7
    "Picture parameter set",                      // 8
    "Access unit delimiter",                      // 9
    "End of sequence",                            // 10
    "End of stream",                              // 11
    "Filler data",                                // 12
};
constexpr int kNalTypeNameCount = int(sizeof kNalTypeNames / sizeof kNalTypeNames[0]);
static_assert(kNalTypeNameCount == 13);

}  // namespace

extern "C" {

}  // extern "C"

namespace {

// The first j >= from with d[j], d[j + 1], d[j + 2] = 00 00 03, or -1. Eight
// bytes without a zero start no such run; most of a unit goes by so.
int next_emulation_prevention(const uint8_t *d, int from, int n)
{
    int j = from;
    while (j + 2 < n) {
        if (j + 8 <= n) {
            uint64_t v;
            memcpy(&v, d + j, 8);
            if (!((v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull)) {
                j += 8;
                continue;
            }
        }
        if (d[j + 2] > 3) {
            j += 3;  // no run starts at j, j + 1 or j + 2
            continue;
        }
        if (d[j] == 0 && d[j + 1] == 0 && d[j + 2] == 3) return j;
        ++j;
    }
    return -1;
}

}  // namespace

extern "C" {

// H.264 7.4.1: a 0x03 after two zero bytes of the payload is not part of the RBSP.
// The zeros are counted after the header byte and after each 0x03 taken out,
// so the bytes between two such 0x03 move down as one piece.
int nal_strip_emulation_prevention(uint8_t *d, int n)
{
    if (n <= 1) return n;
    int out = 1, in = 1;
    for (int j; (j = next_emulation_prevention(d, in, n)) >= 0;) {
        if (out != in) memmove(d + out, d + in, size_t(j + 2 - in));
        out += j + 2 - in;
        in = j + 3;
    }
    if (out != in) memmove(d + out, d + in, size_t(n - in));
    return out + n - in;
}

int get_next_nal_unit(nal_unit *u)
{
    // After input_close the ring still holds the old file's bytes.
    if (!input_fd) return 0;
    // A start code needs at least one byte after it.
    const int min_remain = h264_rules.three_byte_start_codes ? 4 : 5;
    int n = 0;
    // An empty unit (start code, then three zero bytes) is passed over rather
    // than taken for the end of the stream.
    while (n == 0) {
        int code = 0;
        for (;;) {
            pass_over_bytes_before_a_one();
            if (input_remain < min_remain) return 0;
            code = start_code_here();
            if (code) break;
            advance();
        }
        for (int i = 0; i < code; ++i) advance();
        n = collect_unit();
    }
    const int stored = n;
    if (h264_rules.strip_emulation_prevention) n = nal_strip_emulation_prevention(nal_data, n);
    clear_after_unit(stored, n);
    nal_pos = 0;
    nal_bit = 0;
    u->forbidden_zero_bit = input_get_bits(1);
    u->nal_ref_idc = input_get_bits(2);
    u->nal_unit_type = input_get_bits(5);
    u->last_byte = nal_data + n - 1;
    u->count = n;
    nal_unit_count = n;
    return 1;
}

void nal_release(void)
{
    free(big_buf);
    big_buf = nullptr;
    big_size = 0;
    nal_data = nal_buf;
    nal_data_size = NAL_BUF_SIZE;
}

int64_t rbsp_stop_bit_position(void)
{
    int n = nal_unit_count < nal_data_size ? nal_unit_count : nal_data_size;
    while (n > 0 && nal_data[n - 1] == 0) --n;
    if (n == 0) return -1;
    return 8 * int64_t(n - 1) + 7 - __builtin_ctz(nal_data[n - 1]);
}

int more_rbsp_data(const nal_unit *u)
{
    return u && nal_pos <= u->count - 1 ? 1 : 0;
}

const char *_str_nal_unit_type(int type)
{
    if (type >= 0 && type < kNalTypeNameCount) return kNalTypeNames[type];
    if (type >= 13 && type <= 23) return "Reserved";
    return "Unspecified";
}

int _test_nal(void)
{
    if (!input_open("../streams/in.264")) return 1;
    for (int number = 1;; ++number) {
        nal_unit unit;
        if (!get_next_nal_unit(&unit)) break;
        printf("%d: count=%d zero=%d ref_idc=%d type: %s\n", number, unit.count,
               unit.forbidden_zero_bit, unit.nal_ref_idc, _str_nal_unit_type(unit.nal_unit_type));
    }
    input_close();
    return 0;
}

}
