// The public library: corvina.h's calls over a decoder handle with its own
// records, fed from memory.
#include "corvina/corvina.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "decoder.h"
#include "main.h"
#include "pictures.h"

// Puts a C interface over the decoder: callers push bytes or units in and pull pictures out.
// corvina_open checks the settings and start brings the decoder up; the send calls only append to
// the feed d.in, while corvina_get_stream_info and corvina_receive_picture drive the decoding and
// turn its step results into result codes. Under whole_pictures the output is described by d.pic,
// otherwise by d.own. After corvina_flush sends are refused until corvina_reset. The message sink
// keeps the handle's address, so a handle must stay where it was allocated.
struct corvina_decoder {
    h264_decoder d;
    corvina_settings settings;
    bool flushed;
};

namespace {

// The largest count corvina_open accepts, not the number started: 100 is accepted and runs as 32
// workers, 1025 makes the open fail.
constexpr int kMaxThreads = 1024;
// More threads than this decode no faster (pictures wait for their
// references) and each holds a picture: the rest are not started.
constexpr int kMaxWorkers = 32;
// Bytes before the first parameter set's length, including byte 5, whose low five bits count the
// first group of sets.
constexpr size_t kAvccHeader = 6;

// user is the handle given to the sink in start. Without a callback the text is dropped, and a
// kind other than MSG_NOTICE is passed on as a warning.
void forward_message(void *user, int kind, const char *text)
{
    const auto *dec = static_cast<const corvina_decoder *>(user);
    if (dec->settings.message)
        dec->settings.message(dec->settings.message_user,
                              kind == MSG_NOTICE ? CORVINA_MSG_NOTICE : CORVINA_MSG_WARNING, text);
}

// The six switches move together, all 1 for the standard rules and all 0 for the library's own.
decoder_rules rules_for(int rules)
{
    const int v = rules == CORVINA_RULES_STANDARD ? 1 : 0;
    return decoder_rules{v, v, v, v, v, v};
}

// Threads 0: one per core.
int worker_count(const corvina_settings &s)
{
    // The library's own rules run on one thread, whatever the settings ask for.
    if (s.rules != CORVINA_RULES_STANDARD) return 1;
    int n = s.threads;
    // hardware_concurrency may return 0 when the count is unknown; the clamp below turns that into
    // 1.
    if (n == 0) n = int(std::thread::hardware_concurrency());
    return n < 1 ? 1 : n > kMaxWorkers ? kMaxWorkers : n;
}

// Shared by open and reset. dec.settings must be filled in beforehand, and the limits are set
// between decoder_init and decoder_begin so that the latter finds them in place.
void start(corvina_decoder &dec)
{
    decoder_init(dec.d, rules_for(dec.settings.rules), msg_sink{forward_message, &dec});
    dec.d.max_memory = dec.settings.max_memory;
    dec.d.threads = worker_count(dec.settings);
    dec.d.low_delay = dec.settings.low_delay != 0;
    decoder_begin(dec.d);
    dec.flushed = false;
}

// A failure with no recorded reason is reported as unsupported, so a failed decoder never yields
// CORVINA_OK.
int failure_code(const h264_decoder &d)
{
    switch (d.failure) {
    case open_failure::no_headers: return CORVINA_ERROR_DATA;
    case open_failure::no_memory: return CORVINA_ERROR_MEMORY;
    case open_failure::unsupported:
    case open_failure::none: break;
    }
    return CORVINA_ERROR_UNSUPPORTED;
}

// The callers treat a non-zero result as an error, which relies on CORVINA_OK being 0. An empty
// buffer is an argument error, not an end mark; corvina_flush is what ends the stream.
int check_send(const corvina_decoder *dec, const uint8_t *data, size_t size)
{
    if (!dec || !data || size == 0) return CORVINA_ERROR_ARGUMENT;
    if (dec->flushed) return CORVINA_ERROR_STATE;
    return CORVINA_OK;
}


// Most significant byte first: 01 2C gives 1 * 256 + 44 = 300.
uint32_t read_be(const uint8_t *p, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

// The parameter sets of an avcC record, checked whole before any is taken:
// count units of 16-bit length each from *at on.
bool avcc_units(const uint8_t *record, size_t size, size_t *at, int count, bool take, corvina_decoder *dec)
{
    for (int i = 0; i < count; ++i) {
        if (*at + 2 > size) return false;
        const size_t n = read_be(record + *at, 2);
        *at += 2;
        // *at never exceeds size here, so the unsigned subtraction cannot wrap. Empty units are
        // refused as well as those running past the record.
        if (n == 0 || n > size - *at) return false;
        if (take && !feed_append_unit(dec->d.in, record + *at, n, CORVINA_NO_PTS)) return false;
        *at += n;
    }
    return true;
}

// Walks both groups with one running offset. With a single 20-byte SPS, at goes from 6 to 8 past
// the length and to 28 past the unit; byte 28 is then the PPS count and the first PPS length
// starts at 29. Bytes after the last PPS are not looked at.
bool avcc_parameter_sets(const uint8_t *record, size_t size, bool take, corvina_decoder *dec)
{
    size_t at = kAvccHeader;
    if (!avcc_units(record, size, &at, record[5] & 31, take, dec)) return false;
    // A record that ends right after the first group has no PPS count to read.
    if (at >= size) return false;
    const int pps_count = record[at++];
    return avcc_units(record, size, &at, pps_count, take, dec);
}

}  // namespace

extern "C" {

const char *corvina_result_text(int result)
{
    switch (result) {
    case CORVINA_OK: return "ok";
    case CORVINA_PICTURE: return "picture";
    case CORVINA_NEED_DATA: return "need more data";
    case CORVINA_END: return "end of stream";
    case CORVINA_ERROR_ARGUMENT: return "invalid argument";
    case CORVINA_ERROR_STATE: return "call out of order";
    case CORVINA_ERROR_MEMORY: return "out of memory";
    case CORVINA_ERROR_UNSUPPORTED: return "unsupported stream";
    case CORVINA_ERROR_DATA: return "undecodable data";
    default: return "unknown result";
    }
}

// Zeroing leaves no message callback and low delay off. threads is 1 rather than 0 because 0 asks
// for one per core.
void corvina_default_settings(corvina_settings *settings)
{
    if (!settings) return;
    memset(settings, 0, sizeof *settings);
    settings->rules = CORVINA_RULES_STANDARD;
    settings->threads = 1;
}

// Null settings mean the defaults. Null comes back both for a setting out of range and for lack of
// memory; the settings are copied, so the caller's record need not outlive the call.
corvina_decoder *corvina_open(const corvina_settings *settings)
{
    corvina_settings s;
    corvina_default_settings(&s);
    if (settings) s = *settings;
    if ((s.rules != CORVINA_RULES_STANDARD && s.rules != CORVINA_RULES_OWN) || s.threads < 0 ||
        s.threads > kMaxThreads || s.max_memory < 0 ||
        (s.low_delay != 0 && s.low_delay != 1))
        return nullptr;
    auto *dec = new (std::nothrow) corvina_decoder{};
    if (!dec) return nullptr;
    dec->settings = s;
    start(*dec);
    return dec;
}

void corvina_close(corvina_decoder *dec)
{
    if (!dec) return;
    decoder_end(dec->d);
    delete dec;
}

int corvina_send_data(corvina_decoder *dec, const uint8_t *data, size_t size, int64_t pts)
{
    if (const int r = check_send(dec, data, size)) return r;
    if (!feed_append(dec->d.in, data, size, pts)) return CORVINA_ERROR_MEMORY;
    return CORVINA_OK;
}

int corvina_send_nal(corvina_decoder *dec, const uint8_t *nal, size_t size, int64_t pts)
{
    if (const int r = check_send(dec, nal, size)) return r;
    feed &in = dec->d.in;
    if (in.mode == feed_mode::annexb) {
        // The mode can change only while no bytes wait, because waiting bytes would otherwise be
        // parsed under the wrong framing. A mode already set by an avcC record is kept with its
        // length size.
        if (feed_pending(in)) return CORVINA_ERROR_STATE;  // Annex B bytes still wait
        in.mode = feed_mode::length_prefixed;
        in.length_size = 4;
    }
    // A unit past the cap is cut here, before it is copied.
    const int64_t cap = feed_unit_cap(dec->d.rules);
    if (int64_t(size) > cap) {
        feed_report_cut(&dec->d.sink, cap);
        size = size_t(cap);
    }
    if (!feed_append_unit(in, nal, size, pts)) return CORVINA_ERROR_ARGUMENT;
    return CORVINA_OK;
}

int corvina_send_avcc(corvina_decoder *dec, const uint8_t *record, size_t size)
{
    if (const int r = check_send(dec, record, size)) return r;
    // Seven bytes are the least that can hold the header and the PPS count; byte 0 is the record's
    // version.
    if (size < kAvccHeader + 1 || record[0] != 1) return CORVINA_ERROR_DATA;
    // The two bits store the length size minus one: 0, 1 and 3 give 1, 2 and 4 bytes, and 2 gives
    // the refused size 3.
    const int length_size = (record[4] & 3) + 1;
    if (length_size == 3) return CORVINA_ERROR_DATA;
    feed &in = dec->d.in;
    if (feed_pending(in)) return CORVINA_ERROR_STATE;
    // A first pass with take false only checks lengths, so a malformed record is refused before
    // the mode or the feed changes.
    if (!avcc_parameter_sets(record, size, false, dec)) return CORVINA_ERROR_DATA;
    in.mode = feed_mode::length_prefixed;
    in.length_size = length_size;
    if (!avcc_parameter_sets(record, size, true, dec)) return CORVINA_ERROR_DATA;
    return CORVINA_OK;
}

int corvina_flush(corvina_decoder *dec)
{
    if (!dec) return CORVINA_ERROR_ARGUMENT;
    // flushed makes later sends fail and lets corvina_receive_picture answer CORVINA_END; eof
    // tells the feed that no more bytes will come.
    dec->flushed = true;
    dec->d.in.eof = true;
    return CORVINA_OK;
}

int corvina_reset(corvina_decoder *dec)
{
    if (!dec) return CORVINA_ERROR_ARGUMENT;
    decoder_end(dec->d);
    start(*dec);
    return CORVINA_OK;
}

int corvina_get_stream_info(corvina_decoder *dec, corvina_stream_info *info)
{
    if (!dec || !info) return CORVINA_ERROR_ARGUMENT;
    h264_decoder &d = dec->d;
    if (d.state == open_state::failed) return failure_code(d);
    // May advance the opening of the stream; on CORVINA_NEED_DATA the caller sends more and asks
    // again.
    const step_result r = decoder_open_step(d);
    if (r == step_result::need_data) return CORVINA_NEED_DATA;
    if (r != step_result::done) return failure_code(d);
    memset(info, 0, sizeof *info);
    if (d.rules.whole_pictures) {
        h264_stream_info s;
        pictures_stream_info(d, &s);
        *info = corvina_stream_info{s.width, s.height, s.fps_num, s.fps_den, s.sar_num, s.sar_den};
    } else {
        // Only the size is known on this path; the frame rate and sample aspect ratio stay 0 from
        // the memset.
        info->width = d.own.sps->PicWidthInSamples;
        info->height = d.own.sps->FrameHeightInSamples;
    }
    return CORVINA_OK;
}

int corvina_receive_picture(corvina_decoder *dec, corvina_picture *picture)
{
    if (!dec || !picture) return CORVINA_ERROR_ARGUMENT;
    h264_decoder &d = dec->d;
    if (d.state == open_state::failed) return failure_code(d);
    frame *f = nullptr;
    const step_result r = decoder_picture(d, 0, &f);
    if (r == step_result::need_data) return CORVINA_NEED_DATA;
    // Tested again because the step just taken may itself have failed.
    if (d.state == open_state::failed) return failure_code(d);
    // Without a picture the stream has ended only if the caller flushed; otherwise more data may
    // still bring one.
    if (r == step_result::end || !f) return dec->flushed ? CORVINA_END : CORVINA_NEED_DATA;
    memset(picture, 0, sizeof *picture);
    picture->width = f->Lwidth;
    picture->height = f->Lheight;
    // The planes point into the decoder's frame; no samples are copied and the caller must not
    // free them.
    picture->plane[0] = f->L;
    picture->plane[1] = f->C[0];
    picture->plane[2] = f->C[1];
    picture->stride[0] = f->Lpitch;
    picture->stride[1] = picture->stride[2] = f->Cpitch;
    if (d.rules.whole_pictures) {
        // The parameter named picture hides the type of that name, hence the :: in front.
        const ::picture *p = d.pic.out;
        picture->pts = p->pts;
        picture->type = p->slice_type % 5;
        picture->poc = p->PicOrderCnt;
        picture->number = d.pic.outputs;
        h264_stream_info info;
        pictures_stream_info(d, &info);
        picture->fps_num = info.fps_num;
        picture->fps_den = info.fps_den;
        picture->sar_num = info.sar_num;
        picture->sar_den = info.sar_den;
    } else {
        picture->pts = d.own.out_pts;
        picture->type = d.own.sh->slice_type % 5;
        picture->number = d.own.outputs;
    }
    return CORVINA_PICTURE;
}

}  // extern "C"
