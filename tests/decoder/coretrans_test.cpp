// Core transforms and quantisers against the H.264 formulas written out
// plainly here (scaling and inverse transform of clause 8.5.12), against plain
// matrix products, and against the values the diagnostic is known to print.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>

#include "coretrans.h"
#include "h264_reference.h"

namespace {

using Matrix = int64_t[4][4];

// Lists shorter than 16 values are allowed, and the positions they leave out stay zero because the
// block is zeroed first, so an empty list gives an all-zero block. More than 16 values must not be
// passed, since the index is not checked.
core_block from_rows(std::initializer_list<int32_t> v)
{
    core_block b{};
    int i = 0;
    for (int32_t x : v) b.item[i++] = x;
    return b;
}

// Both bounds are included. The generator is taken by reference so that successive calls go on
// along one sequence, which a fixed seed makes the same on every run.
core_block random_block(std::mt19937 &rng, int lo, int hi)
{
    std::uniform_int_distribution<int> d(lo, hi);
    core_block b;
    for (int32_t &v : b.item) v = d(rng);
    return b;
}

// ASSERT_EQ leaves only this helper, at the first position that differs, so the calling test goes
// on. The label is then the only hint of which comparison failed.
void expect_same(const core_block &a, const core_block &b, const char *what)
{
    for (int i = 0; i < 16; ++i) ASSERT_EQ(a.item[i], b.item[i]) << what << ", position " << i;
}

// A x X x B with the matrices given as rows.
core_block plain_product3(const int A[4][4], const core_block &x, const int B[4][4])
{
    // The sums start from zero and are kept in 64 bits, so only the final store into the block
    // narrows them.
    Matrix t{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k) t[i][j] += int64_t(A[i][k]) * x.item[4 * k + j];
    core_block r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            int64_t s = 0;
            for (int k = 0; k < 4; ++k) s += t[i][k] * B[k][j];
            r.item[4 * i + j] = int32_t(s);
        }
    return r;
}

// H.264's scaling and transform of the block c (raster order), from the
// plain reference form.
void standard_residual(const core_block &c, int qP, bool dc_given, int64_t r[4][4])
{
    int64_t m[4][4];
    for (int i = 0; i < 16; ++i) m[i / 4][i % 4] = c.item[i];
    h264_reference::residual4x4(m, qP, dc_given, r);
}

