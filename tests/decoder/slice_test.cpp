// Slice data layer on hand-made slices: syntax consumed exactly, partitions
// and vectors placed where H.264 puts them, quantisers, skip runs, PCM, and
// the safe answers for malformed input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bitwriter.h"
#include "common.h"
#include "input.h"
#include "main.h"
#include "mode_pred.h"
#include "residual.h"
#include "rules.h"
#include "slice.h"
#include "stream_builder.h"

namespace {

using testing_bits::BitWriter;

constexpr int kP = 0, kI = 2;

// Both multipliers are odd, so within 256 columns of a row, or 256 rows of a column, no value
// repeats and a displacement wrong along one axis shows up. Tests call this function again for the
// expected samples instead of reading the reference frame.
uint8_t ref_luma(int x, int y) { return uint8_t((x * 37) ^ (y * 91) ^ 0x5A); }
// The two plane constants differ in all eight bits, so at any position Cb is the complement of Cr
// and swapped planes cannot pass.
uint8_t ref_chroma(int c, int x, int y) { return uint8_t((x * 53) ^ (y * 29) ^ (c ? 0xC3 : 0x3C)); }

// One picture's decoding set-up: reference filled with a pattern, the
// picture to decode filled with a sentinel value.
struct Picture {
    int wmbs, hmbs;
    // Both frames and the mode info belong to this object and are released in its destructor, so
    // helpers take a Picture by const reference; a copy would release them twice.
    frame *cur, *ref;
    mode_pred_info *mpi;
    // The headers start zeroed and the constructor sets just size, slice type and quantiser. A
    // test that needs another field, such as first_mb_in_slice or chroma_qp_index_offset, sets it
    // before calling decode.
    slice_header sh{};
    seq_parameter_set sps{};
    pic_parameter_set pps{};
    int bytes = 0;

