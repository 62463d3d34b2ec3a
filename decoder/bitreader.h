/* A bit reader over one NAL unit's bytes: the record every syntax reader takes.
   Reads past `size` yield zero bits; the position never runs more than 8 bytes
   past it, so it cannot overflow. */
#ifndef CORVINA_BITREADER_H
#define CORVINA_BITREADER_H
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif

typedef struct bitreader {
    const uint8_t *data;
    int size; /* bytes of data that may be read */
    int pos;  /* byte index of the next unread bit */
    int bit;  /* bits of that byte already read, 0..7 */
} bitreader;

#ifdef __cplusplus
}
#endif
#endif
