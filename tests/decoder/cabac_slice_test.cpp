// CABAC slices under H.264's rules:
//  - the streams of tests/data/cabac (JCodec's one-feature streams, a PCM
//    stream of the OpenH264 collection, x264 P streams) against the MD5 of
//    ffmpeg's whole output (manifest.tsv there);
//  - the mb_type and sub_mb_type decoders against every bin string of the
//    type tables (tests/data/cabac/type-bin-strings.md, a copy of the derived
//    tables), encoded bin by bin with the contexts the table names;
//  - the unary and Exp-Golomb binarisations (ref_idx, mvd, mb_qp_delta,
//    residual levels) against an encoder written here after their definitions;
//  - damaged slices: one warning, the rest of the stream decoded.
#include <gtest/gtest.h>
#include <md5.h>

#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cabac_encoder.h"
#include "cabac_mb.h"
#include "corvina/corvina.h"
#include "input_inline.h"
#include "tempfile.h"

namespace {

using testing_bits::BitWriter;
using testing_bits::CabacEncoder;
using Bytes = std::vector<uint8_t>;

std::vector<std::string> split(const std::string &line, char sep)
{
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string f; std::getline(in, f, sep);) out.push_back(f);
    return out;
}

// ---- whole streams

struct decoded {
    int pictures = 0;
    std::string md5;
    std::vector<std::string> messages;
};

decoded decode(const Bytes &stream)
{
    decoded d;
    corvina_settings s;
    corvina_default_settings(&s);
    s.message = [](void *user, int, const char *text) { static_cast<decoded *>(user)->messages.push_back(text); };
    s.message_user = &d;
    std::unique_ptr<corvina_decoder, decltype(&corvina_close)> dec(corvina_open(&s), corvina_close);
    if (!dec) return d;
    MD5_CTX ctx;
    MD5Init(&ctx);
    auto drain = [&] {
        corvina_picture p;
        while (corvina_receive_picture(dec.get(), &p) == CORVINA_PICTURE) {
            ++d.pictures;
            for (int c = 0; c < 3; c++) {
                const int w = c ? (p.width + 1) / 2 : p.width, h = c ? (p.height + 1) / 2 : p.height;
                for (int y = 0; y < h; y++) MD5Update(&ctx, p.plane[c] + size_t(y) * p.stride[c], size_t(w));
            }
        }
    };
    if (corvina_send_data(dec.get(), stream.data(), stream.size(), CORVINA_NO_PTS) >= 0) drain();
    if (corvina_flush(dec.get()) >= 0) drain();
    char hex[MD5_DIGEST_STRING_LENGTH];
    d.md5 = MD5End(&ctx, hex);
    return d;
}

struct stream_case {
    std::string file;
    int pictures;
    std::string md5;
};
void PrintTo(const stream_case &c, std::ostream *os) { *os << c.file; }

std::vector<stream_case> stream_cases()
{
    std::vector<stream_case> cases;
    const auto lines = testing_files::read_lines(testing_files::source_path("tests/data/cabac/manifest.tsv"));
    for (size_t i = 1; i < lines.size(); ++i) {
        const auto f = split(lines[i], '\t');
        if (f.size() >= 3) cases.push_back({f[0], std::stoi(f[1]), f[2]});
    }
    return cases;
}

class CabacStream : public testing::TestWithParam<stream_case> {};

TEST_P(CabacStream, MatchesFfmpeg)
{
    const stream_case &c = GetParam();
    const decoded d = decode(testing_files::read_file(testing_files::source_path("tests/data/cabac/" + c.file)));
    EXPECT_EQ(d.pictures, c.pictures);
    EXPECT_EQ(d.md5, c.md5);
    EXPECT_TRUE(d.messages.empty()) << d.messages[0];
}

