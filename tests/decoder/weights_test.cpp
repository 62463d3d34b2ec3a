// Weighted prediction under H.264's rules: the slice header's
// pred_weight_table read into a pred_weights record (hand-built headers, each
// table checked against the entries written, the ones left out holding
// {1 << denom, 0}, values out of range ending the slice with one warning),
// the implicit weights of weighted_bipred_idc 2 against their equations and
// hand-worked pairs, and an x264 stream with weighted P slices against
// ffmpeg's MD5 of every picture.
#include <gtest/gtest.h>

#include <md5.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bitwriter.h"
#include "corvina/corvina.h"
#include "slicehdr.h"
#include "tempfile.h"
#include "weights.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testing_bits::BitWriter;

struct Collected {
    std::vector<std::string> messages;
    msg_sink sink{[](void *user, int, const char *text) { static_cast<Collected *>(user)->messages.push_back(text); },
                  this};
};

// ---- pred_weight_table

// One entry of a list as written: the flags and what follows them.
struct Entry {
    int luma_flag, w, o;
    int chroma_flag, cb_w, cb_o, cr_w, cr_o;
};

struct TableCase {
    const char *what;
    int slice_type;  // 0 P, 1 B
    int luma_denom, chroma_denom;
    std::vector<Entry> l0, l1;  // their sizes are the slices' num_ref_idx_active
    const char *warning;        // null: the header reads through
};

constexpr int kInitQp = 26, kQpDelta = -3;

seq_parameter_set test_sps()
{
    seq_parameter_set s;
    memset(&s, 0, sizeof s);
    s.log2_max_frame_num = 4;
    s.MaxFrameNum = 16;
    s.log2_max_pic_order_cnt_lsb = 4;
    s.frame_mbs_only_flag = 1;
    s.PicWidthInMbs = 2;
    s.FrameHeightInMbs = 1;
    s.num_ref_frames = 4;
    return s;
}

pic_parameter_set test_pps(int slice_type)
{
    pic_parameter_set p;
    memset(&p, 0, sizeof p);
    p.num_slice_groups = 1;
    p.num_ref_idx_l0_active = 1;
    p.num_ref_idx_l1_active = 1;
    p.pic_init_qp = kInitQp;
    if (slice_type == 1) p.weighted_bipred_idc = 1;
    else p.weighted_pred_flag = 1;
    return p;
}

void put_entries(BitWriter &w, const std::vector<Entry> &list)
{
    for (const Entry &e : list) {
        w.put(uint64_t(e.luma_flag), 1);
        if (e.luma_flag) w.se(e.w).se(e.o);
        w.put(uint64_t(e.chroma_flag), 1);
        if (e.chroma_flag) w.se(e.cb_w).se(e.cb_o).se(e.cr_w).se(e.cr_o);
    }
}

// A reference slice (nal_ref_idc 2) whose counts are overridden to the
// lists' sizes, its table, then the marking flag and slice_qp_delta.
Bytes slice_unit(const TableCase &c, int luma_denom_written, int chroma_denom_written)
{
    BitWriter w;
    w.put(0x41, 8);
    w.ue(0).ue(uint32_t(c.slice_type)).ue(0).put(3, 4).put(6, 4);
    if (c.slice_type == 1) w.put(1, 1);  // direct_spatial_mv_pred_flag
    w.put(1, 1).ue(uint32_t(c.l0.size() - 1));
    if (c.slice_type == 1) w.ue(uint32_t(c.l1.size() - 1));
    w.put(0, 1);                        // no list 0 commands
    if (c.slice_type == 1) w.put(0, 1); // no list 1 commands
    w.ue(uint32_t(luma_denom_written)).ue(uint32_t(chroma_denom_written));
    put_entries(w, c.l0);
    if (c.slice_type == 1) put_entries(w, c.l1);
    w.put(0, 1);  // adaptive_ref_pic_marking_mode_flag
    w.se(kQpDelta);
    w.trailing();
    return w.bytes();
}

