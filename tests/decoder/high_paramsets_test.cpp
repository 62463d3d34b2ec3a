// The High profile's parameter sets under the standard rules: the scaling
// lists the SPS and PPS readers keep, resolved through the fall-back rules
// (x264's streams with a list file of their own and with its JVT lists, and
// hand-built sets for the rules A and B), the PPS fields read, and what the
// check still refuses once the High tools are accepted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bitwriter.h"
#include "input_inline.h"
#include "messages.h"
#include "nal.h"
#include "paramsets.h"
#include "scaling.h"
#include "tempfile.h"

namespace {

using testing_bits::BitWriter;

// The frame zig-zag scan of an n x n block, walked along its anti-diagonals:
// raster position (n * row + column) of each scan index.
std::vector<int> zigzag(int n)
{
    std::vector<int> scan;
    for (int d = 0; d < 2 * n - 1; ++d)
        for (int k = 0; k <= d; ++k) {
            // Odd diagonals run down-left from the top row, even ones up-right.
            const int row = d % 2 ? k : d - k, col = d - row;
            if (row < n && col < n) scan.push_back(n * row + col);
        }
    return scan;
}

// Tables 7-3 and 7-4 in sent (zig-zag) order, copied from the project's
// table notes.
const int kIntra4x4[16] = {6, 13, 13, 20, 20, 20, 28, 28, 28, 28, 32, 32, 32, 37, 37, 42};
const int kInter4x4[16] = {10, 14, 14, 20, 20, 20, 24, 24, 24, 24, 27, 27, 27, 30, 30, 34};
const int kIntra8x8[64] = {6,  10, 10, 13, 11, 13, 16, 16, 16, 16, 18, 18, 18, 18, 18, 23, 23, 23, 23, 23, 23, 25,
                           25, 25, 25, 25, 25, 25, 27, 27, 27, 27, 27, 27, 27, 27, 29, 29, 29, 29, 29, 29, 29, 31,
                           31, 31, 31, 31, 31, 33, 33, 33, 33, 33, 36, 36, 36, 36, 38, 38, 38, 40, 40, 42};
const int kInter8x8[64] = {9,  13, 13, 15, 13, 15, 17, 17, 17, 17, 19, 19, 19, 19, 19, 21, 21, 21, 21, 21, 21, 22,
                           22, 22, 22, 22, 22, 22, 24, 24, 24, 24, 24, 24, 24, 24, 25, 25, 25, 25, 25, 25, 25, 27,
                           27, 27, 27, 27, 27, 28, 28, 28, 28, 28, 30, 30, 30, 30, 32, 32, 32, 33, 33, 35};

using List = std::vector<int>;  // sent order
List list_of(const int *v, int n) { return List(v, v + n); }
List flat(int n) { return List(size_t(n), 16); }

// The eight lists of a 4:2:0 matrix, sent order.
std::vector<List> lists_of(const scaling::scaling_matrix &m)
{
    std::vector<List> out;
    for (int i = 0; i < 6; ++i) out.push_back(List(m.list4x4[i], m.list4x4[i] + 16));
    for (int i = 0; i < 2; ++i) out.push_back(List(m.list8x8[i], m.list8x8[i] + 64));
    return out;
}

// ---- sets read from a stream

struct Store {
    paramset_store st{};
    ~Store() { paramsets_clear(&st); }
};

struct Captured {
    std::string notices, errors;
    msg_sink sink{take, this};
    static void take(void *user, int kind, const char *t)
    {
        auto *c = static_cast<Captured *>(user);
        (kind == MSG_NOTICE ? c->notices : c->errors) += t;
    }
};

// Every SPS and PPS of an Annex B file into the store, with the checked readers.
void read_sets(const std::string &path, Store &s, Captured &msgs)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(data.empty()) << path;
    std::vector<size_t> starts;  // first byte after each start code
    for (size_t i = 0; i + 3 <= data.size(); ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) starts.push_back(i + 3);
    for (size_t k = 0; k < starts.size(); ++k) {
        const size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : data.size();
        std::vector<uint8_t> unit(data.begin() + long(starts[k]), data.begin() + long(end));
        const int type = unit[0] & 31;
        if (type != 7 && type != 8) continue;
        const int n = nal_strip_emulation_prevention(unit.data(), int(unit.size()));
        unit.resize(size_t(n) + 8, 0);  // the readers may look a few bytes ahead
        bitreader r{unit.data(), n, 1, 0};
        int replaced = 0;
        if (type == 7) {
            EXPECT_GE(paramsets_read_sps_r(r, &s.st, &msgs.sink, nullptr), 0);
        } else {
            EXPECT_GE(paramsets_read_pps_r(r, &s.st, &msgs.sink, &replaced), 0);
        }
    }
}

