// Slice data that falls out of step, through the public library: under H.264's
// rules a value out of range (or data read past the rbsp_stop_one_bit) ends
// the slice with one warning naming the element, the value and the
// macroblock, and the macroblocks from there on are concealed as missing.
// The reproducers from the hostile-input set give exactly their line and
// decode to the end; hand-built slices of a 2x1 picture cover every other
// element, each with the picture it must give; the decoder's own rules give
// what they gave before (MD5s captured from corvina-decode --md5).
#include <gtest/gtest.h>

#include <md5.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bitwriter.h"
#include "cavlc_writer.h"
#include "corvina/corvina.h"
#include "stream_builder.h"
#include "tempfile.h"

namespace {

using Bytes = std::vector<uint8_t>;
using stream_builder::pps_info;
using stream_builder::slice_info;
using stream_builder::sps_info;
using testing_bits::BitWriter;
using testing_files::read_file;
using testing_files::source_path;

struct decoded {
    std::vector<std::string> md5;
    std::vector<Bytes> pictures;  // Y, Cb, Cr rows
    std::vector<std::string> messages;
    int error = 0;
};

std::string md5_of(const Bytes &b)
{
    MD5_CTX ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, b.data(), b.size());
    char hex[MD5_DIGEST_STRING_LENGTH];
    return MD5End(&ctx, hex);
}

void take_pictures(corvina_decoder *dec, decoded &out)
{
    corvina_picture p;
    int result;
    while ((result = corvina_receive_picture(dec, &p)) == CORVINA_PICTURE) {
        Bytes b;
        for (int c = 0; c < 3; c++) {
            const int w = c ? (p.width + 1) / 2 : p.width, h = c ? (p.height + 1) / 2 : p.height;
            for (int y = 0; y < h; y++) b.insert(b.end(), p.plane[c] + size_t(y) * p.stride[c], p.plane[c] + size_t(y) * p.stride[c] + w);
        }
        out.md5.push_back(md5_of(b));
        out.pictures.push_back(b);
    }
    if (result < 0 && result != CORVINA_END && !out.error) out.error = result;
}

decoded decode(const Bytes &stream, int rules)
{
    decoded out;
    corvina_settings s;
    corvina_default_settings(&s);
    s.rules = rules;
    s.message = [](void *user, int, const char *text) { static_cast<decoded *>(user)->messages.push_back(text); };
    s.message_user = &out;
    std::unique_ptr<corvina_decoder, decltype(&corvina_close)> dec(corvina_open(&s), corvina_close);
    if (!dec) {
        out.error = -1000;
        return out;
    }
    // In pieces, as a reader of a file sends them.
    for (size_t at = 0; at < stream.size(); at += 4096) {
        const int r = corvina_send_data(dec.get(), stream.data() + at, std::min<size_t>(4096, stream.size() - at), CORVINA_NO_PTS);
        if (r < 0) {
            out.error = r;
            return out;
        }
        take_pictures(dec.get(), out);
    }
    const int r = corvina_flush(dec.get());
    if (r < 0 && !out.error) out.error = r;
    take_pictures(dec.get(), out);
    return out;
}

std::vector<std::string> out_of_step_lines(const decoded &d)
{
    std::vector<std::string> v;
    for (const std::string &m : d.messages)
        if (m.find("out of range at macroblock") != std::string::npos) v.push_back(m);
    return v;
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> v;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (end > at) v.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return v;
}

// ---------------------------------------------------------------------------
// The reproducers

struct hostile_case {
    const char *file;
    const char *warning;
    int pictures;  // as before the change: every picture still comes out
};

const hostile_case kHostile[] = {
    {"silent-desync-chroma-pred-mode",
     "H.264 Warning: intra_chroma_pred_mode 22 out of range at macroblock 82, rest of the slice concealed!\n", 20},
    // The damage ends the last macroblock's data early: its blocks read on past the
    // stop bit, into a run_before (coeff-token) or a level_prefix (level-prefix) out
    // of range; the value is how far past the end the reading stood then.
    {"silent-desync-coeff-token",
     "H.264 Warning: slice data bits past the end 21 out of range at macroblock 98, rest of the slice concealed!\n", 39},
    {"silent-desync-level-prefix",
     "H.264 Warning: slice data bits past the end 1 out of range at macroblock 98, rest of the slice concealed!\n", 26},
    // Out of step before the sub_mb_type 9 at macroblock 53: an Intra 16x16 AC block of
    // macroblock 47 holds TotalCoeff 11 and total_zeros 5, one position past its 15.
    {"silent-desync-sub-mb-type",
     "H.264 Warning: total_zeros 5 out of range at macroblock 47, rest of the slice concealed!\n", 30},
};

