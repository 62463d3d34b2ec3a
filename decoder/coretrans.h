/* 4x4 integer transforms and quantisers. Needs only the C library. */
#ifndef CORVINA_CORETRANS_H
#define CORVINA_CORETRANS_H
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif

/* Row-major: index 4 * row + column. */
typedef struct core_block {
    int32_t item[16];
} core_block;

core_block core_block_multiply(core_block a, core_block b);
core_block forward_core_transform(core_block x);
core_block forward_quantize(core_block x, int qp, int d);
core_block inverse_quantize(core_block x, int qp, int start);
core_block inverse_core_transform_slow(core_block x);
core_block inverse_core_transform_fast(core_block x);
/* Inverse transform of x added to the 4x4 samples at dst, clipped to 0..255. */
void direct_ict(uint8_t *dst, int pitch, core_block x);
core_block hadamard(core_block x);
void _dump_core_block(core_block x);
int _test_coretrans(void);

#ifdef __cplusplus
}
#endif
#endif