scaling::scaling_matrix resolved(const Store &s, int pps_id)
{
    const pps_entry *p = s.st.pps[pps_id];
    const sps_entry *q = s.st.sps[p->pps.seq_parameter_set_id];
    scaling::scaling_matrix m;
    resolve_scaling(q->ext, p->ext, m);
    return m;
}

// x264's list file: "NAME =" then the values in raster order.
std::vector<List> raster_lists_of_file(const std::string &path)
{
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (char &c : text)
        if (c == ',' || c == '=') c = ' ';
    std::istringstream words(text);
    std::vector<List> lists;
    std::string w;
    while (words >> w) {
        if (isalpha(static_cast<unsigned char>(w[0]))) {
            lists.emplace_back();
            continue;
        }
        lists.back().push_back(std::stoi(w));
    }
    return lists;
}

TEST(HighParamsets, X264ListFileResolvedAsWritten)
{
    Store s;
    Captured msgs;
    read_sets(testing_files::source_path("tests/data/high/x264-cqmfile.264"), s, msgs);
    ASSERT_TRUE(s.st.pps[0] && s.st.sps[0]);
    EXPECT_EQ(msgs.errors, "");
    const pps_entry &p = *s.st.pps[0];
    EXPECT_EQ(p.ext.transform_8x8_mode_flag, 1);
    EXPECT_EQ(p.ext.pic_scaling_matrix_present_flag, 1);
    // --chroma-qp-offset 3, less the 2 x264 takes off for its psychovisual RD.
    EXPECT_EQ(p.pps.chroma_qp_index_offset, 1);
    EXPECT_EQ(p.ext.second_chroma_qp_index_offset, 1);
    EXPECT_EQ(s.st.sps[0]->ext.seq_scaling_matrix_present_flag, 0);

    // INTRA4X4_LUMA, _CHROMAU, _CHROMAV, INTER4X4_..., INTRA8X8_LUMA, INTER8X8_LUMA.
    const std::vector<List> file = raster_lists_of_file(testing_files::source_path("tests/data/high/x264-cqmfile.cfg"));
    ASSERT_EQ(file.size(), 8u);
    const std::vector<int> z4 = zigzag(4), z8 = zigzag(8);
    // x264 keeps one list for both chroma planes: Cr's is sent as a fall-back to Cb's.
    const int source[8] = {0, 1, 1, 3, 4, 4, 6, 7};
    const scaling::scaling_matrix m = resolved(s, 0);
    EXPECT_FALSE(m.flat);
    const std::vector<List> got = lists_of(m);
    for (int i = 0; i < 8; ++i) {
        const std::vector<int> &z = i < 6 ? z4 : z8;
        List want;
        for (int pos : z) want.push_back(file[size_t(source[i])][size_t(pos)]);
        EXPECT_EQ(got[size_t(i)], want) << "list " << i;
    }
}

TEST(HighParamsets, X264JvtListsAreTheDefaults)
{
    Store s;
    Captured msgs;
    read_sets(testing_files::source_path("tests/data/high/x264-cqm-jvt.264"), s, msgs);
    ASSERT_TRUE(s.st.pps[0]);
    const std::vector<List> want = {list_of(kIntra4x4, 16), list_of(kIntra4x4, 16), list_of(kIntra4x4, 16),
                                    list_of(kInter4x4, 16), list_of(kInter4x4, 16), list_of(kInter4x4, 16),
                                    list_of(kIntra8x8, 64), list_of(kInter8x8, 64)};
    EXPECT_EQ(lists_of(resolved(s, 0)), want);
}

// ---- hand-built sets

