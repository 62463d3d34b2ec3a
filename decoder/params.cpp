// Placeholder until the module lands.
#include "params.h"
extern "C" {
void decode_seq_parameter_set(seq_parameter_set *) {}
void decode_pic_parameter_set(pic_parameter_set *) {}
int check_unsupported_features(seq_parameter_set *, pic_parameter_set *) { return 0; }
int _test_params(void) { return 1; }
}
