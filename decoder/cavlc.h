/* Exp-Golomb codes and VLC lookup by bisection over sorted, left-aligned code lists. */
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

#ifdef __cplusplus
}
#endif
#endif
