// Placeholder until the module lands.
#include "mbmodes.h"
extern "C" {
void decode_mb_mode(mb_mode *, int, int) {}
void decode_sub_mb_mode(sub_mb_mode *, int, int) {}
const char *_str_mb_type(int) { return "n/a"; }
const char *_str_sub_mb_type(int) { return "n/a"; }
const char *_str_pred_mode(int) { return "n/a"; }
void _dump_mb_mode(const mb_mode *) {}
int _test_mbmodes(void) { return 0; }
}
