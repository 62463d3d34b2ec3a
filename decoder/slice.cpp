// Placeholder until the module lands.
#include "slice.h"
extern "C" {
void decode_slice_data(slice_header *, seq_parameter_set *, pic_parameter_set *, nal_unit *, frame *, frame *, mode_pred_info *) {}
}
