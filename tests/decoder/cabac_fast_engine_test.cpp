// The fast CABAC engine (cabac.h: cabac_fast_*) against the arithmetic
// decoding process written here plainly (InitDecodingEngine, DecodeDecision
// with RenormD, DecodeBypass, DecodeTerminate), reading bit by bit from a
// bitreader: on random data of 0..8 bytes and longer, started at every bit
// of a byte and past the end, every bin, context and position must agree,
// and bytes after the data (guard bytes, never zero) must not change a bin.
// Then the elements over the fast coder against the same elements over the
// plain coder on random data, and the fast engine's table against the
// checked tables it is made from.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "cabac.h"
#include "cabac_data.h"
#include "cabac_mb.h"
#include "input_inline.h"

namespace {

// ---- H.264's decoding process, plainly

struct RefContext {
    int state, mps;
};

struct RefEngine {
    bitreader r;
    uint32_t range = 0, offset = 0;

    int read_bit() { return bits::get_one(r); }
    // InitDecodingEngine: 0 for an offset of 510 or 511.
    int init()
    {
        range = 510;
        offset = 0;
        for (int i = 0; i < 9; ++i) offset = offset << 1 | uint32_t(read_bit());
        return offset < 510;
    }
    void renorm()
    {
        while (range < 256) {
            range <<= 1;
            offset = offset << 1 | uint32_t(read_bit());
        }
    }
    int decision(RefContext &c)
    {
        const uint32_t q = (range >> 6) & 3;
        const uint32_t lps = cabac_range_lps[c.state][q];
        range -= lps;
        int bin;
        if (offset >= range) {
            bin = 1 - c.mps;
            offset -= range;
            range = lps;
            if (c.state == 0) c.mps = 1 - c.mps;
            c.state = cabac_trans_lps[c.state];
        } else {
            bin = c.mps;
            c.state = cabac_trans_mps[c.state];
        }
        renorm();
        return bin;
    }
    int bypass()
    {
        offset = offset << 1 | uint32_t(read_bit());
        if (offset >= range) {
            offset -= range;
            return 1;
        }
        return 0;
    }
    int terminate()
    {
        range -= 2;
        if (offset >= range) return 1;
        renorm();
        return 0;
    }
};

using cabac_data::GuardedData;

enum Op { DECISION, BYPASS, BYPASS_BINS, BYPASS_SIGN, TERMINATE };

struct Trial {
    int size, start_byte, start_bit, fill, ops;
};

// Runs random bins on both engines from the same start; false at the first
// difference (bin, context, position).
::testing::AssertionResult run_trial(std::mt19937 &rng, const Trial &t)
{
    GuardedData d(rng, t.size, t.fill);
    const std::vector<uint8_t> before = d.buf;
    bitreader start{d.data(), d.size, t.start_byte, t.start_bit};

    RefEngine ref;
    ref.r = start;
    cabac_fast_engine fast;
    const int ok_ref = ref.init();
    const int ok_fast = cabac_fast_init(fast, start);
    if (ok_ref != ok_fast) return ::testing::AssertionFailure() << "init gives " << ok_fast << ", not " << ok_ref;
    if (cabac_fast_position(fast) != bits::position(ref.r))
        return ::testing::AssertionFailure() << "position after init " << cabac_fast_position(fast) << ", not "
                                             << bits::position(ref.r);
    if (!ok_ref) return ::testing::AssertionSuccess();  // no decoder goes on from here

    // A few contexts, each from a random state.
    RefContext rc[8];
    uint8_t fc[8];
    for (int i = 0; i < 8; ++i) {
        rc[i] = {int(rng() % 63), int(rng() % 2)};
        fc[i] = uint8_t(rc[i].state << 1 | rc[i].mps);
    }
    for (int k = 0; k < t.ops; ++k) {
        const int pick = int(rng() % 32);
        const Op op = pick < 20 ? DECISION : pick < 25 ? BYPASS : pick < 28 ? BYPASS_BINS : pick < 31 ? BYPASS_SIGN : TERMINATE;
        int want = 0, got = 0;
        switch (op) {
        case DECISION: {
            const int c = int(rng() % 8);
            want = ref.decision(rc[c]);
            got = cabac_fast_decision(fast, fc[c]);
            if (fc[c] != (rc[c].state << 1 | rc[c].mps))
                return ::testing::AssertionFailure() << "op " << k << ": context " << int(fc[c]) << ", not state "
                                                     << rc[c].state << " mps " << rc[c].mps;
            break;
        }
        case BYPASS:
            want = ref.bypass();
            got = cabac_fast_bypass(fast);
            break;
        case BYPASS_BINS: {
            const int n = int(rng() % 33);
            for (int i = 0; i < n; ++i) want = want << 1 | ref.bypass();
            got = int(cabac_fast_bypass_bins(fast, n));
            break;
        }
        case BYPASS_SIGN: {
            const int v = 1 + int(rng() % 1000);
            want = ref.bypass() ? -v : v;
            got = cabac_fast_bypass_sign(fast, v);
            break;
        }
        case TERMINATE:
            want = ref.terminate();
            got = cabac_fast_terminate(fast);
            break;
        }
        if (got != want)
            return ::testing::AssertionFailure() << "op " << k << " (kind " << op << ") gives " << got << ", not " << want;
        if (cabac_fast_position(fast) != bits::position(ref.r))
            return ::testing::AssertionFailure() << "op " << k << " (kind " << op << "): position "
                                                 << cabac_fast_position(fast) << ", not " << bits::position(ref.r);
        if (op == TERMINATE && want) {
            // The slice's end or an I_PCM macroblock: start again where the
            // reference stands, after a whole byte or two, as the decoder does.
            bitreader next = ref.r;
            bits::align(next);
            for (int i = int(rng() % 3); i > 0; --i) bits::get_byte(next);
            ref.r = next;
            const int a = ref.init(), b = cabac_fast_init(fast, next);
            if (a != b) return ::testing::AssertionFailure() << "op " << k << ": restart gives " << b << ", not " << a;
            if (!a) break;
        }
    }
    if (!d.guards_intact(before)) return ::testing::AssertionFailure() << "the data changed";
    cabac_fast_engine copy = fast;
    bitreader synced{d.data(), d.size, 0, 0};
    cabac_fast_sync(copy, synced);
    if (bits::position(synced) != bits::position(ref.r))
        return ::testing::AssertionFailure() << "sync gives " << bits::position(synced) << ", not "
                                             << bits::position(ref.r);
    return ::testing::AssertionSuccess();
}

TEST(CabacFastEngine, SmallBuffersAtEveryStartMatchThePlainProcess)
{
    std::mt19937 rng(23);
    for (int size = 0; size <= 8; ++size)
        for (int start_bit = 0; start_bit < 8; ++start_bit)
            for (int start_byte = 0; start_byte <= size + 9; start_byte += (start_byte < size + 1 ? 1 : 4))
                for (int fill = 0; fill < 3; ++fill)
                    for (int rep = 0; rep < 3; ++rep) {
                        const Trial t{size, start_byte, start_bit, fill, int(rng() % 200)};
                        ASSERT_TRUE(run_trial(rng, t)) << "size " << size << " start " << start_byte << "." << start_bit
                                                       << " fill " << fill << " rep " << rep;
                    }
}

TEST(CabacFastEngine, LongRandomDataMatchesThePlainProcess)
{
    std::mt19937 rng(2023);
    for (int trial = 0; trial < 400; ++trial) {
        const int size = int(rng() % 600);
        const Trial t{size, int(rng() % 4), trial % 5 == 0 ? int(rng() % 8) : 0, int(rng() % 3), int(rng() % 6000)};
        ASSERT_TRUE(run_trial(rng, t)) << "trial " << trial << " size " << size;
    }
}

// Both engines started at the first bit of d (they must agree), and n
// contexts from random states below states in both forms; false when the
// data gives no start.
static bool start_both(std::mt19937 &rng, GuardedData &d, RefEngine &ref, cabac_fast_engine &fast, RefContext *rc,
                uint8_t *fc, int n, int states)
{
    const bitreader start{d.data(), d.size, 0, 0};
    ref.r = start;
    const int ok = ref.init();
    EXPECT_EQ(cabac_fast_init(fast, start), ok);
    if (!ok) return false;
    for (int i = 0; i < n; ++i) {
        rc[i] = {int(rng() % unsigned(states)), int(rng() % 2)};
        fc[i] = uint8_t(rc[i].state << 1 | rc[i].mps);
    }
    return true;
}

// Runs of bins on one context, as a unary prefix takes them: the form that
// reads both successors before the bin, on a context held in a local, and
// the usual one in between, against the plain process.
TEST(CabacFastEngine, RunsOnOneContextMatchThePlainProcess)
{
    std::mt19937 rng(4242);
    for (int trial = 0; trial < 300; ++trial) {
        GuardedData d(rng, int(rng() % 400), int(rng() % 3));
        RefEngine ref;
        cabac_fast_engine fast;
        RefContext rc[4];
        uint8_t fc[4];
        if (!start_both(rng, d, ref, fast, rc, fc, 4, 63)) continue;
        for (int k = 0; k < 400; ++k) {
            const int c = int(rng() % 4);
            const int run = 1 + int(rng() % 16);
            uint8_t local = fc[c];
            for (int j = 0; j < run; ++j) {
                const int want = ref.decision(rc[c]);
                const int got = (j & 3) == 3 ? cabac_fast_decision(fast, local) : cabac_fast_decision_again(fast, local);
                ASSERT_EQ(got, want) << "trial " << trial << " run " << k << " bin " << j;
                ASSERT_EQ(int(local), rc[c].state << 1 | rc[c].mps) << "trial " << trial << " run " << k << " bin " << j;
                ASSERT_EQ(cabac_fast_position(fast), bits::position(ref.r)) << "trial " << trial << " run " << k;
            }
            fc[c] = local;
        }
    }
}

// Bins on contexts whose values were read ahead, several at a time before
// their bins (cabac_fast_preload, cabac_fast_decision_from, as the
// significance maps and levels read them), the engine copied field by field
// (cabac_fast_copy) now and then, against the plain process.
TEST(CabacFastEngine, BinsOnContextsReadAheadMatchThePlainProcess)
{
    std::mt19937 rng(777);
    for (int trial = 0; trial < 300; ++trial) {
        GuardedData d(rng, int(rng() % 400), int(rng() % 3));
        RefEngine ref;
        cabac_fast_engine fast;
        RefContext rc[8];
        uint8_t fc[8];
        if (!start_both(rng, d, ref, fast, rc, fc, 8, 64)) continue;
        for (int k = 0; k < 300; ++k) {
            // Up to four distinct contexts read, then decoded in turn.
            int which[4], count = 1 + int(rng() % 4);
            unsigned ahead[4];
            for (int j = 0; j < count; ++j) {
                which[j] = (int(rng() % 2) + 2 * j) % 8;
                ahead[j] = cabac_fast_preload(fc[which[j]]);
            }
            for (int j = 0; j < count; ++j) {
                const int c = which[j];
                const int want = ref.decision(rc[c]);
                const int got = cabac_fast_decision_from(fast, ahead[j], fc[c]);
                ASSERT_EQ(got, want) << "trial " << trial << " group " << k << " bin " << j;
                ASSERT_EQ(int(fc[c]), rc[c].state << 1 | rc[c].mps) << "trial " << trial << " group " << k;
                ASSERT_EQ(cabac_fast_position(fast), bits::position(ref.r)) << "trial " << trial << " group " << k;
            }
            if (rng() % 8 == 0) {
                cabac_fast_engine copy;
                cabac_fast_copy(copy, fast);
                ASSERT_EQ(memcmp(&copy, &fast, sizeof copy), 0) << "trial " << trial;
                cabac_fast_copy(fast, copy);
            }
        }
    }
}

// Run far past the data's end: the positions stop where a bitreader's do.
TEST(CabacFastEngine, ReadsFarPastTheEndClampAsTheReaderDoes)
{
    std::mt19937 rng(5);
    for (int size = 0; size <= 40; ++size) {
        const Trial t{size, 0, 0, int(size % 3), 4000};
        ASSERT_TRUE(run_trial(rng, t)) << "size " << size;
    }
}

// ---- the elements over both coders

// Decodes one random element with both coders and compares the values, the
// levels written, the contexts and the positions. pcm: an mb_type said I_PCM
// (its terminate bin was 1), after which a decoder starts the engine again.
::testing::AssertionResult same_element(std::mt19937 &rng, cabac_slice_coder &plain, cabac_fast_coder &fast,
                                        const bitreader &plain_reader, int k, bool &pcm)
{
    const int kind = int(rng() % 16);
    const int inc = int(rng() % 3);
    int a = 0, b = 0;
    int la[64] = {}, lb[64] = {};
    static const int max_coeff[5] = {16, 15, 16, 4, 15};
    switch (kind) {
    case 0: a = cabac_mb_skip_flag(plain, inc & 1, inc); b = cabac_mb_skip_flag(fast, inc & 1, inc); break;
    case 1: a = cabac_mb_type_I(plain, inc); b = cabac_mb_type_I(fast, inc); break;
    case 2: a = cabac_mb_type_P(plain); b = cabac_mb_type_P(fast); break;
    case 3: a = cabac_mb_type_B(plain, inc); b = cabac_mb_type_B(fast, inc); break;
    case 4: a = cabac_sub_mb_type_P(plain); b = cabac_sub_mb_type_P(fast); break;
    case 5: a = cabac_sub_mb_type_B(plain); b = cabac_sub_mb_type_B(fast); break;
    case 6: a = cabac_ref_idx(plain, inc); b = cabac_ref_idx(fast, inc); break;
    case 7: {
        const int comp = int(rng() % 2), sum = int(rng() % 40);
        a = cabac_mvd(plain, comp, sum);
        b = cabac_mvd(fast, comp, sum);
        break;
    }
    case 8: {
        const unsigned l = rng() % 4, t = rng() % 4;
        const int ca = int(rng() % 3), cb = int(rng() % 3);
        a = cabac_coded_block_pattern(plain, l, t, ca, cb);
        b = cabac_coded_block_pattern(fast, l, t, ca, cb);
        break;
    }
    case 9: a = cabac_mb_qp_delta(plain, inc & 1); b = cabac_mb_qp_delta(fast, inc & 1); break;
    case 10: a = cabac_intra4x4_rem(plain); b = cabac_intra4x4_rem(fast); break;
    case 11: a = cabac_intra_chroma_pred_mode(plain, inc); b = cabac_intra_chroma_pred_mode(fast, inc); break;
    case 12: a = cabac_transform_size_8x8_flag(plain, inc); b = cabac_transform_size_8x8_flag(fast, inc); break;
    case 13: a = cabac_residual_block8x8(plain, la); b = cabac_residual_block8x8(fast, lb); break;
    default: {
        const int cat = int(rng() % 5), cbf = int(rng() % 4);
        a = cabac_residual_block(plain, cat, cbf, la, max_coeff[cat]);
        b = cabac_residual_block(fast, cat, cbf, lb, max_coeff[cat]);
        break;
    }
    }
    if (a != b) return ::testing::AssertionFailure() << "element " << k << " (kind " << kind << "): " << b << ", not " << a;
    pcm = (kind == 1 && a == 25) || (kind == 2 && a == 30) || (kind == 3 && a == 48);
    for (int i = 0; i < 64; ++i)
        if (la[i] != lb[i])
            return ::testing::AssertionFailure() << "element " << k << " (kind " << kind << "): level " << i << " "
                                                 << lb[i] << ", not " << la[i];
    for (int i = 0; i < CABAC_CONTEXT_COUNT; ++i)
        if (fast.ctx[i] != (plain.ctx[i].state << 1 | plain.ctx[i].mps))
            return ::testing::AssertionFailure() << "element " << k << " (kind " << kind << "): context " << i;
    if (cabac_fast_position(fast.e) != bits::position(plain_reader))
        return ::testing::AssertionFailure() << "element " << k << " (kind " << kind << "): position "
                                             << cabac_fast_position(fast.e) << ", not " << bits::position(plain_reader);
    return ::testing::AssertionSuccess();
}

TEST(CabacFastCoder, ElementsMatchThePlainCodersOnRandomData)
{
    std::mt19937 rng(1977);
    for (int trial = 0; trial < 300; ++trial) {
        SCOPED_TRACE(trial);
        const int size = int(rng() % 300);
        GuardedData d(rng, size, int(rng() % 3));
        const int is_I = int(rng() % 2), idc = int(rng() % 3), qp = int(rng() % 52);
        auto plain = std::make_unique<cabac_slice_coder>();
        auto fast = std::make_unique<cabac_fast_coder>();
        cabac_init_contexts(plain->ctx, is_I, idc, qp);
        cabac_init_packed_contexts(fast->ctx, is_I, idc, qp);
        bitreader r{d.data(), d.size, 0, 0};
        const int ok = cabac_engine_init(plain->e, r);
        ASSERT_EQ(cabac_fast_init(fast->e, bitreader{d.data(), d.size, 0, 0}), ok);
        if (!ok) continue;
        const int elements = int(rng() % 400);
        for (int k = 0; k < elements; ++k) {
            bool pcm = false;
            ASSERT_TRUE(same_element(rng, *plain, *fast, r, k, pcm));
            if (pcm) {  // as after the samples of an I_PCM macroblock
                bits::align(r);
                const bitreader at = r;
                const int again = cabac_engine_init(plain->e, r);
                ASSERT_EQ(cabac_fast_init(fast->e, at), again);
                if (!again) break;
            }
        }
    }
}

// ---- the table and the packed contexts

TEST(CabacFastEngine, TableFollowsTheCheckedTables)
{
    for (int s = 0; s < 128; ++s) {
        const int state = s >> 1, mps = s & 1;
        for (int q = 0; q < 4; ++q) {
            const int lps = cabac_range_lps[state][q];
            EXPECT_EQ(cabac_table.lps[4 * s + q], lps) << s << " " << q;
            int shift = 0;
            while ((lps << shift) < 256) ++shift;
            EXPECT_EQ(cabac_table.shift[4 * s + q], shift) << s << " " << q;
        }
        EXPECT_EQ(cabac_table.next[s], cabac_trans_mps[state] << 1 | mps) << s;
        EXPECT_EQ(cabac_table.next[255 - s], cabac_trans_lps[state] << 1 | (state == 0 ? 1 - mps : mps)) << s;
    }
}

TEST(CabacFastEngine, PackedContextsAreThePlainOnes)
{
    std::vector<cabac_context> plain(CABAC_CONTEXT_COUNT);
    std::vector<uint8_t> packed(CABAC_CONTEXT_COUNT);
    for (int is_I = 0; is_I < 2; ++is_I)
        for (int idc = -1; idc <= 3; ++idc)
            for (int qp = -5; qp <= 56; ++qp) {
                cabac_init_contexts(plain.data(), is_I, idc, qp);
                cabac_init_packed_contexts(packed.data(), is_I, idc, qp);
                for (int i = 0; i < CABAC_CONTEXT_COUNT; ++i)
                    ASSERT_EQ(packed[i], plain[i].state << 1 | plain[i].mps) << is_I << " " << idc << " " << qp << " " << i;
            }
}

}  // namespace