    Picture(int w, int h, int slice_type, int qp = 26) : wmbs(w), hmbs(h)
    {
        init_code_tables();
        cur = alloc_frame(16 * w, 16 * h);
        ref = alloc_frame(16 * w, 16 * h);
        mpi = alloc_mode_pred_info(16 * w, 16 * h);
        for (int y = 0; y < ref->Lheight; ++y)
            for (int x = 0; x < ref->Lwidth; ++x) ref->L[y * ref->Lpitch + x] = ref_luma(x, y);
        for (int c = 0; c < 2; ++c)
            for (int y = 0; y < ref->Cheight; ++y)
                for (int x = 0; x < ref->Cwidth; ++x)
                    ref->C[c][y * ref->Cpitch + x] = ref_chroma(c, x, y);
        // The sentinel makes untouched macroblocks recognisable: a sample still at 0x11 after
        // decoding shows that nothing was predicted or stored there.
        memset(cur->L, 0x11, size_t(cur->Lheight) * cur->Lpitch);
        memset(cur->C[0], 0x11, size_t(cur->Cheight) * cur->Cpitch);
        memset(cur->C[1], 0x11, size_t(cur->Cheight) * cur->Cpitch);
        sps.PicWidthInMbs = w;
        sps.FrameHeightInMbs = h;
        sh.slice_type = slice_type;
        sh.SliceQPY = qp;
    }
    ~Picture()
    {
        free_frame(cur);
        free_frame(ref);
        free_mode_pred_info(mpi);
    }
    // Decodes the writer's bits as the slice data, from bit skip_bits of the unit.
    void decode(const BitWriter &w, int skip_bits = 0)
    {
        // The payload goes into the decoder's global reading state, so the load must come first,
        // then the skip over the bits standing for a slice header, then the slice data. Tests read
        // nal_pos and nal_bit afterwards to see where the reading stopped.
        bytes = stream_builder::load_nal_payload(w.bytes());
        input_step_bits(skip_bits);
        decode_slice_data(&sh, &sps, &pps, &nalu, cur, ref, mpi);
    }
    int L(int x, int y) const { return cur->L[y * cur->Lpitch + x]; }
    int C(int c, int x, int y) const { return cur->C[c][y * cur->Cpitch + x]; }
    int mb_mode(int addr) const { return mpi->MbMode[addr]; }
    // Takes luma sample coordinates, not block numbers: with TbPitch 8, sample (20, 4) is entry 1
    // * 8 + 5 = 13.
    int blk(const int32_t *a, int x, int y) const { return a[(y >> 2) * mpi->TbPitch + (x >> 2)]; }
};

// Samples of an I_PCM macroblock that no prediction would produce.
std::vector<uint8_t> pcm_samples(int seed)
{
    std::vector<uint8_t> s(384);
    // Setting the lowest bit keeps the samples odd, so neither 0 nor the mid-grey 128 of a
    // prediction without neighbours can occur; seed 1 starts 31, 39, 45.
    for (int i = 0; i < 384; ++i) s[i] = uint8_t((i * 7 + seed * 31) | 1);
    return s;
}

// Expects 256 luma samples in raster order, then 64 of Cb and 64 of Cr. The ASSERT macros leave
// just this helper on a mismatch, so the calling test carries on with its own checks. The
// coefficient counts matter because later macroblocks derive their nC from them.
void expect_pcm_at(const Picture &p, int mbx, int mby, const std::vector<uint8_t> &s)
{
    const int x = 16 * mbx, y = 16 * mby;
    for (int i = 0; i < 256; ++i) ASSERT_EQ(p.L(x + i % 16, y + i / 16), s[i]) << "luma " << i;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(p.C(c, x / 2 + i % 8, y / 2 + i / 8), s[256 + 64 * c + i]) << "chroma " << i;
    for (int b = 0; b < 16; ++b)
        EXPECT_EQ(p.blk(p.mpi->TotalCoeffL, x + 4 * (b % 4), y + 4 * (b / 4)), 16);
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(p.mpi->TotalCoeffC[c][(y / 8 + k / 2) * p.mpi->CTbPitch + x / 8 + k % 2], 16);
}

void put_pcm_mb(BitWriter &w, int slice_type, const std::vector<uint8_t> &s)
{
    // Intra types in a P slice are numbered after the five inter types, so I_PCM is 25 + 5 = 30
    // there.
    w.ue(slice_type == kI ? 25 : 30);
    stream_builder::put_pcm_samples(w, s.data());
}

BitWriter &repeat(BitWriter &w, const char *bits, int n)
{
    for (int i = 0; i < n; ++i) w.bits(bits);
    return w;
}

// ---------------------------------------------------------------------------
// Each case's first macroblock is followed by an I_PCM macroblock and garbage:
// the PCM samples land in place only if the first macroblock consumed exactly
// its own syntax, and the garbage is never read.

struct SyntaxCase {
    const char *name;
    int slice_type;
    // Writes the macroblock from mb_type onwards. The mb_skip_run that a P slice needs before it
    // is written by the test, so a case must not add its own.
    std::function<void(BitWriter &)> mb;
};

// In these cases the bit 1 is the coeff_token of an empty block at nC 0, and 01 that of an empty
// chroma DC block. The number of repeats is therefore the number of blocks the pattern must make
// the decoder read: luma quarter 0 alone gives four.
const SyntaxCase kSyntaxCases[] = {
    {"P_L0_16x16, cbp codeNum 0: no mb_qp_delta", kP,
     [](BitWriter &w) { w.ue(0).se(3).se(-2).ue(0); }},
    {"P_L0_L0_16x8: two differences", kP,
     [](BitWriter &w) { w.ue(1).se(1).se(2).se(-3).se(4).ue(0); }},
    {"P_L0_L0_8x16: two differences", kP,
     [](BitWriter &w) { w.ue(2).se(-5).se(6).se(7).se(-8).ue(0); }},
    {"P_8x8, sub types 0..3: 1+2+2+4 differences", kP,
     [](BitWriter &w) {
         w.ue(3).ue(0).ue(1).ue(2).ue(3);
         // Nine pairs, one for each partition of the four sub types. The values run from -4 to 4
         // and so have codes of different lengths, which puts the following macroblock out of
         // place if a pair is missed or read twice.
         for (int i = 0; i < 9; ++i) w.se(i - 4).se(4 - i);
         w.ue(0);
     }},
    {"P_8x8ref0: no reference index", kP,
     [](BitWriter &w) {
         w.ue(4).ue(0).ue(0).ue(0).ue(0);
         for (int i = 0; i < 4; ++i) w.se(i).se(-i);
         w.ue(0);
     }},
    {"P_8x8 with a rejected sub type: that quarter reads nothing", kP,
     [](BitWriter &w) {
         w.ue(3).ue(0).ue(7).ue(1).ue(0);
         // Sub types 0, 7, 1 and 0 give 1 + 0 + 2 + 1 = 4 pairs.
         for (int i = 0; i < 4; ++i) w.se(2 * i).se(1);
         w.ue(0);
     }},
    {"rejected mb_type: pattern through the inter mapping", kP,
     // inter codeNum 2 is luma quarter 0 only (the Intra 4x4 mapping would give 15)
     [](BitWriter &w) { repeat(w.ue(31).ue(2).se(0), "1", 4); }},
    {"I_NxN, cbp codeNum 0: luma 15, chroma 2", kP,
     [](BitWriter &w) {
         // Type 5 is I_NxN in a P slice. Sixteen mode flags, the chroma mode, the pattern and
         // mb_qp_delta come first; pattern 15 + 16 * 2 = 47 then calls for 16 luma blocks, 2
         // chroma DC blocks and 8 chroma AC blocks.
         repeat(w.ue(5), "1", 16).ue(0).ue(0).se(0);
         repeat(w, "1", 16);
         repeat(w, "01", 2);
         repeat(w, "1", 8);
     }},
    {"inter cbp chroma 1: both DC blocks, no AC", kP,
     [](BitWriter &w) { w.ue(0).se(0).se(0).ue(1).se(0).bits("01 01"); }},
    {"inter cbp chroma 2: DC and eight AC blocks", kP,
     [](BitWriter &w) { repeat(w.ue(0).se(0).se(0).ue(6).se(0).bits("01 01"), "1", 8); }},
    {"mb_qp_delta of 1 - 2^30", kP,
     [](BitWriter &w) { w.ue(0).se(0).se(0).ue(1).se(1 - (1 << 30)).bits("01 01"); }},
    {"Intra 16x16 with zero patterns: mb_qp_delta and DC only", kI,
     [](BitWriter &w) { w.ue(3).ue(0).se(0).bits("1"); }},
    {"Intra 16x16 with luma 15: DC and sixteen AC blocks", kI,
     [](BitWriter &w) { repeat(w.ue(15).ue(0).se(0).bits("1"), "1", 16); }},
    {"I slice rejected mb_type 26: inter path, no residual", kI,
     [](BitWriter &w) { w.ue(26).ue(0); }},
    {"I_PCM directly before another", kI,
     [](BitWriter &w) { put_pcm_mb(w, kI, pcm_samples(9)); }},
};

class SyntaxConsumption : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(SyntaxConsumption, NextMacroblockStartsRightAfter)
{
    const SyntaxCase &c = GetParam();
    Picture p(2, 1, c.slice_type);
    BitWriter w;
    // In a P slice an mb_skip_run precedes each coded macroblock, so a run of 0 goes before the
    // case's macroblock and another before the I_PCM one.
    if (c.slice_type == kP) w.ue(0);
    c.mb(w);
    if (c.slice_type == kP) w.ue(0);
    const auto pcm = pcm_samples(1);
    put_pcm_mb(w, c.slice_type, pcm);
    // Measured before the garbage is added. The PCM samples end on a byte boundary, so the size in
    // bytes is the exact position where reading has to stop, with nal_bit at 0.
    const int end = int(w.bytes().size());
    for (int i = 0; i < 8; ++i) w.put(0xFF, 8);
    p.decode(w);
    expect_pcm_at(p, 1, 0, pcm);
    EXPECT_EQ(nal_pos, end);
    EXPECT_EQ(nal_bit, 0);
}

// The tests are named by index because GoogleTest accepts just letters, digits and underscores in
// parameter names, and the case names hold spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Slice, SyntaxConsumption, ::testing::ValuesIn(kSyntaxCases),
                         [](const auto &info) { return "case" + std::to_string(info.index); });

