/* Exp-Golomb codes and VLC lookup: by bisection over sorted, left-aligned code
   lists (get_code, the reference form), and by direct lookup in tables of one or
   two levels built from the same lists (read_vlc; cavlc_inline.h has it inline). */
#ifndef CORVINA_CAVLC_H
#define CORVINA_CAVLC_H
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif

typedef struct code_item {
    uint32_t code;   /* left-aligned: first code bit in bit 31 */
    int32_t length;  /* 0..16 */
    int32_t value;
} code_item;

typedef struct code_table {
    int count;              /* entries before the terminator */
    const code_item *items;
} code_table;

#define CODE_TERMINATOR 0xFFFFFFFFu
/* A ue(v) prefix ends after this many zero bits. */
#define EXP_GOLOMB_MAX_PREFIX 31

int get_unsigned_exp_golomb(void);
int get_signed_exp_golomb(void);
code_table *init_code_table(const code_item *list);
int get_code(const code_table *table);

/* One slot of a lookup table. A leaf (next_bits 0) consumes `length` bits and
   gives `value`; otherwise the next `next_bits` bits after the first level index
   the second-level table that starts at slot `value`. */
typedef struct vlc_entry {
    int16_t value;
    uint8_t length;
    uint8_t next_bits;
} vlc_entry;

typedef struct vlc_lut {
    const vlc_entry *entries;
    int bits;        /* bits peeked at once: the longest code, 0 for an empty list */
    int first_bits;  /* bits indexing the first level, at most VLC_FIRST_BITS */
} vlc_lut;

#define VLC_FIRST_BITS 8

/* Builds the lookup table of `table` in pool[0 .. capacity-1]; returns the slots
   used, or -1 when they do not fit. For every bit string read_vlc then gives the
   value and consumes the bits that get_code would. */
int build_vlc_lut(vlc_lut *out, const code_table *table, vlc_entry *pool, int capacity);
int read_vlc(const vlc_lut *lut);

#ifdef __cplusplus
}
#endif
#endif
