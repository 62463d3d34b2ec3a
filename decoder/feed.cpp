// Memory input: Annex B and length-prefixed bytes cut into NAL units. The
// Annex B rules are the stream file reader's (nal.cpp), applied to bytes
// that may still grow: a decision that needs bytes not sent yet waits for
// them, and at the end of the stream bytes past the last one read as zero.
#include "feed.h"

#include <cstdlib>
#include <cstring>

#include "nal.h"

namespace {

// The size of the first allocation; reserve doubles from here.
constexpr size_t kFirstCapacity = 1 << 16;

// Zero past the end is right only at the end of the stream, so callers first make sure that the
// bytes they test are there or that eof is set.
inline unsigned byte_at(const feed &f, size_t i) { return i < f.size ? f.buf[i] : 0u; }

// Makes room by doubling: with 65536 bytes allocated, 60000 used and 10000 more wanted, the
// capacity becomes 131072. The buffer may move, so pointers into it do not outlive this call.
bool reserve(feed &f, size_t more)
{
    if (f.size + more <= f.capacity) return true;
    size_t cap = f.capacity ? f.capacity : kFirstCapacity;
    while (cap < f.size + more) {
        if (cap > SIZE_MAX / 2) return false;
        cap *= 2;
    }
    // The result goes to its own pointer first: when realloc fails, the old buffer is still valid
    // and still owned by the feed.
    auto *p = static_cast<uint8_t *>(realloc(f.buf, cap));
    if (!p) return false;
    f.buf = p;
    f.capacity = cap;
    return true;
}

// Notes that bytes from the current end on carry pts. It must run before f.size grows, as that is
// where the new bytes start.
bool add_mark(feed &f, int64_t pts)
{
    const int64_t at = f.base + int64_t(f.size);
    if (f.mark_count && f.marks[f.mark_count - 1].pts == pts) return true;
    // drop_middle can pull marks back to the very end of the buffer; the newer pts then replaces
    // the one there, which has no bytes left.
    if (f.mark_count && f.marks[f.mark_count - 1].at == at) {
        f.marks[f.mark_count - 1].pts = pts;
        return true;
    }
    if (f.mark_count == f.mark_capacity) {
        const size_t cap = f.mark_capacity ? 2 * f.mark_capacity : 16;
        auto *p = static_cast<feed_mark *>(realloc(f.marks, cap * sizeof(feed_mark)));
        if (!p) return false;
        f.marks = p;
        f.mark_capacity = cap;
    }
    f.marks[f.mark_count++] = feed_mark{at, pts};
    return true;
}

// The pts of byte i of the buffer; marks before the one in force are dropped.
int64_t pts_at(feed &f, size_t i)
{
    // Takes the last mark at or before the byte: with marks at 0, 100 and 250, byte 120 gets the
    // one at 100 and the one at 0 goes. Positions asked for must therefore not go backwards.
    const int64_t at = f.base + int64_t(i);
    size_t k = 0;
    while (k + 1 < f.mark_count && f.marks[k + 1].at <= at) ++k;
    if (k) {
        memmove(f.marks, f.marks + k, (f.mark_count - k) * sizeof(feed_mark));
        f.mark_count -= k;
    }
    return f.mark_count && f.marks[0].at <= at ? f.marks[0].pts : INT64_MIN;
}

// Bytes before `keep` are no longer needed: the buffer starts there.
void drop_front(feed &f, size_t keep)
{
    if (keep == 0) return;
    memmove(f.buf, f.buf + keep, f.size - keep);
    f.size -= keep;
    // The base rises by what was removed, so base plus index still names the same byte and the
    // marks need no change.
    f.base += int64_t(keep);
    f.pos -= keep;
    // Outside a collected unit these two are stale and may be smaller than keep; subtracting would
    // wrap them.
    f.unit_start -= f.collecting ? keep : 0;
    f.scan -= f.collecting ? keep : 0;
}

// Bytes [from, to) of the unit being collected are dropped (it is too long).
void drop_middle(feed &f, size_t from, size_t to)
{
    const size_t n = to - from;
    memmove(f.buf + from, f.buf + to, f.size - to);
    f.size -= n;
    f.pos -= f.pos >= to ? n : 0;
    // The base stays, so marks follow the bytes. Dropping 100 to 150 with base 0 moves a mark at
    // 200 to 150 and one at 120 to 100, while one at 80 stays.
    const int64_t a = f.base + int64_t(from), b = f.base + int64_t(to);
    for (size_t k = 0; k < f.mark_count; ++k)
        f.marks[k].at = f.marks[k].at >= b ? f.marks[k].at - int64_t(n) : f.marks[k].at > a ? a : f.marks[k].at;
}


// Annex B: finds the next start code from f.pos on. No start code begins
// more than three bytes before the next 0x01 byte.
feed_result find_start(feed &f, const decoder_rules &rules)
{
    // A start code counts only with at least one byte after it: 3 + 1 or 4 + 1.
    const size_t min_remain = rules.three_byte_start_codes ? 4 : 5;
    for (;;) {
        const void *one = f.pos < f.size ? memchr(f.buf + f.pos, 1, f.size - f.pos) : nullptr;
        if (!one) {
            if (f.eof) return feed_result::end;
            // The last three bytes stay, as they may be the zeros of a code whose 0x01 has not
            // arrived.
            if (f.size > f.pos + 3) f.pos = f.size - 3;
            return feed_result::need_data;
        }
        const size_t at_one = size_t(static_cast<const uint8_t *>(one) - f.buf);
        // With the 0x01 at index 10 the search jumps to 7, where a four-byte code would begin,
        // then steps to 8 for a three-byte one.
        if (at_one > f.pos + 3) f.pos = at_one - 3;
        const size_t remain = f.size - f.pos;
        if (remain < min_remain) return f.eof ? feed_result::end : feed_result::need_data;
        // Four bytes cannot yet confirm a four-byte code, so the choice waits while more may come.
        if (!f.eof && remain < 5) return feed_result::need_data;
        const unsigned b0 = byte_at(f, f.pos), b1 = byte_at(f, f.pos + 1), b2 = byte_at(f, f.pos + 2),
                       b3 = byte_at(f, f.pos + 3);
        size_t code = 0;
        if (remain >= 5 && b0 == 0 && b1 == 0 && b2 == 0 && b3 == 1)
            code = 4;
        else if (rules.three_byte_start_codes && b0 == 0 && b1 == 0 && b2 == 1)
            code = 3;
        if (code) {
            f.pos += code;
            f.collecting = true;
            f.unit_start = f.scan = f.pos;
            f.cut = false;
            return feed_result::unit;
        }
        ++f.pos;
    }
}

// Annex B: the unit from unit_start ends before 00 00 00 (or 00 00 01 under
// the standard rules), or at the end of the stream.
feed_result find_end(feed &f, const decoder_rules &rules, size_t *end)
{
    const size_t cap = size_t(feed_unit_cap(rules));
    // Resumes where the last call stopped, so bytes already searched are not searched again.
    size_t q = f.scan;
    for (;;) {
        // A unit too long is kept to its first `cap` bytes as it arrives.
        if (q - f.unit_start > cap + (size_t(1) << 16)) {
            // The 64 kB of slack lets the excess go in large pieces rather than a move for each
            // few bytes. A unit over the cap by less than that is cut in feed_next.
            drop_middle(f, f.unit_start + cap, q);
            q = f.unit_start + cap;
            f.cut = true;
        }
        const void *zero = q < f.size ? memchr(f.buf + q, 0, f.size - q) : nullptr;
        if (!zero) {
            q = f.size;
            if (f.eof) break;
            f.scan = q;
            return feed_result::need_data;
        }
        q = size_t(static_cast<const uint8_t *>(zero) - f.buf);
        // Two more bytes are needed to judge this zero; scan stays on it so that the next call
        // tests it again. At the end of the stream they read as zero, so a single trailing 00 is
        // left out of the unit.
        if (!f.eof && q + 2 >= f.size) {
            f.scan = q;
            return feed_result::need_data;
        }
        const unsigned third = byte_at(f, q + 2);
        if (byte_at(f, q + 1) == 0 && (third == 0 || (third == 1 && rules.three_byte_start_codes))) break;
        ++q;
    }
    *end = q;
    return feed_result::unit;
}

// When find_end wants more data, collecting stays set and the next call goes straight back to it.
feed_result next_annexb(feed &f, const decoder_rules &rules, size_t *start, size_t *count)
{
    for (;;) {
        if (!f.collecting) {
            const feed_result r = find_start(f, rules);
            if (r != feed_result::unit) return r;
        }
        size_t end = 0;
        const feed_result r = find_end(f, rules, &end);
        if (r != feed_result::unit) return r;
        f.collecting = false;
        // The search goes on at the zeros that ended the unit, since they may belong to the next
        // start code.
        f.pos = end;
        if (end == f.unit_start) continue;  // an empty unit is passed over
        *start = f.unit_start;
        *count = end - f.unit_start;
        return feed_result::unit;
    }
}

feed_result next_length_prefixed(feed &f, const decoder_rules &rules, size_t *start, size_t *count)
{
    const size_t cap = size_t(feed_unit_cap(rules));
    for (;;) {
        // The rest of a cut unit is discarded as it arrives, over several calls if need be, before
        // the next length is read.
        if (f.skip) {
            const size_t n = f.skip < f.size - f.pos ? f.skip : f.size - f.pos;
            f.pos += n;
            f.skip -= n;
            if (f.skip) return f.eof ? feed_result::end : feed_result::need_data;
        }
        const size_t ls = size_t(f.length_size);
        if (f.size - f.pos < ls) return f.eof ? feed_result::end : feed_result::need_data;
        uint64_t length = 0;
        // The length is big-endian: 00 00 01 02 gives 258.
        for (size_t i = 0; i < ls; ++i) length = length << 8 | f.buf[f.pos + i];
        if (length == 0) {
            f.pos += ls;
            continue;
        }
        const uint64_t kept = length > cap ? cap : length;
        const size_t have = f.size - f.pos - ls;
        // Only the kept part is waited for. Nothing has been consumed yet, so the next call reads
        // the same length again.
        if (have < kept && !f.eof) return feed_result::need_data;
        *start = f.pos + ls;
        *count = have < kept ? have : size_t(kept);
        f.cut = length > kept;
        f.pos += ls + *count;
        // With a cap of 1000 and a length of 1500, 1000 bytes are handed out and 500 are left to
        // skip. A unit cut short by the end of the stream leaves none.
        f.skip = have < kept ? 0 : size_t(length - kept);
        // The stream ended right after a length, with no byte of its unit.
        if (*count == 0) return feed_result::end;
        return feed_result::unit;
    }
}

}  // namespace