class Hostile : public testing::TestWithParam<hostile_case> {};

TEST_P(Hostile, OneWarningAndEveryPicture)
{
    const hostile_case &c = GetParam();
    const Bytes stream = read_file(source_path(std::string("tests/data/hostile/") + c.file + ".264"));
    ASSERT_FALSE(stream.empty());
    const decoded d = decode(stream, CORVINA_RULES_STANDARD);
    EXPECT_EQ(d.error, 0);
    EXPECT_EQ(int(d.pictures.size()), c.pictures);
    EXPECT_EQ(out_of_step_lines(d), std::vector<std::string>{c.warning});
    // The concealment that follows names the macroblocks given up.
    bool concealed = false;
    for (const std::string &m : d.messages) concealed |= m.find("macroblocks missing in a picture, concealed!") != std::string::npos;
    EXPECT_TRUE(concealed);
}

TEST_P(Hostile, OwnRulesAsBefore)
{
    const hostile_case &c = GetParam();
    const Bytes stream = read_file(source_path(std::string("tests/data/hostile/") + c.file + ".264"));
    const Bytes md5 = read_file(source_path(std::string("tests/data/hostile/") + c.file + ".own.md5"));
    const decoded d = decode(stream, CORVINA_RULES_OWN);
    EXPECT_EQ(d.md5, lines_of(std::string(md5.begin(), md5.end())));
    EXPECT_TRUE(out_of_step_lines(d).empty());
}

INSTANTIATE_TEST_SUITE_P(SliceErrors, Hostile, testing::ValuesIn(kHostile),
                         [](const testing::TestParamInfo<hostile_case> &i) {
                             std::string n = i.param.file;
                             for (char &ch : n)
                                 if (ch == '-') ch = '_';
                             return n;
                         });

// ---------------------------------------------------------------------------
// Hand-built slices: an IDR picture of two I_PCM macroblocks, then the picture
// under test (2x1 macroblocks, no deblocking).

constexpr int kP = 0, kI = 2;

Bytes pcm_samples(int seed)
{
    Bytes s(384);
    for (int i = 0; i < 384; ++i) s[size_t(i)] = uint8_t(1 + (seed * 61 + i * 37) % 255);
    return s;
}


// Macroblock addr of a 2x1 picture in I420 bytes, from the PCM samples of seed (0: grey).
void put_mb(Bytes &pic, int addr, int seed)
{
    const Bytes s = seed ? pcm_samples(seed) : Bytes(384, 128);
    for (int r = 0; r < 16; ++r) memcpy(&pic[size_t(r * 32 + 16 * addr)], &s[size_t(16 * r)], 16);
    for (int c = 0; c < 2; ++c)
        for (int r = 0; r < 8; ++r) memcpy(&pic[size_t(512 + 128 * c + r * 16 + 8 * addr)], &s[size_t(256 + 64 * c + 8 * r)], 8);
}

Bytes picture_of(int seed0, int seed1)
{
    Bytes p(768);
    put_mb(p, 0, seed0);
    put_mb(p, 1, seed1);
    return p;
}

const testing_cavlc::vlc_fixture &tables()
{
    const testing_cavlc::vlc_fixture *f = testing_cavlc::fixture();
    EXPECT_NE(f, nullptr);
    return *f;
}

// What the slice under test holds, written after its header.
using slice_body = void (*)(BitWriter &w);

struct built_case {
    const char *name;
    int slice_type;
    slice_body body;
    const char *warning;
    // The picture it gives, by PCM seed (0: mid-grey). A given-up macroblock of a
    // P picture is a copy of the IDR picture's; an I picture has nothing to copy.
    int seed0, seed1;
};

