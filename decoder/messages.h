/* The decoder's messages. The engine hands each text to a sink; the
   specified interface's sink prints notices (progress, unsupported features)
   to h264_messages() -- standard output unless a program that writes data
   there (corvina-decode) sends them elsewhere -- and everything else to
   standard error. */
#ifndef CORVINA_MESSAGES_H
#define CORVINA_MESSAGES_H
#include <stdio.h>
#ifdef __cplusplus
extern "C" {
#endif

FILE *h264_messages(void);
void h264_set_messages(FILE *stream); /* null: standard output again */

#define MSG_NOTICE 0 /* progress text and "UNSUPPORTED FEATURE" lines */
#define MSG_ERROR 1  /* "H.264 Error", "H.264 Warning" and the readers' notices */

typedef void (*msg_fn)(void *user, int kind, const char *text);
typedef struct msg_sink {
    msg_fn fn; /* null: messages are dropped */
    void *user;
} msg_sink;

/* Formats one message (usually a whole line) and hands it to the sink. */
void msg_printf(const msg_sink *sink, int kind, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
/* The specified interface's console sink. */
extern const msg_sink msg_console;

#ifdef __cplusplus
}
#endif
#endif
