// The container reader of the tools: libavformat opens and demuxes, the
// decoder handle gets the H.264 track through the public calls.
#include "container_feed.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

struct container_feed {
    AVFormatContext *fmt = nullptr;
    AVPacket *pkt = nullptr;
    int track = -1;
    bool avcc = false;      // length-prefixed packets after the avcC record
    bool started = false;   // the avcC record has been sent
    bool flushed = false;
    bool pending = false;   // pkt holds a packet of the track still to send (a seek's key packet)
    // Timestamps of packets the container decodes but does not show (those
    // before an MP4 edit list's start): their pictures are dropped, as
    // ffmpeg drops them.
    std::vector<int64_t> hidden;
    int shown = 0; // pictures given since the start or the last seek: their numbers
    AVIOContext *io = nullptr; // standard input's reader, when the container comes through it
};

namespace {

// libavformat (with libavcodec and libavutil, which it loads) is opened
// when the first file that may be a container is looked at: a run on a raw
// stream never maps the libraries and the hundred they bring along (some
// 20 MB of memory in every such run).
#define CORVINA_LIBAV_FUNCTIONS(X)                                                                        \
    X(av_free) X(av_freep) X(av_log_set_level) X(av_malloc) X(av_packet_alloc) X(av_packet_free)         \
    X(av_packet_unref) X(av_probe_input_format) X(av_read_frame) X(av_rescale_q) X(av_seek_frame)          \
    X(av_strerror) X(avcodec_get_name) X(avformat_alloc_context) X(avformat_close_input)                  \
    X(avformat_find_stream_info) X(avformat_open_input) X(avio_alloc_context) X(avio_context_free)

struct libav_calls {
#define CORVINA_LIBAV_MEMBER(f) decltype(&::f) f = nullptr;
    CORVINA_LIBAV_FUNCTIONS(CORVINA_LIBAV_MEMBER)
#undef CORVINA_LIBAV_MEMBER
};

#define CORVINA_STRINGIFY2(x) #x
#define CORVINA_STRINGIFY(x) CORVINA_STRINGIFY2(x)

// The calls, from the libraries the program was built with (their major
// version); null when they cannot be loaded.
const libav_calls *load_libav()
{
    static const libav_calls *loaded = [] {
        static libav_calls calls;
        void *lib = dlopen("libavformat.so." CORVINA_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
        if (!lib) return static_cast<const libav_calls *>(nullptr);
        bool all = true;
#define CORVINA_LIBAV_LOOKUP(f)                                                  \
    calls.f = reinterpret_cast<decltype(&::f)>(dlsym(lib, CORVINA_STRINGIFY(f))); \
    all &= calls.f != nullptr;
        CORVINA_LIBAV_FUNCTIONS(CORVINA_LIBAV_LOOKUP)
#undef CORVINA_LIBAV_LOOKUP
        return all ? static_cast<const libav_calls *>(&calls) : nullptr;
    }();
    return loaded;
}

// Only after load_libav has given them.
const libav_calls &lav() { return *load_libav(); }

// A start code at the very start is a raw Annex B stream: those files keep
// the stream reader whatever else they might look like.
bool starts_with_start_code(const char *name)
{
    FILE *f = fopen(name, "rb");
    if (!f) return false;
    unsigned char b[4] = {1, 1, 1, 1};
    const size_t n = fread(b, 1, 4, f);
    fclose(f);
    if (n >= 3 && b[0] == 0 && b[1] == 0 && b[2] == 1) return true;
    return n == 4 && b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 1;
}

// The first bytes of a file libavformat did not open: a container it still
// recognizes (damaged: refused with libavformat's reason), a stream however
// damaged (a start code in its bytes: the stream reader judges it), or
// neither. b holds n bytes and AVPROBE_PADDING_SIZE more.
enum class unopened { damaged_container, stream, neither };
unopened judge_bytes(const char *name, unsigned char *b, size_t n, const char **format)
{
    if (n == 0) return unopened::stream; // an empty file is the stream reader's to report
    memset(b + n, 0, AVPROBE_PADDING_SIZE);
    AVProbeData pd{};
    pd.filename = name;
    pd.buf = b;
    pd.buf_size = static_cast<int>(n);
    const AVInputFormat *fmt = lav().av_probe_input_format(&pd, 1);
    if (fmt && strcmp(fmt->name, "h264") != 0) {
        *format = fmt->name;
        return unopened::damaged_container;
    }
    for (size_t i = 0; i + 2 < n; i++)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) return unopened::stream;
    return unopened::neither;
}

constexpr size_t kProbeBytes = 64 * 1024;

unopened judge_unopened(const char *name, const char **format)
{
    FILE *f = fopen(name, "rb");
    if (!f) return unopened::stream; // the stream reader says why it does not open
    static unsigned char b[kProbeBytes + AVPROBE_PADDING_SIZE];
    const size_t n = fread(b, 1, kProbeBytes, f);
    fclose(f);
    return judge_bytes(name, b, n, format);
}

std::string codec_names(const AVFormatContext *fmt)
{
    std::string s;
    for (unsigned i = 0; i < fmt->nb_streams; i++) {
        if (!s.empty()) s += ", ";
        s += lav().avcodec_get_name(fmt->streams[i]->codecpar->codec_id);
    }
    return s.empty() ? "no tracks" : s;
}

int first_h264_track(const AVFormatContext *fmt)
{
    for (unsigned i = 0; i < fmt->nb_streams; i++) {
        const AVCodecParameters *p = fmt->streams[i]->codecpar;
        if (p->codec_type == AVMEDIA_TYPE_VIDEO && p->codec_id == AV_CODEC_ID_H264) return static_cast<int>(i);
    }
    return -1;
}

// The avcC record, once, before the first packet.
int send_config(container_feed *c, corvina_decoder *dec)
{
    c->started = true;
    const AVCodecParameters *p = c->fmt->streams[c->track]->codecpar;
    if (p->extradata_size <= 0) return CORVINA_OK;
    if (c->avcc) return corvina_send_avcc(dec, p->extradata, static_cast<size_t>(p->extradata_size));
    return corvina_send_data(dec, p->extradata, static_cast<size_t>(p->extradata_size), CORVINA_NO_PTS);
}

// A picture of a packet the container hides: forgotten once it has left.
bool hidden_picture(container_feed *c, const corvina_picture &pic)
{
    if (pic.pts == CORVINA_NO_PTS) return false;
    for (size_t i = 0; i < c->hidden.size(); i++)
        if (c->hidden[i] == pic.pts) {
            c->hidden.erase(c->hidden.begin() + static_cast<long>(i));
            return true;
        }
    return false;
}

// One packet of the track to the decoder, with its timestamp.
int send_packet(container_feed *c, corvina_decoder *dec)
{
    const int64_t ts = c->pkt->pts != AV_NOPTS_VALUE ? c->pkt->pts : c->pkt->dts;
    if ((c->pkt->flags & AV_PKT_FLAG_DISCARD) && ts != AV_NOPTS_VALUE) c->hidden.push_back(ts);
    const int r = corvina_send_data(dec, c->pkt->data, static_cast<size_t>(c->pkt->size),
                                    ts == AV_NOPTS_VALUE ? CORVINA_NO_PTS : ts);
    lav().av_packet_unref(c->pkt);
    return r;
}

// The next packet of the track into c->pkt; false at the end (or a read error).
bool read_track_packet(container_feed *c)
{
    for (;;) {
        if (lav().av_read_frame(c->fmt, c->pkt) < 0) return false;
        if (c->pkt->stream_index == c->track && c->pkt->size > 0) return true;
        lav().av_packet_unref(c->pkt);
    }
}

// The next packet of the track to the decoder, or the flush at the end.
int send_next(container_feed *c, corvina_decoder *dec)
{
    if (!c->started) {
        const int r = send_config(c, dec);
        if (r < 0) return r;
    }
    if (c->pending) {
        c->pending = false;
        return send_packet(c, dec);
    }
    if (!read_track_packet(c)) {
        c->flushed = true;
        return corvina_flush(dec);
    }
    return send_packet(c, dec);
}

int64_t shown_time(const AVPacket *p) { return p->pts != AV_NOPTS_VALUE ? p->pts : p->dts; }

// The decoding time where the container gives one: it never decreases.
int64_t decoding_time(const AVPacket *p) { return p->dts != AV_NOPTS_VALUE ? p->dts : p->pts; }

// A key packet of the track: where it is decoded and shown.
struct key_packet {
    int64_t decoded = AV_NOPTS_VALUE, shown = AV_NOPTS_VALUE;
};

// From the demuxer's position on, the last key packet shown at or before ts:
// the packets are read (not decoded) until their decoding time passes ts,
// as no later packet can then be shown before it.
bool last_key_before(container_feed *c, int64_t ts, key_packet *best)
{
    bool found = false;
    while (read_track_packet(c)) {
        const int64_t shown = shown_time(c->pkt), decoded = decoding_time(c->pkt);
        const bool key = c->pkt->flags & AV_PKT_FLAG_KEY;
        lav().av_packet_unref(c->pkt);
        if (decoded == AV_NOPTS_VALUE) continue;
        if (decoded > ts) break;
        if (key && shown <= ts) {
            *best = {decoded, shown};
            found = true;
        }
    }
    return found;
}

// Reads on to the key packet k (the first key packet shown no earlier) and
// keeps it as the next to send; its shown time goes to *landed.
bool take_key_packet(container_feed *c, const key_packet &k, int64_t *landed)
{
    while (read_track_packet(c)) {
        if ((c->pkt->flags & AV_PKT_FLAG_KEY) && (k.shown == AV_NOPTS_VALUE || shown_time(c->pkt) >= k.shown)) {
            c->pending = true;
            const int64_t t = shown_time(c->pkt);
            *landed = t == AV_NOPTS_VALUE ? CORVINA_NO_PTS : t;
            return true;
        }
        lav().av_packet_unref(c->pkt);
    }
    return false;
}

} // namespace

