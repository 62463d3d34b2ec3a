// Memory input of a decoder handle: bytes sent by the caller, split into NAL
// units as the rules say. An Annex B byte stream may arrive split anywhere;
// length-prefixed units (MP4 samples) carry their lengths in 1, 2 or 4 bytes.
// The unit handed out lives in the feed's buffer (emulation prevention
// removed there under the standard rules) until the next call of any feed_*.
#ifndef CORVINA_FEED_H
#define CORVINA_FEED_H
#ifndef __cplusplus
#error "feed.h is for the decoder's C++ sources"
#endif

#include <cstddef>
#include <cstdint>

#include "messages.h"
#include "rules.h"

enum class feed_mode { annexb, length_prefixed };
enum class feed_result { unit, need_data, end };

struct feed_mark {  // the pts of the bytes from `at` (a count of all bytes sent) on
    int64_t at;
    int64_t pts;
};

struct feed {
    feed_mode mode;
    int length_size;  // 1, 2 or 4 in length_prefixed mode
    bool eof;         // no more bytes come: the last unit ends with them
    uint8_t *buf;     // pending bytes [0, size); buf[0] is byte number `base` of all sent
    size_t size, capacity;
    int64_t base;
    size_t pos;       // where the next search for a unit starts
    // Annex B: a unit collected from `unit_start` on, bytes before `scan` are in it.
    bool collecting;
    size_t unit_start, scan;
    bool cut;         // bytes of the unit being collected were dropped
    size_t skip;      // length-prefixed: bytes of an overlong unit still to drop
    feed_mark *marks;
    size_t mark_count, mark_capacity;
};

void feed_free(feed &f);
// False when memory runs out (nothing is kept then).
bool feed_append(feed &f, const uint8_t *data, size_t size, int64_t pts);
// A whole unit in the current framing; false when it cannot be framed.
bool feed_append_unit(feed &f, const uint8_t *data, size_t size, int64_t pts);
// Whether bytes sent are still waiting to be cut into units.
bool feed_pending(const feed &f);
// The next unit: its bytes (header byte first) and count, the count before
// emulation prevention was removed, and the pts of the bytes it came in. Under the rules' cut (NAL_MAX_COUNT, or the longest unit
// kept under the standard rules) longer units are cut, with a notice.
feed_result feed_next(feed &f, const decoder_rules &rules, const msg_sink *sink, const uint8_t **data,
                      int *count, int *stored, int64_t *pts);
// Calls visit(user, bytes, count) for the start of each unit the bytes sent
// so far hold after the next one feed_next gives (at most `count` bytes of
// it, emulation prevention still in), without taking anything from the feed.
void feed_peek_units(const feed &f, const decoder_rules &rules, size_t count,
                     void (*visit)(void *user, const uint8_t *unit, size_t n), void *user);
// The longest unit kept whole under the standard rules.
constexpr int64_t kFeedMaxUnit = int64_t(128) << 20;
// The longest unit the rules keep (longer ones are cut), and the notice of a cut.
int64_t feed_unit_cap(const decoder_rules &rules);
void feed_report_cut(const msg_sink *sink, int64_t cap);

#endif
