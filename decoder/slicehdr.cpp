// Placeholder until the module lands.
#include "slicehdr.h"
extern "C" {
void decode_slice_header(slice_header *, seq_parameter_set *, pic_parameter_set *, nal_unit *) {}
void skip_ref_pic_list_reordering(void) {}
const char *_str_slice_type(int) { return "Illegal Slice"; }
int _test_slicehdr(void) { return 1; }
}