// ---------------------------------------------------------------------------
// Vectors: a plain form of H.264's prediction for one reference picture and
// inter macroblocks only, over the picture's 4x4 block grid.

struct Vec {
    // The components are 32-bit values held in 64 bits, so that negating them or adding a sample
    // position cannot overflow in the checks.
    int64_t x = 0, y = 0;
    // False for a block outside the picture and for one not derived yet. Availability thus follows
    // from the order of the derive calls, which has to be the decoding order.
    bool avail = false;
};

// A partition in luma samples, placed relative to the picture and not to its macroblock.
struct Part {
    int x, y, w, h;
};

struct VectorField {
    int bw, bh;
    std::vector<Vec> v;
    VectorField(int wmbs, int hmbs) : bw(4 * wmbs), bh(4 * hmbs), v(size_t(bw) * bh) {}

    Vec at(int px, int py) const
    {
        if (px < 0 || py < 0 || px >= 4 * bw || py >= 4 * bh) return {};
        return v[size_t(py / 4) * bw + px / 4];
    }
    static int64_t median(int64_t a, int64_t b, int64_t c)
    {
        // For 8, -24 and 40 this is max(-24, min(8, 40)) = 8.
        return std::max(std::min(a, b), std::min(std::max(a, b), c));
    }
    Vec predict(const Part &p) const
    {
        // The neighbours are left (a), above (b) and above right (c). If c is outside the picture
        // or not decoded yet, the block above left takes its place.
        Vec a = at(p.x - 1, p.y), b = at(p.x, p.y - 1), c = at(p.x + p.w, p.y - 1);
        if (!c.avail) c = at(p.x - 1, p.y - 1);
        if (p.w == 16 && p.h == 8) {
            // Macroblocks start at multiples of 16, so bit 3 of the position tells the lower half
            // from the upper one. The lower 16x8 half prefers the left neighbour and the upper one
            // the block above; if that neighbour is missing, the median rules below apply.
            if ((p.y & 8) && a.avail) return a;
            if (!(p.y & 8) && b.avail) return b;
        }
        if (p.w == 8 && p.h == 16) {
            // The right 8x16 half prefers c and the left half prefers a.
            if ((p.x & 8) && c.avail) return c;
            if (!(p.x & 8) && a.avail) return a;
        }
        // With nothing above, the left vector is taken alone; if that is missing too, the returned
        // vector is zero. With one reference picture, H.264's test for equal reference indices
        // comes down to availability.
        if (!b.avail && !c.avail) return a;
        int n = a.avail + b.avail + c.avail;
        if (n == 1) return a.avail ? a : b.avail ? b : c;
        // Reached with two or three neighbours available; a missing one enters the median as a
        // zero vector.
        return {median(a.x, b.x, c.x), median(a.y, b.y, c.y), true};
    }
    // Adds the difference with 32-bit wrap-around, as the decoder stores it.
    void derive(const Part &p, int mvdx, int mvdy)
    {
        Vec m = predict(p);
        // The sum is formed unsigned because signed overflow is undefined in C++, while the
        // far-outside test relies on it wrapping.
        Vec r{int32_t(uint32_t(m.x) + uint32_t(mvdx)), int32_t(uint32_t(m.y) + uint32_t(mvdy)), true};
        for (int y = p.y; y < p.y + p.h; y += 4)
            for (int x = p.x; x < p.x + p.w; x += 4) v[size_t(y / 4) * bw + x / 4] = r;
    }
};