// What the table must hold: every entry written, the others the defaults.
pred_weights expected_table(const TableCase &c)
{
    pred_weights e;
    memset(&e, 0, sizeof e);
    e.mode = PRED_WEIGHTS_EXPLICIT;
    e.luma_log2_denom = c.luma_denom;
    e.chroma_log2_denom = c.chroma_denom;
    for (int l = 0; l < 2; ++l) {
        const std::vector<Entry> &list = l ? c.l1 : c.l0;
        for (int i = 0; i < 32; ++i) {
            const bool written = i < int(list.size()) && (l == 0 || c.slice_type == 1);
            const Entry none{0, 0, 0, 0, 0, 0, 0, 0};
            const Entry &x = written ? list[size_t(i)] : none;
            e.luma[l][i][0] = int16_t(x.luma_flag ? x.w : 1 << c.luma_denom);
            e.luma[l][i][1] = int16_t(x.luma_flag ? x.o : 0);
            e.chroma[l][i][0][0] = int16_t(x.chroma_flag ? x.cb_w : 1 << c.chroma_denom);
            e.chroma[l][i][0][1] = int16_t(x.chroma_flag ? x.cb_o : 0);
            e.chroma[l][i][1][0] = int16_t(x.chroma_flag ? x.cr_w : 1 << c.chroma_denom);
            e.chroma[l][i][1][1] = int16_t(x.chroma_flag ? x.cr_o : 0);
        }
    }
    return e;
}

const Entry kPlain{0, 0, 0, 0, 0, 0, 0, 0};

const TableCase kTables[] = {
    {"P, one entry, luma only", 0, 6, 0, {{1, 67, -3, 0, 0, 0, 0, 0}}, {}, nullptr},
    {"P, three entries, mixed flags", 0, 5, 4,
     {{1, 40, 2, 1, 16, -5, 17, 9}, kPlain, {0, 0, 0, 1, -128, 127, 127, -128}}, {}, nullptr},
    {"P, extremes of every value", 0, 7, 7, {{1, -128, 127, 1, 127, -128, -128, 127}, {1, 127, -128, 0, 0, 0, 0, 0}},
     {}, nullptr},
    {"P, sixteen entries, the last weighted", 0, 0, 1,
     {kPlain, kPlain, kPlain, kPlain, kPlain, kPlain, kPlain, kPlain, kPlain, kPlain, kPlain, kPlain, kPlain,
      kPlain, kPlain, {1, 3, 1, 1, 2, 0, 1, -1}},
     {}, nullptr},
    {"B, both lists", 1, 3, 2, {{1, 9, 1, 0, 0, 0, 0, 0}, kPlain}, {{0, 0, 0, 1, 5, -7, 3, 8}}, nullptr},
    {"luma_log2_weight_denom 8", 0, 8, 0, {kPlain}, {},
     "H.264 Warning: luma_log2_weight_denom 8 out of range, slice skipped!\n"},
    {"chroma_log2_weight_denom 8", 0, 0, 8, {kPlain}, {},
     "H.264 Warning: chroma_log2_weight_denom 8 out of range, slice skipped!\n"},
    {"luma weight 128", 0, 6, 6, {kPlain, {1, 128, 0, 0, 0, 0, 0, 0}}, {},
     "H.264 Warning: luma_weight_l0 128 out of range, slice skipped!\n"},
    {"luma offset -129", 0, 6, 6, {{1, 64, -129, 0, 0, 0, 0, 0}}, {},
     "H.264 Warning: luma_offset_l0 -129 out of range, slice skipped!\n"},
    {"Cr weight -129", 0, 6, 6, {{0, 0, 0, 1, 64, 0, -129, 0}}, {},
     "H.264 Warning: chroma_weight_l0 -129 out of range, slice skipped!\n"},
    {"Cb offset 128", 0, 6, 6, {{0, 0, 0, 1, 64, 128, 64, 0}}, {},
     "H.264 Warning: chroma_offset_l0 128 out of range, slice skipped!\n"},
    {"list 1 luma weight 200", 1, 6, 6, {kPlain}, {{1, 200, 0, 0, 0, 0, 0, 0}},
     "H.264 Warning: luma_weight_l1 200 out of range, slice skipped!\n"},
};

