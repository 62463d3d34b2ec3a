// Exp-Golomb codes and VLC lookup.
#include "cavlc.h"

#include <cstdint>
#include <cstdlib>

#include "input.h"

extern "C" {

int get_unsigned_exp_golomb(void)
{
    int z = 0;
    while (z < EXP_GOLOMB_MAX_PREFIX && input_get_one_bit() == 0) ++z;
    if (z == 0) return 0;
    // Suffixes longer than the 25 bits one peek can return come in two reads.
    uint64_t suffix = 0;
    int rest = z;
    if (rest > 16) {
        suffix = uint64_t(input_get_bits(rest - 16)) << 16;
        rest = 16;
    }
    suffix |= uint64_t(input_get_bits(rest));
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
    uint32_t window = uint32_t(input_peek_bits(24)) << 8;
    int lo = 0, hi = table->count;
    if (hi == 0) return 0;
    while (hi - lo > 1) {
        int mid = (lo + hi) / 2;
        if (window >= table->items[mid].code)
            lo = mid;
        else
            hi = mid;
    }
    input_step_bits(table->items[lo].length);
    return table->items[lo].value;
}

}
