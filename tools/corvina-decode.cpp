// corvina-decode: decodes every picture of a stream to a file or to MD5 lines,
// for users and for comparisons with other decoders.
#include <getopt.h>
#include <md5.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "corvina/corvina.h"
#include "container_feed.h"
#include "stream_feed.h"

namespace {

// Decodes one H.264 stream into a picture file, MD5 lines or both. main parses the options and
// lets container_feed_open choose between the container path and the raw stream path. Both paths
// wrap their feed and decoder in two lambdas and hand them to the decode template, which reads the
// stream info first and then pulls pictures until the end, the -n limit or a failure. A run object
// holds the output file and the current picture size from one picture to the next. Library
// messages go to standard error, so they never mix with pictures or hashes.
enum class hash_kind { none, md5, framemd5 };

// Filled by parse_options and only read afterwards. stream and output point into argv, and run
// keeps a reference to the whole struct, so it has to outlive the decoding.
struct options {
    const char *stream = nullptr;
    const char *output = nullptr;
    bool y4m = false;
    hash_kind hash = hash_kind::none;
    long frames = 0; // 0: no limit
    bool standard = false;
    int64_t max_memory = 0; // 0: the library's default
    int threads = 0;        // with --standard: one per core
    bool low_delay = false; // the threads decode one picture's slices at once
};

// Used as a printf format with two arguments, both the program name: a further %s here needs a
// further argument in usage, and a literal percent sign must be doubled.
constexpr char usage_text[] =
    "Usage: %s [options] <stream.264>\n"
    "'-' as the stream reads it from standard input.\n"
    "Decodes the pictures of an H.264 stream: I and P pictures by the decoder's\n"
    "own rules (B slices are skipped and give no picture), every picture of a\n"
    "High profile stream (progressive, 8 bits, 4:2:0 or monochrome) with\n"
    "--standard.\n"
    "A container file (MP4/MOV, Matroska/WebM, MPEG-TS, FLV, AVI) is read through\n"
    "ffmpeg's libraries: its first H.264 video track, always by H.264's rules;\n"
    "e.g. %s --md5 film.mp4\n"
    "  -o, --output FILE  write the pictures to FILE: YUV4MPEG2 when FILE ends in\n"
    "                     .y4m, otherwise raw I420 (Y, then Cb, then Cr planes);\n"
    "                     '-' is standard output (raw), '-.y4m' too (YUV4MPEG2),\n"
    "                     and then --md5 and --framemd5 are refused\n"
    "      --y4m          write YUV4MPEG2 to the -o output whatever its name\n"
    "  -m, --md5          print one MD5 per picture, of its I420 bytes: lowercase\n"
    "                     hex, one line each\n"
    "  -M, --framemd5     print the MD5s in the form of ffmpeg's framemd5 muxer:\n"
    "                     a '#' header, then per picture\n"
    "                     \"0, <n>, <n>, 1, <bytes>, <md5>\" with n counting from 0\n"
    "                     (compare with: ffmpeg -i <stream.264> -f framemd5 -);\n"
    "                     the time base and aspect ratio are the stream's where\n"
    "                     it gives them, else 1/25 and 0/1\n"
    "  -n, --frames N     stop after N pictures (0: all)\n"
    "  -s, --standard     decode by H.264's rules where this decoder has its own:\n"
    "                     remove emulation prevention bytes, accept three-byte\n"
    "                     start codes, exact centre half-sample, H.264's Intra 4x4\n"
    "                     neighbours; CABAC, B slices, weighted prediction, the\n"
    "                     High profile (8x8 transform, scaling matrices,\n"
    "                     monochrome as I420 with grey chroma); refused:\n"
    "                     interlaced video, slice groups, SP/SI slices, data\n"
    "                     partitioning, 4:2:2, 4:4:4, more than 8 bits, lossless\n"
    "      --max-memory N refuse a stream whose picture buffer needs more than N\n"
    "                     bytes (default 2 GiB; with --standard)\n"
    "  -t, --threads N    decode with N threads, up to N pictures at once (0: one\n"
    "                     per core, the default); with --standard and containers;\n"
    "                     the pictures and messages are the same for every N\n"
    "      --low-delay    with threads, decode no picture ahead of the one\n"
    "                     written: the threads decode the slices of each picture\n"
    "                     at once instead (a picture of one slice takes one);\n"
    "                     the same pictures and messages\n"
    "  -h, --help         show this help\n"
    "When the picture size changes (a new sequence at an IDR picture), a .y4m\n"
    "file ends before the first picture of the new size, with an error; raw\n"
    "output and MD5s go on, with one warning. Pictures count from 0.\n"
    "Exit code 0 on success, 1 when the stream cannot be opened, a write fails or\n"
    "the size changes in a .y4m file, 2 for a bad command line.\n";

void usage(FILE *to, const char *prog) { fprintf(to, usage_text, prog, prog); }

// The length test comes first so that s + n - m cannot point before s. A name that is just ".y4m"
// matches too, since n and m are both 4.
bool ends_with(const char *s, const char *tail)
{
    size_t n = strlen(s), m = strlen(tail);
    return n >= m && !strcmp(s + n - m, tail);
}

// "-" and "-.y4m" name standard output.
bool is_stdout(const char *output) { return output && (!strcmp(output, "-") || !strcmp(output, "-.y4m")); }

// Pictures on standard output leave no room there for MD5 lines.
bool output_to_stdout_allowed(const options &o, const char *prog)
{
    // is_stdout is false for a null output, so a run that only prints hashes passes here.
    if (!is_stdout(o.output) || o.hash == hash_kind::none) return true;
    fprintf(stderr, "%s: -o %s writes the pictures to standard output: no room for MD5s there\n", prog,
            o.output);
    usage(stderr, prog);
    return false;
}

// Returns -1 to go on, otherwise the exit code.
int parse_options(int argc, char **argv, options *o)
{
    // Long options return a letter for the switch below. X, Y and L are missing from the short
    // option string, so these three exist in their long form only and -X, -Y or -L end in the
    // default case.
    static const option longopts[] = {
        {"output", required_argument, nullptr, 'o'}, {"md5", no_argument, nullptr, 'm'},
        {"framemd5", no_argument, nullptr, 'M'},     {"frames", required_argument, nullptr, 'n'},
        {"standard", no_argument, nullptr, 's'},     {"help", no_argument, nullptr, 'h'},
        {"max-memory", required_argument, nullptr, 'X'}, {"y4m", no_argument, nullptr, 'Y'},
        {"threads", required_argument, nullptr, 't'}, {"low-delay", no_argument, nullptr, 'L'},
        {nullptr, 0, nullptr, 0}};
    int c;
    while ((c = getopt_long(argc, argv, "o:mMn:st:h", longopts, nullptr)) != -1) {
        switch (c) {
        case 'o': o->output = optarg; break;
        // Both hash options set the same field, so the last one on the command line wins.
        case 'm': o->hash = hash_kind::md5; break;
        case 'M': o->hash = hash_kind::framemd5; break;
        case 's': o->standard = true; break;
        case 'h': usage(stdout, argv[0]); return 0;
        case 'n': {
            char *end = nullptr;
            errno = 0;
            o->frames = strtol(optarg, &end, 10);
            // Three ways to be malformed: errno for a number too big for long, end == optarg for
            // no digits, *end for text after them ("10x" stops at the x). 0 passes and means no
            // limit.
            if (errno || end == optarg || *end || o->frames < 0) {
                fprintf(stderr, "%s: bad frame count '%s'\n", argv[0], optarg);
                usage(stderr, argv[0]);
                return 2;
            }
            break;
        }
        case 'X': {
            char *end = nullptr;
            errno = 0;
            const long long n = strtoll(optarg, &end, 10);
            // Unlike the frame count, 0 is refused: in max_memory it already stands for the
            // library's default.
            if (errno || end == optarg || *end || n < 1) {
                fprintf(stderr, "%s: bad memory limit '%s'\n", argv[0], optarg);
                usage(stderr, argv[0]);
                return 2;
            }
            o->max_memory = n;
            break;
        }
        case 'Y': o->y4m = true; break;
        case 'L': o->low_delay = true; break;
        case 't': {
            char *end = nullptr;
            errno = 0;
            const long n = strtol(optarg, &end, 10);
            // 0 passes and means one thread per core. The upper bound also makes the cast to int
            // below lossless.
            if (errno || end == optarg || *end || n < 0 || n > 1024) {
                fprintf(stderr, "%s: bad thread count '%s'\n", argv[0], optarg);
                usage(stderr, argv[0]);
                return 2;
            }
            o->threads = int(n);
            break;
        }
        default: usage(stderr, argv[0]); return 2;
        }
    }
    // Exactly one argument must be left over. With that case excluded, optind < argc can only mean
    // two or more.
    if (optind != argc - 1) {
        fprintf(stderr, optind < argc ? "%s: more than one stream named\n" : "%s: no stream named\n", argv[0]);
        usage(stderr, argv[0]);
        return 2;
    }
    o->stream = argv[optind];
    if (!o->output && o->hash == hash_kind::none) {
        fprintf(stderr, "%s: nothing to do: give -o, --md5 or --framemd5\n", argv[0]);
        usage(stderr, argv[0]);
        return 2;
    }
    // Settled after the loop because -o and --y4m may come in either order. --y4m without -o has
    // no effect, and "-.y4m" gets its YUV4MPEG2 form through the same ending test.
    o->y4m = o->output && (o->y4m || ends_with(o->output, ".y4m"));
    return output_to_stdout_allowed(*o, argv[0]) ? -1 : 2;
}

// Calls f(row, bytes) for every row of the three planes, Y, Cb, Cr.
template <typename F> bool each_row(const corvina_picture &p, F f)
{
    for (int i = 0; i < 3; i++) {
        // Chroma sizes round up, so an odd picture edge keeps its chroma sample: a 5x3 picture has
        // chroma planes of 3x2.
        const int w = i ? (p.width + 1) / 2 : p.width, h = i ? (p.height + 1) / 2 : p.height;
        // Rows start stride bytes apart but only w bytes of each are passed on, so padding reaches
        // neither the file nor the hash. The first false from f ends the walk and becomes the
        // result.
        for (int y = 0; y < h; y++)
            if (!f(p.plane[i] + static_cast<size_t>(y) * p.stride[i], w)) return false;
    }
    return true;
}

// Must agree with the plane sizes in each_row, because the framemd5 size column describes the
// bytes that were hashed. For 5x3 that is 15 + 2 * 3 * 2 = 27, for 352x288 it is 152064.
long picture_bytes(const corvina_picture &p)
{
    return static_cast<long>(p.width) * p.height + 2L * ((p.width + 1) / 2) * ((p.height + 1) / 2);
}

// YUV4MPEG2 wants a FRAME line before every picture; raw output is the bare planes. A short write
// stops at that row, and the caller reports it from errno.
bool write_picture(FILE *out, bool y4m, const corvina_picture &p)
{
    if (y4m && fputs("FRAME\n", out) == EOF) return false;
    return each_row(p, [out](const uint8_t *row, int n) {
        return fwrite(row, 1, static_cast<size_t>(n), out) == static_cast<size_t>(n);
    });
}

// Hashes the rows in the order write_picture writes them, so the result equals the MD5 of one
// picture's raw I420 output.
void picture_md5(const corvina_picture &p, char hex[MD5_DIGEST_STRING_LENGTH])
{
    MD5_CTX ctx;
    MD5Init(&ctx);
    each_row(p, [&ctx](const uint8_t *row, int n) {
        MD5Update(&ctx, row, static_cast<size_t>(n));
        return true;
    });
    uint8_t digest[MD5_DIGEST_LENGTH];
    MD5Final(digest, &ctx);
    // Each call writes two digits and a terminator, which the next call overwrites. The last
    // terminator lands at hex[32], so the buffer needs 33 bytes.
    for (int i = 0; i < MD5_DIGEST_LENGTH; i++) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
}

// num/den in lowest terms; 0/1 when either is not positive.
struct ratio {
    long num = 0, den = 1;
};
ratio reduced(long num, long den)
{
    // Also keeps a zero denominator out of the results. As a valid ratio has a positive num,
    // callers can take num == 0 as "not given".
    if (num <= 0 || den <= 0) return {};
    const long g = std::gcd(num, den);
    return {num / g, den / g};
}

// As ffmpeg's framemd5 muxer writes it: the time base is one picture's
// duration (1/25 when the stream gives no frame rate), the aspect ratio 0/1
// when the stream gives none.
void print_framemd5_header(const corvina_stream_info &info)
{
    // The frame rate goes in upside down, since the time base is the length of one picture: 50/2
    // pictures per second gives reduced(2, 50), which is 1/25, and 30000/1001 gives 1001/30000.
    ratio tb = reduced(info.fps_den, info.fps_num);
    if (tb.num == 0) tb = {1, 25};
    const ratio sar = reduced(info.sar_num, info.sar_den);
    printf("#format: frame checksums\n#version: 2\n#hash: MD5\n#tb 0: %ld/%ld\n"
           "#media_type 0: video\n#codec_id 0: rawvideo\n#dimensions 0: %dx%d\n#sar 0: %ld/%ld\n"
           "#stream#, dts,        pts, duration,     size, hash\n",
           tb.num, tb.den, info.width, info.height, sar.num, sar.den);
}

// In the framemd5 form n fills both the dts and the pts column, and the duration is 1 because the
// header's time base is one picture long. A failed printf is not noticed here but at the end of
// decode, through ferror.
void print_hash(hash_kind kind, long n, const corvina_picture &p)
{
    char hex[MD5_DIGEST_STRING_LENGTH];
    picture_md5(p, hex);
    if (kind == hash_kind::md5)
        printf("%s\n", hex);
    else
        printf("0, %10ld, %10ld, %8d, %8ld, %s\n", n, n, 1, picture_bytes(p), hex);
}

// The stream's own frame rate and aspect ratio where it gives them (H.264's
// rules read the VUI), else 25 pictures per second and an unknown aspect.
bool write_y4m_header(FILE *out, const corvina_stream_info &p)
{
    // A ratio counts only when both its parts are positive, otherwise the whole pair is replaced:
    // 25:1 for the rate, 0:0 for the aspect, which is how YUV4MPEG2 writes unknown.
    const bool fps = p.fps_num > 0 && p.fps_den > 0;
    const bool sar = p.sar_num > 0 && p.sar_den > 0;
    return fprintf(out, "YUV4MPEG2 W%d H%d F%d:%d Ip A%d:%d C420mpeg2\n", p.width, p.height,
                   fps ? p.fps_num : 25, fps ? p.fps_den : 1, sar ? p.sar_num : 0, sar ? p.sar_den : 0) >= 0;
}

// Every message of the library, notices included: standard output carries
// only the pictures or their MD5s.
void message_to_stderr(void *, int, const char *text) { fputs(text, stderr); }

// Output state of one decoding: start comes first and once, then picture for each picture in
// order. Their false means stop with exit code 1, after a message has been printed. Closing out is
// left to decode.
struct run {
    const options &o;
    const char *prog;
    FILE *out = nullptr;
    int width = 0, height = 0;  // of the pictures so far (the headers' size at first)
    bool size_warned = false;