// Rounds towards minus infinity without shifting a negative number: -6 with s = 2 gives -((6 + 3)
// >> 2) = -2, where a plain division would give -1.
int64_t floor_shift(int64_t v, int s) { return v >= 0 ? v >> s : -((-v + (1 << s) - 1) >> s); }
int64_t clampi(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Every 4x4 block is the reference displaced by its vector; the vectors are
// whole chroma samples, so no interpolation is involved.
void expect_integer_prediction(const Picture &p, const VectorField &f)
{
    for (int by = 0; by < f.bh; ++by)
        for (int bx = 0; bx < f.bw; ++bx) {
            const Vec &m = f.v[size_t(by) * f.bw + bx];
            // Vectors count quarter luma samples, which are eighths of a chroma sample, so a
            // multiple of 8 is whole in both planes: 40 moves luma by 10 samples and chroma by 5.
            ASSERT_EQ(m.x & 7, 0);
            ASSERT_EQ(m.y & 7, 0);
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c) {
                    int x = 4 * bx + c, y = 4 * by + r;
                    int64_t sx = clampi(x + floor_shift(m.x, 2), 0, p.ref->Lwidth - 1);
                    int64_t sy = clampi(y + floor_shift(m.y, 2), 0, p.ref->Lheight - 1);
                    ASSERT_EQ(p.L(x, y), ref_luma(int(sx), int(sy))) << x << "," << y;
                }
            for (int r = 0; r < 2; ++r)
                for (int c = 0; c < 2; ++c)
                    for (int pl = 0; pl < 2; ++pl) {
                        int x = 2 * bx + c, y = 2 * by + r;
                        int64_t sx = clampi(x + floor_shift(m.x, 3), 0, p.ref->Cwidth - 1);
                        int64_t sy = clampi(y + floor_shift(m.y, 3), 0, p.ref->Cheight - 1);
                        ASSERT_EQ(p.C(pl, x, y), ref_chroma(pl, int(sx), int(sy)));
                    }
        }
}

void expect_vectors(const Picture &p, const VectorField &f)
{
    for (int i = 0; i < f.bw * f.bh; ++i) {
        // The same raster index serves both sides, so this relies on the decoder's vector rows
        // being exactly bw blocks long.
        ASSERT_EQ(p.mpi->MVx[i], f.v[i].x) << "block " << i;
        ASSERT_EQ(p.mpi->MVy[i], f.v[i].y) << "block " << i;
    }
}

// The partitions come in decoding order, which the callers keep when writing differences and
// deriving vectors, since a later partition may be predicted from an earlier one.
std::vector<Part> sub_parts(int qx, int qy, int sub_type)
{
    switch (sub_type) {
    case 0: return {{qx, qy, 8, 8}};
    case 1: return {{qx, qy, 8, 4}, {qx, qy + 4, 8, 4}};
    case 2: return {{qx, qy, 4, 8}, {qx + 4, qy, 4, 8}};
    default: return {{qx, qy, 4, 4}, {qx + 4, qy, 4, 4}, {qx, qy + 4, 4, 4}, {qx + 4, qy + 4, 4, 4}};
    }
}

struct ShapeCase {
    const char *name;
    int mb_type;         // 0..4
    int sub_types[4];    // for 3 and 4
};

const ShapeCase kShapes[] = {
    {"16x16", 0, {}},           {"16x8", 1, {}},           {"8x16", 2, {}},
    {"8x8", 3, {0, 0, 0, 0}},   {"8x4", 3, {1, 1, 1, 1}},  {"4x8", 3, {2, 2, 2, 2}},
    {"4x4", 3, {3, 3, 3, 3}},   {"mixed", 4, {3, 1, 2, 0}},
};

class PartitionShapes : public ::testing::TestWithParam<ShapeCase> {};

// Macroblocks 0 to 2 of a 2x2 picture carry vectors; macroblock 3 has the
// shape under test, so its partitions see neighbours above, left and inside.
TEST_P(PartitionShapes, VectorsAndSamplesFollowH264)
{
    const ShapeCase &s = GetParam();
    Picture p(2, 2, kP);
    VectorField f(2, 2);
    BitWriter w;
    // These differences lead to the vectors (8, -16), (-16, 16) and (40, 8). A 16x16 macroblock 3
    // then has nothing above right, uses macroblock 0 instead, and is predicted as the median (8,
    // 8).
    const int first[3][2] = {{8, -16}, {-24, 32}, {40, 8}};
    for (int mb = 0; mb < 3; ++mb) {
        w.ue(0).ue(0).se(first[mb][0]).se(first[mb][1]).ue(0);
        f.derive({16 * (mb % 2), 16 * (mb / 2), 16, 16}, first[mb][0], first[mb][1]);
    }
    std::vector<Part> parts;
    const int x = 16, y = 16;
    w.ue(0).ue(s.mb_type);
    if (s.mb_type == 0) parts = {{x, y, 16, 16}};
    if (s.mb_type == 1) parts = {{x, y, 16, 8}, {x, y + 8, 16, 8}};
    if (s.mb_type == 2) parts = {{x, y, 8, 16}, {x + 8, y, 8, 16}};
    if (s.mb_type >= 3) {
        for (int q = 0; q < 4; ++q) {
            // The four sub types precede the first vector difference in the syntax, so this loop
            // just collects the partitions and the differences are written afterwards.
            w.ue(s.sub_types[q]);
            auto sp = sub_parts(x + 8 * (q % 2), y + 8 * (q / 2), s.sub_types[q]);
            parts.insert(parts.end(), sp.begin(), sp.end());
        }
    }
    for (size_t i = 0; i < parts.size(); ++i) {
        // The differences vary in size and sign from one partition to the next, starting (8, 24),
        // (-16, 16), (24, 8), so swapped partitions show. They stay multiples of 8, as the sample
        // check requires.
        int dx = int(8 * (i + 1)) * (i % 2 ? -1 : 1), dy = int(8 * (3 - i));
        w.se(dx).se(dy);
        f.derive(parts[i], dx, dy);
    }
    w.ue(0);
    p.decode(w);
    for (int a = 0; a < 3; ++a) EXPECT_EQ(p.mb_mode(a), 0);
    EXPECT_EQ(p.mb_mode(3), s.mb_type);
    expect_vectors(p, f);
    expect_integer_prediction(p, f);
}

