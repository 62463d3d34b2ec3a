// The viewer: command line, benchmark, SDL window and playback loop, and the
// conversion of decoded pictures into the window's RGB565 surface.
#include "corvina.h"

#include <getopt.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "../decoder/dsp.h"
#include "../decoder/dsp_rgb565.h"
#include "../decoder/main.h"
#include "../decoder/rules.h"
#include "corvina/corvina.h"
#include "../perf/perf.h"
#include "../tools/container_feed.h"
#include "../tools/stream_feed.h"
#include "picture_index.h"

namespace {

// ---------------------------------------------------------------- conversion

using dsp_plain::rgb565;

// Converts the first width samples of luma row y into the first surface row
// of its zoom band, by the kernel of table t (the same pixels as rgb565).
void convert_row(const dsp_table &t, uint8_t *dst, const frame *f, int y, int zoom, int width)
{
    t.rgb565_row(dst, f->L + (ptrdiff_t)y * f->Lpitch, f->C[0] + (ptrdiff_t)(y / 2) * f->Cpitch,
                 f->C[1] + (ptrdiff_t)(y / 2) * f->Cpitch, width, zoom);
}

// ---------------------------------------------------------------- command line

constexpr const char kHelp[] =
    "Usage: %s [<options>] <streamfile.264>\n"
    "<options> are:\n"
    "  -h, -help        Show this help\n"
    "  -z, -zoom <n>    Scale image by n\n"
    "  -r, -fps <n>     Set maximum frame rate to n fps\n"
    "      -fps 0       Wait for keypress after each frame\n"
    "  -f, -frames <n>  Set maximum number of decoded frames\n"
    "  -l, -loop        Enable looping\n"
    "  -b, -bench       Benchmark mode\n"
    "  -p, -perf        Enable performance counting\n"
    "  -s, -standard    Decode by the H.264 standard's rules\n"
    "The stream may also be an MP4, MOV, MKV, TS, FLV or AVI file (decoded by the\n"
    "H.264 standard's rules), or - for standard input.\n"
    "Keys: Space pause, Return next picture, Left/Right 10 s back/forward,\n"
    "Down/Up 60 s, Home first picture, f fullscreen, q or Escape quit.\n";

const option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"scale", required_argument, nullptr, 'z'},
    {"zoom", required_argument, nullptr, 'z'},
    {"xy", required_argument, nullptr, 'z'},
    {"fps", required_argument, nullptr, 'r'},
    {"frames", required_argument, nullptr, 'f'},
    {"loop", no_argument, nullptr, 'l'},
    {"bench", no_argument, nullptr, 'b'},
    {"perf", no_argument, nullptr, 'p'},
    {"standard", no_argument, nullptr, 's'},
    {"max-memory", required_argument, nullptr, 'm'},
    {"threads", required_argument, nullptr, 't'},
    {nullptr, 0, nullptr, 0},
};

struct settings {
    int frame_delay = 40;
    bool fps_given = false;
    int zoom = 1;
    int frame_limit = 0;
    int loop = 0;
    int bench = 0;
    int perf = 0;
    int standard = 0;
    long long max_memory = 0;  // bytes the picture buffer may take under -standard; 0: the default
    int threads = 0;           // decoding threads under -standard (0: one per core, the default)
};

// strtol taken as an int: values beyond the int range are out of every
// accepted range anyway, so they are saturated rather than wrapped.
int number(const char *text)
{
    long n = strtol(text, nullptr, 10);
    if (n > 0x7FFFFFFF) return 0x7FFFFFFF;
    if (n < -0x7FFFFFFF - 1) return -0x7FFFFFFF - 1;
    return (int)n;
}