namespace {

void free_io(AVIOContext **io)
{
    if (!*io) return;
    lav().av_freep(&(*io)->buffer);
    lav().avio_context_free(io);
}

// An opened container: its first H.264 track taken, or refused with its line.
container_kind take_track(container_feed **feed, AVFormatContext *fmt, const char *name, AVIOContext *io)
{
    if (!strcmp(fmt->iformat->name, "h264")) { // a raw stream after some leading bytes
        lav().avformat_close_input(&fmt);
        free_io(&io);
        return CONTAINER_NONE;
    }
    if (lav().avformat_find_stream_info(fmt, nullptr) < 0 && fmt->nb_streams == 0) {
        lav().avformat_close_input(&fmt);
        free_io(&io);
        fprintf(stderr, "%s: no H.264 video track (found: no tracks)\n", name);
        return CONTAINER_FAILED;
    }
    const int track = first_h264_track(fmt);
    if (track < 0) {
        fprintf(stderr, "%s: no H.264 video track (found: %s)\n", name, codec_names(fmt).c_str());
        lav().avformat_close_input(&fmt);
        free_io(&io);
        return CONTAINER_FAILED;
    }
    for (unsigned i = 0; i < fmt->nb_streams; i++)
        if (static_cast<int>(i) != track) fmt->streams[i]->discard = AVDISCARD_ALL;
    auto *c = new container_feed;
    c->fmt = fmt;
    c->io = io;
    c->track = track;
    c->pkt = lav().av_packet_alloc();
    const AVCodecParameters *p = fmt->streams[track]->codecpar;
    c->avcc = p->extradata_size > 0 && p->extradata[0] == 1;
    if (!c->pkt) {
        container_feed_close(c);
        fputs("H.264 Error: Out of memory!\n", stderr);
        return CONTAINER_FAILED;
    }
    *feed = c;
    return CONTAINER_OPEN;
}

// ---- standard input

// A pipe cannot give its first bytes twice: they are read, looked at, and
// put back in front of the rest, standard input becoming a stream that
// gives them again (fopencookie), for whichever reader takes it.
// Static: standard input is one, and stays open to the end of the program.
struct replay {
    const unsigned char *head;
    size_t size, at;
    FILE *rest;
};
replay stdin_replay;

ssize_t replay_read(void *cookie, char *buf, size_t size)
{
    auto *r = static_cast<replay *>(cookie);
    if (r->at < r->size) {
        const size_t n = size < r->size - r->at ? size : r->size - r->at;
        memcpy(buf, r->head + r->at, n);
        r->at += n;
        return static_cast<ssize_t>(n);
    }
    const size_t n = fread(buf, 1, size, r->rest);
    return n ? static_cast<ssize_t>(n) : ferror(r->rest) ? -1 : 0;
}

// libavformat reads standard input through these; a file behind it can
// seek (from where it stood when opened), a pipe cannot.
off_t stdin_origin = 0;

int io_read(void *, uint8_t *buf, int size)
{
    const size_t n = fread(buf, 1, static_cast<size_t>(size), stdin);
    return n ? static_cast<int>(n) : AVERROR_EOF;
}

int64_t io_seek(void *, int64_t offset, int whence)
{
    if (whence & AVSEEK_SIZE) {
        struct stat st;
        return fstat(fileno(stdin), &st) == 0 ? int64_t(st.st_size) - stdin_origin : -1;
    }
    whence &= ~AVSEEK_FORCE;
    const int from = whence == SEEK_CUR ? SEEK_CUR : whence == SEEK_END ? SEEK_END : SEEK_SET;
    const off_t to = from == SEEK_SET ? stdin_origin + offset : offset;
    if (fseeko(stdin, to, from) != 0) return -1;
    return int64_t(ftello(stdin)) - stdin_origin;
}

// The first bytes of standard input, which stays readable from its start;
// b (static) gives them again to the readers after this.
size_t peek_stdin(unsigned char *b, size_t size)
{
    stdin_origin = ftello(stdin);
    size_t n = 0;
    for (size_t got; n < size && (got = fread(b + n, 1, size - n, stdin)) > 0;) n += got;
    if (stdin_origin >= 0) {
        clearerr(stdin);
        if (fseeko(stdin, stdin_origin, SEEK_SET) == 0) return n;
    }
    stdin_origin = 0;
    stdin_replay = replay{b, n, 0, stdin};
    FILE *again = fopencookie(&stdin_replay, "rb", cookie_io_functions_t{replay_read, nullptr, nullptr, nullptr});
    if (again) stdin = again; // else the bytes read are lost: the stream reader sees the rest
    return n;
}

container_kind open_stdin(container_feed **feed)
{
    static unsigned char b[kProbeBytes + AVPROBE_PADDING_SIZE];
    const char *name = "standard input";
    const size_t n = peek_stdin(b, kProbeBytes);
    const bool start_code = (n >= 3 && b[0] == 0 && b[1] == 0 && b[2] == 1) ||
                            (n >= 4 && b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 1);
    const char *format = nullptr;
    if (start_code) return CONTAINER_NONE;
    if (!load_libav()) return CONTAINER_NONE;  // no container reader: the stream reader judges it
    switch (judge_bytes("", b, n, &format)) {
    case unopened::stream: return CONTAINER_NONE;
    case unopened::neither:
        fprintf(stderr, "%s: neither an H.264 stream nor a container this program opens\n", name);
        return CONTAINER_FAILED;
    case unopened::damaged_container: break;
    }
    lav().av_log_set_level(AV_LOG_QUIET);
    const bool seekable = ftello(stdin) >= 0;
    auto *buffer = static_cast<unsigned char *>(lav().av_malloc(kProbeBytes));
    AVIOContext *io = buffer ? lav().avio_alloc_context(buffer, kProbeBytes, 0, nullptr, io_read, nullptr,
                                                  seekable ? io_seek : nullptr)
                             : nullptr;
    AVFormatContext *fmt = io ? lav().avformat_alloc_context() : nullptr;
    if (!fmt) {
        if (io) free_io(&io);
        else lav().av_free(buffer);
        fputs("H.264 Error: Out of memory!\n", stderr);
        return CONTAINER_FAILED;
    }
    fmt->pb = io;
    fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
    const int opened = lav().avformat_open_input(&fmt, "", nullptr, nullptr);
    if (opened < 0) {
        free_io(&io);
        char why[AV_ERROR_MAX_STRING_SIZE] = "";
        lav().av_strerror(opened, why, sizeof why);
        fprintf(stderr, "%s: damaged %s file: %s\n", name, format, why);
        return CONTAINER_FAILED;
    }
    return take_track(feed, fmt, name, io);
}

} // namespace