    // The output and its headers, opened once the stream's headers gave its
    // size: a stream that cannot be opened makes no file.
    bool start(const corvina_stream_info &info)
    {
        // Tested before fopen, otherwise "-" and "-.y4m" would become files of that name.
        if (is_stdout(o.output))
            out = stdout;
        else if (o.output && !(out = fopen(o.output, "wb")))
            return failed_output();
        // C420mpeg2: H.264's chroma sits between the rows, level with the columns.
        if (out && o.y4m && !write_y4m_header(out, info)) return failed_output();
        // Has to precede the first hash line, which is why it is printed here and not in
        // print_hash.
        if (o.hash == hash_kind::framemd5) print_framemd5_header(info);
        width = info.width;
        height = info.height;
        return true;
    }
    // A y4m file has one size for all its pictures: it ends before the first
    // of another size. Raw pictures and MD5s take any size; said once.
    bool size_allowed(long n, const corvina_picture &p)
    {
        // width and height follow the latest size, so after a change in raw output the pictures of
        // the new size pass here again.
        if (p.width == width && p.height == height) return true;
        if (out && o.y4m) {
            fprintf(stderr, "%s: picture %ld is %dx%d, the y4m file is %dx%d\n", prog, n, p.width,
                    p.height, width, height);
            return false;
        }
        // The flag is never cleared: if the size goes from A to B and back to A, only the change
        // to B is reported.
        if (!size_warned)
            fprintf(stderr, "%s: picture %ld is %dx%d, the pictures before were %dx%d\n", prog, n,
                    p.width, p.height, width, height);
        size_warned = true;
        width = p.width;
        height = p.height;
        return true;
    }
    // Reads errno, so call it straight after the failed operation, before anything else can change
    // it. It returns false so that callers can return its result directly.
    bool failed_output()
    {
        fprintf(stderr, "%s: %s: %s\n", prog, is_stdout(o.output) ? "standard output" : o.output,
                strerror(errno));
        return false;
    }
    // The size check comes before any byte is written, so a y4m file that ends on a size change
    // still ends after a whole picture.
    bool picture(long n, const corvina_picture &p)
    {
        if (!size_allowed(n, p)) return false;
        if (out && !write_picture(out, o.y4m, p)) return failed_output();
        if (o.hash != hash_kind::none) print_hash(o.hash, n, p);
        return true;
    }
};

// After a refusal by the decoder's own rules: whether H.264's would do.
void hint_standard(const char *stream)
{
    if (stream_feed_standard_decodes(stream)) fputs("corvina-decode: --standard decodes this stream\n", stderr);
}

// A container's frame rate and aspect ratio where the stream gives none.
void take_container_rates(const container_rates &c, corvina_stream_info *info)
{
    // Rate and aspect are judged separately, each replaced as a pair: a stream that gives 25/1 but
    // no aspect keeps its rate and takes only the container's aspect. If the container has 0/0 as
    // well, the header functions fall back to their defaults.
    if (!(info->fps_num > 0 && info->fps_den > 0)) {
        info->fps_num = c.fps_num;
        info->fps_den = c.fps_den;
    }
    if (!(info->sar_num > 0 && info->sar_den > 0)) {
        info->sar_num = c.sar_num;
        info->sar_den = c.sar_den;
    }
}

// Decodes the stream; returns the exit code. A stream the library refuses
// has had its messages through the callback.
// Info(info) and Next(picture) read the stream info and the next picture
// from the feed the stream comes through.
template <typename Info, typename Next>
int decode(const options &o, const char *prog, Info read_info, Next next,
           const container_rates *rates = nullptr)
{
    run r{o, prog};
    corvina_stream_info info;
    const int opened = read_info(&info);
    // rates is set only on the container path, which already decodes by H.264's rules, so the hint
    // would be pointless there.
    if (opened == CORVINA_ERROR_UNSUPPORTED && !o.standard && !rates) hint_standard(o.stream);
    bool ok = opened == CORVINA_OK;
    // Must come before start, which writes the rates into the headers.
    if (ok && rates) take_container_rates(*rates, &info);
    ok = ok && r.start(info);
    // With a limit of 3, n runs through 0, 1 and 2, and no fourth picture is asked for.
    for (long n = 0; ok && (o.frames == 0 || n < o.frames); n++) {
        corvina_picture p;
        const int got = next(&p);
        // CORVINA_END is the one good way to leave here; any other result makes the exit code 1.
        // Pictures written before it stay in the output.
        if (got != CORVINA_PICTURE) {
            ok = got == CORVINA_END;
            break;
        }
        ok = r.picture(n, p);
    }
    // Hash lines may still sit in the buffer, so they are flushed and checked even when the
    // pictures go to a file. ferror also catches a printf that failed earlier.
    if (ok && (fflush(stdout) != 0 || ferror(stdout))) {
        fprintf(stderr, "%s: standard output: %s\n", prog, strerror(errno));
        ok = false;
    }
    // fclose writes out the last buffered bytes, so a full disk may show only here. It stands
    // before the ok test so that the file is closed after a failure too, but then without a second
    // message.
    if (r.out && fclose(r.out) != 0 && ok) ok = r.failed_output();
    return ok ? 0 : 1;
}

// A container's H.264 track: always by H.264's rules.
int decode_container(const options &o, const char *prog, container_feed *box)
{
    corvina_settings settings;
    // The defaults fill the whole struct, so they have to come before the fields set below.
    corvina_default_settings(&settings);
    settings.rules = CORVINA_RULES_STANDARD;
    settings.message = message_to_stderr;
    settings.max_memory = o.max_memory;
    settings.threads = o.threads;
    settings.low_delay = o.low_delay;
    corvina_decoder *dec = corvina_open(&settings);
    // Stays 1 when no decoder could be opened; otherwise decode replaces it.
    int rc = 1;
    if (!dec) {
        fputs("H.264 Error: Out of memory!\n", stderr);
    } else {
        const container_rates rates = container_feed_rates(box);
        rc = decode(
            o, prog, [&](corvina_stream_info *info) { return container_feed_info(box, dec, info); },
            [&](corvina_picture *p) { return container_feed_picture(box, dec, p); }, &rates);
    }
    // Both paths end here, and the feed is closed with the decoder: box is no longer valid once
    // this function returns.
    corvina_close(dec);
    container_feed_close(box);
    return rc;
}

} // namespace