constexpr int kSeedA = 7, kSeedB = 11;  // the IDR picture's macroblocks
constexpr int kSeedC = 23;              // a PCM macroblock of the picture under test

void pcm(BitWriter &w, int mb_type, int seed)
{
    w.ue(uint32_t(mb_type));
    const Bytes s = pcm_samples(seed);
    stream_builder::put_pcm_samples(w, s.data());
}

// I_16x16_0_0_0 (mb_type 1) with intra_chroma_pred_mode 0 and mb_qp_delta 0:
// its Intra16x16DCLevel block (nC 0 at macroblock 0) comes next.
void i16_dc_next(BitWriter &w)
{
    w.ue(1).ue(0).se(0);
}

// I_16x16_0_0_1 (mb_type 13: every luma block coded), DC block empty: the first
// AC block (15 coefficients, nC 0) comes next.
void i16_ac_next(BitWriter &w)
{
    w.ue(13).ue(0).se(0);
    w.bits(testing_cavlc::code_for(*tables().coeff_token[0], 0, 0));
}

const built_case kBuilt[] = {
    {"mb_type_i", kI, [](BitWriter &w) { pcm(w, 25, kSeedC); w.ue(26); },
     "H.264 Warning: mb_type 26 out of range at macroblock 1, rest of the slice concealed!\n", kSeedC, 0},
    {"mb_type_p", kP, [](BitWriter &w) { w.ue(0); w.ue(31); },
     "H.264 Warning: mb_type 31 out of range at macroblock 0, rest of the slice concealed!\n", kSeedA, kSeedB},
    {"sub_mb_type", kP, [](BitWriter &w) { w.ue(1); w.ue(3).ue(0).ue(4); },
     "H.264 Warning: sub_mb_type 4 out of range at macroblock 1, rest of the slice concealed!\n", kSeedA, kSeedB},
    {"intra_chroma_pred_mode", kI,
     [](BitWriter &w) {
         pcm(w, 25, kSeedC);
         w.ue(0);
         for (int b = 0; b < 16; ++b) w.bit(1);  // prev_intra4x4_pred_mode_flag
         w.ue(4);
     },
     "H.264 Warning: intra_chroma_pred_mode 4 out of range at macroblock 1, rest of the slice concealed!\n", kSeedC, 0},
    {"coded_block_pattern", kI,
     [](BitWriter &w) {
         w.ue(0);
         for (int b = 0; b < 16; ++b) w.bit(1);
         w.ue(0).ue(48);
     },
     "H.264 Warning: coded_block_pattern 48 out of range at macroblock 0, rest of the slice concealed!\n", 0, 0},
    {"mb_qp_delta_high", kI, [](BitWriter &w) { w.ue(1).ue(0).se(26); },
     "H.264 Warning: mb_qp_delta 26 out of range at macroblock 0, rest of the slice concealed!\n", 0, 0},
    {"mb_qp_delta_low", kI, [](BitWriter &w) { pcm(w, 25, kSeedC); w.ue(1).ue(0).se(-27); },
     "H.264 Warning: mb_qp_delta -27 out of range at macroblock 1, rest of the slice concealed!\n", kSeedC, 0},
    {"coeff_token_nc0", kI, [](BitWriter &w) { i16_dc_next(w); w.put(0, 16); },
     "H.264 Warning: coeff_token 0000000000000000 out of range at macroblock 0, rest of the slice concealed!\n", 0, 0},
    // After an I_PCM macroblock nC is 16: the 6-bit list, where 000010 and 000111 are no code.
    {"coeff_token_nc16", kI, [](BitWriter &w) { pcm(w, 25, kSeedC); i16_dc_next(w); w.bits("000111"); },
     "H.264 Warning: coeff_token 000111 out of range at macroblock 1, rest of the slice concealed!\n", kSeedC, 0},
    {"total_coeff", kI, [](BitWriter &w) { i16_ac_next(w); w.bits(testing_cavlc::code_for(*tables().coeff_token[0], 16, 0)); },
     "H.264 Warning: TotalCoeff 16 out of range at macroblock 0, rest of the slice concealed!\n", 0, 0},
    {"level_prefix", kI,
     [](BitWriter &w) {
         i16_dc_next(w);
         w.bits(testing_cavlc::code_for(*tables().coeff_token[0], 1, 0));
         w.put(0, 16).bit(1).put(0xFFF, 12);
     },
     "H.264 Warning: level_prefix 16 out of range at macroblock 0, rest of the slice concealed!\n", 0, 0},
    {"total_zeros_beyond_block", kI,
     [](BitWriter &w) {
         i16_ac_next(w);
         w.bits(testing_cavlc::code_for(*tables().coeff_token[0], 1, 1)).bit(0);
         w.bits(testing_cavlc::code_for(*tables().total_zeros_4x4[0], 15));
     },
     "H.264 Warning: total_zeros 15 out of range at macroblock 0, rest of the slice concealed!\n", 0, 0},
    {"total_zeros_no_code", kI,
     [](BitWriter &w) {
         i16_dc_next(w);
         w.bits(testing_cavlc::code_for(*tables().coeff_token[0], 1, 1)).bit(0);
         w.put(0, 9).put(0xFF, 8);
     },
     "H.264 Warning: total_zeros 000000000 out of range at macroblock 0, rest of the slice concealed!\n", 0, 0},
    {"run_before", kI,
     [](BitWriter &w) {
         i16_dc_next(w);
         w.bits(testing_cavlc::code_for(*tables().coeff_token[0], 2, 2)).put(0, 2);
         w.bits(testing_cavlc::code_for(*tables().total_zeros_4x4[1], 7));
         w.bits(testing_cavlc::code_for(*tables().run_before[6], 8));
     },
     "H.264 Warning: run_before 8 out of range at macroblock 0, rest of the slice concealed!\n", 0, 0},
    {"mb_skip_run", kP, [](BitWriter &w) { w.ue(3); },
     "H.264 Warning: mb_skip_run 3 out of range at macroblock 0, rest of the slice concealed!\n", kSeedA, kSeedB},
    // The data stops before mb_qp_delta: the stop bit reads as mb_qp_delta 0, then
    // the zeros as coeff_token 000000 (nC 16), and the level_prefix of 16 zeros and
    // more that follows starts 1 + 6 bits past the end.
    {"past_the_end", kI, [](BitWriter &w) { pcm(w, 25, kSeedC); w.ue(1).ue(0); },
     "H.264 Warning: slice data bits past the end 7 out of range at macroblock 1, rest of the slice concealed!\n", kSeedC, 0},
};