// Result: -1 to go on, otherwise the exit code to end with.
int parse_options(int argc, char **argv, settings &s)
{
    const char *prog = argv[0];
    optind = 0;  // full restart of getopt's scan, should the entry point run twice
    int c;
    while ((c = getopt_long_only(argc, argv, "hz:r:f:lbpst:", kLongOptions, nullptr)) != -1) {
        switch (c) {
        case 'h':
            printf(kHelp, prog);
            return 0;
        case 'z':
            s.zoom = number(optarg);
            if (s.zoom < 1 || s.zoom > 10) {
                fprintf(stderr, "%s: invalid zoom value `%s'\n", prog, optarg);
                return 1;
            }
            break;
        case 'r': {
            int fps = number(optarg);
            if (fps < 0 || fps > 255) {
                fprintf(stderr, "%s: invalid fps value `%s'\n", prog, optarg);
                return 1;
            }
            s.frame_delay = fps ? 1000 / fps : 0;
            s.fps_given = true;
            break;
        }
        case 'f':
            s.frame_limit = number(optarg);
            if (s.frame_limit < 0) {
                fprintf(stderr, "%s: invalid frame count value `%s'\n", prog, optarg);
                return 1;
            }
            break;
        case 'l': s.loop ^= 1; break;
        case 'b': s.bench ^= 1; break;
        case 'p': s.perf ^= 1; break;
        case 's': s.standard = 1; break;
        case 't':
            s.threads = number(optarg);
            if (s.threads < 0 || s.threads > 1024) {
                fprintf(stderr, "%s: invalid thread count `%s'\n", prog, optarg);
                return 1;
            }
            break;
        case 'm': {
            char *end = nullptr;
            errno = 0;
            s.max_memory = strtoll(optarg, &end, 10);
            if (errno || end == optarg || *end || s.max_memory < 1) {
                fprintf(stderr, "%s: invalid memory limit `%s'\n", prog, optarg);
                return 1;
            }
            break;
        }
        default: break;  // getopt_long_only has said what was wrong
        }
    }
    return -1;
}

// ---------------------------------------------------------------- pictures

double now_seconds()
{
    timeval t;
    gettimeofday(&t, nullptr);
    return (double)t.tv_sec + (double)t.tv_usec * 1e-6;
}

// Notices (the unsupported features) on standard output, warnings and
// errors on standard error, as the decoder's entry points print them.
void print_message(int level, const char *text)
{
    fputs(text, level == CORVINA_MSG_NOTICE ? stdout : stderr);
}

// Where the pictures come from: the decoder's entry points under its own
// rules; under H.264's a decoder handle of the public library, fed from the
// file.
struct source {
    bool library = false;
    stream_feed *feed = nullptr;
    container_feed *box = nullptr; // a container file's H.264 track instead of feed
    corvina_decoder *dec = nullptr;
    int64_t last_pts = CORVINA_NO_PTS; // of the picture before, for pacing by the container
    int pts_delay = -1;                // ms from the picture before to this one; -1: unknown
    corvina_picture pic{};
    int frame_no = 0;    // of the picture given last
    frame view{};        // the library's picture as the viewer's frame
    int width = 0, height = 0, fps_num = 0, fps_den = 0;
    picture_index index;  // under H.264's rules: where seeks may land
    int threads = 1;      // the library's decoding threads
    int number_base = 0;  // the library counts from 1 again after a seek
    // A container's pictures count in output order from the first; after a
    // seek the picture landed on takes its number from its timestamp, from
    // the track's start (its start time, else the first picture's), and
    // those after count on from it.
    int64_t first_pts = CORVINA_NO_PTS;
    bool renumber = false;
};

void on_message(void *, int level, const char *text) { print_message(level, text); }

// The number counts from the stream's start, across seeks.
void print_progress(const corvina_picture &p, int number)
{
    static constexpr const char *kNames[5] = {"P-Slice", "B-Slice", "I-Slice", "SP-Slice", "SI-Slice"};
    printf("Frame%4d: %s", number, p.type >= 0 && p.type < 5 ? kNames[p.type] : "Illegal Slice");
}

// The stream's headers are read at the open, as the entry points read them:
// the window's size and the pace come from them.
bool open_library(source &src, const char *name, long long max_memory)
{
    static stream_feed feed;
    if (!stream_feed_open(&feed, name)) return false;
    src.feed = &feed;
    corvina_settings settings;
    corvina_default_settings(&settings);
    settings.rules = CORVINA_RULES_STANDARD;
    settings.message = on_message;
    settings.max_memory = max_memory;
    settings.threads = src.threads;
    src.dec = corvina_open(&settings);
    corvina_stream_info info;
    if (!src.dec) fputs("H.264 Error: Out of memory!\n", stderr);
    if (!src.dec || stream_feed_info(&feed, src.dec, &info) != CORVINA_OK) {
        corvina_close(src.dec);
        stream_feed_close(&feed);
        src.dec = nullptr;
        return false;
    }
    src.width = info.width;
    src.height = info.height;
    src.fps_num = info.fps_num;
    src.fps_den = info.fps_den;
    picture_index_open(&src.index, name);
    return true;
}