container_kind container_feed_open(container_feed **feed, const char *name)
{
    *feed = nullptr;
    if (name[0] == '-' && name[1] == 0) return open_stdin(feed);
    if (starts_with_start_code(name)) return CONTAINER_NONE;
    if (!load_libav()) return CONTAINER_NONE;  // no container reader: the stream reader judges it
    lav().av_log_set_level(AV_LOG_QUIET);
    AVFormatContext *fmt = nullptr;
    const int opened = lav().avformat_open_input(&fmt, name, nullptr, nullptr);
    if (opened < 0) {
        const char *format = nullptr;
        switch (judge_unopened(name, &format)) {
        case unopened::stream: return CONTAINER_NONE;
        case unopened::damaged_container: {
            char why[AV_ERROR_MAX_STRING_SIZE] = "";
            lav().av_strerror(opened, why, sizeof why);
            fprintf(stderr, "%s: damaged %s file: %s\n", name, format, why);
            return CONTAINER_FAILED;
        }
        case unopened::neither: break;
        }
        fprintf(stderr, "%s: neither an H.264 stream nor a container this program opens\n", name);
        return CONTAINER_FAILED;
    }
    return take_track(feed, fmt, name, nullptr);
}

int container_feed_picture(container_feed *c, corvina_decoder *dec, corvina_picture *pic)
{
    for (;;) {
        const int r = corvina_receive_picture(dec, pic);
        if (r == CORVINA_PICTURE && hidden_picture(c, *pic)) continue;
        if (r == CORVINA_PICTURE) pic->number = ++c->shown; // the hidden ones not counted
        if (r != CORVINA_NEED_DATA) return r;
        if (c->flushed) return CORVINA_END;
        const int sent = send_next(c, dec);
        if (sent < 0) return sent;
    }
}

