// The CABAC engine against an arithmetic encoder written here plainly after
// H.264's encoding process (InitEncoder, EncodeDecision, RenormE, PutBit,
// EncodeBypass, EncodeTerminate, EncodeFlush): random bins of every kind must
// come back, and the reader must stop on the flush's last bit. Also spot checks
// of the generated tables and of the context initialisation worked by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "bitwriter.h"
#include "cabac.h"
#include "cabac_encoder.h"
#include "input_inline.h"

namespace {

using testing_bits::BitWriter;

// The arithmetic encoder, written plainly after its description in the test support.
using Encoder = testing_bits::CabacEncoder;

enum BinKind { DECISION, BYPASS, TERMINATE };

struct Bin {
    BinKind kind;
    int ctx_idx;  // DECISION only
    int value;
};

// A random run of bins ending with a terminate bin of 1. Each context has a
// skew of its own, so some run long on their MPS and reach the top states.
std::vector<Bin> random_bins(std::mt19937 &rng, int count)
{
    std::vector<double> p_one(CABAC_CONTEXT_COUNT);
    for (double &p : p_one) {
        const int shape = int(rng() % 4);
        p = shape == 0 ? 0.5 : shape == 1 ? 0.02 : shape == 2 ? 0.98 : std::uniform_real_distribution<>(0, 1)(rng);
    }
    std::uniform_real_distribution<> u(0, 1);
    std::vector<Bin> bins;
    for (int i = 0; i < count; ++i) {
        const int k = int(rng() % 16);
        if (k < 12) {
            int idx = int(rng() % CABAC_CONTEXT_COUNT);
            if (idx == CABAC_TERMINATE_CTX) idx = 0;
            bins.push_back({DECISION, idx, u(rng) < p_one[idx] ? 1 : 0});
        } else if (k < 15) {
            bins.push_back({BYPASS, 0, int(rng() & 1)});
        } else {
            bins.push_back({TERMINATE, 0, 0});
        }
    }
    bins.push_back({TERMINATE, 0, 1});
    return bins;
}

struct SliceSetup {
    int is_i, idc, qp;
};

SliceSetup random_setup(std::mt19937 &rng)
{
    return {int(rng() % 2), int(rng() % 3), int(rng() % 62) - 5};  // qp -5..56: the clip too
}

void encode(Encoder &enc, std::vector<cabac_context> &ctx, const std::vector<Bin> &bins)
{
    for (const Bin &b : bins) {
        if (b.kind == DECISION)
            enc.decision(ctx[b.ctx_idx], b.value);
        else if (b.kind == BYPASS)
            enc.bypass(b.value);
        else
            enc.terminate(b.value);
    }
}

// Decodes the bins and checks each; false at the first one that differs.
::testing::AssertionResult decode(cabac_engine &e, std::vector<cabac_context> &ctx, const std::vector<Bin> &bins)
{
    for (size_t i = 0; i < bins.size(); ++i) {
        const Bin &b = bins[i];
        const int got = b.kind == DECISION ? cabac_decode_decision(e, ctx[b.ctx_idx])
                        : b.kind == BYPASS ? cabac_decode_bypass(e)
                                           : cabac_decode_terminate(e);
        if (got != b.value)
            return ::testing::AssertionFailure() << "bin " << i << " of " << bins.size() << " (kind " << b.kind
                                                 << ") decoded " << got << ", coded " << b.value;
    }
    return ::testing::AssertionSuccess();
}

bool same_contexts(const std::vector<cabac_context> &a, const std::vector<cabac_context> &b)
{
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].state != b[i].state || a[i].mps != b[i].mps) return false;
    return true;
}

bitreader reader_over(const std::vector<uint8_t> &bytes)
{
    return bitreader{bytes.data(), int(bytes.size()), 0, 0};
}

TEST(CabacEngine, RandomBinsComeBackAndTheReaderStopsOnTheFlushsLastBit)
{
    std::mt19937 rng(2026);
    for (int trial = 0; trial < 300; ++trial) {
        SCOPED_TRACE(trial);
        const SliceSetup s = random_setup(rng);
        const int count = trial < 20 ? trial : int(rng() % 4000);
        const std::vector<Bin> bins = random_bins(rng, count);

        std::vector<cabac_context> enc_ctx(CABAC_CONTEXT_COUNT), dec_ctx(CABAC_CONTEXT_COUNT);
        cabac_init_contexts(enc_ctx.data(), s.is_i, s.idc, s.qp);
        cabac_init_contexts(dec_ctx.data(), s.is_i, s.idc, s.qp);

        // Some whole bytes before the slice data, and after the flush the
        // alignment and bytes that must not be read.
        BitWriter w;
        const int prefix = int(rng() % 4);
        for (int i = 0; i < prefix; ++i) w.put(rng() & 0xff, 8);
        Encoder enc(w);
        encode(enc, enc_ctx, bins);
        const long end_bit = long(w.size_bits());
        ASSERT_EQ(w.bytes().back() >> ((8 - end_bit % 8) % 8) & 1, 1) << "the flush ends with a 1";
        w.align_zero();
        for (int i = 0; i < 4; ++i) w.put(rng() & 0xff, 8);

        bitreader r = reader_over(w.bytes());
        r.pos = prefix;
        cabac_engine e;
        ASSERT_EQ(cabac_engine_init(e, r), 1);
        ASSERT_TRUE(decode(e, dec_ctx, bins));
        EXPECT_EQ(bits::position(r), end_bit);
        EXPECT_TRUE(same_contexts(enc_ctx, dec_ctx));
    }
}