TEST(PredWeightTable, ReadIntoTheRecordOrRefusedAtTheFirstValueOutOfRange)
{
    const seq_parameter_set s = test_sps();
    for (const TableCase &c : kTables) {
        const pic_parameter_set p = test_pps(c.slice_type);
        const Bytes unit = slice_unit(c, c.luma_denom, c.chroma_denom);
        const nal_unit nalu{int(unit.size()), 0, 2, 1, nullptr};
        Collected got;
        slice_header h;
        static slice_ref_commands cmds;
        static pred_weights pw;
        bitreader r{unit.data(), int(unit.size()), 1, 0};
        const int result = decode_slice_header_weighted_r(r, &h, &cmds, &pw, &s, &p, &nalu, &got.sink);
        if (c.warning) {
            EXPECT_EQ(result, -1) << c.what;
            ASSERT_EQ(got.messages.size(), 1u) << c.what;
            EXPECT_EQ(got.messages[0], c.warning) << c.what;
            continue;
        }
        EXPECT_EQ(result, 1) << c.what;
        EXPECT_TRUE(got.messages.empty()) << c.what;
        // The reader went through the table: the QP after it is the one written.
        EXPECT_EQ(h.SliceQPY, kInitQp + kQpDelta) << c.what;
        EXPECT_EQ(h.num_ref_idx_l0_active, int(c.l0.size())) << c.what;
        const pred_weights want = expected_table(c);
        EXPECT_EQ(pw.mode, want.mode) << c.what;
        EXPECT_EQ(pw.luma_log2_denom, want.luma_log2_denom) << c.what;
        EXPECT_EQ(pw.chroma_log2_denom, want.chroma_log2_denom) << c.what;
        EXPECT_EQ(memcmp(pw.luma, want.luma, sizeof pw.luma), 0) << c.what;
        EXPECT_EQ(memcmp(pw.chroma, want.chroma, sizeof pw.chroma), 0) << c.what;

        // The older forms still stop before the table.
        r = bitreader{unit.data(), int(unit.size()), 1, 0};
        EXPECT_EQ(decode_slice_header_checked_r(r, &h, &cmds, &s, &p, &nalu, nullptr), 0) << c.what;
    }
}

// A unit cut anywhere: the header is read as far as it goes, and whatever
// the table then holds lies within what the kernels take (denominators
// 0..7, weights and offsets -128..127).
TEST(PredWeightTable, CutUnitsLeaveEveryValueInRange)
{
    const seq_parameter_set s = test_sps();
    for (const TableCase &c : kTables) {
        if (c.warning) continue;
        const pic_parameter_set p = test_pps(c.slice_type);
        const Bytes whole = slice_unit(c, c.luma_denom, c.chroma_denom);
        for (size_t n = 2; n < whole.size(); ++n) {
            const Bytes unit(whole.begin(), whole.begin() + long(n));
            const nal_unit nalu{int(unit.size()), 0, 2, 1, nullptr};
            slice_header h;
            static slice_ref_commands cmds;
            static pred_weights pw;
            bitreader r{unit.data(), int(unit.size()), 1, 0};
            const int result = decode_slice_header_weighted_r(r, &h, &cmds, &pw, &s, &p, &nalu, nullptr);
            EXPECT_TRUE(result == 1 || result == -1) << c.what << " cut at " << n;
            if (result != 1 || pw.mode != PRED_WEIGHTS_EXPLICIT) continue;
            EXPECT_TRUE(pw.luma_log2_denom >= 0 && pw.luma_log2_denom <= 7) << c.what << " cut at " << n;
            EXPECT_TRUE(pw.chroma_log2_denom >= 0 && pw.chroma_log2_denom <= 7) << c.what << " cut at " << n;
            for (int l = 0; l < 2; ++l)
                for (int i = 0; i < 32; ++i) {
                    const int16_t v[6] = {pw.luma[l][i][0], pw.luma[l][i][1], pw.chroma[l][i][0][0],
                                          pw.chroma[l][i][0][1], pw.chroma[l][i][1][0], pw.chroma[l][i][1][1]};
                    for (int16_t x : v) ASSERT_TRUE(x >= -128 && x <= 128) << c.what << " cut at " << n;
                }
        }
    }
}

// A slice of a PPS without weights leaves the record at its default, and a
// kernel lookup on it changes nothing.
TEST(PredWeightTable, NoTableGivesTheDefault)
{
    const seq_parameter_set s = test_sps();
    pic_parameter_set p = test_pps(0);
    p.weighted_pred_flag = 0;
    BitWriter w;
    w.put(0x41, 8).ue(0).ue(0).ue(0).put(3, 4).put(6, 4).put(0, 1).put(0, 1).put(0, 1).se(kQpDelta).trailing();
    const Bytes unit = w.bytes();
    const nal_unit nalu{int(unit.size()), 0, 2, 1, nullptr};
    slice_header h;
    static slice_ref_commands cmds;
    static pred_weights pw;
    memset(&pw, 0x55, sizeof pw);
    bitreader r{unit.data(), int(unit.size()), 1, 0};
    EXPECT_EQ(decode_slice_header_weighted_r(r, &h, &cmds, &pw, &s, &p, &nalu, nullptr), 1);
    EXPECT_EQ(h.SliceQPY, kInitQp + kQpDelta);
    EXPECT_EQ(pw.mode, PRED_WEIGHTS_DEFAULT);
    int log_wd = -1, wt = -1, o = -1;
    EXPECT_EQ(pred_weights_uni(&pw, 0, 0, 0, &log_wd, &wt, &o), 0);
}

