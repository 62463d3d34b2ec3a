// Placeholder until the module lands.
#include "coretrans.h"
extern "C" {
core_block core_block_multiply(core_block a, core_block) { return a; }
core_block forward_core_transform(core_block x) { return x; }
core_block forward_quantize(core_block x, int, int) { return x; }
core_block inverse_quantize(core_block x, int, int) { return x; }
core_block inverse_core_transform_slow(core_block x) { return x; }
core_block inverse_core_transform_fast(core_block x) { return x; }
void direct_ict(uint8_t *, int, core_block) {}
core_block hadamard(core_block x) { return x; }
void _dump_core_block(core_block) {}
int _test_coretrans(void) { return 0; }
}
