/* NAL units: cut from the byte stream into nal_buf (or, for a unit too long for
   it under the whole_nal_units rule, a heap buffer), header parsed. */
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

/* Under whole_nal_units, units up to this length are kept whole; longer ones
   are cut. Bit positions within it stay far from int overflow. */
#define NAL_WHOLE_MAX (1 << 27)

extern uint8_t nal_buf[NAL_BUF_SIZE];
/* The bytes the bit reader reads: nal_buf and NAL_BUF_SIZE, or the heap buffer
   holding a longer unit. Bytes from the unit's end to nal_data_size are zero,
   and reads past nal_data_size give zero. */
extern uint8_t *nal_data;
extern int nal_data_size;

/* 1 when a NAL unit was extracted into nal_data and *u, 0 at the end of the stream. */
int get_next_nal_unit(nal_unit *u);
int more_rbsp_data(const nal_unit *u);
const char *_str_nal_unit_type(int type);
int _test_nal(void);

#ifdef __cplusplus
}
#endif
#endif