// A container's H.264 track, always by H.264's rules; the container's frame
// rate where the stream gives none.
bool open_container(source &src, container_feed *box, long long max_memory)
{
    src.library = true;
    src.box = box;
    corvina_settings settings;
    corvina_default_settings(&settings);
    settings.message = on_message;
    settings.max_memory = max_memory;
    settings.threads = src.threads;
    src.dec = corvina_open(&settings);
    corvina_stream_info info;
    if (!src.dec) fputs("H.264 Error: Out of memory!\n", stderr);
    if (!src.dec || container_feed_info(box, src.dec, &info) != CORVINA_OK) {
        corvina_close(src.dec);
        container_feed_close(box);
        src.dec = nullptr;
        src.box = nullptr;
        return false;
    }
    const container_rates rates = container_feed_rates(box);
    const bool fps = info.fps_num > 0 && info.fps_den > 0;
    src.width = info.width;
    src.height = info.height;
    src.fps_num = fps ? info.fps_num : rates.fps_num;
    src.fps_den = fps ? info.fps_den : rates.fps_den;
    return true;
}

// The container's time from the picture before to this one, in ms.
void note_pts(source &src, const corvina_picture &p)
{
    src.pts_delay = -1;
    if (src.box && p.pts != CORVINA_NO_PTS && src.last_pts != CORVINA_NO_PTS && p.pts > src.last_pts) {
        const container_rates r = container_feed_rates(src.box);
        const double ms = 1000.0 * (double(p.pts) - double(src.last_pts)) * r.tb_num / (r.tb_den > 0 ? r.tb_den : 1);
        src.pts_delay = ms > 1000 ? 1000 : int(ms);
    }
    src.last_pts = p.pts;
}

// Seconds from a container track's start to pts, never before it; false
// when either is unknown.
bool container_seconds(const source &src, int64_t pts, double *t)
{
    const container_rates r = container_feed_rates(src.box);
    const int64_t start = r.start != CORVINA_NO_PTS ? r.start : src.first_pts;
    if (pts == CORVINA_NO_PTS || start == CORVINA_NO_PTS || r.tb_num <= 0 || r.tb_den <= 0) return false;
    const double d = (double(pts) - double(start)) * r.tb_num / r.tb_den;
    *t = d > 0 ? d : 0;
    return true;
}

// The first picture's timestamp, and after a seek the number of the picture
// landed on from its time: the output order's count needs no more than that.
void number_by_time(source &src, const corvina_picture &p)
{
    if (src.first_pts == CORVINA_NO_PTS && !src.renumber) src.first_pts = p.pts;
    if (!src.renumber) return;
    src.renumber = false;
    double t = 0;
    if (!container_seconds(src, p.pts, &t) || src.fps_num <= 0 || src.fps_den <= 0) return;  // counts on
    const double n = t * src.fps_num / src.fps_den;
    src.number_base = (n > 0x3FFFFFFF ? 0x3FFFFFFF : int(n + 0.5)) + 1 - p.number;
}

// Opens the stream; false (after the decoder's messages) when it cannot be.
bool source_open(source &src, const char *name, bool standard, long long max_memory)
{
    container_feed *box = nullptr;
    switch (container_feed_open(&box, name)) {
    case CONTAINER_FAILED: return false;
    case CONTAINER_OPEN: return open_container(src, box, max_memory);
    case CONTAINER_NONE: break;
    }
    src.library = standard;
    if (src.library) return open_library(src, name, max_memory);
    h264_set_standard(0);
    const int size = h264_open(name);
    if (!size) {
        if (h264_open_refused() && stream_feed_standard_decodes(name))
            fputs("corvina: -standard decodes this stream\n", stderr);
        return false;
    }
    h264_stream_info info;
    h264_get_stream_info(&info);
    src.width = size & 0xFFFF;
    src.height = size >> 16;
    src.fps_num = info.fps_num;
    src.fps_den = info.fps_den;
    return true;
}

