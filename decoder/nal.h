/* NAL units: cut from the byte stream into nal_buf, header parsed. */
#ifndef CORVINA_NAL_H
#define CORVINA_NAL_H
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif

#define NAL_BUF_SIZE 65536
/* The bit reader looks four bytes ahead, so the last three bytes stay zero. */
#define NAL_MAX_COUNT (NAL_BUF_SIZE - 3)

typedef struct nal_unit {
    int count;
    int forbidden_zero_bit;
    int nal_ref_idc;
    int nal_unit_type;
    uint8_t *last_byte;
} nal_unit;

extern uint8_t nal_buf[NAL_BUF_SIZE];
/* The bytes the bit reader reads: nal_buf, or under the standard rules a heap
   buffer holding a unit too long for it; bits past nal_data_size read as zero. */
extern uint8_t *nal_data;
extern int nal_data_size;
/* The count of the unit get_next_nal_unit last put in nal_buf, for readers
   handed no nal_unit (the parameter set store); bytes after it are stale. */
extern int nal_unit_count;

/* 1 when a NAL unit was extracted into nal_buf and *u, 0 at the end of the stream. */
int get_next_nal_unit(nal_unit *u);
int more_rbsp_data(const nal_unit *u);
/* Removes the emulation prevention bytes of the n bytes at d (the header
   byte stays) in place; returns the bytes left. */
int nal_strip_emulation_prevention(uint8_t *d, int n);
/* The bit position of the current unit's rbsp_stop_one_bit (its last set
   bit), -1 in a unit of zero bytes: H.264's more_rbsp_data() is true before it. */
int64_t rbsp_stop_bit_position(void);
/* Frees the heap buffer of long units (the input closes). */
void nal_release(void);
const char *_str_nal_unit_type(int type);
int _test_nal(void);

#ifdef __cplusplus
}
#endif
#endif
