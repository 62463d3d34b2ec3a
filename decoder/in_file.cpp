// Placeholder until the module lands.
#include "in_file.h"
extern "C" {
FILE *input_fd; int64_t input_size; uint8_t ring_buf[RING_SIZE]; int ring_pos; int input_remain;
int input_open(const char *) { return 0; }
void input_rewind(void) {}
void input_read(void *, int) {}
void input_close(void) {}
}