int64_t feed_unit_cap(const decoder_rules &rules)
{
    return rules.whole_nal_units ? kFeedMaxUnit : NAL_MAX_COUNT;
}

void feed_report_cut(const msg_sink *sink, int64_t cap)
{
    msg_printf(sink, MSG_ERROR, "get_next_nal_unit: NAL unit longer than %d bytes, cut to its first %d\n", int(cap),
               int(cap));
}

// Pointers and sizes are cleared, so a second call does no harm; positions and flags stay as they
// are.
void feed_free(feed &f)
{
    free(f.buf);
    free(f.marks);
    f.buf = nullptr;
    f.marks = nullptr;
    f.size = f.capacity = f.mark_count = f.mark_capacity = 0;
}

bool feed_append(feed &f, const uint8_t *data, size_t size, int64_t pts)
{
    if (size == 0) return true;
    // Both steps that can fail come before the copy, so f.size is unchanged on failure.
    if (!reserve(f, size) || !add_mark(f, pts)) return false;
    memcpy(f.buf + f.size, data, size);
    f.size += size;
    return true;
}

bool feed_append_unit(feed &f, const uint8_t *data, size_t size, int64_t pts)
{
    if (f.mode != feed_mode::length_prefixed) return false;
    const int ls = f.length_size;
    // The size must fit the prefix: two bytes take 65535 but not 65536. Four bytes are left out
    // because a shift by 32 is undefined where size_t has 32 bits.
    if (ls < 4 && size >> (8 * ls)) return false;
    uint8_t prefix[4];
    for (int i = 0; i < ls; ++i) prefix[i] = uint8_t(uint64_t(size) >> (8 * (ls - 1 - i)));
    // Prefix and unit are reserved together, so the second append cannot fail and leave a length
    // without its bytes.
    if (!reserve(f, size + size_t(ls))) return false;
    if (!feed_append(f, prefix, size_t(ls), pts)) return false;
    return feed_append(f, data, size, pts);
}