// The next picture, with its progress text; null at the end of the stream.
frame *source_next(source &src)
{
    if (!src.library) return h264_decode_frame(1);
    const int got = src.box ? container_feed_picture(src.box, src.dec, &src.pic)
                            : stream_feed_picture(src.feed, src.dec, &src.pic);
    if (got != CORVINA_PICTURE) return nullptr;
    const corvina_picture &p = src.pic;
    note_pts(src, p);
    if (src.box) number_by_time(src, p);
    src.frame_no = src.number_base + p.number;
    print_progress(p, src.frame_no);
    src.view = frame{p.width, p.height, p.stride[0], (p.width + 1) / 2, (p.height + 1) / 2, p.stride[1],
                     const_cast<uint8_t *>(p.plane[0]),
                     {const_cast<uint8_t *>(p.plane[1]), const_cast<uint8_t *>(p.plane[2])}};
    return &src.view;
}

int source_frame_no(const source &src) { return src.library ? src.frame_no : h264_frame_no(); }

void source_rewind(source &src)
{
    if (!src.library) {
        h264_rewind();
        return;
    }
    src.frame_no = 0;
    src.number_base = 0;
    src.renumber = false;
    src.last_pts = CORVINA_NO_PTS;
    if (src.box)
        container_feed_rewind(src.box, src.dec);
    else
        stream_feed_rewind(src.feed, src.dec);
}

void source_close(source &src)
{
    if (!src.library) {
        h264_close();
        return;
    }
    corvina_close(src.dec);
    if (src.box)
        container_feed_close(src.box);
    else
        stream_feed_close(src.feed);
    picture_index_close(&src.index);
    src.dec = nullptr;
    src.box = nullptr;
}

// The wait before the next picture: a container's timestamps pace it
// unless -fps was given.
int picture_delay(const settings &s, const source &src)
{
    return !s.fps_given && src.box && src.pts_delay >= 0 ? src.pts_delay : s.frame_delay;
}

// ---------------------------------------------------------------- seeking

// Pictures per second for turning seconds into pictures and back: the
// stream's rate, else the pace playback runs at, else 25.
double picture_rate(const source &src, const settings &s)
{
    if (src.fps_num > 0 && src.fps_den > 0) return (double)src.fps_num / src.fps_den;
    return s.frame_delay > 0 ? 1000.0 / s.frame_delay : 25.0;
}

// Under H.264's rules: the decoder forgets the stream and is fed again from
// the last I picture numbered at most target, with the parameter sets met
// before it. A seek forward that would land at or before the current
// picture stays where it is.
bool seek_library(source &src, int target, bool forward)
{
    const picture_index::entry *e = picture_index_find(&src.index, target);
    if (!e || (forward && e->number <= src.frame_no)) return false;
    if (corvina_reset(src.dec) < 0) return false;
    // As Annex B bytes, the form the file goes on in.
    static constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
    for (size_t i = 0; i < e->sets; ++i) {
        corvina_send_data(src.dec, kStartCode, sizeof kStartCode, CORVINA_NO_PTS);
        corvina_send_data(src.dec, src.index.sets[i].data(), src.index.sets[i].size(), CORVINA_NO_PTS);
    }
    src.feed->flushed = false;
    if (fseeko(src.feed->file, e->offset, SEEK_SET) != 0) return false;
    src.number_base = e->number - 1;
    return true;
}

// Under the decoder's own rules the reader only rewinds to the start and
// each picture predicts from the one before: a seek decodes, without
// showing, every picture up to the target, from the start when it lies
// behind. Every picture between is decoded, so the target itself is exact
// and the seek lands on it. A seek past the end lands on the last picture.
bool seek_own_rules(int target, int current)
{
    if (target == current) return false;
    if (target < current) h264_rewind();
    while (h264_frame_no() < target - 1) {
        if (h264_decode_frame(0)) continue;
        const int last = h264_frame_no();
        h264_rewind();
        while (h264_frame_no() < last - 1 && h264_decode_frame(0)) {}
        break;
    }
    return true;
}

// The pictures up to the one at pts again, unseen, after a seek forward
// that landed on no later I picture: playback goes on after it.
void decode_back_to(source &src, int64_t pts, int number)
{
    while (container_feed_picture(src.box, src.dec, &src.pic) == CORVINA_PICTURE)
        if (src.pic.pts == pts) break;  // each packet's own: found even where they are out of order
    src.number_base = number - src.pic.number;
    src.frame_no = number;
    src.renumber = false;
}