int container_feed_info(container_feed *c, corvina_decoder *dec, corvina_stream_info *info)
{
    for (;;) {
        const int r = corvina_get_stream_info(dec, info);
        if (r != CORVINA_NEED_DATA) return r;
        if (c->flushed) return CORVINA_ERROR_DATA;
        const int sent = send_next(c, dec);
        if (sent < 0) return sent;
    }
}

container_rates container_feed_rates(const container_feed *c)
{
    container_rates r;
    const AVStream *s = c->fmt->streams[c->track];
    // The base rate libavformat guesses from the timestamps; the average over
    // the file counts an edit list's hidden pictures and is off for short ones.
    AVRational fps = s->r_frame_rate.num > 0 && s->r_frame_rate.den > 0 ? s->r_frame_rate : s->avg_frame_rate;
    if (fps.num > 0 && fps.den > 0) {
        r.fps_num = fps.num;
        r.fps_den = fps.den;
    }
    AVRational sar = s->sample_aspect_ratio.num > 0 ? s->sample_aspect_ratio : s->codecpar->sample_aspect_ratio;
    if (sar.num > 0 && sar.den > 0) {
        r.sar_num = sar.num;
        r.sar_den = sar.den;
    }
    r.tb_num = s->time_base.num;
    r.tb_den = s->time_base.den;
    if (s->start_time != AV_NOPTS_VALUE) r.start = s->start_time;
    return r;
}

