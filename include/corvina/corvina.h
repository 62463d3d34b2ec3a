/* corvina: an H.264 decoding library.

   A decoder is a handle; any number can be open at once, each used by one
   thread at a time. Data goes in with corvina_send_data (an Annex B byte
   stream, split anywhere), corvina_send_nal (one NAL unit without its start
   code, as containers carry them) or, after corvina_send_avcc, as
   length-prefixed NAL units through corvina_send_data. Pictures come out in
   output order with corvina_receive_picture; corvina_flush marks the end of
   the stream so that the last pictures leave.

       corvina_decoder *dec = corvina_open(NULL);
       corvina_send_data(dec, bytes, size, CORVINA_NO_PTS);
       corvina_flush(dec);
       corvina_picture pic;
       while (corvina_receive_picture(dec, &pic) == CORVINA_PICTURE)
           use(pic.plane[0], pic.stride[0], pic.width, pic.height);
       corvina_close(dec);

   Nothing in the library ends the process or prints: failures are return
   codes, and the text of every warning and error goes to the message
   callback of the settings. */
#ifndef CORVINA_CORVINA_H
#define CORVINA_CORVINA_H
#include <stddef.h>
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif

/* The library's calls: the only symbols the shared library exports. */
#if defined(__GNUC__) || defined(__clang__)
#define CORVINA_API __attribute__((visibility("default")))
#else
#define CORVINA_API
#endif

#define CORVINA_VERSION "0.18.0"

typedef struct corvina_decoder corvina_decoder;

/* Results. Negative values are errors. */
#define CORVINA_OK 0
#define CORVINA_PICTURE 1          /* receive: *picture holds the next picture */
#define CORVINA_NEED_DATA 2        /* receive: send more data, or flush */
#define CORVINA_END 3              /* receive: flushed, and every picture has left */
#define CORVINA_ERROR_ARGUMENT (-1)    /* a null pointer, or a size out of range */
#define CORVINA_ERROR_STATE (-2)       /* a call out of order: data after flush, ... */
#define CORVINA_ERROR_MEMORY (-3)      /* memory ran out, or the stream needs more than max_memory */
#define CORVINA_ERROR_UNSUPPORTED (-4) /* the stream needs what the decoder lacks */
#define CORVINA_ERROR_DATA (-5)        /* input that cannot be decoded at all */

/* The text of a result, e.g. "need more data". */
CORVINA_API const char *corvina_result_text(int result);

/* Rule sets. */
#define CORVINA_RULES_STANDARD 0 /* H.264's rules: the default */
#define CORVINA_RULES_OWN 1      /* the decoder's own simplified rules, as `corvina` plays by default */

/* Message levels. */
#define CORVINA_MSG_NOTICE 0  /* notices: "UNSUPPORTED FEATURE: ..." lines */
#define CORVINA_MSG_WARNING 1 /* "H.264 Warning: ...", "H.264 Error: ..." and the readers' notices */

/* One message: a line of text ending in a newline, valid during the call. */
typedef void (*corvina_message_fn)(void *user, int level, const char *text);

typedef struct corvina_settings {
    int rules;                  /* CORVINA_RULES_STANDARD or CORVINA_RULES_OWN */
    /* Decoding threads under H.264's rules: 1 (the default) decodes on the
       calling thread alone; n > 1 decodes up to n pictures at once on n
       threads of the handle's own, which hands pictures out up to n - 1
       pictures later and messages in the order one thread gives them; 0 is
       one thread per processor core. The decoder's own rules use one. */
    int threads;
    corvina_message_fn message; /* null: messages are dropped */
    void *message_user;         /* handed to message */
    /* Bytes the picture buffer of H.264's rules may take (its frames, and
       their motion where the stream may need it); 0: 2 GiB. A stream whose
       buffer would need more is refused, at its headers or at the IDR
       picture that brings the new size, with an "H.264 Error: Picture buffer
       ..." message naming both sizes: receive and get_stream_info then give
       CORVINA_ERROR_MEMORY. Memory is taken as pictures come, so a stream
       that fits may still use much less. */
    int64_t max_memory;
    /* 1: with threads > 1, no picture is decoded ahead of the one being
       handed out (pictures leave as early as with one thread), and the
       threads decode the slices of each picture at once instead: pictures
       of several slices decode faster, those of one slice as on one thread.
       0 (the default): the threads decode several pictures at once. The
       pictures and messages are the same either way. */
    int low_delay;
} corvina_settings;