// The inverse matrices hold twice the usual factors, which turns the halves into integers. The
// product is therefore four times too large, and (v + 128) >> 8 does the work of (v + 32) >> 6: a
// lone DC of 32 becomes 128, and (128 + 128) >> 8 is 1.
TEST(CoreTransform, MatrixFormsAreThePlainProducts)
{
    static const int forward[4][4] = {{1, 1, 1, 1}, {2, 1, -1, -2}, {1, -1, -1, 1}, {1, -2, 2, -1}};
    static const int forwardT[4][4] = {{1, 2, 1, 1}, {1, 1, -1, -2}, {1, -1, -1, 2}, {1, -2, 1, -1}};
    static const int inverse2[4][4] = {{2, 2, 2, 1}, {2, 1, -2, -2}, {2, -1, -2, 2}, {2, -2, 2, -1}};
    static const int inverse2T[4][4] = {{2, 2, 2, 2}, {2, 1, -1, -2}, {2, -2, -2, 2}, {1, -2, 2, -1}};
    static const int had[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
    static const int identity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    std::mt19937 rng(1);
    for (int n = 0; n < 500; ++n) {
        core_block a = random_block(rng, -300, 300), b = random_block(rng, -300, 300);
        int bm[4][4];
        for (int i = 0; i < 16; ++i) bm[i / 4][i % 4] = b.item[i];
        // With the identity on the left, the triple product reduces to a x b, the plain two-factor
        // product.
        expect_same(core_block_multiply(a, b), plain_product3(identity, a, bm), "multiply");
        expect_same(forward_core_transform(a), plain_product3(forward, a, forwardT), "forward");
        expect_same(hadamard(a), plain_product3(had, a, had), "hadamard");
        core_block slow = plain_product3(inverse2, a, inverse2T);
        for (int32_t &v : slow.item) v = (v + 128) >> 8;
        expect_same(inverse_core_transform_slow(a), slow, "slow inverse");
    }
}

// Every qp, random levels of the sizes the residual parser yields, against
// the standard's scaling and transform; with start 1 the DC passes through.
TEST(CoreTransform, ScalingAndInverseTransformMatchTheStandard)
{
    std::mt19937 rng(2);
    for (int qp = 0; qp <= 51; ++qp)
        for (int start = 0; start <= 1; ++start)
            for (int n = 0; n < 200; ++n) {
                // Mostly small levels, sometimes the largest the parser can give.
                int range = n % 10 == 0 ? 65535 : n % 2 ? 40 : 3;
                // Of every ten rounds one draws from the widest range, five from -40 to 40 and
                // four from -3 to 3.
                core_block c = random_block(rng, -range, range);
                int64_t want[4][4];
                // Start 1 must go with dc_given true: both sides then take position 0 as already
                // scaled.
                standard_residual(c, qp, start == 1, want);
                core_block got = inverse_core_transform_fast(inverse_quantize(c, qp, start));
                for (int i = 0; i < 16; ++i)
                    ASSERT_EQ(got.item[i], int32_t(want[i / 4][i % 4]))
                        << "qp " << qp << " start " << start << " position " << i;
            }
}

TEST(CoreTransform, DirectIctIsFastTransformAddedAndClipped)
{
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> sample(0, 255);
    for (int n = 0; n < 3000; ++n) {
        int range = n % 3 == 0 ? 20000 : 700;
        core_block c = random_block(rng, -range, range);
        const int pitch = 7;  // odd on purpose: no alignment is assumed
        // The block starts at byte 1 and its last sample is byte 1 + 3 * 7 + 3 = 25 of 32. That
        // leaves one byte in front, three between rows and six behind, where a stray write would
        // show.
        uint8_t area[4 * pitch + 4], before[sizeof area];
        for (uint8_t &v : area) v = uint8_t(sample(rng));
        std::copy(area, area + sizeof area, before);
        direct_ict(area + 1, pitch, c);
        core_block r = inverse_core_transform_fast(c);
        for (size_t k = 0; k < sizeof area; ++k) {
            // The cast to a signed type comes before the subtraction, so that byte 0 gives -1 and
            // not a huge unsigned number.
            long off = long(k) - 1;
            // Byte 9 has offset 8, which is row 1, column 1, so item 5 is added. Byte 5 has offset
            // 4, a gap column, and byte 29 has offset 28, which only the row test excludes.
            bool inside = off >= 0 && off % pitch < 4 && off / pitch < 4;
            int want = before[k];
            if (inside) want = std::clamp(want + r.item[4 * (off / pitch) + off % pitch], 0, 255);
            ASSERT_EQ(area[k], want) << "byte " << k;
        }
    }
}

TEST(CoreTransform, KnownValues)
{
    struct Case {
        int pos, value;
        core_block fast;
    };
    // The first three cases pin the rounding (v + 32) >> 6 at its edges: 32 gives 1, 31 gives 0
    // and -64 gives -1. In the last, 65 is halved to 32 before the sum, so a row holds 65, 32,
    // -32, -65 and rounds to 1, 1, 0, -1.
    const Case cases[] = {
        {0, 32, from_rows({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1})},
        {0, 31, from_rows({})},
        {0, -64, from_rows({-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1})},
        {1, 65, from_rows({1, 1, 0, -1, 1, 1, 0, -1, 1, 1, 0, -1, 1, 1, 0, -1})},
    };
    for (const Case &k : cases) {
        core_block x{};
        x.item[k.pos] = k.value;
        expect_same(inverse_core_transform_fast(x), k.fast, "fast form");
    }
    core_block x{};
    // The same 65 tells the two forms apart. Here nothing is halved early: a row is 260, 130,
    // -130, -260, and (-130 + 128) >> 8 is -1 where the fast form gives 0.
    x.item[1] = 65;
    expect_same(inverse_core_transform_slow(x),
                from_rows({1, 1, -1, -1, 1, 1, -1, -1, 1, 1, -1, -1, 1, 1, -1, -1}), "slow form");

    core_block ones;
    for (int32_t &v : ones.item) v = 1;
    core_block dc{};
    dc.item[0] = 16;
    // The transform is not normalised: 16 ones add up to a DC of 16, so applying it twice scales a
    // block by 16.
    expect_same(hadamard(ones), dc, "hadamard of ones");
    core_block unit{};
    unit.item[0] = 1;
    expect_same(hadamard(unit), ones, "hadamard of a unit");
}

TEST(CoreTransform, DirectIctSaturates)
{
    // A residual of +10 / -10 everywhere: DC 640 / -640.
    for (int sign : {1, -1}) {
        uint8_t area[16];
        std::fill(area, area + 16, uint8_t(sign > 0 ? 250 : 3));
        core_block x{};
        // The rounding is exact both ways: (640 + 32) >> 6 is 10 and (-640 + 32) >> 6 is -10. The
        // samples would become 260 and -7, just past each limit.
        x.item[0] = sign * 640;
        direct_ict(area, 4, x);
        for (uint8_t v : area) EXPECT_EQ(v, sign > 0 ? 255 : 0);
    }
}

TEST(CoreTransform, Quantisers)
{
    core_block x;
    for (int i = 0; i < 16; ++i) x.item[i] = i - 7;
    // Start 1 must leave position 0 alone at each qp, so the -7 stored there comes back unscaled.
    for (int qp : {0, 7, 28, 51}) EXPECT_EQ(inverse_quantize(x, qp, 1).item[0], -7) << "qp " << qp;

    // qp % 6 == 3: the even class (0, 2, 8, 10) uses 9362, the odd class
    // 3647 and the mixed class 5825; f is 2^15 / 3 at qp 3.
    core_block big;
    // This input makes the rounding term count: 14336 * 9362 / 2^15 is 4095.875, and adding a
    // third lifts the level from 4095 to 4096. The other two classes give 1595 and 2548.
    for (int32_t &v : big.item) v = 14336;
    core_block q = forward_quantize(big, 3, 3);
    for (int p : {0, 2, 8, 10}) EXPECT_EQ(q.item[p], (14336 * 9362 + (1 << 15) / 3) >> 15) << p;
    for (int p : {5, 7, 13, 15}) EXPECT_EQ(q.item[p], (14336 * 3647 + (1 << 15) / 3) >> 15) << p;
    for (int p : {1, 3, 4, 6, 9, 11, 12, 14}) EXPECT_EQ(q.item[p], (14336 * 5825 + (1 << 15) / 3) >> 15) << p;

    // Negative values quantise to the negated level of their magnitude.
    core_block neg;
    for (int i = 0; i < 16; ++i) neg.item[i] = -big.item[i];
    core_block qn = forward_quantize(neg, 3, 3);
    // Shifting a negative product directly would round down: at position 5, -1595.56 + 0.33 would
    // give -1596 instead of -1595. The sign has to be applied after the shift.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(qn.item[i], -q.item[i]);
}

// The diagnostic's block through encoder and decoder.
TEST(CoreTransform, DiagnosticBlock)
{
    core_block b = from_rows({5, 11, 8, 10, 9, 8, 4, 12, 1, 10, 11, 4, 19, 6, 15, 7});
    core_block f = forward_core_transform(b);
    // The first coefficient is the plain sum of the 16 samples, 140.
    expect_same(f, from_rows({140, -1, -6, 7, -19, -39, 7, -92, 22, 17, 8, 31, -27, -32, -59, -21}), "forward");
    core_block q = forward_quantize(f, 10, 3);
    expect_same(q, from_rows({17, 0, -1, 0, -1, -2, 0, -5, 3, 1, 1, 2, -2, -1, -5, -1}), "quantised");
    // The result is close to the input but not equal to it, as quantisation loses detail: the
    // first row 5, 11, 8, 10 returns as 4, 13, 8, 10. Start 0 is needed because the DC was
    // quantised with the rest.
    expect_same(inverse_core_transform_fast(inverse_quantize(q, 10, 0)),
                from_rows({4, 13, 8, 10, 8, 8, 4, 12, 1, 10, 10, 3, 18, 5, 14, 7}), "reconstructed");
}

// qp comes from the stream: out-of-range values act as the nearest valid one,
// and extreme coefficients are handled without overflow (checked by UBSan).
TEST(CoreTransform, OutOfRangeInputsAreSafe)
{
    std::mt19937 rng(4);
    core_block x = random_block(rng, -100, 100);
    expect_same(inverse_quantize(x, 60, 0), inverse_quantize(x, 51, 0), "qp 60");
    expect_same(inverse_quantize(x, -5, 0), inverse_quantize(x, 0, 0), "qp -5");
    expect_same(forward_quantize(x, 99, 3), forward_quantize(x, 51, 3), "forward qp 99");
    expect_same(forward_quantize(x, INT_MIN, 3), forward_quantize(x, 0, 3), "forward qp INT_MIN");

    core_block extreme;
    for (int i = 0; i < 16; ++i) extreme.item[i] = i % 2 ? INT32_MIN : INT32_MAX;
    uint8_t area[16] = {};
    direct_ict(area, 4, extreme);
    // This chains the largest qp into the transform, so already scaled extremes are fed on. The
    // samples are not compared here or in the calls below, which only have to run without a
    // sanitiser report.
    direct_ict(area, 4, inverse_quantize(extreme, 51, 0));
    (void)inverse_core_transform_fast(extreme);
    (void)inverse_core_transform_slow(extreme);
    (void)forward_core_transform(extreme);
    (void)forward_quantize(extreme, 51, 3);
    (void)hadamard(extreme);
}

}  // namespace