INSTANTIATE_TEST_SUITE_P(Streams, CabacStream, testing::ValuesIn(stream_cases()),
                         [](const testing::TestParamInfo<stream_case> &i) {
                             std::string n = i.param.file.substr(0, i.param.file.rfind('.'));
                             for (char &ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

TEST(CabacStreamTable, HasTheCases) { EXPECT_GE(stream_cases().size(), 9u); }

// ---- the type tables, bin by bin

// A coder whose contexts start from one slice's initialisation, with the
// encoder's own copy of them.
struct coder_pair {
    cabac_slice_coder dec;
    cabac_context enc_ctx[CABAC_CONTEXT_COUNT];
    BitWriter out;
    CabacEncoder enc{out};
    explicit coder_pair(int is_I, int idc, int qp)
    {
        cabac_init_contexts(enc_ctx, is_I, idc, qp);
        cabac_init_contexts(dec.ctx, is_I, idc, qp);
    }
    // Ends the data (a terminate bin of 1 unless one was written) and starts the decoder on it.
    bitreader start(bool terminated = false)
    {
        if (!terminated) enc.terminate(1);
        bytes = out.bytes();
        bytes.resize(bytes.size() + 8, 0);
        bitreader r{bytes.data(), int(bytes.size()), 0, 0};
        return r;
    }
    Bytes bytes;
};

struct table_row {
    std::string table;
    int value;
    std::string bins;
    std::vector<std::string> ctx;  // per bin: a number, "T", or "N+inc"
};

std::vector<table_row> table_rows()
{
    std::vector<table_row> rows;
    std::string table;
    for (const std::string &line :
         testing_files::read_lines(testing_files::source_path("tests/data/cabac/type-bin-strings.md"))) {
        if (line.rfind("### ", 0) == 0) {
            table = line.substr(4);
            continue;
        }
        const auto f = split(line, '|');
        // "| value | name | bin string | ctxIdx per bin |"
        if (f.size() < 5 || f[1].find_first_not_of(" 0123456789") != std::string::npos) continue;
        table_row r;
        r.table = table;
        r.value = std::stoi(f[1]);
        std::istringstream bins(f[3]), ctx(f[4]);
        bins >> r.bins;
        for (std::string c; ctx >> c;) r.ctx.push_back(c);
        rows.push_back(r);
    }
    return rows;
}

// Encodes the row's bins with inc for its "+inc" bin; false for a malformed row.
bool encode_row(coder_pair &p, const table_row &r, int inc, bool *terminated)
{
    if (r.bins.size() != r.ctx.size()) return false;
    *terminated = false;
    for (size_t i = 0; i < r.bins.size(); ++i) {
        const int bin = r.bins[i] - '0';
        const std::string &c = r.ctx[i];
        if (c == "T") {
            p.enc.terminate(bin);
            *terminated = bin != 0;
        } else {
            const int idx = std::stoi(c) + (c.find("+inc") != std::string::npos ? inc : 0);
            p.enc.decision(p.enc_ctx[idx], bin);
        }
    }
    return true;
}

TEST(CabacTypes, EveryBinStringOfTheTablesDecodesToItsValue)
{
    const std::vector<table_row> rows = table_rows();
    ASSERT_EQ(rows.size(), 26u + 30u + 49u + 4u + 13u);
    int checked = 0;
    for (const table_row &r : rows) {
        for (int inc = 0; inc < 3; ++inc) {
            coder_pair p(r.table.find("I slices") != std::string::npos, 1, 28);
            bool terminated = false;
            ASSERT_TRUE(encode_row(p, r, inc, &terminated)) << r.table << " " << r.value;
            bitreader rd = p.start(terminated);
            ASSERT_TRUE(cabac_engine_init(p.dec.e, rd));
            int got = -1;
            if (r.table.rfind("mb_type, I", 0) == 0) got = cabac_mb_type_I(p.dec, inc);
            else if (r.table.rfind("mb_type, P", 0) == 0) got = cabac_mb_type_P(p.dec);
            else if (r.table.rfind("mb_type, B", 0) == 0) got = cabac_mb_type_B(p.dec, inc);
            else if (r.table.rfind("sub_mb_type, P", 0) == 0) got = cabac_sub_mb_type_P(p.dec);
            else if (r.table.rfind("sub_mb_type, B", 0) == 0) got = cabac_sub_mb_type_B(p.dec);
            EXPECT_EQ(got, r.value) << r.table << " bins " << r.bins << " inc " << inc;
            // Exactly the row's bins were read: the next is the final terminate bin.
            if (!terminated) {
                EXPECT_EQ(cabac_end_of_slice_flag(p.dec), 1) << r.table << " " << r.value;
            }
            ++checked;
        }
    }
    EXPECT_EQ(checked, 3 * int(rows.size()));
}

// ---- unary and Exp-Golomb binarisations, encoded after their definitions

// Truncated unary value of cMax (cMax: no closing 0), bin i at ctx_of(i).
template <class F>
void put_tu(coder_pair &p, int value, int cMax, F ctx_of)
{
    for (int i = 0; i < value; ++i) p.enc.decision(p.enc_ctx[ctx_of(i)], 1);
    if (value < cMax) p.enc.decision(p.enc_ctx[ctx_of(value)], 0);
}

// The k-th order Exp-Golomb suffix of UEGk, in bypass bins.
void put_eg(coder_pair &p, int v, int k)
{
    while (v >= (1 << k)) {
        p.enc.bypass(1);
        v -= 1 << k;
        ++k;
    }
    p.enc.bypass(0);
    while (k-- > 0) p.enc.bypass((v >> k) & 1);
}

TEST(CabacBinarisations, RefIdxMvdAndQpDeltaComeBack)
{
    std::mt19937 rng(20);
    for (int round = 0; round < 200; ++round) {
        coder_pair p(0, round % 3, int(rng() % 52));
        struct item {
            int kind, value, inc;
        };
        std::vector<item> items;
        for (int i = 0; i < 40; ++i) {
            const int kind = int(rng() % 3);
            int v = 0, inc = int(rng() % 4);
            if (kind == 0) {  // ref_idx_lX: unary, bins at 54 + inc, 58, 59...
                v = int(rng() % 20);
                put_tu(p, v, 1 << 30, [&](int b) { return 54 + (b == 0 ? inc : b == 1 ? 4 : 5); });
            } else if (kind == 1) {  // mvd: UEG3, uCoff 9, signed
                const int range = rng() % 4 == 0 ? 70000 : 40;
                v = int(rng() % (2 * range + 1)) - range;
                const int base = (rng() & 1) ? 47 : 40, sum = int(rng() % 60);
                inc = base * 1000 + sum;
                const int a = v < 0 ? -v : v, ctx0 = sum < 3 ? 0 : sum > 32 ? 2 : 1;
                put_tu(p, a < 9 ? a : 9, 9, [&](int b) { return base + (b == 0 ? ctx0 : b < 4 ? b + 2 : 6); });
                if (a >= 9) put_eg(p, a - 9, 3);
                if (a) p.enc.bypass(v < 0);
            } else {  // mb_qp_delta: unary of the mapped value, bins at 60 + 0/1, 62, 63...
                v = int(rng() % 52) - 26;
                const int k = v > 0 ? 2 * v - 1 : -2 * v;
                put_tu(p, k, 1 << 30, [&](int b) { return 60 + (b == 0 ? (inc & 1) : b == 1 ? 2 : 3); });
            }
            items.push_back({kind, v, inc});
        }
        bitreader rd = p.start();
        ASSERT_TRUE(cabac_engine_init(p.dec.e, rd));
        for (const item &it : items) {
            int got;
            if (it.kind == 0) got = cabac_ref_idx(p.dec, it.inc);
            else if (it.kind == 1) got = cabac_mvd(p.dec, it.inc / 1000 == 47, it.inc % 1000);
            else got = cabac_mb_qp_delta(p.dec, it.inc & 1);
            ASSERT_EQ(got, it.value) << "kind " << it.kind << " round " << round;
        }
        EXPECT_EQ(cabac_end_of_slice_flag(p.dec), 1);
    }
}

// A block as its syntax codes it: coded_block_flag, the significance map, then
// coeff_abs_level_minus1 (prefix TU 14 with its contexts, UEG0 suffix) and the
// sign from the last level back.
void put_block(coder_pair &p, int cat, int cbf_inc, const std::vector<int> &levels)
{
    static const int cbf_off[5] = {0, 4, 8, 12, 16}, sig_off[5] = {0, 15, 29, 44, 47}, abs_off[5] = {0, 10, 20, 30, 39};
    int last = -1;
    for (size_t i = 0; i < levels.size(); ++i)
        if (levels[i]) last = int(i);
    p.enc.decision(p.enc_ctx[85 + cbf_off[cat] + cbf_inc], last >= 0);
    if (last < 0) return;
    const int n = int(levels.size());
    for (int i = 0; i < n - 1; ++i) {
        const int sig_inc = cat == 3 ? (i < 2 ? i : 2) : i;
        p.enc.decision(p.enc_ctx[105 + sig_off[cat] + sig_inc], levels[i] != 0);
        if (levels[i]) p.enc.decision(p.enc_ctx[166 + sig_off[cat] + sig_inc], i == last);
        if (i == last) break;
    }
    int eq1 = 0, gt1 = 0;
    for (int i = last; i >= 0; --i) {
        if (!levels[i]) continue;
        const int a = levels[i] < 0 ? -levels[i] : levels[i], m1 = a - 1;
        const int inc0 = gt1 ? 0 : (1 + eq1 < 4 ? 1 + eq1 : 4);
        const int inc_rest = 5 + (gt1 < 4 - (cat == 3) ? gt1 : 4 - (cat == 3));
        put_tu(p, m1 < 14 ? m1 : 14, 14, [&](int b) { return 227 + abs_off[cat] + (b == 0 ? inc0 : inc_rest); });
        if (m1 >= 14) put_eg(p, m1 - 14, 0);
        p.enc.bypass(levels[i] < 0);
        if (a == 1) ++eq1;
        else ++gt1;
    }
}

TEST(CabacBinarisations, ResidualBlocksOfEveryCategoryComeBack)
{
    static const int max_coeff[5] = {16, 15, 16, 4, 15};
    std::mt19937 rng(21);
    for (int round = 0; round < 100; ++round) {
        coder_pair p(round & 1, 2, int(rng() % 52));
        struct block {
            int cat, inc;
            std::vector<int> levels;
        };
        std::vector<block> blocks;
        for (int b = 0; b < 30; ++b) {
            block bl{int(rng() % 5), int(rng() % 4), {}};
            const int density = int(rng() % 4);
            for (int i = 0; i < max_coeff[bl.cat]; ++i) {
                int v = 0;
                if (int(rng() % 4) < density) {
                    const int big = rng() % 8 == 0 ? 5000 : rng() % 2 ? 20 : 2;
                    v = 1 + int(rng() % big);
                    if (rng() & 1) v = -v;
                }
                bl.levels.push_back(v);
            }
            put_block(p, bl.cat, bl.inc, bl.levels);
            blocks.push_back(bl);
        }
        bitreader rd = p.start();
        ASSERT_TRUE(cabac_engine_init(p.dec.e, rd));
        for (const block &bl : blocks) {
            int got[16] = {};
            const int n = cabac_residual_block(p.dec, bl.cat, bl.inc, got, max_coeff[bl.cat]);
            int want_n = 0;
            for (int v : bl.levels) want_n += v != 0;
            ASSERT_EQ(n, want_n) << "round " << round;
            ASSERT_EQ(std::vector<int>(got, got + max_coeff[bl.cat]), bl.levels) << "round " << round;
        }
        EXPECT_EQ(cabac_end_of_slice_flag(p.dec), 1);
    }
}

// ---- damaged slices

std::vector<size_t> slice_starts(const Bytes &s)
{
    std::vector<size_t> at;
    for (size_t i = 0; i + 3 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && ((s[i + 3] & 31) == 1 || (s[i + 3] & 31) == 5))
            at.push_back(i + 3);
    return at;
}

// A slice cut short or with its data flipped ends with one warning naming a
// macroblock; every picture still comes out.
TEST(CabacDamaged, OneWarningAndEveryPicture)
{
    const Bytes good = testing_files::read_file(testing_files::source_path("tests/data/cabac/x264-cabac-p-qcif.264"));
    const std::vector<size_t> starts = slice_starts(good);
    ASSERT_GE(starts.size(), 12u);
    const size_t slice = starts[7], next = starts[8] - 3;
    struct damage {
        const char *what;
        Bytes stream;
    };
    std::vector<damage> cases;
    {
        Bytes cut(good.begin(), good.begin() + long(slice + (next - slice) / 2));
        cut.insert(cut.end(), good.begin() + long(next), good.end());
        cases.push_back({"cut in half", cut});
    }
    {
        Bytes flipped = good;
        for (size_t i = slice + 8; i < next; i += 5) flipped[i] ^= 0x5A;
        cases.push_back({"bytes flipped", flipped});
    }
    for (const damage &d : cases) {
        const decoded out = decode(d.stream);
        EXPECT_EQ(out.pictures, 12) << d.what;
        int warnings = 0;
        for (const std::string &m : out.messages)
            if (m.find("out of range at macroblock") != std::string::npos &&
                m.find("rest of the slice concealed!") != std::string::npos)
                ++warnings;
        EXPECT_EQ(warnings, 1) << d.what;
    }
}

// CAVLC-like data under a CABAC picture parameter set (sent after the
// open): read as CABAC, each slice falls out of step somewhere and ends with
// its warning; the pictures of the other set come out all the same.
TEST(CabacDamaged, CavlcDataReadAsCabac)
{
    const decoded out =
        decode(testing_files::read_file(testing_files::source_path("tests/data/hostile/midstream-cabac-pps.264")));
    EXPECT_GE(out.pictures, 10);
    int warnings = 0;
    for (const std::string &m : out.messages) {
        EXPECT_EQ(m.rfind("H.264 Warning: ", 0), 0u) << m;
        warnings += m.find("rest of the slice concealed!") != std::string::npos;
    }
    EXPECT_GT(warnings, 10);
}

}  // namespace
