// Exp-Golomb codes and VLC lookup.
#include "cavlc.h"

#include <cstdint>
#include <cstdlib>

#include "cavlc_inline.h"
#include "input_inline.h"

extern "C" {

int get_unsigned_exp_golomb(void)
{
    return bits::on_global([](bitreader &r) { return bits::ue(r); });
}

int get_signed_exp_golomb(void)
{
    return bits::on_global([](bitreader &r) { return bits::se(r); });
}

// The table keeps the pointer to list, not a copy, so the list must outlive it; a null list gives
// a count of 0.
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
    // The shift by 8 puts the next stream bit in bit 31, where the list's codes start.
    int k = vlc::item_at(table->items, table->count, uint32_t(bits::peek(24)) << 8);
    // An empty list gives 0 and consumes no bits.
    if (k < 0) return 0;
    bits::step(table->items[k].length);
    return table->items[k].value;
}

int build_vlc_lut(vlc_lut *out, const code_table *table, vlc_entry *pool, int capacity)
{
    int bits = 0, first = 0;
    const int used = vlc::build(table->items, table->count, pool, capacity, &bits, &first);
    // A failed build leaves out untouched, though pool may be partly written; on success out
    // points into pool, which must outlive it.
    if (used < 0) return -1;
    out->entries = pool;
    out->bits = bits;
    out->first_bits = first;
    return used;
}

int read_vlc(const vlc_lut *lut)
{
    return vlc::read(*lut);
}

}