// A table whose every entry is left out gives weights that change nothing:
// the P slice's samples stay as predicted.
TEST(PredWeightTable, LeftOutEntriesNeedNoWeighting)
{
    const TableCase c{"four plain entries", 0, 5, 3, {kPlain, kPlain, kPlain, kPlain}, {}, nullptr};
    const pred_weights pw = expected_table(c);
    for (int ref = 0; ref < 32; ++ref)
        for (int comp = 0; comp < 3; ++comp) {
            int log_wd, w, o;
            EXPECT_EQ(pred_weights_uni(&pw, 0, ref, comp, &log_wd, &w, &o), 0) << ref << " " << comp;
        }
}

// ---- implicit weights

// w1 as H.264 writes it: tb and td the POC distances clipped to -128..127,
// tx = (16384 + Abs(td / 2)) / td, DistScaleFactor = Clip3(-1024, 1023,
// (tb * tx + 32) >> 6); 32 when long-term, td 0, or DistScaleFactor >> 2
// outside -64..128.
int w1_by_the_equations(int cur, int poc0, int poc1, bool long_term)
{
    auto clip3 = [](long long lo, long long hi, long long v) { return v < lo ? lo : v > hi ? hi : v; };
    const long long tb = clip3(-128, 127, (long long)cur - poc0);
    const long long td = clip3(-128, 127, (long long)poc1 - poc0);
    if (long_term || td == 0) return 32;
    const long long tx = (16384 + std::llabs(td / 2)) / td;
    const long long dsf = clip3(-1024, 1023, (tb * tx + 32) >> 6);
    if ((dsf >> 2) < -64 || (dsf >> 2) > 128) return 32;
    return int(dsf >> 2);
}

TEST(ImplicitWeights, HandWorkedPairs)
{
    struct Case {
        const char *what;
        int cur, poc0, poc1, long_term, w1;
    };
    const Case cases[] = {
        // tb 4, td 8: tx 2048, DistScaleFactor (8192 + 32) >> 6 = 128.
        {"midway", 4, 0, 8, 0, 32},
        {"a quarter from list 0", 2, 0, 8, 0, 16},
        {"three quarters", 6, 0, 8, 0, 48},
        // td -8: tx -2048, tb -4: (8192 + 32) >> 6 = 128.
        {"list 1 before list 0", 4, 8, 0, 0, 32},
        // tb -4, td 4: tx 4096, (-16384 + 32) >> 6 = -256, >> 2 = -64: kept.
        {"extrapolated back to -64", -4, 0, 4, 0, -64},
        // tb -6: (-24576 + 32) >> 6 = -384, >> 2 = -96 below -64.
        {"beyond -64", -6, 0, 4, 0, 32},
        // tb 8, td 4: (32768 + 32) >> 6 = 512, >> 2 = 128: kept.
        {"extrapolated forward to 128", 8, 0, 4, 0, 128},
        // tb 20, td 2: 2560 clipped to 1023, >> 2 = 255 above 128.
        {"beyond 128", 20, 0, 2, 0, 32},
        // tb and td clipped to 127: tx 129, (16383 + 32) >> 6 = 256.
        {"distances clipped", 300, 0, 200, 0, 64},
        {"same POCs", 4, 8, 8, 0, 32},
        {"long-term", 2, 0, 8, 1, 32},
        {"POCs near the int32 ends", 0, INT32_MIN, INT32_MAX, 0, w1_by_the_equations(0, INT32_MIN, INT32_MAX, false)},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(pred_weights_implicit_w1(c.cur, c.poc0, c.poc1, c.long_term), c.w1) << c.what;
        EXPECT_EQ(w1_by_the_equations(c.cur, c.poc0, c.poc1, c.long_term), c.w1) << c.what;
    }
}

TEST(ImplicitWeights, EveryPairOfSmallDistancesFollowsTheEquations)
{
    for (int cur = -40; cur <= 40; ++cur)
        for (int poc0 = -40; poc0 <= 40; poc0 += 3)
            for (int poc1 = -40; poc1 <= 40; poc1 += 5)
                ASSERT_EQ(pred_weights_implicit_w1(cur, poc0, poc1, 0), w1_by_the_equations(cur, poc0, poc1, false))
                    << cur << " " << poc0 << " " << poc1;
}

