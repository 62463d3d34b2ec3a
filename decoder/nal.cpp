// Placeholder until the module lands.
#include "nal.h"
#include "rules.h"
extern "C" {
uint8_t nal_buf[NAL_BUF_SIZE];
decoder_rules h264_rules;
void h264_set_standard(int on)
{
    int v = on ? 1 : 0;
    h264_rules.strip_emulation_prevention = v;
    h264_rules.three_byte_start_codes = v;
    h264_rules.exact_centre_half_sample = v;
    h264_rules.standard_intra4x4_neighbours = v;
}
int get_next_nal_unit(nal_unit *) { return 0; }
int more_rbsp_data(const nal_unit *) { return 0; }
const char *_str_nal_unit_type(int) { return "Unspecified"; }
int _test_nal(void) { return 1; }
}