int main(int argc, char **argv)
{
    options o;
    int rc = parse_options(argc, argv, &o);
    // -1 means go on; 0 (after --help) and 2 are exit codes.
    if (rc >= 0) return rc;
    container_feed *box = nullptr;
    // The container check comes before the stream reader because it may read the first bytes of
    // standard input and put them back, replacing stdin on the way.
    switch (container_feed_open(&box, o.stream)) {
    case CONTAINER_FAILED: return 1;
    case CONTAINER_OPEN: return decode_container(o, argv[0], box);
    case CONTAINER_NONE: break;
    }
    // Static storage keeps the feed off the stack and zeroed before its first use.
    static stream_feed feed;
    if (!stream_feed_open(&feed, o.stream)) return 1;
    corvina_settings settings;
    corvina_default_settings(&settings);
    settings.rules = o.standard ? CORVINA_RULES_STANDARD : CORVINA_RULES_OWN;
    settings.message = message_to_stderr;
    settings.max_memory = o.max_memory;
    settings.threads = o.threads;
    settings.low_delay = o.low_delay;
    corvina_decoder *dec = corvina_open(&settings);
    if (!dec) {
        fputs("H.264 Error: Out of memory!\n", stderr);
        stream_feed_close(&feed);
        return 1;
    }
    // Without rates, decode knows this is a raw stream: the headers use the stream's own values,
    // and a refusal by the decoder's own rules may lead to the --standard hint.
    rc = decode(
        o, argv[0], [&](corvina_stream_info *info) { return stream_feed_info(&feed, dec, info); },
        [&](corvina_picture *p) { return stream_feed_picture(&feed, dec, p); });
    corvina_close(dec);
    stream_feed_close(&feed);
    return rc;
}
