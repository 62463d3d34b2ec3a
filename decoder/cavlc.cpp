// Exp-Golomb codes and VLC lookup.
#include "cavlc.h"

#include <cstdint>
#include <cstdlib>

#include "cavlc_inline.h"
#include "input_inline.h"

namespace {

// The entry that get_code takes for a left-aligned window: the last one not above
// it (-1 for an empty list). Codes have at most 16 bits, so only the window's top
// 16 bits matter.
int item_at(const code_table *t, uint32_t window)
{
    int lo = 0, hi = t->count;
    if (hi == 0) return -1;
    while (hi - lo > 1) {
        int mid = (lo + hi) / 2;
        if (window >= t->items[mid].code)
            lo = mid;
        else
            hi = mid;
    }
    return lo;
}

// The left-aligned window whose first `bits` bits are `prefix`.
uint32_t window_of(int prefix, int bits) { return bits ? uint32_t(prefix) << (32 - bits) : 0; }

vlc_entry leaf(const code_table *t, int k)
{
    if (k < 0) return {0, 0, 0};
    return {int16_t(t->items[k].value), uint8_t(t->items[k].length), 0};
}

// The entry of every window of `longest` bits, worked out once per list.
int16_t window_items[1 << 16];

// Over the windows of `longest` bits from `start` (a multiple of 2^rest) on, the
// fewest leading bits of the `rest` after the first level that fix the entry.
int uniform_bits(int start, int rest)
{
    for (int nb = 0; nb < rest; ++nb) {
        const int span = 1 << (rest - nb);
        bool uniform = true;
        for (int g = start; uniform && g < start + (1 << rest); g += span)
            for (int w = g + 1; w < g + span; ++w)
                if (window_items[w] != window_items[g]) {
                    uniform = false;
                    break;
                }
        if (uniform) return nb;
    }
    return rest;
}

}  // namespace

extern "C" {

int get_unsigned_exp_golomb(void)
{
    return bits::on_global([](bitreader &r) { return bits::ue(r); });
}

int get_signed_exp_golomb(void)
{
    return bits::on_global([](bitreader &r) { return bits::se(r); });
}

code_table *init_code_table(const code_item *list)
{
    code_table *t = static_cast<code_table *>(malloc(sizeof(code_table)));
    if (!t) return nullptr;
    int count = 0;
    if (list)
        while (list[count].code != CODE_TERMINATOR) ++count;
    t->count = count;
    t->items = list;
    return t;
}

int get_code(const code_table *table)
{
    int k = item_at(table, uint32_t(bits::peek(24)) << 8);
    if (k < 0) return 0;
    bits::step(table->items[k].length);
    return table->items[k].value;
}

int build_vlc_lut(vlc_lut *out, const code_table *table, vlc_entry *pool, int capacity)
{
    int longest = 0;
    for (int k = 0; k < table->count; ++k)
        if (table->items[k].length > longest) longest = table->items[k].length;
    if (capacity > INT16_MAX) capacity = INT16_MAX;  // second-level offsets are int16_t
    if (longest > 16 || capacity < 1) return -1;
    const int first = longest < VLC_FIRST_BITS ? longest : VLC_FIRST_BITS;
    int used = 1 << first;
    if (used > capacity) return -1;
    for (int w = 0; w < (1 << longest); ++w) window_items[w] = int16_t(item_at(table, window_of(w, longest)));
    const int rest = longest - first;
    for (int p = 0; p < (1 << first); ++p) {
        const int nb = uniform_bits(p << rest, rest);
        if (nb == 0) {
            pool[p] = leaf(table, window_items[p << rest]);
            continue;
        }
        if (used + (1 << nb) > capacity) return -1;
        pool[p] = {int16_t(used), 0, uint8_t(nb)};
        for (int q = 0; q < (1 << nb); ++q) pool[used + q] = leaf(table, window_items[(p << nb | q) << (rest - nb)]);
        used += 1 << nb;
    }
    out->entries = pool;
    out->bits = longest;
    out->first_bits = first;
    return used;
}

int read_vlc(const vlc_lut *lut)
{
    return vlc::read(*lut);
}

}