INSTANTIATE_TEST_SUITE_P(Slice, PartitionShapes, ::testing::ValuesIn(kShapes),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SliceVectors, FarOutsideThePictureWrapAndClamp)
{
    // The largest differences, chained through 16x8 partitions down a
    // column (each predicted from the one above), overflow 32 bits in the
    // third partition: the sums wrap, and the reference is clamped.
    Picture p(1, 2, kP);
    VectorField f(1, 2);
    // Down the column x becomes big, then 2 * big = 2^31 - 16, which still fits. The third sum, 3
    // * 2^30 - 24, wraps to -1073741848, and the fourth ends at -32.
    const int big = (1 << 30) - 8;  // whole chroma samples
    BitWriter w;
    for (int mb = 0; mb < 2; ++mb) {
        w.ue(0).ue(1).se(big).se(-big).se(big).se(-big).ue(0);
        f.derive({0, 16 * mb, 16, 8}, big, -big);
        f.derive({0, 16 * mb + 8, 16, 8}, big, -big);
    }
    p.decode(w);
    expect_vectors(p, f);
    // With four blocks to a row, entry 16 is the first block of macroblock 1, where the third
    // partition starts.
    EXPECT_LT(p.mpi->MVx[4 * 4 * 1 + 4 * 0], 0) << "3 x (2^30 - 1) wrapped";
    expect_integer_prediction(p, f);
}

TEST(SliceVectors, RejectedSubTypeKeepsNoVectorMarker)
{
    Picture p(1, 1, kP);
    BitWriter w;
    w.ue(0).ue(3).ue(0).ue(4).ue(0).ue(0);
    // Three pairs for four quarters: the rejected one, at the top right, has none in the data.
    for (int i = 0; i < 3; ++i) w.se(8).se(8);
    w.ue(0);
    p.decode(w);
    for (int b = 0; b < 16; ++b) {
        bool q1 = (b % 4) >= 2 && b / 4 < 2;
        if (q1)
            EXPECT_EQ(p.mpi->MVx[b], MV_NONE) << b;
        else
            EXPECT_NE(p.mpi->MVx[b], MV_NONE) << b;
    }
}

TEST(SliceVectors, RejectedMbTypeIsPredictedFromClampedMarkerVectors)
{
    Picture p(1, 1, kP);
    BitWriter w;
    w.ue(0).ue(40).ue(0);
    p.decode(w);
    // A macroblock that was not decoded has mode -1 as well, so it is the samples below that show
    // a prediction was made.
    EXPECT_EQ(p.mb_mode(0), -1);
    // The marker is a large negative vector of whole samples: everything
    // comes from the reference's top-left sample.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) ASSERT_EQ(p.L(x, y), ref_luma(0, 0));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) ASSERT_EQ(p.C(1, x, y), ref_chroma(1, 0, 0));
}

// The centre half-sample (2, 2), filtered from rounded and clipped vertical
// half-samples, against a plain form of that rule.
TEST(SliceVectors, CentreHalfSample)
{
    Picture p(1, 1, kP);
    BitWriter w;
    w.ue(0).ue(0).se(2).se(2).ue(0);
    p.decode(w);
    // Positions outside the 16x16 reference repeat its edge samples, which the filter needs up to
    // two samples before and three after a block's own.
    auto R = [&](int x, int y) {
        return int(ref_luma(int(clampi(x, 0, 15)), int(clampi(y, 0, 15))));
    };
    auto clip = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
    // The weights add up to 32, so adding 16 and shifting right by 5 restores the scale: a flat
    // area of 100 gives 3216 >> 5 = 100.
    auto tap = [](int a, int b, int c, int d, int e, int f) {
        return a - 5 * b + 20 * c + 20 * d - 5 * e + f;
    };
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            int t[6];
            for (int k = 0; k < 6; ++k) {
                int cx = x - 2 + k;
                // These are the half-samples between rows y and y + 1 in columns x - 2 to x + 3.
                // H.264 itself keeps this stage unrounded and rounds once at the end, so merging
                // the two roundings would change the expected values.
                t[k] = clip((tap(R(cx, y - 2), R(cx, y - 1), R(cx, y), R(cx, y + 1), R(cx, y + 2),
                                 R(cx, y + 3)) + 16) >> 5);
            }
            int j = clip((tap(t[0], t[1], t[2], t[3], t[4], t[5]) + 16) >> 5);
            ASSERT_EQ(p.L(x, y), j) << x << "," << y;
        }
}