// A container file: the container's timestamps give the time asked for,
// its seek the key picture at or before it. A seek forward that lands on
// no later picture stays where it is.
bool seek_container(source &src, const settings &s, double seconds, bool to_start)
{
    if (!container_feed_seekable(src.box)) return false;  // a pipe
    const int64_t current = src.pic.pts;
    const container_rates r = container_feed_rates(src.box);
    const int64_t start = r.start != CORVINA_NO_PTS ? r.start : src.first_pts;
    if (to_start || start == CORVINA_NO_PTS || r.tb_num <= 0 || r.tb_den <= 0) {
        source_rewind(src);
        return true;
    }
    double now = 0;
    if (!container_seconds(src, current, &now)) now = (src.frame_no > 0 ? src.frame_no - 1 : 0) / picture_rate(src, s);
    double ts = double(start) + (now + seconds) * r.tb_den / r.tb_num;
    if (ts < double(start)) ts = double(start);
    if (ts > 9e18) ts = 9e18;
    int64_t landed = CORVINA_NO_PTS;
    const int number = src.frame_no;
    const bool moved = container_feed_seek(src.box, src.dec, int64_t(ts), &landed);
    src.last_pts = CORVINA_NO_PTS;
    src.renumber = true;
    if (moved && seconds > 0 && landed != CORVINA_NO_PTS && current != CORVINA_NO_PTS && landed <= current) {
        decode_back_to(src, current, number);
        return false;
    }
    return true;
}

// Moves so that the next picture decoded is the one a seek by seconds (or
// to the start) lands on; false when it stays where it is.
bool source_seek(source &src, const settings &s, double seconds, bool to_start)
{
    const int current = source_frame_no(src);
    long long target = to_start ? 1 : current + (long long)(seconds * picture_rate(src, s) + (seconds < 0 ? -0.5 : 0.5));
    if (target < 1) target = 1;
    if (target > 0x3FFFFFFF) target = 0x3FFFFFFF;
    if (!src.library) return seek_own_rules((int)target, current);
    if (src.box) return seek_container(src, s, seconds, to_start);
    return seek_library(src, (int)target, !to_start && seconds > 0);
}

// "clip.264 - picture 241 - 0:09.64": the picture's number and its time
// from the picture rate.
void show_title(const char *name, const source &src, const settings &s)
{
    const int n = source_frame_no(src);
    const double t = (n > 0 ? n - 1 : 0) / picture_rate(src, s);
    const long centis = (long)(t * 100 + 0.5);
    char title[512];
    snprintf(title, sizeof title, "%s - picture %d - %ld:%02ld.%02ld", name, n, centis / 6000, centis / 100 % 60,
             centis % 100);
    SDL_WM_SetCaption(title, "Tolm's H.264 Viewer");
}

// Without -fps the stream's own frame rate paces playback where it gives one.
void pace_by_stream(settings &s, const source &src)
{
    if (src.fps_num <= 0 || src.fps_den <= 0) return;
    long long delay = 1000LL * src.fps_den / src.fps_num;
    s.frame_delay = delay < 1 ? 1 : delay > 1000 ? 1000 : int(delay);
}

// ---------------------------------------------------------------- benchmark

// A report that did not reach its reader (a full disk, a closed pipe) is a failure.
bool report_written()
{
    if (fflush(stdout) == 0 && !ferror(stdout)) return true;
    perror("corvina: standard output");
    return false;
}

int benchmark(source &src, int frame_limit)
{
    printf("Benchmarking ...\n");
    const double start = now_seconds();
    int count = 0;
    while (frame_limit == 0 || count < frame_limit) {
        if (!source_next(src)) break;
        printf("\r");
        fflush(stdout);
        ++count;
    }
    const double seconds = now_seconds() - start;
    // With no picture the per-frame figure is a division by zero: inf, as printf shows it.
    printf("%d frames decoded in %.1f seconds\n= %.1f ms/frame = %.1f fps\n", count, seconds,
           seconds * 1000.0 / (double)count, (double)count / seconds);
    source_close(src);
    perf_summarize();
    return report_written() ? 0 : 1;
}