// One list as sent: deltas from 8 to each value (wrapped to -128..127), or
// the one delta that asks for the default list.
void put_list(BitWriter &w, const List &values)
{
    int last = 8;
    for (int v : values) {
        int delta = (v - last + 256) % 256;
        if (delta > 127) delta -= 256;
        w.se(delta);
        last = v;
    }
}
const List kUseDefault = {};
void put_lists(BitWriter &w, const std::vector<const List *> &lists)
{
    for (const List *l : lists) {
        w.bit(l ? 1 : 0);
        if (!l) continue;
        if (l->empty())
            w.se(-8);  // nextScale 0 at once: useDefaultScalingMatrixFlag
        else
            put_list(w, *l);
    }
}

// A High SPS (id 0, 4:2:0, 8 bits, picture order count type 2, 2x2
// macroblocks), with the lists given (null: not sent) or no matrix at all.
std::vector<uint8_t> sps_rbsp(bool matrix, const std::vector<const List *> &lists, int delta_fault = 0)
{
    BitWriter w;
    w.put(0x67, 8);  // the unit header, read past by the caller's reader
    w.put(100, 8).put(0, 8).put(40, 8).ue(0);
    w.ue(1).ue(0).ue(0).bit(0);
    w.bit(matrix ? 1 : 0);
    if (matrix) {
        if (delta_fault) {
            w.bit(1).se(delta_fault);
            for (int i = 1; i < 8; ++i) w.bit(0);
        } else {
            put_lists(w, lists);
        }
    }
    w.ue(0).ue(2).ue(1).bit(0).ue(1).ue(1).bit(1).bit(1).bit(0).bit(0);
    w.trailing();
    return w.bytes();
}

struct PpsTail {
    bool present = true;
    int transform_8x8 = 1;
    bool matrix = false;
    std::vector<const List *> lists;
    int second = 0;
    int delta_fault = 0;
};

std::vector<uint8_t> pps_rbsp(int chroma_qp_index_offset, const PpsTail &t)
{
    BitWriter w;
    w.put(0x68, 8);
    w.ue(0).ue(0).bit(0).bit(0).ue(0).ue(0).ue(0).bit(0).put(0, 2).se(0).se(0).se(chroma_qp_index_offset);
    w.bit(1).bit(0).bit(0);
    if (t.present) {
        w.bit(t.transform_8x8);
        w.bit(t.matrix ? 1 : 0);
        if (t.matrix) {
            if (t.delta_fault) {
                w.bit(1).se(t.delta_fault);
                for (int i = 1; i < 6 + 2 * t.transform_8x8; ++i) w.bit(0);
            } else {
                put_lists(w, t.lists);
            }
        }
        w.se(t.second);
    }
    w.trailing();
    return w.bytes();
}

// Reads the two sets (checked) into the store; the ids the readers return.
std::pair<int, int> read_pair(Store &s, Captured &msgs, std::vector<uint8_t> sps, std::vector<uint8_t> pps)
{
    const int n_sps = int(sps.size()), n_pps = int(pps.size());
    sps.resize(sps.size() + 8, 0);
    pps.resize(pps.size() + 8, 0);
    bitreader a{sps.data(), n_sps, 1, 0}, b{pps.data(), n_pps, 1, 0};
    const int i = paramsets_read_sps_r(a, &s.st, &msgs.sink, nullptr);
    int replaced = 0;
    const int j = paramsets_read_pps_r(b, &s.st, &msgs.sink, &replaced);
    return {i, j};
}

List ramp(int n, int first, int step)
{
    List l;
    for (int i = 0; i < n; ++i) l.push_back(1 + (first + step * i) % 200);
    return l;
}

