// Exp-Golomb codes and VLC lookup.
#include "cavlc.h"

#include <cstdint>
#include <cstdlib>

#include "input_inline.h"

extern "C" {

int get_unsigned_exp_golomb(void)
{
    // Codes of up to 25 bits (values below 4095) in one look.
    uint32_t w = uint32_t(bits::peek(25));
    if (w >> 12) {
        int len = 2 * (__builtin_clz(w) - 7) + 1;  // zeros, the 1 bit, as many suffix bits
        bits::step(len);
        return int((w >> (25 - len)) - 1);
    }
    int z = 0;
    while (z < EXP_GOLOMB_MAX_PREFIX && bits::get_one() == 0) ++z;
    if (z == 0) return 0;
    // Suffixes longer than the 25 bits one peek can return come in two reads.
    uint64_t suffix = 0;
    int rest = z;
    if (rest > 16) {
        suffix = uint64_t(bits::get(rest - 16)) << 16;
        rest = 16;
    }
    suffix |= uint64_t(bits::get(rest));
    uint64_t v = suffix + (uint64_t(1) << z) - 1;
    return v > INT32_MAX ? INT32_MAX : int(v);
}

int get_signed_exp_golomb(void)
{
    uint32_t k = uint32_t(get_unsigned_exp_golomb());
    if (k & 1) return int((k + 1) >> 1);
    return -int(k >> 1);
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
    uint32_t window = uint32_t(bits::peek(24)) << 8;
    int lo = 0, hi = table->count;
    if (hi == 0) return 0;
    while (hi - lo > 1) {
        int mid = (lo + hi) / 2;
        if (window >= table->items[mid].code)
            lo = mid;
        else
            hi = mid;
    }
    bits::step(table->items[lo].length);
    return table->items[lo].value;
}

}