Bytes built_stream(const built_case &c)
{
    sps_info sps;
    pps_info pps;
    Bytes s;
    testing_bits::append(s, testing_bits::escaped(stream_builder::sps_nal(sps)));
    testing_bits::append(s, testing_bits::escaped(stream_builder::pps_nal(pps)));
    slice_info idr;
    BitWriter w;
    stream_builder::put_slice_header(w, sps, pps, idr);
    pcm(w, 25, kSeedA);
    pcm(w, 25, kSeedB);
    testing_bits::append(s, testing_bits::escaped(stream_builder::slice_nal(w, idr)));
    slice_info h;
    h.slice_type = c.slice_type;
    h.idr = false;
    h.frame_num = 1;
    h.pic_order_cnt_lsb = 2;
    BitWriter t;
    stream_builder::put_slice_header(t, sps, pps, h);
    c.body(t);
    testing_bits::append(s, testing_bits::escaped(stream_builder::slice_nal(t, h)));
    return s;
}

class Built : public testing::TestWithParam<built_case> {};

TEST_P(Built, OneWarningAndTheMacroblocksConcealed)
{
    const built_case &c = GetParam();
    const decoded d = decode(built_stream(c), CORVINA_RULES_STANDARD);
    EXPECT_EQ(d.error, 0);
    EXPECT_EQ(out_of_step_lines(d), std::vector<std::string>{c.warning});
    ASSERT_EQ(d.pictures.size(), 2u);
    EXPECT_EQ(d.pictures[0], picture_of(kSeedA, kSeedB));
    EXPECT_EQ(d.pictures[1], picture_of(c.seed0, c.seed1));
}

INSTANTIATE_TEST_SUITE_P(SliceErrors, Built, testing::ValuesIn(kBuilt),
                         [](const testing::TestParamInfo<built_case> &i) { return std::string(i.param.name); });

}  // namespace