// ---------------------------------------------------------------- playback

enum class action { none, quit, step, pause, back10, forward10, back60, forward60, start, fullscreen };

action key_action(const SDL_Event &e, int frame_delay)
{
    if (e.type == SDL_QUIT) return action::quit;
    if (e.type != SDL_KEYDOWN) return action::none;
    switch (e.key.keysym.sym) {
    case SDLK_ESCAPE:
    case SDLK_q: return action::quit;
    case SDLK_RETURN: return action::step;
    case SDLK_SPACE: return frame_delay ? action::pause : action::none;
    case SDLK_LEFT: return action::back10;
    case SDLK_RIGHT: return action::forward10;
    case SDLK_DOWN: return action::back60;
    case SDLK_UP: return action::forward60;
    case SDLK_HOME: return action::start;
    case SDLK_f: return action::fullscreen;
    default: return action::none;
    }
}

// Decodes the next picture, rewinding once at the end with the loop flag.
// Leaves *stop set when playback ends; exits when a rewound stream gives nothing.
frame *next_picture(source &src, const settings &s, bool *stop)
{
    printf("\r");
    frame *f = source_next(src);
    fflush(stdout);
    if (s.frame_limit != 0 && source_frame_no(src) >= s.frame_limit) {
        *stop = true;
        return nullptr;
    }
    if (f) return f;
    if (!s.loop) {
        *stop = true;
        return nullptr;
    }
    source_rewind(src);
    f = source_next(src);
    fflush(stdout);
    if (!f) exit(1);
    return f;
}

// The window as playback drives it: its surface, whether it shows the
// picture halved, the title that names the picture once the viewer is
// steered by the seeking keys (until then the title is the file name alone),
// and the kernels that convert its rows, chosen once when it opens.
struct window {
    SDL_Surface *screen;
    const char *name;
    bool halved = false;
    bool titled = false;
    const dsp_table *kernels = dsp_best();
};

void show_picture(window &w, frame *f, int zoom)
{
    if (w.halved) showframe_halved(w.screen, f, zoom);
    else showframe_table(w.screen, f, zoom, w.kernels);
}

// A key beyond pause and step: seeks (true when the next picture is to be
// shown at once, even while paused) or toggles fullscreen.
bool navigate(window &w, action a, const settings &s, source &src)
{
    w.titled = true;
    switch (a) {
    case action::back10: return source_seek(src, s, -10, false);
    case action::forward10: return source_seek(src, s, 10, false);
    case action::back60: return source_seek(src, s, -60, false);
    case action::forward60: return source_seek(src, s, 60, false);
    case action::start: return source_seek(src, s, 0, true);
    case action::fullscreen: SDL_WM_ToggleFullScreen(w.screen); return false;
    default: return false;
    }
}

void play(window &w, const settings &s, source &src)
{
    bool paused = s.frame_delay == 0, step = true;
    uint32_t deadline = SDL_GetTicks();
    for (;;) {
        bool running = !paused, stepping = step;
        if (running || stepping) {
            bool stop = false;
            frame *f = next_picture(src, s, &stop);
            if (stop) return;
            show_picture(w, f, s.zoom);
            if (w.titled) show_title(w.name, src, s);
            deadline += (uint32_t)picture_delay(s, src);
            if (stepping) step = false;
        }
        if (running) {
            // The clock wraps after 49 days; the signed difference stays right.
            int32_t wait = (int32_t)(deadline - SDL_GetTicks());
            if (wait > 0) SDL_Delay((uint32_t)wait);
        }
        SDL_Event e;
        if (paused) {
            if (!SDL_WaitEvent(&e)) return;
        } else if (!SDL_PollEvent(&e)) {
            continue;
        }
        switch (const action a = key_action(e, s.frame_delay)) {
        case action::quit: return;
        case action::step: step = true; break;
        case action::pause: paused = !paused; break;
        case action::none: break;
        default:
            if (navigate(w, a, s, src)) {
                step = true;
                deadline = SDL_GetTicks();
            } else if (w.titled) {
                show_title(w.name, src, s);
            }
            break;
        }
    }
}

