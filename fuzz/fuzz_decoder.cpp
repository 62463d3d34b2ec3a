// libFuzzer target: every input goes through the public library, as a
// program using it would feed it, from the first call to the last
// macroblock. Inputs of even length are decoded by the decoder's own rules,
// odd ones by H.264's: both rule sets are fuzzed, at the cost of one decode
// per input (mutations that add or drop a byte move an input from one to the
// other). A hash of the input chooses, the same way every time for the same
// input, how it is fed:
//   - mostly as Annex B bytes through corvina_send_data, cut into pieces of
//     1 byte to 4 KiB, so that start codes and NAL units span calls;
//   - or cut at its start codes into NAL units for corvina_send_nal;
//   - or as an MP4 stream: an avcC record made of its first parameter sets,
//     or its first bytes taken as a record, then length-prefixed NAL units
//     (1, 2 or 4 length bytes) through corvina_send_data in pieces.
// Receive is called after every piece, the way a player pulls pictures, and
// each picture's fields and planes are checked. Then the handle is reset and
// the input's start decoded again, so that one handle carries two streams.
//
// Cost per input is kept near the cost of its bytes: a picture larger than
// CORVINA_FUZZ_MAX_MBS macroblocks (default 396, CIF) is not decoded, and
// decoding stops after a budget of macroblocks. fuzz/run gives the
// large-unit run a higher cap, so its 1280x720 seed decodes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "corvina/corvina.h"