// The table of a slice: each pair from its references, long-term ones and
// pairs beyond the lists at 32; the bi-prediction lookup gives logWD 5,
// w0 = 64 - w1 and no offsets, for luma and chroma alike.
TEST(ImplicitWeights, TableOfASlice)
{
    const int32_t poc0[3] = {0, -8, 16}, long0[3] = {0, 0, 1};
    const int32_t poc1[2] = {8, 24}, long1[2] = {0, 0};
    const int cur = 4;
    static pred_weights pw;
    memset(&pw, 0x55, sizeof pw);
    pred_weights_implicit(&pw, cur, poc0, long0, 3, poc1, long1, 2);
    EXPECT_EQ(pw.mode, PRED_WEIGHTS_IMPLICIT);
    for (int i = 0; i < 32; ++i)
        for (int j = 0; j < 32; ++j) {
            const int want = i < 3 && j < 2 ? w1_by_the_equations(cur, poc0[i], poc1[j], long0[i] || long1[j]) : 32;
            ASSERT_EQ(pw.implicit_w1[i][j], want) << i << " " << j;
            for (int comp = 0; comp < 3; ++comp) {
                int log_wd, w0, w1, o0, o1;
                pred_weights_bi(&pw, i, j, comp, &log_wd, &w0, &w1, &o0, &o1);
                ASSERT_EQ(log_wd, 5);
                ASSERT_EQ(w1, want);
                ASSERT_EQ(w0, 64 - want);
                ASSERT_EQ(o0 | o1, 0);
            }
            int log_wd, w, o;
            ASSERT_EQ(pred_weights_uni(&pw, 0, i, 0, &log_wd, &w, &o), 0);  // one list: as predicted
        }
    EXPECT_EQ(pw.implicit_w1[0][0], 32);   // tb 4, td 8
    // tb 12, td 16: tx 1024, (12288 + 32) >> 6 = 192, >> 2 = 48.
    EXPECT_EQ(pw.implicit_w1[1][0], 48);
    EXPECT_EQ(pw.implicit_w1[2][1], 32);  // long-term
}

// ---- a weighted stream against ffmpeg

std::string md5_of(const Bytes &b)
{
    MD5_CTX ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, b.data(), b.size());
    char hex[MD5_DIGEST_STRING_LENGTH];
    return MD5End(&ctx, hex);
}

std::vector<std::string> lines_of(const std::string &path)
{
    const Bytes b = testing_files::read_file(path);
    std::vector<std::string> out;
    std::string line;
    for (uint8_t c : b) {
        if (c == '\n') {
            out.push_back(line);
            line.clear();
        } else {
            line += char(c);
        }
    }
    return out;
}

// x264 --profile main --bframes 0 --weightp 2 --no-cabac --ref 3 --partitions
// all of a QCIF testsrc2 fading in from black and out to white: weights and
// offsets of -128..127 on luma and chroma, several references with weights
// of their own. Every picture against ffmpeg's framemd5.
TEST(WeightedStream, X264FadesMatchFfmpeg)
{
    const std::string base = testing_files::source_path("tests/data/weights/x264-weightp2-fade-qcif");
    const Bytes stream = testing_files::read_file(base + ".264");
    const std::vector<std::string> want = lines_of(base + ".md5");
    ASSERT_FALSE(stream.empty());
    ASSERT_EQ(want.size(), 24u);
    corvina_settings s;
    corvina_default_settings(&s);
    std::vector<std::string> messages;
    s.message = [](void *user, int, const char *text) {
        static_cast<std::vector<std::string> *>(user)->push_back(text);
    };
    s.message_user = &messages;
    std::unique_ptr<corvina_decoder, decltype(&corvina_close)> dec(corvina_open(&s), corvina_close);
    ASSERT_NE(dec, nullptr);
    ASSERT_EQ(corvina_send_data(dec.get(), stream.data(), stream.size(), CORVINA_NO_PTS), CORVINA_OK);
    ASSERT_EQ(corvina_flush(dec.get()), CORVINA_OK);
    std::vector<std::string> got;
    corvina_picture p;
    while (corvina_receive_picture(dec.get(), &p) == CORVINA_PICTURE) {
        Bytes b;
        for (int c = 0; c < 3; c++) {
            const int w = c ? (p.width + 1) / 2 : p.width, h = c ? (p.height + 1) / 2 : p.height;
            for (int y = 0; y < h; y++)
                b.insert(b.end(), p.plane[c] + size_t(y) * p.stride[c], p.plane[c] + size_t(y) * p.stride[c] + w);
        }
        got.push_back(md5_of(b));
    }
    EXPECT_EQ(got, want);
    EXPECT_TRUE(messages.empty()) << (messages.empty() ? "" : messages[0]);
}

}  // namespace