TEST(HighParamsets, FallBackRules)
{
    const List a = ramp(16, 20, 3), b = ramp(16, 40, 5), c = ramp(16, 7, 11), e = ramp(64, 30, 2), f = ramp(64, 9, 7);
    const List I4 = list_of(kIntra4x4, 16), P4 = list_of(kInter4x4, 16);
    const List I8 = list_of(kIntra8x8, 64), P8 = list_of(kInter8x8, 64);
    struct Case {
        const char *what;
        bool seq_matrix;
        std::vector<const List *> seq_lists;
        PpsTail tail;
        std::vector<List> want;
        bool flat;
    };
    PpsTail none;
    PpsTail pic_b;  // rule B over a sequence matrix: only list 1 sent
    pic_b.matrix = true;
    pic_b.lists = {nullptr, &b, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    PpsTail pic_a = pic_b;  // the same lists over a sequence without a matrix: rule A
    PpsTail pic_6 = pic_b;  // no 8x8 transform: six lists, the 8x8 ones by the rule
    pic_6.transform_8x8 = 0;
    pic_6.lists = {&c, nullptr, nullptr, &kUseDefault, nullptr, &a};
    const std::vector<const List *> seq = {&a, nullptr, nullptr, &c, nullptr, nullptr, &kUseDefault, &e};
    const std::vector<const List *> seq_all = {&a, &b, &c, &a, &b, &c, &e, &f};
    const Case cases[] = {
        {"no matrices: flat", false, {}, none, {flat(16), flat(16), flat(16), flat(16), flat(16), flat(16), flat(64), flat(64)}, true},
        {"SPS, rule A: 1, 2 from 0; 4, 5 from 3; 6 sent as default", true, seq, none, {a, a, a, c, c, c, I8, e}, false},
        {"SPS with no list sent: the defaults", true, {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}, none,
         {I4, I4, I4, P4, P4, P4, I8, P8}, false},
        {"PPS rule B: 0, 3, 6, 7 from the SPS, 2 from 1, 4 and 5 from 3", true, seq_all, pic_b, {a, b, b, a, a, a, e, f}, false},
        {"PPS rule A: the defaults where the SPS has no matrix", false, {}, pic_a, {I4, b, b, P4, P4, P4, I8, P8}, false},
        {"PPS of six lists over an SPS matrix: 8x8 lists by rule B", true, seq_all, pic_6, {c, c, c, P4, P4, a, e, f}, false},
    };
    for (const Case &k : cases) {
        Store s;
        Captured msgs;
        const auto ids = read_pair(s, msgs, sps_rbsp(k.seq_matrix, k.seq_lists), pps_rbsp(2, k.tail));
        ASSERT_EQ(ids.first, 0) << k.what << msgs.errors;
        ASSERT_EQ(ids.second, 0) << k.what << msgs.errors;
        EXPECT_EQ(s.st.sps[0]->ext.seq_scaling_matrix_present_flag, k.seq_matrix ? 1 : 0) << k.what;
        EXPECT_EQ(s.st.pps[0]->ext.pic_scaling_matrix_present_flag, k.tail.matrix ? 1 : 0) << k.what;
        const scaling::scaling_matrix m = resolved(s, 0);
        EXPECT_EQ(m.flat, k.flat) << k.what;
        EXPECT_EQ(lists_of(m), k.want) << k.what;
    }
}

// transform_8x8_mode_flag and second_chroma_qp_index_offset as read; without
// the tail the Cr offset is Cb's.
TEST(HighParamsets, PpsTailFields)
{
    struct Case {
        const char *what;
        int offset;
        PpsTail tail;
        int transform_8x8, second;
    };
    PpsTail absent;
    absent.present = false;
    PpsTail own;
    own.second = -5;
    PpsTail no8x8;
    no8x8.transform_8x8 = 0;
    no8x8.second = 12;
    const Case cases[] = {
        {"no tail", 7, absent, 0, 7},
        {"no tail, negative offset", -12, absent, 0, -12},
        {"tail with Cr offset -5", 2, own, 1, -5},
        {"tail without 8x8 transform", -3, no8x8, 0, 12},
    };
    for (const Case &k : cases) {
        Store s;
        Captured msgs;
        const auto ids = read_pair(s, msgs, sps_rbsp(false, {}), pps_rbsp(k.offset, k.tail));
        ASSERT_EQ(ids.second, 0) << k.what << msgs.errors;
        const pps_entry &p = *s.st.pps[0];
        EXPECT_EQ(p.pps.chroma_qp_index_offset, k.offset) << k.what;
        EXPECT_EQ(p.ext.transform_8x8_mode_flag, k.transform_8x8) << k.what;
        EXPECT_EQ(p.ext.second_chroma_qp_index_offset, k.second) << k.what;
    }
}

// A delta_scale outside -128..127 makes the checked readers pass the set over.
TEST(HighParamsets, DeltaScaleOutOfRangeSkipsTheSet)
{
    {
        Store s;
        Captured msgs;
        const auto ids = read_pair(s, msgs, sps_rbsp(true, {}, 128), pps_rbsp(0, PpsTail{}));
        EXPECT_EQ(ids.first, -1);
        EXPECT_EQ(s.st.sps[0], nullptr);
        EXPECT_EQ(msgs.errors, "H.264 Warning: delta_scale 128 out of range, parameter set skipped!\n");
    }
    {
        Store s;
        Captured msgs;
        PpsTail t;
        t.matrix = true;
        t.delta_fault = -129;
        const auto ids = read_pair(s, msgs, sps_rbsp(false, {}), pps_rbsp(0, t));
        EXPECT_EQ(ids.first, 0);
        EXPECT_EQ(ids.second, -1);
        EXPECT_EQ(s.st.pps[0], nullptr);
        EXPECT_EQ(msgs.errors, "H.264 Warning: delta_scale -129 out of range, parameter set skipped!\n");
    }
}

// With the High tools accepted the 8x8 transform, scaling matrices,
// monochrome and the Cr offset pass; the rest of the High profiles does not.
TEST(HighParamsets, WhatTheHighToolsAccept)
{
    struct Case {
        const char *what;
        void (*set)(sps_entry &, pps_entry &);
        const char *without, *with;
    };
    const Case cases[] = {
        {"8x8 transform", [](sps_entry &, pps_entry &p) { p.ext.transform_8x8_mode_flag = 1; },
         "UNSUPPORTED FEATURE: High profile: 8x8 transform\n", ""},
        {"matrices", [](sps_entry &s, pps_entry &) { s.ext.seq_scaling_matrix_present_flag = 1; },
         "UNSUPPORTED FEATURE: High profile: scaling matrices\n", ""},
        {"monochrome", [](sps_entry &s, pps_entry &) { s.ext.chroma_format_idc = 0; },
         "UNSUPPORTED FEATURE: High profile: monochrome\n", ""},
        {"Cr offset", [](sps_entry &, pps_entry &p) { p.ext.second_chroma_qp_index_offset = 4; },
         "UNSUPPORTED FEATURE: High profile: Cr QP offset\n", ""},
        {"4:2:2", [](sps_entry &s, pps_entry &) { s.ext.chroma_format_idc = 2; },
         "UNSUPPORTED FEATURE: High 4:2:2 profile: 4:2:2 chroma\n",
         "UNSUPPORTED FEATURE: High 4:2:2 profile: 4:2:2 chroma\n"},
        {"10 bits and 8x8", [](sps_entry &s, pps_entry &p) { s.ext.bit_depth_luma = 10; p.ext.transform_8x8_mode_flag = 1; },
         "UNSUPPORTED FEATURE: High profile: 8x8 transform\nUNSUPPORTED FEATURE: High 10 profile: more than 8 bits per sample\n",
         "UNSUPPORTED FEATURE: High 10 profile: more than 8 bits per sample\n"},
        {"lossless", [](sps_entry &s, pps_entry &) { s.ext.qpprime_y_zero_transform_bypass_flag = 1; },
         "UNSUPPORTED FEATURE: High 4:4:4 profile: lossless macroblocks\n",
         "UNSUPPORTED FEATURE: High 4:4:4 profile: lossless macroblocks\n"},
        {"interlaced", [](sps_entry &s, pps_entry &) { s.sps.frame_mbs_only_flag = 0; },
         "UNSUPPORTED FEATURE: Main profile: interlaced video\n", "UNSUPPORTED FEATURE: Main profile: interlaced video\n"},
    };
    const unsigned decoded = STANDARD_ACCEPTS_WEIGHTED_PREDICTION | STANDARD_ACCEPTS_CABAC;
    for (const Case &k : cases) {
        sps_entry s{};
        static pps_entry p;
        memset(&p, 0, sizeof p);
        s.sps.profile_idc = 100;
        s.sps.frame_mbs_only_flag = 1;
        s.ext.chroma_format_idc = 1;
        s.ext.bit_depth_luma = s.ext.bit_depth_chroma = 8;
        p.pps.num_slice_groups = 1;
        k.set(s, p);
        for (bool high : {false, true}) {
            Captured msgs;
            const int n =
                check_standard_features_accepting_r(&s, &p, &msgs.sink, decoded | (high ? STANDARD_ACCEPTS_HIGH : 0));
            const std::string want = high ? k.with : k.without;
            EXPECT_EQ(msgs.notices, want) << k.what << (high ? " (High tools)" : "");
            EXPECT_EQ(n, int(std::count(want.begin(), want.end(), '\n'))) << k.what;
        }
    }
}

}  // namespace
