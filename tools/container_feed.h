/* Container files (MP4/MOV, Matroska/WebM, MPEG-TS, FLV, AVI, ...) read
   through ffmpeg's libavformat and fed to a decoder handle of the public
   library: the first H.264 video track, its avcC record and length-prefixed
   packets (or Annex B packets, as TS carries them), each with its timestamp
   in the track's time base. Raw Annex B files are not taken: they stay with
   the programs' own stream reader. */
#ifndef CORVINA_CONTAINER_FEED_H
#define CORVINA_CONTAINER_FEED_H
#include "corvina/corvina.h"

struct container_feed;

/* What container_feed_open found. */
enum container_kind {
    CONTAINER_NONE = 0,   // a raw stream (or nothing libavformat opens): use the stream reader
    CONTAINER_OPEN = 1,   // *feed holds the opened H.264 track
    CONTAINER_FAILED = 2, // refused, with its one line on standard error
};

/* Looks at the file: a file that starts with a start code, or that
   libavformat takes for a raw H.264 stream, is CONTAINER_NONE. A container
   without an H.264 video track, and a file that is neither a stream nor a
   container, are CONTAINER_FAILED after their line on standard error.
   "-" is standard input, looked at the same way: its first bytes are read,
   and a pipe's are put back in front of the rest (stdin is replaced by a
   stream that gives them again), so that whichever reader takes it reads
   it from its start. A container through a pipe cannot seek. */
container_kind container_feed_open(container_feed **feed, const char *name);

/* As stream_feed_info / stream_feed_picture: the decoder's stream info or
   next picture, reading and sending packets only while it needs data. The
   pictures a container hides (before an MP4 edit list's start) are neither
   given nor counted: number is 1 for the first picture given after the
   open, a rewind or a seek. */
int container_feed_info(container_feed *feed, corvina_decoder *dec, corvina_stream_info *info);
int container_feed_picture(container_feed *feed, corvina_decoder *dec, corvina_picture *pic);

/* The container's frame rate and sample aspect ratio of the track (0/0 when
   it gives none), its time base (what picture pts count in) and its start
   time in that base (CORVINA_NO_PTS when unknown). */
struct container_rates {
    int fps_num = 0, fps_den = 0;
    int sar_num = 0, sar_den = 0;
    int tb_num = 0, tb_den = 0;
    int64_t start = CORVINA_NO_PTS;
};
container_rates container_feed_rates(const container_feed *feed);

/* False for a container read through a pipe: nothing can be sought. */
bool container_feed_seekable(const container_feed *feed);

/* The track from its start again, on a decoder that forgets the old stream;
   false, with nothing changed, where the input cannot seek. */
bool container_feed_rewind(container_feed *feed, corvina_decoder *dec);

/* A seek by time: the decoder forgets the old stream and the track goes on
   from its last key picture shown at or before ts (in the track's time
   base; its first key picture when none is). *landed gets that picture's
   timestamp (CORVINA_NO_PTS when the container gives none). False, with
   nothing changed, where the input cannot seek; false too when the
   container cannot even go back to its start: the decoder has then
   forgotten the stream and starts again at the next I picture it gets. */
bool container_feed_seek(container_feed *feed, corvina_decoder *dec, int64_t ts, int64_t *landed);

void container_feed_close(container_feed *feed);

#endif