/* The defaults: H.264's rules, one thread, no message callback, the default
   memory limit, no low delay. */
CORVINA_API void corvina_default_settings(corvina_settings *settings);

/* Null when settings hold values out of range or memory runs out. */
CORVINA_API corvina_decoder *corvina_open(const corvina_settings *settings);
/* Accepts null. Pictures received from the decoder are gone with it. */
CORVINA_API void corvina_close(corvina_decoder *dec);

#define CORVINA_NO_PTS INT64_MIN

/* Annex B bytes, split anywhere (a NAL unit may span any number of calls);
   pts is handed to the picture whose first slice begins in these bytes.
   After corvina_send_avcc the bytes are length-prefixed NAL units instead. */
CORVINA_API int corvina_send_data(corvina_decoder *dec, const uint8_t *data, size_t size, int64_t pts);
/* One whole NAL unit, header byte first, without a start code. */
CORVINA_API int corvina_send_nal(corvina_decoder *dec, const uint8_t *nal, size_t size, int64_t pts);
/* An MP4 `avcC` record (AVCDecoderConfigurationRecord): its parameter sets are
   taken, and from then on corvina_send_data reads NAL units prefixed by
   lengths of its size (1, 2 or 4 bytes). */
CORVINA_API int corvina_send_avcc(corvina_decoder *dec, const uint8_t *record, size_t size);
/* The end of the stream: pictures still held leave through receive. Data sent
   after it is refused until corvina_reset. */
CORVINA_API int corvina_flush(corvina_decoder *dec);
/* Forgets the stream (pictures, parameter sets, buffered data) so that
   another can follow on the same handle. */
CORVINA_API int corvina_reset(corvina_decoder *dec);

/* Picture types: H.264's slice_type of the picture's first slice, modulo 5. */
#define CORVINA_TYPE_P 0
#define CORVINA_TYPE_B 1
#define CORVINA_TYPE_I 2

typedef struct corvina_picture {
    int width, height;       /* of the cropped picture, in luma samples */
    const uint8_t *plane[3]; /* Y, Cb, Cr (4:2:0): chroma planes are (width+1)/2 x (height+1)/2 */
    int stride[3];           /* bytes from one row to the next */
    int64_t pts;             /* of the data its first slice came in; CORVINA_NO_PTS if none */
    int type;                /* CORVINA_TYPE_* */
    int32_t poc;             /* picture order count (0 under the decoder's own rules) */
    int number;              /* 1 for the first picture out, then counting */
    int fps_num, fps_den;    /* the stream's frame rate, 0/0 when it gives none */
    int sar_num, sar_den;    /* sample aspect ratio, 0/0 when the stream gives none */
} corvina_picture;

typedef struct corvina_stream_info {
    int width, height;    /* of the cropped pictures, in luma samples */
    int fps_num, fps_den; /* the stream's frame rate, 0/0 when it gives none */
    int sar_num, sar_den; /* sample aspect ratio, 0/0 when the stream gives none */
} corvina_stream_info;

/* Reads the stream's headers as far as its first picture needs (what receive
   does first): CORVINA_OK with *info filled, CORVINA_NEED_DATA, or the error
   receive gives for a stream refused at its headers. */
CORVINA_API int corvina_get_stream_info(corvina_decoder *dec, corvina_stream_info *info);

/* The next picture in output order: CORVINA_PICTURE, CORVINA_NEED_DATA,
   CORVINA_END, or an error (CORVINA_ERROR_UNSUPPORTED for a stream refused
   at its headers, after its messages). The picture's planes stay valid until
   the next receive, reset or close. */
CORVINA_API int corvina_receive_picture(corvina_decoder *dec, corvina_picture *picture);

#ifdef __cplusplus
}
#endif
#endif