// ---------------------------------------------------------------------------
// Skip runs

TEST(SliceSkip, RunCoveringThePictureCopiesTheReference)
{
    // Six is the exact size of the 3x2 picture; the longer runs must stop at its end and give the
    // same result. Mode 255 marks a skipped macroblock.
    for (uint32_t run : {6u, 7u, 0x7FFFFFFEu}) {
        Picture p(3, 2, kP);
        BitWriter w;
        w.ue(run);
        const size_t bits = w.size_bits();
        for (int i = 0; i < 4; ++i) w.put(0xFF, 8);
        p.decode(w);
        for (int a = 0; a < 6; ++a) EXPECT_EQ(p.mb_mode(a), 255);
        EXPECT_EQ(size_t(nal_pos) * 8 + nal_bit, bits) << "nothing read after the run";
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 48; ++x) ASSERT_EQ(p.L(x, y), ref_luma(x, y));
    }
}

TEST(SliceSkip, RunThenCodedMacroblockThenRun)
{
    Picture p(5, 1, kP);
    BitWriter w;
    // Three skipped, one coded and one skipped macroblock fill the five addresses. The coded one
    // is predicted from its skipped left neighbour's zero vector, so its own vector equals the
    // difference, 8.
    w.ue(3).ue(0).se(8).se(0).ue(0).ue(1);
    p.decode(w);
    const int want[5] = {255, 255, 255, 0, 255};
    for (int a = 0; a < 5; ++a) EXPECT_EQ(p.mb_mode(a), want[a]) << a;
    EXPECT_EQ(p.mpi->MVx[3 * 4], 8);
}

TEST(SliceSkip, DataEndingRightAfterARunReadsNoType)
{
    Picture p(5, 1, kP);
    BitWriter w;
    w.bits("101").ue(3);  // the first three bits stand for the slice header
    // The run has to end exactly on the last bit of the only byte, or there would be bits left
    // that could pass for an mb_type.
    ASSERT_EQ(w.size_bits(), 8u);
    p.decode(w, 3);
    const int want[5] = {255, 255, 255, -1, -1};
    for (int a = 0; a < 5; ++a) EXPECT_EQ(p.mb_mode(a), want[a]) << a;
}

TEST(SliceStart, FirstMacroblockOutsideThePictureDecodesNothing)
{
    // Address 6 is the first one past a 3x2 picture. H.264 doubles the first address when
    // MbaffFrameFlag is set, and for the two large values the product no longer fits in 32 bits.
    for (int first : {6, 1 << 30, INT32_MAX}) {
        for (int mbaff : {0, 1}) {
            Picture p(3, 2, kP);
            p.sh.first_mb_in_slice = first;
            p.sh.MbaffFrameFlag = mbaff;
            BitWriter w;
            w.ue(0).ue(0).se(0).se(0).ue(0);
            p.decode(w);
            for (int a = 0; a < 6; ++a) EXPECT_EQ(p.mb_mode(a), -1);
            EXPECT_EQ(nal_pos, 0);
        }
    }
}

TEST(SliceStart, FirstMacroblockInsideStartsThere)
{
    Picture p(3, 1, kP);
    p.sh.first_mb_in_slice = 2;
    BitWriter w;
    w.ue(0).ue(0).se(0).se(0).ue(0);
    p.decode(w);
    EXPECT_EQ(p.mb_mode(0), -1);
    EXPECT_EQ(p.mb_mode(1), -1);
    EXPECT_EQ(p.mb_mode(2), 0);
}

// ---------------------------------------------------------------------------
// I_PCM and the end of the picture

TEST(SlicePcm, WholeIPictureEndsAfterLastMacroblock)
{
    Picture p(3, 2, kI);
    BitWriter w;
    w.bits("1");  // the PCM macroblocks start at odd bit positions
    for (int i = 0; i < 6; ++i) put_pcm_mb(w, kI, pcm_samples(i));
    const int end = int(w.bytes().size());
    for (int i = 0; i < 16; ++i) w.put(0x5A, 8);
    p.decode(w, 1);
    for (int i = 0; i < 6; ++i) expect_pcm_at(p, i % 3, i / 3, pcm_samples(i));
    EXPECT_EQ(nal_pos, end);
    // I_PCM blocks store -1, which the decoder's own mode prediction treats like a missing
    // neighbour; an Intra 16x16 macroblock stores 2 instead.
    for (int b = 0; b < 6 * 16; ++b) EXPECT_EQ(p.mpi->Intra4x4PredMode[b], -1);
}

