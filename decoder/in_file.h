/* Stream file reader: the file is read in 4096-byte halves of an 8192-byte ring. */
#ifndef CORVINA_IN_FILE_H
#define CORVINA_IN_FILE_H
#include <stdint.h>
#include <stdio.h>
#ifdef __cplusplus
extern "C" {
#endif

#define RING_SIZE 8192
#define RING_HALF 4096

extern FILE *input_fd;
extern int64_t input_size;  /* 64 bits, so files past 2 GiB are measured right */
extern uint8_t ring_buf[RING_SIZE];
extern int ring_pos;
extern int input_remain;

/* Returns the file size (clamped to INT32_MAX), 0 on failure or for an empty file. */
int input_open(const char *name);
void input_rewind(void);
void input_read(void *dest, int count);
void input_close(void);
/* fn runs at every input_close from now on (one function; a later call replaces
   it): later stages free what they keep per stream. */
void input_at_close(void (*fn)(void));

#ifdef __cplusplus
}
#endif
#endif