// Under H.264's rules a picture larger than the screen at the asked zoom is
// shown at half that size rather than cut off: true (said once on standard
// error) when the window is to be halved.
bool halve_for_screen(const char *prog, int width, int height, int zoom)
{
    const SDL_VideoInfo *screen = SDL_GetVideoInfo();
    if (!screen || screen->current_w <= 0 || screen->current_h <= 0) return false;
    if (width * zoom <= screen->current_w && height * zoom <= screen->current_h) return false;
    fprintf(stderr, "%s: %dx%d does not fit the %dx%d screen, shown halved as %dx%d\n", prog, width * zoom,
            height * zoom, screen->current_w, screen->current_h, width * zoom / 2, height * zoom / 2);
    return true;
}

}  // namespace

extern "C" {

void showframe(SDL_Surface *surface, frame *f, int zoom) { showframe_table(surface, f, zoom, &dsp); }

void showframe_table(SDL_Surface *surface, frame *f, int zoom, const dsp_table *kernels)
{
    perf_enter("rendering");
    // Without the lock the pixel memory may not be there to write: skip the picture.
    if (SDL_LockSurface(surface) != 0) return;
    uint8_t *pixels = static_cast<uint8_t *>(surface->pixels);
    const ptrdiff_t pitch = surface->pitch;
    // A stream whose pictures change size mid-way must not draw past the
    // window: the part that fits is shown.
    const int width = f->Lwidth < surface->w / zoom ? f->Lwidth : surface->w / zoom;
    const int height = f->Lheight < surface->h / zoom ? f->Lheight : surface->h / zoom;
    const size_t row_bytes = (size_t)width * 2 * (size_t)zoom;
    for (int y = 0; y < height; ++y) {
        uint8_t *row = pixels + (ptrdiff_t)y * zoom * pitch;
        convert_row(*kernels, row, f, y, zoom, width);
        for (int k = 1; k < zoom; ++k) memcpy(row + k * pitch, row, row_bytes);
    }
    SDL_UnlockSurface(surface);
    SDL_UpdateRect(surface, 0, 0, 0, 0);
}

void showframe_halved(SDL_Surface *surface, frame *f, int zoom)
{
    perf_enter("rendering");
    if (SDL_LockSurface(surface) != 0) return;
    uint8_t *pixels = static_cast<uint8_t *>(surface->pixels);
    // Window pixel (x, y) covers pixels 2x..2x+1, 2y..2y+1 of the zoomed picture.
    const int width = f->Lwidth * zoom / 2 < surface->w ? f->Lwidth * zoom / 2 : surface->w;
    const int height = f->Lheight * zoom / 2 < surface->h ? f->Lheight * zoom / 2 : surface->h;
    for (int y = 0; y < height; ++y) {
        const int y0 = 2 * y / zoom, y1 = (2 * y + 1) / zoom;
        const uint8_t *l0 = f->L + (ptrdiff_t)y0 * f->Lpitch, *l1 = f->L + (ptrdiff_t)y1 * f->Lpitch;
        const uint8_t *cb = f->C[0] + (ptrdiff_t)(y0 / 2) * f->Cpitch;
        const uint8_t *cr = f->C[1] + (ptrdiff_t)(y0 / 2) * f->Cpitch;
        uint8_t *dst = pixels + (ptrdiff_t)y * surface->pitch;
        for (int x = 0; x < width; ++x) {
            const int x0 = 2 * x / zoom, x1 = (2 * x + 1) / zoom;
            const int luma = (l0[x0] + l0[x1] + l1[x0] + l1[x1] + 2) >> 2;
            const uint16_t pixel = rgb565(luma, (cb[x0 / 2] - 128) * 1170, (cr[x0 / 2] - 128) * 1170);
            memcpy(dst + 2 * x, &pixel, 2);
        }
    }
    SDL_UnlockSurface(surface);
    SDL_UpdateRect(surface, 0, 0, 0, 0);
}

// The video driver SDL picks by itself, asked in a child process whose
// output goes nowhere and that has no terminal: a text-art driver draws
// over the terminal from its very start, before the choice can be seen
// here. Empty when SDL finds none.
void probe_sdl_driver(char *driver, size_t size)
{
    driver[0] = 0;
    int fds[2];
    if (pipe(fds) != 0) return;
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        setsid();
        char name[64] = "";
        if (SDL_Init(SDL_INIT_VIDEO) == 0 && SDL_VideoDriverName(name, sizeof name))
            if (write(fds[1], name, strlen(name)) < 0) _exit(1);
        _exit(0);
    }
    close(fds[1]);
    if (pid > 0) {
        const ssize_t got = read(fds[0], driver, size - 1);
        driver[got > 0 ? got : 0] = 0;
        waitpid(pid, nullptr, 0);
    }
    close(fds[0]);
}