namespace {

constexpr long kDefaultMaxMbs = 396;
// Four QCIF pictures, one CIF one; at least two of any size, so that a P
// picture can always follow the first. Most of the time per input goes into
// macroblocks, so this budget sets the pace.
constexpr long kMacroblockBudget = 4 * 99;
constexpr int kMaxPictures = 64;

long max_picture_mbs()
{
    static const long cap = [] {
        const char *v = getenv("CORVINA_FUZZ_MAX_MBS");
        long n = v ? strtol(v, nullptr, 10) : 0;
        return n > 0 ? n : kDefaultMaxMbs;
    }();
    return cap;
}

// A contract of the header broken: libFuzzer keeps the input.
void require(bool ok)
{
    if (!ok) __builtin_trap();
}

// ---- choices from the input's bytes

// SplitMix64 over a hash of the input: the same pieces for the same input.
struct chooser {
    uint64_t state;
    explicit chooser(const uint8_t *data, size_t size) : state(0xcbf29ce484222325u)
    {
        for (size_t i = 0; i < size; ++i) state = (state ^ data[i]) * 0x100000001b3u;
    }
    uint64_t next()
    {
        uint64_t z = (state += 0x9e3779b97f4a7c15u);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
        return z ^ (z >> 31);
    }
    // 1 .. 4096 bytes, small pieces as likely as large ones in scale.
    size_t piece() { return 1 + size_t(next() % (size_t(1) << (next() % 13))); }
};

// ---- NAL units of an Annex B stream

struct span {
    const uint8_t *p;
    size_t n;
};

// The NAL units between three-byte start codes (a four-byte one ends in one).
std::vector<span> split_units(const uint8_t *d, size_t size)
{
    std::vector<span> units;
    size_t start = SIZE_MAX;
    for (size_t i = 0; i + 2 < size; ++i) {
        if (d[i] != 0 || d[i + 1] != 0 || d[i + 2] != 1) continue;
        if (start != SIZE_MAX) units.push_back({d + start, i - start});
        start = i + 3;
        i += 2;
    }
    if (start != SIZE_MAX && start < size) units.push_back({d + start, size - start});
    return units;
}

// ---- the picture size of the first sequence parameter set, read plainly

struct bit_peek {
    std::vector<uint8_t> rbsp;
    size_t pos = 0; // in bits
    bool over = false;
    uint32_t bit()
    {
        if (pos >= rbsp.size() * 8) {
            over = true;
            return 0;
        }
        const uint32_t b = (rbsp[pos / 8] >> (7 - pos % 8)) & 1;
        ++pos;
        return b;
    }
    uint32_t bits(int n)
    {
        uint32_t v = 0;
        while (n--) v = v << 1 | bit();
        return v;
    }
    uint64_t ue()
    {
        int zeros = 0;
        while (!bit() && !over)
            if (++zeros > 32) {
                over = true;
                return 0;
            }
        return (uint64_t(1) << zeros) - 1 + bits(zeros);
    }
};

void skip_scaling_list(bit_peek &r, int count)
{
    for (int last = 8, next = 8, j = 0; j < count && !r.over; ++j) {
        if (next) {
            const uint64_t code = r.ue(); // se(v): only its value's range matters here
            const int64_t delta = code & 1 ? int64_t((code + 1) / 2) : -int64_t(code / 2);
            next = int((last + delta % 256 + 256) % 256);
        }
        last = next ? next : last;
    }
}

// The SPS fields before pic_width_in_mbs_minus1, passed over.
void skip_to_size(bit_peek &r)
{
    const uint32_t profile = r.bits(8);
    r.bits(16); // constraint flags, level_idc
    r.ue();     // seq_parameter_set_id
    static constexpr uint32_t kHigh[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
    if (std::find(std::begin(kHigh), std::end(kHigh), profile) != std::end(kHigh)) {
        const int lists = r.ue() == 3 ? (r.bit(), 12) : 8;
        r.ue(); // bit depths
        r.ue();
        r.bit();
        if (r.bit())
            for (int i = 0; i < lists && !r.over; ++i)
                if (r.bit()) skip_scaling_list(r, i < 6 ? 16 : 64);
    }
    r.ue(); // log2_max_frame_num_minus4
    const uint64_t poc_type = r.ue();
    if (poc_type == 0) r.ue();
    if (poc_type == 1) {
        r.bit();
        r.ue();
        r.ue();
        for (uint64_t n = r.ue(), i = 0; i < n && i < 256 && !r.over; ++i) r.ue();
    }
    r.ue(); // max_num_ref_frames
    r.bit();
}

// Macroblocks of one SPS's pictures; 0 when it is cut before its size.
long sps_mbs(const span &u)
{
    bit_peek r;
    for (size_t i = 1; i < u.n; ++i) {
        if (i >= 3 && u.p[i] == 3 && u.p[i - 1] == 0 && u.p[i - 2] == 0) continue;
        r.rbsp.push_back(u.p[i]);
    }
    skip_to_size(r);
    const uint64_t w = r.ue() + 1, h = r.ue() + 1;
    const uint64_t frames_only = r.bit();
    if (r.over) return 0;
    if (w > (1u << 20) || h > (1u << 20)) return 0x7fffffff;
    const uint64_t mbs = w * h * (2 - frames_only);
    return mbs > 0x7fffffff ? 0x7fffffff : long(mbs);
}

// The largest pictures any SPS of the input asks for, in macroblocks. Only a
// guard of the fuzzer's pace: the library reads the parameter sets itself.
long largest_sps_mbs(const std::vector<span> &units)
{
    long most = 0;
    for (const span &u : units)
        if (u.n >= 2 && (u.p[0] & 0x1f) == 7) most = std::max(most, sps_mbs(u));
    return most;
}

// ---- feeding and pulling

void on_message(void *, int level, const char *text)
{
    require(level == CORVINA_MSG_NOTICE || level == CORVINA_MSG_WARNING);
    const size_t n = strlen(text);
    require(n > 0 && text[n - 1] == '\n');
}

struct pull {
    corvina_decoder *dec;
    int limit = kMaxPictures;
    long mbs_spent = 0;
    int pictures = 0;
    bool done = false; // the budget is spent, or the decoder gave up

    bool budget_left() const
    {
        return pictures < limit && (pictures < 2 || mbs_spent < kMacroblockBudget);
    }
    // Every byte of a picture's planes is readable: the first and last of
    // each row are read (the sanitizer sees the rest of the row between).
    void check(const corvina_picture &p)
    {
        require(p.width > 0 && p.height > 0 && p.number == pictures + 1);
        require(p.type == CORVINA_TYPE_P || p.type == CORVINA_TYPE_B || p.type == CORVINA_TYPE_I);
        volatile uint8_t sink = 0;
        for (int i = 0; i < 3; ++i) {
            const int w = i ? (p.width + 1) / 2 : p.width, h = i ? (p.height + 1) / 2 : p.height;
            require(p.plane[i] && p.stride[i] >= w);
            for (int y = 0; y < h; ++y) {
                const uint8_t *row = p.plane[i] + size_t(y) * size_t(p.stride[i]);
                sink = sink + row[0] + row[w - 1];
            }
        }
    }
    // Pictures until the decoder needs data; false when feeding should stop.
    bool drain()
    {
        while (!done) {
            corvina_picture p;
            const int r = corvina_receive_picture(dec, &p);
            if (r == CORVINA_NEED_DATA) return true;
            if (r != CORVINA_PICTURE) {
                done = true;
                break;
            }
            check(p);
            ++pictures;
            mbs_spent += long((p.width + 15) / 16) * ((p.height + 15) / 16);
            done = !budget_left();
        }
        return false;
    }
    bool sent(int result)
    {
        if (result < 0) done = true;
        return !done && drain();
    }
};

void feed_bytes(pull &pl, chooser &c, const uint8_t *d, size_t size)
{
    for (size_t at = 0; at < size;) {
        const size_t n = std::min(c.piece(), size - at);
        if (!pl.sent(corvina_send_data(pl.dec, d + at, n, int64_t(at)))) return;
        at += n;
    }
}

void feed_units(pull &pl, const std::vector<span> &units)
{
    int64_t pts = 0;
    for (const span &u : units)
        if (!pl.sent(corvina_send_nal(pl.dec, u.p, u.n, pts++))) return;
}

// An avcC record of the first SPS and PPS among the units.
std::vector<uint8_t> make_avcc(const std::vector<span> &units, int length_size)
{
    const span *sps = nullptr, *pps = nullptr;
    for (const span &u : units) {
        if (u.n < 1 || u.n > 0xffff) continue;
        if (!sps && (u.p[0] & 0x1f) == 7) sps = &u;
        if (!pps && (u.p[0] & 0x1f) == 8) pps = &u;
    }
    std::vector<uint8_t> rec = {1, uint8_t(sps && sps->n > 1 ? sps->p[1] : 66), 0,
                                uint8_t(sps && sps->n > 3 ? sps->p[3] : 30), uint8_t(0xfc | (length_size - 1)),
                                uint8_t(0xe0 | (sps ? 1 : 0))};
    auto put = [&rec](const span *u) {
        rec.push_back(uint8_t(u->n >> 8));
        rec.push_back(uint8_t(u->n));
        rec.insert(rec.end(), u->p, u->p + u->n);
    };
    if (sps) put(sps);
    rec.push_back(pps ? 1 : 0);
    if (pps) put(pps);
    return rec;
}

// The units with length prefixes; a unit longer than the prefix can say is
// cut to what it says.
std::vector<uint8_t> length_prefixed(const std::vector<span> &units, int length_size)
{
    std::vector<uint8_t> out;
    const size_t max = length_size == 4 ? 0xffffffffu : (size_t(1) << (8 * length_size)) - 1;
    for (const span &u : units) {
        const size_t n = std::min(u.n, max);
        for (int k = length_size - 1; k >= 0; --k) out.push_back(uint8_t(n >> (8 * k)));
        out.insert(out.end(), u.p, u.p + n);
    }
    return out;
}

void feed_mp4(pull &pl, chooser &c, const uint8_t *d, size_t size, const std::vector<span> &units)
{
    static constexpr int kLengthSizes[] = {1, 2, 4};
    const int length_size = kLengthSizes[c.next() % 3];
    if (c.next() % 2) {
        // The input's first bytes are the record, the rest the units: the
        // record reader meets what the mutator makes of them.
        const size_t n = size ? std::min(size, size_t(d[0]) + 1) : 0;
        if (!pl.sent(corvina_send_avcc(pl.dec, d, n))) return;
        feed_bytes(pl, c, d + n, size - n);
        return;
    }
    const std::vector<uint8_t> rec = make_avcc(units, length_size);
    if (!pl.sent(corvina_send_avcc(pl.dec, rec.data(), rec.size()))) return;
    const std::vector<uint8_t> body = length_prefixed(units, length_size);
    feed_bytes(pl, c, body.data(), body.size());
}

void finish(pull &pl)
{
    if (pl.done) return;
    const int flushed = corvina_flush(pl.dec);
    require(!pl.sent(flushed)); // a flushed decoder needs no more data
    if (flushed < 0) return;
    // Data after the end of the stream is refused until the reset.
    uint8_t byte = 0;
    require(corvina_send_data(pl.dec, &byte, 1, CORVINA_NO_PTS) < 0);
}

void decode(const uint8_t *data, size_t size)
{
    const std::vector<span> units = split_units(data, size);
    if (largest_sps_mbs(units) > max_picture_mbs()) return;
    corvina_settings settings;
    corvina_default_settings(&settings);
    settings.rules = size & 1 ? CORVINA_RULES_STANDARD : CORVINA_RULES_OWN;
    settings.message = on_message;
    corvina_decoder *dec = corvina_open(&settings);
    require(dec != nullptr);
    chooser c(data, size);
    pull pl{dec};
    switch (c.next() % 8) {
    case 0: feed_units(pl, units); break;
    case 1: feed_mp4(pl, c, data, size, units); break;
    default: feed_bytes(pl, c, data, size); break;
    }
    finish(pl);
    // The same handle again, after a reset: the input's start, one picture.
    require(corvina_reset(dec) == CORVINA_OK);
    pull again{dec};
    again.limit = 1;
    feed_bytes(again, c, data, size);
    corvina_close(dec);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    decode(data, size);
    return 0;
}