// The engine starts again after an I_PCM macroblock: zero bits to the byte
// boundary, the samples, then a new start; the contexts carry on.
TEST(CabacEngine, RestartsAfterPcmSamplesWithTheContextsCarriedOn)
{
    std::mt19937 rng(77);
    for (int trial = 0; trial < 50; ++trial) {
        SCOPED_TRACE(trial);
        const SliceSetup s = random_setup(rng);
        std::vector<cabac_context> enc_ctx(CABAC_CONTEXT_COUNT), dec_ctx(CABAC_CONTEXT_COUNT);
        cabac_init_contexts(enc_ctx.data(), s.is_i, s.idc, s.qp);
        cabac_init_contexts(dec_ctx.data(), s.is_i, s.idc, s.qp);

        const int segments = 1 + int(rng() % 4);
        std::vector<std::vector<Bin>> parts;
        std::vector<std::vector<uint8_t>> samples;
        std::vector<long> end_bits;
        BitWriter w;
        Encoder enc(w);
        for (int k = 0; k < segments; ++k) {
            parts.push_back(random_bins(rng, int(rng() % 600)));
            enc.init();
            encode(enc, enc_ctx, parts.back());
            end_bits.push_back(long(w.size_bits()));
            w.align_zero();
            samples.emplace_back(1 + rng() % 8);
            for (uint8_t &b : samples.back()) b = uint8_t(rng());
            for (uint8_t b : samples.back()) w.put(b, 8);
        }

        bitreader r = reader_over(w.bytes());
        for (int k = 0; k < segments; ++k) {
            cabac_engine e;
            ASSERT_EQ(cabac_engine_init(e, r), 1);
            ASSERT_TRUE(decode(e, dec_ctx, parts[k])) << "segment " << k;
            ASSERT_EQ(bits::position(r), end_bits[k]) << "segment " << k;
            for (int i = 0; r.bit != 0; ++i) ASSERT_EQ(bits::get_one(r), 0) << "alignment bit " << i;
            for (uint8_t b : samples[k]) ASSERT_EQ(bits::get_byte(r), b);
        }
        EXPECT_EQ(bits::position(r), long(w.size_bits()));
        EXPECT_TRUE(same_contexts(enc_ctx, dec_ctx));
    }
}

// Long runs on one context: it climbs to state 62 and stays; an LPS at
// state 0 swaps its MPS.
TEST(CabacEngine, LongRunsAndMpsSwaps)
{
    const std::vector<std::vector<int>> runs = {
        std::vector<int>(5000, 0),
        std::vector<int>(5000, 1),
        [] { std::vector<int> v; for (int i = 0; i < 3000; ++i) v.push_back(i & 1); return v; }(),
        [] { std::vector<int> v(2000, 1); v.insert(v.end(), 2000, 0); return v; }(),
    };
    for (size_t k = 0; k < runs.size(); ++k) {
        SCOPED_TRACE(k);
        cabac_context enc_ctx{0, 0}, dec_ctx{0, 0};  // state 0: the first LPS swaps
        BitWriter w;
        Encoder enc(w);
        for (int b : runs[k]) enc.decision(enc_ctx, b);
        enc.terminate(1);
        const long end_bit = long(w.size_bits());
        w.align_zero();

        bitreader r = reader_over(w.bytes());
        cabac_engine e;
        cabac_engine_init(e, r);
        for (size_t i = 0; i < runs[k].size(); ++i) ASSERT_EQ(cabac_decode_decision(e, dec_ctx), runs[k][i]) << i;
        EXPECT_EQ(cabac_decode_terminate(e), 1);
        EXPECT_EQ(bits::position(r), end_bit);
        EXPECT_EQ(enc_ctx.state, dec_ctx.state);
        EXPECT_EQ(enc_ctx.mps, dec_ctx.mps);
    }
    // A run of zeros from MPS 0 ends in the top state; of ones it swaps first.
    cabac_context c{0, 0};
    BitWriter w;
    Encoder enc(w);
    for (int i = 0; i < 100; ++i) enc.decision(c, 0);
    EXPECT_EQ(c.state, 62);
    EXPECT_EQ(c.mps, 0);
    cabac_context d{0, 0};
    enc.decision(d, 1);
    EXPECT_EQ(d.mps, 1);
    EXPECT_EQ(d.state, 0);
}

TEST(CabacEngine, InitRefusesAnOffsetOf510Or511)
{
    const std::vector<std::pair<std::vector<uint8_t>, int>> cases = {
        {{0xff, 0x00}, 0},  // 511
        {{0xff, 0x7f}, 0},  // 510
        {{0xfe, 0xff}, 1},  // 509
        {{0x00, 0x00}, 1},
    };
    for (const auto &[bytes, ok] : cases) {
        bitreader r = reader_over(bytes);
        cabac_engine e;
        EXPECT_EQ(cabac_engine_init(e, r), ok);
        EXPECT_EQ(e.range, 510u);
        EXPECT_EQ(bits::position(r), 9);
    }
}

