/* Where the decoder's notices to the user go: standard output unless a program
   that writes data there (corvina-decode) sends them elsewhere. */
#ifndef CORVINA_MESSAGES_H
#define CORVINA_MESSAGES_H
#include <stdio.h>
#ifdef __cplusplus
extern "C" {
#endif

FILE *h264_messages(void);
void h264_set_messages(FILE *stream); /* null: standard output again */

#ifdef __cplusplus
}
#endif
#endif
