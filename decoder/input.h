/* Bit reader over nal_data (nal.h). Reads past nal_data_size yield zero bits. */
#ifndef CORVINA_INPUT_H
#define CORVINA_INPUT_H
#ifdef __cplusplus
extern "C" {
#endif

extern int nal_pos; /* byte index in nal_data of the next unread bit */
extern int nal_bit; /* bits of that byte already read, 0..7 */

int input_peek_bits(int n); /* n 0..25; wider requests return 25 bits */
void input_step_bits(int n);
int input_get_bits(int n);  /* n 0..25 as for peek; always steps n bits */
int input_get_one_bit(void);
int input_byte_aligned(void);
void input_align_to_next_byte(void);
int input_get_byte(void);

#ifdef __cplusplus
}
#endif
#endif