// Everything sent or held so far forgotten: the feed starts again at the
// demuxer's position, the avcC record first.
static void restart(container_feed *c)
{
    if (c->pending) lav().av_packet_unref(c->pkt);
    c->pending = false;
    c->flushed = false;
    c->started = false;
    c->hidden.clear();
    c->shown = 0;
}

// The track's first key packet, sought from a time long before any: the
// earliest time itself overflows inside MP4's seek (landing on the last key
// picture), and FLV's finds nothing before its first key picture, only the
// first one after a time.
static bool seek_start(container_feed *c)
{
    constexpr int64_t kLongBefore = -(int64_t(1) << 40);
    return lav().av_seek_frame(c->fmt, c->track, kLongBefore, AVSEEK_FLAG_BACKWARD) >= 0 ||
           lav().av_seek_frame(c->fmt, c->track, kLongBefore, 0) >= 0;
}

// The end of the file in the track's time base; INT64_MAX when unknown. A
// seek past it finds nothing in some demuxers (FLV's stays at the end).
static int64_t end_time(const container_feed *c)
{
    const AVStream *st = c->fmt->streams[c->track];
    int64_t end = 0;
    if (st->start_time != AV_NOPTS_VALUE && st->duration != AV_NOPTS_VALUE && st->duration > 0)
        return __builtin_add_overflow(st->start_time, st->duration, &end) ? INT64_MAX : end;
    if (c->fmt->duration == AV_NOPTS_VALUE || c->fmt->duration <= 0) return INT64_MAX;
    const int64_t start = c->fmt->start_time != AV_NOPTS_VALUE ? c->fmt->start_time : 0;
    if (__builtin_add_overflow(start, c->fmt->duration, &end)) return INT64_MAX;
    return lav().av_rescale_q(end, AV_TIME_BASE_Q, st->time_base);
}