// A window needs a display: SDL 1.2 falls back to drawing text art over the
// terminal without DISPLAY, or when the display does not answer; an
// explicit SDL_VIDEODRIVER keeps SDL's own choice.
enum class display_state { usable, unset, silent };

// Asked before the stream is opened: the probe forks, and a child of a
// process whose decoding threads have started may find a lock (the
// allocator's, under a sanitizer) held by one of them for ever.
display_state probe_display()
{
    if (getenv("SDL_VIDEODRIVER")) return display_state::usable;
    if (!(getenv("DISPLAY") && *getenv("DISPLAY"))) return display_state::unset;
    char driver[64];
    probe_sdl_driver(driver, sizeof driver);
    if (strcmp(driver, "aalib") != 0 && strcmp(driver, "caca") != 0) return display_state::usable;
    return display_state::silent;
}

// Says why no window can open, if none can.
bool display_usable(const char *prog, display_state state)
{
    if (state == display_state::unset)
        fprintf(stderr, "%s: no display: DISPLAY is not set, so no window can open here; "
                        "decode without a window with -bench\n", prog);
    else if (state == display_state::silent)
        fprintf(stderr, "%s: no display: DISPLAY %s does not answer, so no window can open here; "
                        "decode without a window with -bench\n", prog, getenv("DISPLAY"));
    return state == display_state::usable;
}

// -loop goes back to the start, which standard input from a pipe cannot.
bool loop_possible(const settings &s, const char *name, const char *prog)
{
    if (!s.loop || stream_feed_name_can_rewind(name)) return true;
    fprintf(stderr, "%s: -loop: standard input is a pipe, which cannot rewind\n", prog);
    return false;
}

int corvina_main(int argc, char **argv)
{
    const char *prog = argv[0];
    settings s;
    int code = parse_options(argc, argv, s);
    if (code >= 0) return code;
    if (optind >= argc) {
        fprintf(stderr, "%s: no filename specified\n", prog);
        return 1;
    }
    const char *name = argv[optind];
    if (!loop_possible(s, name, prog)) return 1;
    const display_state display = s.bench ? display_state::usable : probe_display();
    source src;
    // The cycle counters of -perf count one thread.
    src.threads = s.perf ? 1 : s.threads;
    if (!source_open(src, name, s.standard, s.max_memory)) return 1;
    const int width = src.width, height = src.height;
    if (!s.fps_given) pace_by_stream(s, src);
    if (s.perf) perf_enable();
    if (s.bench) return benchmark(src, s.frame_limit);

    if (!display_usable(prog, display)) {
        source_close(src);
        return 1;
    }
    printf("H.264 stream: %dx%d, zooming to %dx%d\n", width, height, width * s.zoom,
           height * s.zoom);
    if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_VIDEO) < 0) {
        fprintf(stderr, "%s: Error in SDL_Init: %s\n", prog, SDL_GetError());
        return 1;
    }
    atexit(SDL_Quit);
    SDL_WM_SetCaption(name, "Tolm's H.264 Viewer");
    window w{nullptr, name};
    w.halved = s.standard && halve_for_screen(prog, width, height, s.zoom);
    const int shrink = w.halved ? 2 : 1;
    SDL_Surface *screen = SDL_SetVideoMode(width * s.zoom / shrink, height * s.zoom / shrink, 16, SDL_HWSURFACE);
    if (!screen) {
        fprintf(stderr, "%s: Error in SDL_SetVideoMode: %s\n", prog, SDL_GetError());
        return 1;
    }
    printf("Hint: ");
    if (s.frame_delay) printf("[Space] toggles pause; ");
    printf("[Enter] advances to next frame\n");
    w.screen = screen;
    play(w, s, src);

    printf("\nDecoding done.\n");
    source_close(src);
    perf_summarize();
    return 0;
}

}

#ifndef CORVINA_NO_MAIN
int main(int argc, char **argv) { return corvina_main(argc, argv); }
#endif
