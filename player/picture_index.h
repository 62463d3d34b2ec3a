/* Where the I pictures of a raw Annex B file begin, for the viewer's seeking
   under H.264's rules: the byte offset and picture number (in decoding
   order, from 1) of every IDR picture and every picture whose first slice is
   an I slice, and the parameter sets met before each, which a decoder reset
   to that offset needs again. The file is scanned through a handle of its
   own, only as far as a seek asks, so a seek forward reads start codes, not
   pictures. Header-only, like the feed the viewer decodes through. */
#ifndef CORVINA_PICTURE_INDEX_H
#define CORVINA_PICTURE_INDEX_H
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <vector>

struct picture_index {
    struct entry {
        off_t offset;    // of the slice's start code (its zero bytes)
        int number;      // the picture's number in decoding order, from 1
        size_t sets;     // how many of the parameter sets precede it
    };
    std::vector<entry> entries;
    std::vector<std::vector<uint8_t>> sets;  // parameter-set NAL units, without start code, as met

    FILE *file = nullptr;
    off_t scanned = 0;       // bytes of the file looked at
    bool done = false;       // the whole file looked at
    int pictures = 0;        // pictures begun so far
    uint32_t window = 0xFFFFFFFF;  // the last bytes seen, for start codes across reads
    // The NAL unit being gathered: its first bytes, or a whole parameter set.
    std::vector<uint8_t> unit;
    off_t unit_start = -1;
};

namespace picture_index_detail {

// Reads an unsigned Exp-Golomb number from a few bytes; -1 when they run out.
// The first slice-header fields sit in the unit's first bytes, before any
// emulation prevention could apply (first_mb_in_slice 0 is the bit 1).
inline long read_ue(const std::vector<uint8_t> &b, size_t from, size_t *bit)
{
    int zeros = 0;
    auto get = [&](size_t at) { return (b[from + at / 8] >> (7 - at % 8)) & 1; };
    const size_t bits = (b.size() - from) * 8;
    while (*bit < bits && !get(*bit)) ++zeros, ++*bit;
    if (*bit >= bits || zeros > 20) return -1;
    ++*bit;
    long v = 0;
    for (int i = 0; i < zeros; ++i, ++*bit) {
        if (*bit >= bits) return -1;
        v = v * 2 + get(*bit);
    }
    return (1L << zeros) - 1 + v;
}

// A gathered unit: a parameter set is kept (once per distinct content), a
// slice that begins a picture counts it, and an I one is indexed.
inline void finish_unit(picture_index &x)
{
    if (x.unit.empty()) return;
    const int type = x.unit[0] & 31;
    if (type == 7 || type == 8) {
        bool known = false;
        for (const auto &s : x.sets) known = known || s == x.unit;
        // A damaged file could bring any number: the first 256 distinct ones are kept.
        if (!known && x.sets.size() < 256) x.sets.push_back(x.unit);
    } else if (type == 1 || type == 5) {
        size_t bit = 0;
        const long first_mb = read_ue(x.unit, 1, &bit);
        const long slice_type = read_ue(x.unit, 1, &bit);
        if (first_mb == 0) {
            ++x.pictures;
            if (type == 5 || slice_type % 5 == 2)
                x.entries.push_back({x.unit_start, x.pictures, x.sets.size()});
        }
    }
    x.unit.clear();
}

} // namespace picture_index_detail

inline bool picture_index_open(picture_index *x, const char *name)
{
    *x = picture_index{};
    x->file = fopen(name, "rb");
    return x->file != nullptr;
}

/* Scans on until the index knows the pictures up to number last (or the
   file ends). Slice units are kept only as far as their first bytes. */
inline void picture_index_scan(picture_index *x, int last)
{
    using namespace picture_index_detail;
    if (!x->file || x->done || fseeko(x->file, x->scanned, SEEK_SET) != 0) return;
    uint8_t buf[64 * 1024];
    while (x->pictures <= last && !x->done) {
        const size_t got = fread(buf, 1, sizeof buf, x->file);
        if (got == 0) {
            finish_unit(*x);
            x->done = true;
            break;
        }
        for (size_t i = 0; i < got; ++i) {
            const uint8_t b = buf[i];
            x->window = x->window << 8 | b;
            if (x->unit_start >= 0) {
                const int type = x->unit.empty() ? -1 : x->unit[0] & 31;
                // Parameter sets whole; of a slice the header's start is enough.
                if (x->unit.size() < 16 || type == 7 || type == 8) {
                    if (x->unit.size() < (1u << 16)) x->unit.push_back(b);
                }
            }
            if ((x->window & 0xFFFFFF) == 1) {
                // The start code's bytes went into the unit before it: drop them.
                if (x->unit_start >= 0) {
                    const int type = x->unit.empty() ? -1 : x->unit[0] & 31;
                    if (type == 7 || type == 8) {
                        x->unit.resize(x->unit.size() >= 3 ? x->unit.size() - 3 : 0);
                        while (!x->unit.empty() && x->unit.back() == 0) x->unit.pop_back();
                    }
                }
                finish_unit(*x);
                x->unit_start = x->scanned + (off_t)i - 2;
                if ((x->window >> 24 & 0xFF) == 0 && x->unit_start > 0) --x->unit_start;
            }
        }
        x->scanned += (off_t)got;
    }
}

/* The last I picture numbered at most target, after scanning that far;
   null when there is none. */
inline const picture_index::entry *picture_index_find(picture_index *x, int target)
{
    picture_index_scan(x, target);
    const picture_index::entry *found = nullptr;
    for (const auto &e : x->entries)
        if (e.number <= target) found = &e;
    return found;
}

inline void picture_index_close(picture_index *x)
{
    if (x->file) fclose(x->file);
    x->file = nullptr;
}

#endif