// Entries of the generated tables, written here as the table file has them.
TEST(CabacTables, SpotChecksAgainstTheTableFile)
{
    struct Lps { int state, q0, q1, q2, q3, lps, mps; };
    const Lps rows[] = {
        {0, 128, 176, 208, 240, 0, 1},   // pStateIdx 0
        {12, 77, 94, 111, 128, 9, 13},   // pStateIdx 12
        {45, 14, 17, 20, 23, 32, 46},    // pStateIdx 45
        {62, 6, 7, 8, 9, 38, 62},        // pStateIdx 62
        {63, 2, 2, 2, 2, 63, 63},        // pStateIdx 63
    };
    for (const Lps &l : rows) {
        SCOPED_TRACE(l.state);
        EXPECT_EQ(cabac_range_lps[l.state][0], l.q0);
        EXPECT_EQ(cabac_range_lps[l.state][1], l.q1);
        EXPECT_EQ(cabac_range_lps[l.state][2], l.q2);
        EXPECT_EQ(cabac_range_lps[l.state][3], l.q3);
        EXPECT_EQ(cabac_trans_lps[l.state], l.lps);
        EXPECT_EQ(cabac_trans_mps[l.state], l.mps);
    }
    for (int s = 0; s < 63; ++s) EXPECT_EQ(cabac_trans_mps[s], std::min(s + 1, 62));

    struct Mn { int ctx_idx, column, m, n; };  // column 0 = I, 1..3 = cabac_init_idc 0..2
    const Mn mn[] = {
        {0, 0, 20, -15},     // ctxIdx 0, I
        {11, 1, 23, 33},     // ctxIdx 11, idc0
        {11, 2, 22, 25},     // ctxIdx 11, idc1
        {11, 3, 29, 16},     // ctxIdx 11, idc2
        {11, 0, 0, 0},       // ctxIdx 11, I: na
        {105, 0, -7, 93},    // ctxIdx 105, I
        {105, 2, -13, 103},  // ctxIdx 105, idc1
        {227, 3, -24, 115},  // ctxIdx 227, idc2
        {276, 1, 0, 0},      // ctxIdx 276: na
        {277, 2, -21, 126},  // ctxIdx 277, idc1
        {399, 0, 31, 21},    // ctxIdx 399, I
        {460, 3, 11, 80},    // ctxIdx 460, idc2
        {1012, 1, -3, 74},   // ctxIdx 1012, idc0
        {1023, 0, -30, 127}, // ctxIdx 1023, I
    };
    for (const Mn &e : mn) {
        SCOPED_TRACE(e.ctx_idx);
        EXPECT_EQ(cabac_init_mn[e.column][e.ctx_idx][0], e.m);
        EXPECT_EQ(cabac_init_mn[e.column][e.ctx_idx][1], e.n);
    }
}

// preCtxState = Clip3(1, 126, ((m * Clip3(0, 51, SliceQPY)) >> 4) + n), worked by hand.
TEST(CabacContexts, InitialisationWorkedByHand)
{
    struct Case { int is_i, idc, qp, ctx_idx, state, mps; const char *why; };
    const Case cases[] = {
        {1, 0, 26, 0, 46, 0, "(20*26)>>4 - 15 = 17"},
        {1, 0, 26, 6, 17, 1, "(-28*26)>>4 + 127 = -46 + 127 = 81"},
        {1, 0, 60, 6, 26, 0, "qp clipped to 51: -1428>>4 + 127 = -90 + 127 = 37"},
        {1, 0, -3, 6, 62, 1, "qp clipped to 0: 127, clipped to 126"},
        {1, 0, 0, 0, 62, 0, "-15 clipped to 1"},
        {0, 0, 30, 11, 12, 1, "idc0 (23, 33): 690>>4 + 33 = 76"},
        {1, 2, 30, 11, 62, 0, "I column, idc ignored: (0, 0) gives 0, clipped to 1"},
        {0, 1, 35, 105, 10, 1, "idc1 (-13, 103): -455>>4 + 103 = -29 + 103 = 74"},
        {1, 0, 51, 399, 55, 1, "I (31, 21): 1581>>4 + 21 = 98 + 21 = 119"},
        {0, 2, 20, 460, 29, 1, "idc2 (11, 80): 220>>4 + 80 = 93"},
        {0, 1, 26, 276, 63, 0, "the terminate bin's fixed state"},
        {1, 0, 26, 276, 63, 0, "the terminate bin's fixed state"},
    };
    std::vector<cabac_context> ctx(CABAC_CONTEXT_COUNT);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        cabac_init_contexts(ctx.data(), c.is_i, c.idc, c.qp);
        EXPECT_EQ(ctx[c.ctx_idx].state, c.state);
        EXPECT_EQ(ctx[c.ctx_idx].mps, c.mps);
    }
}

}  // namespace