bool container_feed_seekable(const container_feed *c)
{
    return !c->io || (c->io->seekable & AVIO_SEEKABLE_NORMAL);
}

bool container_feed_rewind(container_feed *c, corvina_decoder *dec)
{
    if (!container_feed_seekable(c)) return false;
    restart(c);
    return corvina_reset(dec) >= 0 && seek_start(c);
}

// libavformat's seek lands at or before the last key packet indexed at or
// before ts, but some containers index by decoding time, and those
// without an index land on a byte position by timestamps, with key
// packets anywhere after it. So the packets from there are looked at for
// the last key packet shown at or before ts; when there is none, the seek
// asks again from further back (a second, then twice as far each time). Found, the
// packet is sought again and kept as the first to send.
bool container_feed_seek(container_feed *c, corvina_decoder *dec, int64_t ts, int64_t *landed)
{
    *landed = CORVINA_NO_PTS;
    if (!container_feed_seekable(c)) return false;
    restart(c);
    if (corvina_reset(dec) < 0) return false;
    // Far beyond any file's times, libavformat's own arithmetic on them
    // could overflow.
    constexpr int64_t kFar = int64_t(1) << 50;
    ts = ts < -kFar ? -kFar : ts > kFar ? kFar : ts;
    if (ts > end_time(c)) ts = end_time(c);
    // A second in the track's time base, the first step back.
    const AVRational tb = c->fmt->streams[c->track]->time_base;
    int64_t ask = ts, back = tb.num > 0 && tb.den > tb.num ? tb.den / tb.num : 1;
    key_packet best;
    bool found = false;
    for (int tries = 0; tries < 24 && !found; ++tries) {
        if (lav().av_seek_frame(c->fmt, c->track, ask, AVSEEK_FLAG_BACKWARD) < 0) {
            // Before the first key picture (or FLV's index): everything up to ts.
            found = seek_start(c) && last_key_before(c, ts, &best);
            break;
        }
        found = last_key_before(c, ts, &best);
        if (ask < INT64_MIN / 2) break;
        ask -= back;
        back = back < INT64_MAX / 4 ? back * 2 : back;
    }
    if (found && lav().av_seek_frame(c->fmt, c->track, best.decoded, AVSEEK_FLAG_BACKWARD) >= 0 &&
        take_key_packet(c, best, landed))
        return true;
    // A target before the first key picture, or a container that does not
    // seek there: its start.
    restart(c);
    if (!seek_start(c)) return false;
    take_key_packet(c, key_packet{}, landed);
    return true;
}

void container_feed_close(container_feed *c)
{
    if (!c) return;
    lav().av_packet_free(&c->pkt);
    lav().avformat_close_input(&c->fmt);
    free_io(&c->io);
    delete c;
}