void feed_peek_units(const feed &f, const decoder_rules &rules, size_t count,
                     void (*visit)(void *user, const uint8_t *unit, size_t n), void *user)
{
    const uint8_t *b = f.buf;
    size_t at = f.collecting ? f.unit_start : f.pos;
    if (f.mode == feed_mode::length_prefixed) {
        const size_t ls = size_t(f.length_size);
        // This may land past the end while the rest of a cut unit is still to come; the loop then
        // visits nothing.
        at += f.skip;
        while (at + ls <= f.size) {
            uint64_t length = 0;
            for (size_t i = 0; i < ls; ++i) length = length << 8 | b[at + i];
            at += ls;
            const size_t have = f.size - at;
            // The smallest of the unit's length, count and the bytes present.
            if (length) visit(user, b + at, length < count ? (length < have ? size_t(length) : have) : (count < have ? count : have));
            if (length > have) return;
            at += size_t(length);
        }
        return;
    }
    // Annex B: a unit starts after each start code the rules know.
    while (at + 3 < f.size) {
        // The shortest code has two bytes before its 0x01, so starting at at + 2 keeps b[p - 2]
        // from reaching back before at.
        const void *one = memchr(b + at + 2, 1, f.size - at - 2);
        if (!one) return;
        const size_t p = size_t(static_cast<const uint8_t *>(one) - b);
        const bool four = p >= at + 3 && b[p - 3] == 0 && b[p - 2] == 0 && b[p - 1] == 0;
        const bool three = rules.three_byte_start_codes && b[p - 2] == 0 && b[p - 1] == 0;
        at = p + 1;
        if ((four || three) && at < f.size) visit(user, b + at, f.size - at < count ? f.size - at : count);
    }
}