// PCM blocks count 16 for the nC of the next macroblock: its left-column
// blocks take the nC >= 8 code for "no coefficients" (000011).
TEST(SlicePcm, CountsSixteenForLaterNc)
{
    Picture p(3, 1, kI);
    BitWriter w;
    put_pcm_mb(w, kI, pcm_samples(3));
    w.ue(15).ue(0).se(0).bits("000011");  // DC: nC 16
    // Blocks 0, 2, 8 and 10 form the left column. Block 0 has just the PCM neighbour, so nC is 16;
    // block 2 has 16 on the left and 0 above, so nC is (16 + 0 + 1) >> 1 = 8. The other blocks see
    // empty neighbours and use the nC 0 code.
    for (int b = 0; b < 16; ++b) w.bits(b == 0 || b == 2 || b == 8 || b == 10 ? "000011" : "1");
    const auto sync = pcm_samples(4);
    put_pcm_mb(w, kI, sync);
    p.decode(w);
    expect_pcm_at(p, 0, 0, pcm_samples(3));
    expect_pcm_at(p, 2, 0, sync);
    EXPECT_EQ(p.mb_mode(1), 5 + 15);
    for (int b = 0; b < 16; ++b) EXPECT_EQ(p.blk(p.mpi->Intra4x4PredMode, 16 + 4 * (b % 4), 4 * (b / 4)), 2);
}

// ---------------------------------------------------------------------------
// Intra 4x4 modes

// Predicted mode: 2 when a neighbour is missing or not Intra 4x4, else the smaller.
int plain_predicted_mode(const int modes[4][4], int bx, int by)
{
    int a = bx > 0 ? modes[by][bx - 1] : -1, b = by > 0 ? modes[by - 1][bx] : -1;
    return a < 0 || b < 0 ? 2 : std::min(a, b);
}

TEST(SliceIntra4x4, ModesReadInScanOrderAndStoredAtOnce)
{
    Picture p(1, 1, kI);
    // blkIdx -> (flag, rem); top-row blocks predict 2.
    struct { int blk, rem; } coded[] = {{0, 1}, {1, 2}, {4, 7}, {3, 0}, {9, 5}, {15, 0}};
    int modes[4][4];
    for (auto &r : modes) std::fill(r, r + 4, -1);
    BitWriter w;
    w.ue(0);
    for (int blk = 0; blk < 16; ++blk) {
        int bx = Intra4x4ScanOrder[blk][0] / 4, by = Intra4x4ScanOrder[blk][1] / 4;
        int pred = plain_predicted_mode(modes, bx, by), mode = pred;
        int rem = -1;
        for (auto &c : coded)
            if (c.blk == blk) rem = c.rem;
        if (rem < 0) {
            w.bits("1");
        } else {
            w.bits("0").put(uint32_t(rem), 3);
            // The predicted mode has a flag of its own, so rem skips over it and three bits reach
            // the other eight modes: with prediction 2, rem 1 stays 1, rem 2 means 3 and rem 7
            // means 8.
            mode = rem < pred ? rem : rem + 1;
        }
        modes[by][bx] = mode;
    }
    EXPECT_EQ(modes[0][0], 1);
    EXPECT_EQ(modes[0][1], 3);
    EXPECT_EQ(modes[0][2], 8);
    w.ue(0).ue(3);  // DC chroma, no residual
    p.decode(w);
    for (int by = 0; by < 4; ++by)
        for (int bx = 0; bx < 4; ++bx)
            EXPECT_EQ(p.blk(p.mpi->Intra4x4PredMode, 4 * bx, 4 * by), modes[by][bx]) << bx << "," << by;
}

// Block 1 of an I_NxN macroblock under a PCM one: its left neighbour (block 0)
// has mode 0, its upper neighbour is PCM. This decoder predicts 2; H.264 lets
// the PCM block count as 2 and predicts min(0, 2) = 0.
TEST(SliceIntra4x4, StandardNeighbourRuleSwitch)
{
    for (int standard : {0, 1}) {
        Picture p(1, 2, kI);
        BitWriter w;
        put_pcm_mb(w, kI, pcm_samples(5));
        w.ue(0).bits("0 000");
        repeat(w, "1", 15).ue(0).ue(3);
        // The rules are global, so the switch is put back right after the decode and later tests
        // run with the default.
        h264_rules.standard_intra4x4_neighbours = standard;
        p.decode(w);
        h264_rules.standard_intra4x4_neighbours = 0;
        EXPECT_EQ(p.blk(p.mpi->Intra4x4PredMode, 0, 16), 0);
        EXPECT_EQ(p.blk(p.mpi->Intra4x4PredMode, 4, 16), standard ? 0 : 2);
    }
}

// ---------------------------------------------------------------------------
// Quantisers, seen through an Intra 16x16 macroblock (DC prediction 128) with
// one luma DC level 8 and one chroma DC level 8 in each plane.

BitWriter i16_with_dc(int mb_qp_delta)
{
    BitWriter w;
    w.ue(7).ue(0).se(mb_qp_delta);               // mode 2, chroma pattern 1, luma 0
    // Twelve zeros are level_prefix 12. The first level after no trailing ones has 2 added, and
    // the even code 14 gives (14 + 2) / 2 = 8. The last bit is total_zeros 0.
    w.bits("000101 0000000000001 1");            // luma DC: one level 8 at position 0
    repeat(w, "000111 0000000000001 1", 2);      // chroma DC: level 8 at c0, twice
    return w;
}

