// The public library (include/corvina/corvina.h), linked as libcorvina.so:
// the pictures of every way of sending a stream against ffmpeg's MD5s
// (tests/streams/standard/<name>.md5, cropped I420 in output order), handles
// in parallel threads, the pts of each picture, every call misused, and the
// messages and own-rule pictures against what corvina-decode prints.
#include <gtest/gtest.h>
#include <md5.h>
#include <sys/resource.h>

#include <climits>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "corvina/corvina.h"

namespace {

using bytes = std::vector<uint8_t>;

const std::string standard_dir = CORVINA_SOURCE_DIR "/tests/streams/standard/";
const std::string streams_dir = CORVINA_SOURCE_DIR "/tests/streams/";
const std::string data_dir = CORVINA_SOURCE_DIR "/tests/data/";

bytes read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return bytes(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> read_lines(const std::string &path)
{
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << path;
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// A stream with ffmpeg's MD5 of each picture.
struct stream {
    bytes data;
    std::vector<std::string> md5;
};
stream standard_stream(const std::string &name)
{
    return {read_file(standard_dir + name + ".264"), read_lines(standard_dir + name + ".md5")};
}
// Multi-slice with four references, cropped, and three references.
const char *const slices_refs = "oh-ref4-deblock-slices2-qcif";
const char *const cropped = "x264-ref1-crop-200x120";
const char *const refs3 = "x264-ref3-qcif";

struct picture_out {
    std::string md5;
    int64_t pts;
    int type, poc, number, width, height;
};

std::string md5_of(const corvina_picture &p)
{
    MD5_CTX ctx;
    MD5Init(&ctx);
    for (int c = 0; c < 3; c++) {
        const int w = c ? (p.width + 1) / 2 : p.width, h = c ? (p.height + 1) / 2 : p.height;
        for (int y = 0; y < h; y++) MD5Update(&ctx, p.plane[c] + size_t(y) * p.stride[c], size_t(w));
    }
    char hex[MD5_DIGEST_STRING_LENGTH];
    return MD5End(&ctx, hex);
}

using decoder_ptr = std::unique_ptr<corvina_decoder, decltype(&corvina_close)>;

struct message {
    int level;
    std::string text;
};

decoder_ptr open_decoder(int rules = CORVINA_RULES_STANDARD, std::vector<message> *messages = nullptr)
{
    corvina_settings s;
    corvina_default_settings(&s);
    s.rules = rules;
    if (messages) {
        s.message = [](void *user, int level, const char *text) {
            static_cast<std::vector<message> *>(user)->push_back({level, text});
        };
        s.message_user = messages;
    }
    return decoder_ptr(corvina_open(&s), corvina_close);
}

// What came out of a decoder: its pictures and the first error result.
struct output {
    std::vector<picture_out> pictures;
    int error = 0;
    bool ended = false;
    std::vector<std::string> md5() const
    {
        std::vector<std::string> m;
        for (const picture_out &p : pictures) m.push_back(p.md5);
        return m;
    }
};

void note(output *out, int result)
{
    if (result < 0 && !out->error) out->error = result;
}

// Takes every picture that is ready.
void drain(corvina_decoder *dec, output *out)
{
    for (int guard = 0; guard < 100000; guard++) {
        corvina_picture p;
        const int result = corvina_receive_picture(dec, &p);
        if (result != CORVINA_PICTURE) {
            note(out, result);
            if (result == CORVINA_END) out->ended = true;
            return;
        }
        out->pictures.push_back({md5_of(p), p.pts, p.type, p.poc, p.number, p.width, p.height});
    }
    ADD_FAILURE() << "receive gives pictures without end";
}

void finish(corvina_decoder *dec, output *out)
{
    note(out, corvina_flush(dec));
    drain(dec, out);
}

// The bytes in pieces of the given sizes (the rest in one), each with its pts.
output send_pieces(corvina_decoder *dec, const bytes &data, const std::vector<size_t> &sizes,
                   const std::vector<int64_t> &pts = {})
{
    output out;
    size_t at = 0;
    for (size_t i = 0; at < data.size(); i++) {
        const size_t n = i < sizes.size() ? std::min(sizes[i], data.size() - at) : data.size() - at;
        note(&out, corvina_send_data(dec, data.data() + at, n, i < pts.size() ? pts[i] : CORVINA_NO_PTS));
        drain(dec, &out);
        at += n;
    }
    finish(dec, &out);
    return out;
}

output decode_whole(const bytes &data, int rules = CORVINA_RULES_STANDARD, std::vector<message> *messages = nullptr)
{
    decoder_ptr dec = open_decoder(rules, messages);
    return send_pieces(dec.get(), data, {});
}

// The NAL units of an Annex B stream, without start codes or trailing zero bytes.
std::vector<bytes> split_units(const bytes &s)
{
    std::vector<bytes> units;
    size_t start = 0, i = 0;
    bool open = false;
    for (;;) {
        const bool at_end = i + 3 > s.size();
        if (!at_end && !(s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1)) {
            i++;
            continue;
        }
        size_t end = at_end ? s.size() : i;
        while (open && end > start && s[end - 1] == 0) end--;
        if (open && end > start) units.emplace_back(s.begin() + long(start), s.begin() + long(end));
        if (at_end) return units;
        open = true;
        start = i += 3;
    }
}

int unit_type(const bytes &u) { return u[0] & 31; }
// A slice with first_mb_in_slice 0 (ue(v) "1"): the first slice of its picture.
bool opens_picture(const bytes &u) { return (unit_type(u) == 1 || unit_type(u) == 5) && u.size() > 1 && u[1] & 0x80; }

void put_be(bytes *out, size_t value, int size)
{
    for (int i = size - 1; i >= 0; i--) out->push_back(uint8_t(value >> (8 * i)));
}

// An avcC record of the stream's parameter sets.
bytes make_avcc(const std::vector<bytes> &units, int length_size)
{
    bytes sps, pps;
    int n_sps = 0, n_pps = 0;
    const bytes *first_sps = nullptr;
    for (const bytes &u : units) {
        bytes *to = unit_type(u) == 7 ? &sps : unit_type(u) == 8 ? &pps : nullptr;
        if (!to) continue;
        if (unit_type(u) == 7 && !first_sps) first_sps = &u;
        (unit_type(u) == 7 ? n_sps : n_pps)++;
        put_be(to, u.size(), 2);
        to->insert(to->end(), u.begin(), u.end());
    }
    EXPECT_TRUE(first_sps && first_sps->size() >= 4);
    bytes r = {1, (*first_sps)[1], (*first_sps)[2], (*first_sps)[3], uint8_t(0xfc | (length_size - 1)),
               uint8_t(0xe0 | n_sps)};
    r.insert(r.end(), sps.begin(), sps.end());
    r.push_back(uint8_t(n_pps));
    r.insert(r.end(), pps.begin(), pps.end());
    return r;
}

// The units other than parameter sets, each behind its length.
bytes length_prefixed(const std::vector<bytes> &units, int length_size)
{
    bytes out;
    for (const bytes &u : units) {
        if (unit_type(u) == 7 || unit_type(u) == 8) continue;
        put_be(&out, u.size(), length_size);
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

// Piece sizes from 1 byte to a few thousand, most of them small.
std::vector<size_t> random_sizes(size_t total, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<size_t> sizes;
    for (size_t sum = 0; sum < total;) {
        const unsigned kind = rng() % 4;
        const size_t n = kind == 0 ? 1 : kind == 1 ? 1 + rng() % 8 : kind == 2 ? 1 + rng() % 600 : 1 + rng() % 6000;
        sizes.push_back(n);
        sum += n;
    }
    return sizes;
}

std::string differing(const std::vector<std::string> &got, const std::vector<std::string> &want)
{
    std::string out;
    for (size_t i = 0; i < got.size() && i < want.size(); i++)
        if (got[i] != want[i]) out += " " + std::to_string(i);
    if (got.size() != want.size()) out += " (" + std::to_string(got.size()) + " pictures, wanted " + std::to_string(want.size()) + ")";
    return out;
}

// Every picture, ffmpeg's, and the end reached without an error.
#define EXPECT_PICTURES(out, want)                                                                                     \
    do {                                                                                                               \
        SCOPED_TRACE("pictures checked here");                                                                         \
        expect_pictures((out), (want));                                                                                \
    } while (0)
void expect_pictures(const output &out, const std::vector<std::string> &want)
{
    EXPECT_EQ(out.error, 0) << corvina_result_text(out.error);
    EXPECT_TRUE(out.ended);
    EXPECT_EQ(out.md5(), want) << "pictures that differ:" << differing(out.md5(), want);
}

// tests/library/pending.txt: "<test>[:<case>] <reason>" a line, what the
// library cannot do yet; such a test (or case of a table) is skipped with its
// reason (CORVINA_RUN_PENDING=1 in the environment runs them all). Remove a
// line when it passes.
const std::map<std::string, std::string> &pending()
{
    static const std::map<std::string, std::string> list = [] {
        std::map<std::string, std::string> m;
        if (const char *all = std::getenv("CORVINA_RUN_PENDING"); all && std::string(all) == "1") return m;
        for (const std::string &line : read_lines(CORVINA_SOURCE_DIR "/tests/library/pending.txt")) {
            if (line.empty() || line[0] == '#') continue;
            const size_t end = line.find(' ');
            m[line.substr(0, end)] = end == std::string::npos ? "pending" : line.substr(end + 1);
        }
        return m;
    }();
    return list;
}

// The reason a case of the running test is pending, or "".
std::string pending_case(const std::string &name)
{
    const auto it = pending().find(std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ":" + name);
    return it == pending().end() ? "" : it->second;
}

class Library : public ::testing::Test {
  protected:
    void SetUp() override
    {
        const auto it = pending().find(::testing::UnitTest::GetInstance()->current_test_info()->name());
        if (it != pending().end()) GTEST_SKIP() << it->second;
    }
};

// One send of the whole stream; the fields of each picture.
TEST_F(Library, OneSendGivesFfmpegsPictures)
{
    for (const char *name : {slices_refs, cropped, refs3}) {
        SCOPED_TRACE(name);
        const stream s = standard_stream(name);
        const output out = decode_whole(s.data);
        EXPECT_PICTURES(out, s.md5);
        for (size_t i = 0; i < out.pictures.size(); i++) {
            const picture_out &p = out.pictures[i];
            EXPECT_EQ(p.number, int(i) + 1);
            EXPECT_EQ(p.pts, CORVINA_NO_PTS);
            EXPECT_TRUE(p.type == CORVINA_TYPE_I || p.type == CORVINA_TYPE_P) << p.type;
            EXPECT_EQ(p.width, name == cropped ? 200 : 176);
            EXPECT_EQ(p.height, name == cropped ? 120 : 144);
        }
        ASSERT_FALSE(out.pictures.empty());
        EXPECT_EQ(out.pictures[0].type, CORVINA_TYPE_I);
    }
}

// The stream cut anywhere, down to single bytes, gives the same pictures.
TEST_F(Library, RandomSplitsGiveTheSamePictures)
{
    for (const char *name : {slices_refs, cropped}) {
        const stream s = standard_stream(name);
        for (unsigned seed = 1; seed <= 4; seed++) {
            SCOPED_TRACE(std::string(name) + " seed " + std::to_string(seed));
            decoder_ptr dec = open_decoder();
            EXPECT_PICTURES(send_pieces(dec.get(), s.data, random_sizes(s.data.size(), seed)), s.md5);
        }
    }
}

// Whole NAL units without start codes, as containers carry them.
TEST_F(Library, NalUnitsGiveTheSamePictures)
{
    for (const char *name : {slices_refs, refs3}) {
        SCOPED_TRACE(name);
        const stream s = standard_stream(name);
        decoder_ptr dec = open_decoder();
        output out;
        for (const bytes &u : split_units(s.data)) {
            note(&out, corvina_send_nal(dec.get(), u.data(), u.size(), CORVINA_NO_PTS));
            drain(dec.get(), &out);
        }
        finish(dec.get(), &out);
        EXPECT_PICTURES(out, s.md5);
    }
}

// An avcC record, then length-prefixed units cut anywhere.
TEST_F(Library, AvccAndLengthPrefixedUnitsGiveTheSamePictures)
{
    for (const char *name : {slices_refs, cropped}) {
        const stream s = standard_stream(name);
        const std::vector<bytes> units = split_units(s.data);
        for (int length_size : {4, 2}) {
            for (unsigned seed = 0; seed <= 2; seed++) {
                SCOPED_TRACE(std::string(name) + " length size " + std::to_string(length_size) + " seed " +
                             std::to_string(seed));
                decoder_ptr dec = open_decoder();
                const bytes record = make_avcc(units, length_size), data = length_prefixed(units, length_size);
                ASSERT_EQ(corvina_send_avcc(dec.get(), record.data(), record.size()), CORVINA_OK);
                // Seed 0: all of it in one call.
                EXPECT_PICTURES(send_pieces(dec.get(), data, seed ? random_sizes(data.size(), seed) : std::vector<size_t>{}),
                                s.md5);
            }
        }
    }
}

// Each picture carries the pts given with the unit (or the bytes) its first
// slice came in. These Baseline streams leave in decoding order (no stream in
// the corpus reorders its pictures), so the pts must also come out in the order
// they went in, and picture order counts rise between IDR pictures.
TEST_F(Library, PtsFollowTheirPictures)
{
    for (const char *name : {slices_refs, refs3}) {
        SCOPED_TRACE(name);
        const stream s = standard_stream(name);
        const std::vector<bytes> units = split_units(s.data);
        // Through send_nal: unit i has pts 1000 + 3 * i.
        decoder_ptr dec = open_decoder();
        output nal_out;
        std::vector<int64_t> first_slices;
        for (size_t i = 0; i < units.size(); i++) {
            const int64_t pts = 1000 + 3 * int64_t(i);
            if (opens_picture(units[i])) first_slices.push_back(pts);
            note(&nal_out, corvina_send_nal(dec.get(), units[i].data(), units[i].size(), pts));
            drain(dec.get(), &nal_out);
        }
        finish(dec.get(), &nal_out);
        EXPECT_PICTURES(nal_out, s.md5);
        std::vector<int64_t> got;
        for (const picture_out &p : nal_out.pictures) got.push_back(p.pts);
        EXPECT_EQ(got, first_slices);
        for (size_t i = 1; i < nal_out.pictures.size(); i++)
            EXPECT_TRUE(nal_out.pictures[i].poc > nal_out.pictures[i - 1].poc || nal_out.pictures[i].poc == 0)
                << "picture " << i << " poc " << nal_out.pictures[i].poc;

        // Through send_data: the bytes from one picture's first slice to the
        // next's in one call, with pts -7 * k (the parameter sets before the
        // first picture go with it).
        std::vector<size_t> sizes;
        std::vector<int64_t> pts;
        size_t piece = 0;
        bool first = true;
        for (const bytes &u : units) {
            if (opens_picture(u) && !first) {
                sizes.push_back(piece);
                pts.push_back(-7 * int64_t(pts.size()));
                piece = 0;
            }
            first &= !opens_picture(u);
            piece += 4 + u.size();
        }
        sizes.push_back(piece);
        pts.push_back(-7 * int64_t(pts.size()));
        bytes rebuilt;
        for (const bytes &u : units) {
            rebuilt.insert(rebuilt.end(), {0, 0, 0, 1});
            rebuilt.insert(rebuilt.end(), u.begin(), u.end());
        }
        decoder_ptr dec2 = open_decoder();
        const output data_out = send_pieces(dec2.get(), rebuilt, sizes, pts);
        EXPECT_PICTURES(data_out, s.md5);
        got.clear();
        for (const picture_out &p : data_out.pictures) got.push_back(p.pts);
        EXPECT_EQ(got, pts);
    }
}

// Two handles in two threads at once give what each gives alone.
TEST_F(Library, TwoThreadsTwoStreams)
{
    const stream a = standard_stream(slices_refs), b = standard_stream(refs3);
    const std::vector<std::string> alone_a = decode_whole(a.data).md5(), alone_b = decode_whole(b.data).md5();
    EXPECT_EQ(alone_a, a.md5);
    EXPECT_EQ(alone_b, b.md5);
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        output out_a, out_b;
        std::thread ta([&] {
            decoder_ptr dec = open_decoder();
            out_a = send_pieces(dec.get(), a.data, random_sizes(a.data.size(), 10 + round));
        });
        std::thread tb([&] {
            decoder_ptr dec = open_decoder();
            out_b = send_pieces(dec.get(), b.data, random_sizes(b.data.size(), 20 + round));
        });
        ta.join();
        tb.join();
        EXPECT_PICTURES(out_a, alone_a);
        EXPECT_PICTURES(out_b, alone_b);
    }
}

// A reset forgets the stream: midway, after its end, and before another one.
TEST_F(Library, ResetThenReuse)
{
    const stream a = standard_stream(slices_refs), b = standard_stream(cropped);
    decoder_ptr dec = open_decoder();
    output half;
    EXPECT_EQ(corvina_send_data(dec.get(), a.data.data(), a.data.size() / 2, CORVINA_NO_PTS), CORVINA_OK);
    drain(dec.get(), &half);
    EXPECT_EQ(half.error, 0);
    EXPECT_EQ(corvina_reset(dec.get()), CORVINA_OK);
    EXPECT_PICTURES(send_pieces(dec.get(), b.data, {}), b.md5);
    EXPECT_EQ(corvina_reset(dec.get()), CORVINA_OK);
    EXPECT_PICTURES(send_pieces(dec.get(), a.data, {}), a.md5);
    EXPECT_EQ(corvina_reset(dec.get()), CORVINA_OK);
    EXPECT_PICTURES(send_pieces(dec.get(), a.data, {}), a.md5);
}

// Calls out of order.
TEST_F(Library, CallsOutOfOrder)
{
    const stream s = standard_stream(cropped);
    const std::vector<bytes> units = split_units(s.data);
    const bytes record = make_avcc(units, 4);
    decoder_ptr dec = open_decoder();
    corvina_picture p;
    EXPECT_EQ(corvina_receive_picture(dec.get(), &p), CORVINA_NEED_DATA);
    EXPECT_EQ(corvina_receive_picture(dec.get(), &p), CORVINA_NEED_DATA);
    // An empty stream has no parameter sets: nothing to decode at all.
    EXPECT_EQ(corvina_flush(dec.get()), CORVINA_OK);
    EXPECT_EQ(corvina_receive_picture(dec.get(), &p), CORVINA_ERROR_DATA);
    EXPECT_EQ(corvina_receive_picture(dec.get(), &p), CORVINA_ERROR_DATA);
    // Data after the end is refused until a reset.
    EXPECT_EQ(corvina_send_data(dec.get(), s.data.data(), s.data.size(), 0), CORVINA_ERROR_STATE);
    EXPECT_EQ(corvina_send_nal(dec.get(), units[0].data(), units[0].size(), 0), CORVINA_ERROR_STATE);
    EXPECT_EQ(corvina_send_avcc(dec.get(), record.data(), record.size()), CORVINA_ERROR_STATE);
    EXPECT_EQ(corvina_reset(dec.get()), CORVINA_OK);
    EXPECT_EQ(corvina_receive_picture(dec.get(), &p), CORVINA_NEED_DATA);
    EXPECT_PICTURES(send_pieces(dec.get(), s.data, {}), s.md5);
    // The end stays the end.
    EXPECT_EQ(corvina_receive_picture(dec.get(), &p), CORVINA_END);
    EXPECT_EQ(corvina_flush(dec.get()), CORVINA_OK);
    EXPECT_EQ(corvina_receive_picture(dec.get(), &p), CORVINA_END);
    EXPECT_EQ(corvina_send_data(dec.get(), s.data.data(), 1, 0), CORVINA_ERROR_STATE);
    EXPECT_EQ(corvina_receive_picture(dec.get(), &p), CORVINA_END);
}

// Null pointers and sizes out of range, for every call; the decoder decodes
// as before afterwards.
TEST_F(Library, NullPointersAndSizes)
{
    const stream s = standard_stream(cropped);
    const uint8_t byte = 0;
    corvina_picture p;
    EXPECT_EQ(corvina_send_data(nullptr, &byte, 1, 0), CORVINA_ERROR_ARGUMENT);
    EXPECT_EQ(corvina_send_nal(nullptr, &byte, 1, 0), CORVINA_ERROR_ARGUMENT);
    EXPECT_EQ(corvina_send_avcc(nullptr, &byte, 1), CORVINA_ERROR_ARGUMENT);
    EXPECT_EQ(corvina_flush(nullptr), CORVINA_ERROR_ARGUMENT);
    EXPECT_EQ(corvina_reset(nullptr), CORVINA_ERROR_ARGUMENT);
    EXPECT_EQ(corvina_receive_picture(nullptr, &p), CORVINA_ERROR_ARGUMENT);
    corvina_close(nullptr);

    decoder_ptr dec = open_decoder();
    EXPECT_EQ(corvina_send_data(dec.get(), nullptr, 5, 0), CORVINA_ERROR_ARGUMENT);
    EXPECT_EQ(corvina_send_nal(dec.get(), nullptr, 5, 0), CORVINA_ERROR_ARGUMENT);
    EXPECT_EQ(corvina_send_avcc(dec.get(), nullptr, 5), CORVINA_ERROR_ARGUMENT);
    EXPECT_EQ(corvina_receive_picture(dec.get(), nullptr), CORVINA_ERROR_ARGUMENT);
    // A size of 0 is out of range for every send.
    EXPECT_EQ(corvina_send_data(dec.get(), &byte, 0, 0), CORVINA_ERROR_ARGUMENT);
    EXPECT_EQ(corvina_send_data(dec.get(), nullptr, 0, 0), CORVINA_ERROR_ARGUMENT);
    EXPECT_EQ(corvina_send_nal(dec.get(), &byte, 0, 0), CORVINA_ERROR_ARGUMENT);
    EXPECT_EQ(corvina_send_avcc(dec.get(), &byte, 0), CORVINA_ERROR_ARGUMENT);
    EXPECT_EQ(corvina_receive_picture(dec.get(), &p), CORVINA_NEED_DATA);
    EXPECT_PICTURES(send_pieces(dec.get(), s.data, {}), s.md5);
}

TEST_F(Library, SettingsOutOfRangeOpenNothing)
{
    corvina_settings s;
    corvina_default_settings(&s);
    EXPECT_EQ(s.rules, CORVINA_RULES_STANDARD);
    EXPECT_LE(s.threads, 1);
    EXPECT_EQ(s.message, nullptr);
    struct bad {
        int rules, threads;
    };
    for (const bad b : {bad{2, 0}, bad{-1, 0}, bad{INT_MAX, 0}, bad{INT_MIN, 0}, bad{0, -1}, bad{1, INT_MIN}}) {
        corvina_settings t = s;
        t.rules = b.rules;
        t.threads = b.threads;
        corvina_decoder *dec = corvina_open(&t);
        EXPECT_EQ(dec, nullptr) << "rules " << b.rules << ", threads " << b.threads;
        corvina_close(dec);
    }
    for (int threads : {0, 1}) {
        corvina_settings t = s;
        t.threads = threads;
        decoder_ptr dec(corvina_open(&t), corvina_close);
        EXPECT_NE(dec, nullptr) << threads;
    }
    decoder_ptr dec(corvina_open(nullptr), corvina_close);
    ASSERT_NE(dec, nullptr);
    const stream st = standard_stream(cropped);
    EXPECT_PICTURES(send_pieces(dec.get(), st.data, {}), st.md5);
}

TEST_F(Library, ResultTexts)
{
    std::set<std::string> texts;
    const int results[] = {CORVINA_OK,           CORVINA_PICTURE,       CORVINA_NEED_DATA,        CORVINA_END,
                           CORVINA_ERROR_ARGUMENT, CORVINA_ERROR_STATE, CORVINA_ERROR_MEMORY,
                           CORVINA_ERROR_UNSUPPORTED, CORVINA_ERROR_DATA};
    for (int r : results) {
        const char *t = corvina_result_text(r);
        ASSERT_NE(t, nullptr) << r;
        EXPECT_NE(std::string(t), "") << r;
        texts.insert(t);
    }
    EXPECT_EQ(texts.size(), std::size(results));
    EXPECT_NE(corvina_result_text(12345), nullptr);
    EXPECT_NE(corvina_result_text(INT_MIN), nullptr);
}

// Broken avcC records are refused; after a reset the handle decodes.
TEST_F(Library, GarbageAvccRecordsAreRefused)
{
    const stream s = standard_stream(cropped);
    const bytes good = make_avcc(split_units(s.data), 4);
    const size_t sps_size = size_t(good[6]) << 8 | good[7], pps_count_at = 8 + sps_size;
    ASSERT_EQ(good[5] & 31, 1);
    ASSERT_EQ(good[pps_count_at], 1);
    struct garbage {
        const char *what;
        bytes record;
    };
    auto with = [&](size_t at, uint8_t value) {
        bytes r = good;
        r[at] = value;
        return r;
    };
    auto cut = [&](size_t size) { return bytes(good.begin(), good.begin() + long(size)); };
    const garbage cases[] = {
        {"empty", {}},
        {"one byte", cut(1)},
        {"the fixed part only", cut(6)},
        {"cut in the SPS length", cut(7)},
        {"cut in the SPS", cut(8 + sps_size / 2)},
        {"no PPS count", cut(pps_count_at)},
        {"cut in the PPS", cut(good.size() - 1)},
        {"length size 3", with(4, 0xfe)},
        {"31 SPS, one there", with(5, 0xff)},
        {"SPS length past the end", with(6, 0xff)},
        {"2 PPS, one there", with(pps_count_at, 2)},
        {"255 PPS, one there", with(pps_count_at, 255)},
        {"PPS length past the end", with(pps_count_at + 1, 0x40)},
    };
    decoder_ptr dec = open_decoder();
    for (const garbage &g : cases) {
        SCOPED_TRACE(g.what);
        const uint8_t none = 0;
        EXPECT_LT(corvina_send_avcc(dec.get(), g.record.empty() ? &none : g.record.data(), g.record.size()), 0);
        corvina_picture p;
        EXPECT_LE(corvina_receive_picture(dec.get(), &p), CORVINA_NEED_DATA);
        EXPECT_EQ(corvina_reset(dec.get()), CORVINA_OK);
    }
    EXPECT_PICTURES(send_pieces(dec.get(), s.data, {}), s.md5);
    // The good record still works on the same handle.
    EXPECT_EQ(corvina_reset(dec.get()), CORVINA_OK);
    EXPECT_EQ(corvina_send_avcc(dec.get(), good.data(), good.size()), CORVINA_OK);
    const bytes data = length_prefixed(split_units(s.data), 4);
    EXPECT_PICTURES(send_pieces(dec.get(), data, {}), s.md5);
}

long peak_kib()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// A 200 MB NAL unit is refused or decoded without a crash, and the memory it
// costs is bounded by the unit cap of H.264's rules (128 MiB: the unit, and
// at most one working copy of it), not by its size; the handle decodes after
// a reset.
TEST_F(Library, HugeNalUnit)
{
    const size_t huge = 200u << 20;
    const stream s = standard_stream(cropped);
    const std::vector<bytes> units = split_units(s.data);
    bytes big(huge + 5, 0xff);
    struct huge_case {
        const char *what;
        bool with_headers, as_nal;
        bytes head;
    };
    const huge_case cases[] = {
        {"0xff bytes through send_nal", false, true, {}},
        {"an IDR slice through send_nal, after the headers", true, true, {0x65}},
        {"an IDR slice through send_data, after the headers", true, false, {0, 0, 0, 1, 0x65}},
    };
    decoder_ptr dec = open_decoder();
    for (const huge_case &c : cases) {
        SCOPED_TRACE(c.what);
        std::fill(big.begin(), big.end(), 0xff);
        std::copy(c.head.begin(), c.head.end(), big.begin());
        output out;
        for (const bytes &u : units) {
            if (c.with_headers && (unit_type(u) == 7 || unit_type(u) == 8)) {
                EXPECT_EQ(corvina_send_nal(dec.get(), u.data(), u.size(), 0), CORVINA_OK);
            }
        }
        const long before = peak_kib();
        const int result = c.as_nal ? corvina_send_nal(dec.get(), big.data(), big.size(), 0)
                                    : corvina_send_data(dec.get(), big.data(), big.size(), 0);
        EXPECT_TRUE(result == CORVINA_OK || result < 0) << result;
        drain(dec.get(), &out);
        finish(dec.get(), &out);
        EXPECT_LE(out.pictures.size(), 1u);
        EXPECT_LT(peak_kib() - before, long(2 * 128 + 32) << 10) << "KiB more at the peak";
        EXPECT_EQ(corvina_reset(dec.get()), CORVINA_OK);
    }
    big = bytes();
    EXPECT_PICTURES(send_pieces(dec.get(), s.data, {}), s.md5);
}

// What a shell command writes to its standard output.
std::string run(const std::string &command)
{
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (!p) return "popen failed";
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
    return out;
}

// corvina-decode prints the engine's messages on standard error, notices and
// warnings in the order they came; the callback gets the same lines, notices
// at CORVINA_MSG_NOTICE and the rest at CORVINA_MSG_WARNING.
TEST_F(Library, MessagesAreTheToolsLines)
{
    struct message_case {
        std::string path;
        int rules;
        bool refused;
    };
    const message_case cases[] = {
        {data_dir + "traces/x264-interlaced.264", CORVINA_RULES_STANDARD, true},
        {streams_dir + "x264-bframes-cif.264", CORVINA_RULES_OWN, false},
        {data_dir + "cabac/x264-cabac-p-qcif-cut.264", CORVINA_RULES_STANDARD, false},
        {data_dir + "traces/x264-cabac.264", CORVINA_RULES_OWN, true},
        {data_dir + "paramsets/x264-high10.264", CORVINA_RULES_STANDARD, true},
        {data_dir + "conformance/BA_MW_D_P_LOST.264", CORVINA_RULES_STANDARD, false},
        {data_dir + "damaged/slice-before-headers.264", CORVINA_RULES_OWN, false},
    };
    for (const message_case &c : cases) {
        const std::string name = c.path.substr(c.path.rfind('/') + 1) + (c.rules == CORVINA_RULES_OWN ? ",own" : ",standard");
        SCOPED_TRACE(name);
        if (const std::string why = pending_case(name); !why.empty()) {
            std::printf("pending: %s: %s\n", name.c_str(), why.c_str());
            continue;
        }
        std::string tool = run(std::string(CORVINA_DECODE) + (c.rules == CORVINA_RULES_STANDARD ? " --standard" : "") +
                               " --md5 " + c.path + " 2>&1 >/dev/null");
        // The tool's own last line after a refusal that H.264's rules would not make.
        const std::string hint = "corvina-decode: --standard decodes this stream\n";
        if (c.rules == CORVINA_RULES_OWN && c.refused) {
            ASSERT_GE(tool.size(), hint.size());
            EXPECT_EQ(tool.substr(tool.size() - hint.size()), hint);
            tool.resize(tool.size() - hint.size());
        }
        ASSERT_NE(tool, "");
        std::vector<message> messages;
        const output out = decode_whole(read_file(c.path), c.rules, &messages);
        std::string all;
        for (const message &m : messages) {
            all += m.text;
            ASSERT_FALSE(m.text.empty());
            EXPECT_EQ(m.text.back(), '\n') << m.text;
            const bool notice = m.text.rfind("UNSUPPORTED FEATURE", 0) == 0;
            EXPECT_EQ(m.level, notice ? CORVINA_MSG_NOTICE : CORVINA_MSG_WARNING) << m.text;
        }
        EXPECT_EQ(all, tool);
        if (c.refused) {
            EXPECT_EQ(out.error, CORVINA_ERROR_UNSUPPORTED);
            EXPECT_TRUE(out.pictures.empty());
        } else {
            EXPECT_EQ(out.error, 0);
            EXPECT_FALSE(out.pictures.empty());
        }
    }
}

// The decoder's own rules give corvina-decode's pictures (its default), and
// where no departure meets the stream, ffmpeg's intra pictures (as
// corpus_test's OwnRulesMatchFfmpegOnIntraPictures).
TEST_F(Library, OwnRulesAsTheTool)
{
    for (const char *name : {"oh-testsrc2-qcif-q24", "oh-noise-qcif-q36"}) {
        SCOPED_TRACE(name);
        const std::string path = streams_dir + name + ".264";
        std::vector<std::string> tool;
        std::string text = run(std::string(CORVINA_DECODE) + " --md5 " + path + " 2>/dev/null");
        for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
            tool.push_back(text.substr(at, nl - at));
        const bytes data = read_file(path);
        decoder_ptr dec = open_decoder(CORVINA_RULES_OWN);
        const output out = send_pieces(dec.get(), data, random_sizes(data.size(), 5));
        EXPECT_PICTURES(out, tool);
        const std::vector<std::string> ffmpeg = read_lines(streams_dir + name + ".md5"),
                                       types = read_lines(streams_dir + name + ".types");
        ASSERT_EQ(out.pictures.size(), ffmpeg.size());
        int intra = 0;
        for (size_t i = 0; i < ffmpeg.size() && i < types.size(); i++) {
            if (types[i] != "I") continue;
            intra++;
            EXPECT_EQ(out.pictures[i].md5, ffmpeg[i]) << "I picture " << i;
            EXPECT_EQ(out.pictures[i].type, CORVINA_TYPE_I) << i;
            EXPECT_EQ(out.pictures[i].poc, 0) << i;
        }
        EXPECT_GT(intra, 0);
    }
}

} // namespace

// Frame threads hand out what one thread does: the same pictures with the
// same pts, numbers and types, from one send or random pieces, and the same
// messages in the same order; a handle closed midway ends cleanly.
TEST_F(Library, FrameThreadsGiveWhatOneThreadGives)
{
    const bytes b_frames = read_file(streams_dir + "main/cif-b3-pyramid-normal.264");
    const bytes damaged = read_file(data_dir + "mainhostile/cabac-b-flip-in-b.264");
    const std::vector<bytes> streams = {standard_stream(slices_refs).data, standard_stream(refs3).data, b_frames,
                                        damaged};
    auto run = [](const bytes &data, int threads, uint64_t seed, std::vector<message> *messages) {
        corvina_settings s;
        corvina_default_settings(&s);
        s.threads = threads;
        s.message = [](void *user, int level, const char *text) {
            static_cast<std::vector<message> *>(user)->push_back({level, text});
        };
        s.message_user = messages;
        decoder_ptr dec(corvina_open(&s), corvina_close);
        EXPECT_NE(dec, nullptr);
        std::vector<int64_t> pts;
        const std::vector<size_t> sizes = seed ? random_sizes(data.size(), seed) : std::vector<size_t>{};
        for (size_t i = 0; i < sizes.size() + 1; i++) pts.push_back(int64_t(1000 + i));
        return send_pieces(dec.get(), data, sizes, pts);
    };
    for (size_t k = 0; k < streams.size(); k++)
        for (unsigned seed : {0u, 7u}) {
            std::vector<message> one_messages;
            const output one = run(streams[k], 1, seed, &one_messages);
            EXPECT_FALSE(one.pictures.empty());
            for (int threads : {2, 3, 8}) {
                SCOPED_TRACE("stream " + std::to_string(k) + ", seed " + std::to_string(seed) + ", " +
                             std::to_string(threads) + " threads");
                std::vector<message> messages;
                const output out = run(streams[k], threads, seed, &messages);
                ASSERT_EQ(out.pictures.size(), one.pictures.size());
                for (size_t i = 0; i < out.pictures.size(); i++) {
                    EXPECT_EQ(out.pictures[i].md5, one.pictures[i].md5) << i;
                    EXPECT_EQ(out.pictures[i].pts, one.pictures[i].pts) << i;
                    EXPECT_EQ(out.pictures[i].number, one.pictures[i].number) << i;
                    EXPECT_EQ(out.pictures[i].type, one.pictures[i].type) << i;
                }
                EXPECT_EQ(out.error, one.error);
                ASSERT_EQ(messages.size(), one_messages.size());
                for (size_t i = 0; i < messages.size(); i++) EXPECT_EQ(messages[i].text, one_messages[i].text) << i;
            }
        }
    for (int threads : {2, 8}) {  // closed with pictures in flight
        corvina_settings s;
        corvina_default_settings(&s);
        s.threads = threads;
        decoder_ptr dec(corvina_open(&s), corvina_close);
        ASSERT_EQ(corvina_send_data(dec.get(), b_frames.data(), b_frames.size() / 2, CORVINA_NO_PTS), CORVINA_OK);
        corvina_picture p;
        const int r = corvina_receive_picture(dec.get(), &p);
        EXPECT_TRUE(r == CORVINA_PICTURE || r == CORVINA_NEED_DATA) << r;
    }
}

// A reset with pictures in flight cancels them: the messages given before it
// are a beginning of those one thread gives before the same reset (threads
// hand pictures out later, never other messages), and the stream sent again
// from its start decodes as on a fresh handle.
TEST_F(Library, FrameThreadsResetWithPicturesInFlight)
{
    const bytes b_frames = read_file(streams_dir + "main/cif-b3-pyramid-normal.264");
    const std::vector<std::string> b_md5 = read_lines(streams_dir + "main/cif-b3-pyramid-normal.md5");
    const bytes damaged = read_file(data_dir + "mainhostile/cabac-b-flip-in-b.264");
    struct reset_case {
        const bytes *data;
        int eighths;  // of the stream sent before the reset
        int taken;    // pictures received then (at most; -1: all that are ready)
    };
    const reset_case cases[] = {{&b_frames, 1, -1}, {&b_frames, 4, -1}, {&b_frames, 8, 1}, {&b_frames, 8, 3},
                                {&damaged, 2, -1}, {&damaged, 6, 2}, {&damaged, 8, 1}};
    auto run = [](const reset_case &c, int threads, std::vector<message> *before, std::vector<message> *after) {
        corvina_settings s;
        corvina_default_settings(&s);
        s.threads = threads;
        std::vector<message> *sink = before;
        s.message = [](void *user, int level, const char *text) {
            (*static_cast<std::vector<message> **>(user))->push_back({level, text});
        };
        s.message_user = &sink;
        decoder_ptr dec(corvina_open(&s), corvina_close);
        EXPECT_NE(dec, nullptr);
        const size_t part = c.data->size() * size_t(c.eighths) / 8;
        EXPECT_EQ(corvina_send_data(dec.get(), c.data->data(), part, CORVINA_NO_PTS), CORVINA_OK);
        corvina_picture p;
        for (int i = 0; c.taken < 0 || i < c.taken; i++)
            if (corvina_receive_picture(dec.get(), &p) != CORVINA_PICTURE) break;
        EXPECT_EQ(corvina_reset(dec.get()), CORVINA_OK);
        sink = after;
        return send_pieces(dec.get(), *c.data, {});
    };
    for (const reset_case &c : cases) {
        SCOPED_TRACE(std::string(c.data == &b_frames ? "b frames" : "damaged") + ", reset after " +
                     std::to_string(c.eighths) + "/8 and " +
                     std::to_string(c.taken) + " pictures");
        std::vector<message> fresh_messages;
        const output fresh = decode_whole(*c.data, CORVINA_RULES_STANDARD, &fresh_messages);
        if (c.data == &b_frames) {
            EXPECT_EQ(fresh.md5(), b_md5);
        }
        std::vector<message> one_before, one_after;
        run(c, 1, &one_before, &one_after);
        for (int round = 0; round < 3; round++) {
            std::vector<message> before, after;
            const output again = run(c, 8, &before, &after);
            EXPECT_EQ(again.md5(), fresh.md5()) << "round " << round;
            EXPECT_EQ(again.error, fresh.error);
            ASSERT_LE(before.size(), one_before.size()) << "round " << round;
            for (size_t i = 0; i < before.size(); i++) EXPECT_EQ(before[i].text, one_before[i].text) << i;
            ASSERT_EQ(after.size(), fresh_messages.size()) << "round " << round;
            for (size_t i = 0; i < after.size(); i++) EXPECT_EQ(after[i].text, fresh_messages[i].text) << i;
        }
    }
}

// Low delay: the threads decode the slices of each picture at once, and each
// picture leaves after the very unit it leaves after with one thread, with
// the same pictures (ffmpeg's, where the stream has its MD5s) and messages:
// slices in order, out of order, running into the next, and lost. Only 0
// and 1 are settings.
TEST_F(Library, SliceThreadsGiveWhatOneThreadGivesAsEarly)
{
    struct timed_output {
        std::vector<std::string> md5;
        std::vector<size_t> after;  // the unit each picture came out after
        std::vector<std::string> messages;
        int error = 0;
    };
    auto run = [](const bytes &data, int threads, int low_delay) {
        corvina_settings s;
        corvina_default_settings(&s);
        EXPECT_EQ(s.low_delay, 0);
        s.threads = threads;
        s.low_delay = low_delay;
        std::vector<message> messages;
        s.message = [](void *user, int level, const char *text) {
            static_cast<std::vector<message> *>(user)->push_back({level, text});
        };
        s.message_user = &messages;
        timed_output t;
        {
            decoder_ptr dec(corvina_open(&s), corvina_close);
            EXPECT_NE(dec, nullptr);
            output out;
            const std::vector<bytes> units = split_units(data);
            for (size_t i = 0; i <= units.size(); i++) {
                if (i < units.size()) note(&out, corvina_send_nal(dec.get(), units[i].data(), units[i].size(), 0));
                else note(&out, corvina_flush(dec.get()));
                drain(dec.get(), &out);
                t.after.resize(out.pictures.size(), i);
            }
            t.md5 = out.md5();
            t.error = out.error;
        }
        for (const message &m : messages) t.messages.push_back(m.text);
        return t;
    };
    for (const char *name : {"slices/cabac-b-slices4-320x240", "slices/cabac-b-slicemax-176x144",
                             "slices/aso-slices4-320x240", "slices/overlap-slices-320x240",
                             "conformance/CI1_FT_B", "conformance/BA_MW_D_P_LOST"}) {
        SCOPED_TRACE(name);
        const bytes data = read_file(data_dir + name + ".264");
        const timed_output one = run(data, 1, 0);
        EXPECT_FALSE(one.md5.empty());
        if (std::ifstream(data_dir + name + ".md5").good()) {
            EXPECT_EQ(one.md5, read_lines(data_dir + name + ".md5"));
        }
        for (int threads : {1, 2, 3, 8}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            const timed_output low = run(data, threads, 1);
            EXPECT_EQ(low.md5, one.md5);
            EXPECT_EQ(low.after, one.after);
            EXPECT_EQ(low.messages, one.messages);
            EXPECT_EQ(low.error, one.error);
        }
    }
    for (int bad : {-1, 2}) {
        corvina_settings s;
        corvina_default_settings(&s);
        s.threads = 4;
        s.low_delay = bad;
        EXPECT_EQ(corvina_open(&s), nullptr) << bad;
    }
}
