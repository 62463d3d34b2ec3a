/* A stream file fed to a decoder handle of the public library, for the
   programs that decode files (corvina-decode, and the viewer under H.264's
   rules). The library never opens files: the file is opened and measured
   here, with the messages the decoder's file reader gives, and read in
   chunks only when the decoder asks for more data. Header-only, so that the
   viewer's test library needs no other source. */
#ifndef CORVINA_STREAM_FEED_H
#define CORVINA_STREAM_FEED_H
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "corvina/corvina.h"

struct stream_feed {
    FILE *file = nullptr;
    bool pipe = false; // standard input that cannot seek: read forward only
    bool flushed = false;
    uint8_t chunk[64 * 1024];
};

namespace stream_feed_detail {

// fopen succeeds on a directory, and a pipe cannot be measured; both are
// refused like a file that does not open, with the system's reason. An
// empty file is refused as such.
inline bool measurable(FILE *f, bool *empty)
{
    struct stat st;
    if (fstat(fileno(f), &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    if (fseeko(f, 0, SEEK_END) != 0) return false;
    const off_t end = ftello(f);
    if (end < 0) return false;
    *empty = end == 0;
    return fseeko(f, 0, SEEK_SET) == 0;
}

inline bool is_stdin(const char *name) { return name[0] == '-' && name[1] == 0; }

// "-": standard input, a pipe or a file; an empty one is refused as an
// empty file is.
inline bool open_stdin(stream_feed *s)
{
    s->pipe = ftello(stdin) < 0;
    const int c = getc(stdin);
    if (c == EOF) {
        fputs("input_open: standard input: empty file\nH.264 Error: Cannot open input file!\n", stderr);
        return false;
    }
    ungetc(c, stdin);
    s->file = stdin;
    return true;
}

} // namespace stream_feed_detail

/* True when the input can go back to its start (-loop); standard input
   from a pipe cannot. */
inline bool stream_feed_name_can_rewind(const char *name)
{
    return !stream_feed_detail::is_stdin(name) || ftello(stdin) >= 0;
}

/* Opens the stream file; on failure prints why to standard error, as the
   decoder's own entry points do, and returns false. */
inline bool stream_feed_open(stream_feed *s, const char *name)
{
    s->flushed = false;
    s->pipe = false;
    if (stream_feed_detail::is_stdin(name)) return stream_feed_detail::open_stdin(s);
    s->file = fopen(name, "rb");
    bool empty = false;
    if (!s->file || !stream_feed_detail::measurable(s->file, &empty)) {
        fprintf(stderr, "input_open: %s: %s\n", name, strerror(errno));
        if (s->file) fclose(s->file);
        s->file = nullptr;
    } else if (empty) {
        fprintf(stderr, "input_open: %s: empty file\n", name);
        fclose(s->file);
        s->file = nullptr;
    }
    if (!s->file) fputs("H.264 Error: Cannot open input file!\n", stderr);
    return s->file != nullptr;
}

/* The decoder's next picture: CORVINA_PICTURE, CORVINA_END, or an error.
   The file is read and sent only while the decoder needs data; at its end
   the decoder is flushed. */
inline int stream_feed_picture(stream_feed *s, corvina_decoder *dec, corvina_picture *pic)
{
    for (;;) {
        const int r = corvina_receive_picture(dec, pic);
        if (r != CORVINA_NEED_DATA) return r;
        if (s->flushed) return CORVINA_END; // nothing more to give
        const size_t got = fread(s->chunk, 1, sizeof s->chunk, s->file);
        const int sent = got ? corvina_send_data(dec, s->chunk, got, CORVINA_NO_PTS) : corvina_flush(dec);
        s->flushed = got == 0;
        if (sent < 0) return sent;
    }
}

/* The stream's size and rates once its headers are read: CORVINA_OK, or
   an error; reads the file as far as the decoder needs for them. */
inline int stream_feed_info(stream_feed *s, corvina_decoder *dec, corvina_stream_info *info)
{
    for (;;) {
        const int r = corvina_get_stream_info(dec, info);
        if (r != CORVINA_NEED_DATA) return r;
        if (s->flushed) return CORVINA_ERROR_DATA;
        const size_t got = fread(s->chunk, 1, sizeof s->chunk, s->file);
        const int sent = got ? corvina_send_data(dec, s->chunk, got, CORVINA_NO_PTS) : corvina_flush(dec);
        s->flushed = got == 0;
        if (sent < 0) return sent;
    }
}

/* The stream from its start again, on a decoder that forgets the old one. */
inline bool stream_feed_rewind(stream_feed *s, corvina_decoder *dec)
{
    s->flushed = false;
    if (s->pipe) return false;
    return corvina_reset(dec) >= 0 && fseeko(s->file, 0, SEEK_SET) == 0;
}

inline void stream_feed_close(stream_feed *s);

/* Whether the stream file opens under H.264's rules, without a message: the
   hint after a refusal by the decoder's own rules. Standard input is read
   again, from the start of its file, only when it is a file: what a pipe
   gave is gone. */
inline bool stream_feed_standard_decodes(const char *name)
{
    static stream_feed probe;
    probe.flushed = false;
    probe.pipe = false;
    if (stream_feed_detail::is_stdin(name))
        probe.file = ftello(stdin) >= 0 && fseeko(stdin, 0, SEEK_SET) == 0 ? stdin : nullptr;
    else
        probe.file = fopen(name, "rb");
    if (!probe.file) return false;
    corvina_settings settings;
    corvina_default_settings(&settings);
    settings.rules = CORVINA_RULES_STANDARD;
    settings.message = nullptr;
    corvina_decoder *dec = corvina_open(&settings);
    corvina_stream_info info;
    const bool ok = dec && stream_feed_info(&probe, dec, &info) == CORVINA_OK;
    corvina_close(dec);
    stream_feed_close(&probe);
    return ok;
}

inline void stream_feed_close(stream_feed *s)
{
    if (s->file && s->file != stdin) fclose(s->file);
    s->file = nullptr;
}

#endif