std::vector<uint8_t> decode_i16(int slice_qp, int delta, int chroma_offset = 0)
{
    Picture p(1, 1, kI, slice_qp);
    p.pps.chroma_qp_index_offset = chroma_offset;
    p.decode(i16_with_dc(delta));
    std::vector<uint8_t> out(p.cur->L, p.cur->L + 16 * p.cur->Lpitch);
    out.insert(out.end(), p.cur->C[0], p.cur->C[0] + 8 * p.cur->Cpitch);
    out.insert(out.end(), p.cur->C[1], p.cur->C[1] + 8 * p.cur->Cpitch);
    return out;
}

// In C++ the remainder keeps the sign of the dividend: -1 % 52 is -1, and adding 52 before the
// second remainder gives 51.
int true_mod52(int64_t v) { return int(((v % 52) + 52) % 52); }

TEST(SliceQuantiser, QpyWrapsModulo52)
{
    const struct { int slice_qp, delta; } cases[] = {
        {51, 1}, {0, -1}, {26, (1 << 30) - 1}, {26, -((1 << 30) - 1)}, {10, -52}, {10, 104}, {3, -26},
    };
    for (auto c : cases) {
        int want = true_mod52(int64_t(c.slice_qp) + c.delta);
        // A wrapped quantiser must give the same picture as a slice that starts at the wanted
        // value with delta 0. For 26 + 2^30 - 1 that value is 37.
        EXPECT_EQ(decode_i16(c.slice_qp, c.delta), decode_i16(want, 0))
            << c.slice_qp << " + " << c.delta << " -> " << want;
    }
    // Shows that the output depends on the quantiser at all; otherwise the comparisons above would
    // pass whatever the decoder did.
    EXPECT_NE(decode_i16(51, 1), decode_i16(51, 0));
}

TEST(SliceQuantiser, ChromaQuantiserFromClippedIndex)
{
    // Level 8 at c0: every chroma sample is 128 + ((dc + 32) >> 6) with
    // dc = 8 * LevelScale(QPc % 6) scaled by QPc / 6, LevelScale 10 11 13 14 16 18.
    const int level_scale[6] = {10, 11, 13, 14, 16, 18};
    auto sample = [&](int qpc) {
        int f = 8 * level_scale[qpc % 6];
        // For QPc 36, f is 80 and dc is 80 << 5 = 2560, so the sample is 128 + 40 = 168. Below 6
        // the shift would be negative, hence the halving: QPc 0 gives dc 40 and sample 129.
        int dc = qpc >= 6 ? f << (qpc / 6 - 1) : f >> 1;
        return 128 + ((dc + 32) >> 6);
    };
    // The index qpy + offset is clipped to 0..51 before the table lookup: 3 - 12 becomes 0, and 51
    // + 12 becomes 51, which maps to 39. Indices below 30 map to themselves.
    const struct { int qpy, offset, qpc; } cases[] = {
        {40, 0, 36}, {29, 2, 30}, {51, 12, 39}, {3, -12, 0}, {29, 0, 29}, {30, 0, 29},
        {35, 0, 33}, {45, -2, 37}, {0, -12, 0}, {51, 0, 39},
    };
    for (auto c : cases) {
        // Luma 16 x 16, then Cb and Cr 8 x 8 each (pitch = width here).
        auto out = decode_i16(c.qpy, 0, c.offset);
        for (size_t i = 256; i < out.size(); ++i)
            ASSERT_EQ(out[i], sample(c.qpc)) << "QPY " << c.qpy << " offset " << c.offset;
    }
}

// ---------------------------------------------------------------------------
// coded_block_pattern past the tables ends the slice in that macroblock.

TEST(SliceCbp, CodeNumAbove47EndsTheSlice)
{
    for (int intra : {0, 1}) {
        Picture p(2, 1, kP);
        BitWriter w;
        w.ue(0);
        if (intra)
            repeat(w.ue(5), "1", 16).ue(0);
        else
            w.ue(0).se(0).se(0);
        w.ue(48);
        w.ue(0);
        // A valid macroblock follows the bad pattern, so mode -1 at address 1 shows that the slice
        // ended, not that the data ran out.
        put_pcm_mb(w, kP, pcm_samples(2));
        p.decode(w);
        EXPECT_EQ(p.mb_mode(0), intra ? 5 : 0);
        EXPECT_EQ(p.mb_mode(1), -1);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 32; ++x) ASSERT_EQ(p.L(x, y), 0x11) << "left as it was";
    }
}

TEST(SliceTables, Intra4x4ScanOrderIsQuartersThenRaster)
{
    for (int blk = 0; blk < 16; ++blk) {
        int q = blk / 4, i = blk % 4;
        // Block 6 is in quarter 1 with i = 2, so it lies at x = 8, y = 4.
        EXPECT_EQ(Intra4x4ScanOrder[blk][0], 8 * (q % 2) + 4 * (i % 2));
        EXPECT_EQ(Intra4x4ScanOrder[blk][1], 8 * (q / 2) + 4 * (i / 2));
    }
}

TEST(SliceTables, CodedBlockPatternMappingsArePermutations)
{
    for (const int *t : {CodedBlockPatternMapping_Intra4x4, CodedBlockPatternMapping_Inter}) {
        std::vector<int> v(t, t + 48);
        std::sort(v.begin(), v.end());
        // Each pattern from 0 to 47 must occur once, so a duplicated or lost table entry fails
        // here; two swapped entries would not.
        for (int i = 0; i < 48; ++i) EXPECT_EQ(v[i], i);
    }
}

}  // namespace