bool feed_pending(const feed &f)
{
    // A unit still being collected counts too, as pos stays at its start until its end is found.
    return f.pos < f.size;
}

feed_result feed_next(feed &f, const decoder_rules &rules, const msg_sink *sink, const uint8_t **data,
                      int *count, int *stored, int64_t *pts)
{
    // The unit handed out before is done with: what lies before the search
    // position goes, once it is worth moving the rest.
    const size_t keep = f.collecting ? f.unit_start : f.pos;
    // Moving only after 1 MB, or when nothing remains to move, keeps small units from each costing
    // a memmove.
    if (keep > (size_t(1) << 20) || (keep && keep == f.size)) drop_front(f, keep);
    size_t start = 0, n = 0;
    const feed_result r = f.mode == feed_mode::annexb ? next_annexb(f, rules, &start, &n)
                                                      : next_length_prefixed(f, rules, &start, &n);
    if (r != feed_result::unit) return r;
    const size_t cap = size_t(feed_unit_cap(rules));
    if (n > cap) {
        n = cap;
        f.cut = true;
    }
    if (f.cut) feed_report_cut(sink, int64_t(cap));
    int c = int(n);
    *stored = c;
    // Works in place on the feed's buffer; pos is already past the unit, so later searches do not
    // meet the changed bytes.
    if (rules.strip_emulation_prevention) c = nal_strip_emulation_prevention(f.buf + start, c);
    *data = f.buf + start;
    *count = c;
    *pts = pts_at(f, start);
    return feed_result::unit;
}
