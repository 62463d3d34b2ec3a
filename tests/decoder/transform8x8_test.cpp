// The 8x8 inverse transform and the dequantisation with scaling matrices.
// The kernels of every CPU level this machine runs against H.264's equations
// written out one by one (rows, then columns, then the rounding), on random
// and extreme 16-bit input, with guard bytes around the block; the equations'
// integer matrix is orthogonal, and on inputs where no halving rounds they are
// that matrix. The 8x8 dequantisation against its formula; with flat lists
// the 4x4 forms give exactly what the decoder's flat forms give, for any level.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "block.h"
#include "coretrans.h"
#include "dsp.h"
#include "scaled_block.h"
#include "scaling.h"

namespace {

// ------------------------------------------------------------ H.264's equations

using block64 = std::array<int64_t, 64>;

// The residual r[y][x] of coefficients d[y][x] (raster, 8 * y + x): each row
// through e, f, g, each column of the result through h, k, m, then
// (m + 32) >> 6. 64 bits, so the equations themselves cannot overflow.
block64 residual_by_equations(const int16_t *c)
{
    int64_t d[8][8], g[8][8], m[8][8];
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j) d[i][j] = c[8 * i + j];
    for (int i = 0; i < 8; ++i) {
        const int64_t *di = d[i];
        const int64_t e0 = di[0] + di[4];
        const int64_t e1 = -di[3] + di[5] - di[7] - (di[7] >> 1);
        const int64_t e2 = di[0] - di[4];
        const int64_t e3 = di[1] + di[7] - di[3] - (di[3] >> 1);
        const int64_t e4 = (di[2] >> 1) - di[6];
        const int64_t e5 = -di[1] + di[7] + di[5] + (di[5] >> 1);
        const int64_t e6 = di[2] + (di[6] >> 1);
        const int64_t e7 = di[3] + di[5] + di[1] + (di[1] >> 1);
        const int64_t f0 = e0 + e6;
        const int64_t f1 = e1 + (e7 >> 2);
        const int64_t f2 = e2 + e4;
        const int64_t f3 = e3 + (e5 >> 2);
        const int64_t f4 = e2 - e4;
        const int64_t f5 = (e3 >> 2) - e5;
        const int64_t f6 = e0 - e6;
        const int64_t f7 = e7 - (e1 >> 2);
        g[i][0] = f0 + f7;
        g[i][1] = f2 + f5;
        g[i][2] = f4 + f3;
        g[i][3] = f6 + f1;
        g[i][4] = f6 - f1;
        g[i][5] = f4 - f3;
        g[i][6] = f2 - f5;
        g[i][7] = f0 - f7;
    }
    for (int j = 0; j < 8; ++j) {
        auto gj = [&](int i) { return g[i][j]; };
        const int64_t h0 = gj(0) + gj(4);
        const int64_t h1 = -gj(3) + gj(5) - gj(7) - (gj(7) >> 1);
        const int64_t h2 = gj(0) - gj(4);
        const int64_t h3 = gj(1) + gj(7) - gj(3) - (gj(3) >> 1);
        const int64_t h4 = (gj(2) >> 1) - gj(6);
        const int64_t h5 = -gj(1) + gj(7) + gj(5) + (gj(5) >> 1);
        const int64_t h6 = gj(2) + (gj(6) >> 1);
        const int64_t h7 = gj(3) + gj(5) + gj(1) + (gj(1) >> 1);
        const int64_t k0 = h0 + h6;
        const int64_t k1 = h1 + (h7 >> 2);
        const int64_t k2 = h2 + h4;
        const int64_t k3 = h3 + (h5 >> 2);
        const int64_t k4 = h2 - h4;
        const int64_t k5 = (h3 >> 2) - h5;
        const int64_t k6 = h0 - h6;
        const int64_t k7 = h7 - (h1 >> 2);
        m[0][j] = k0 + k7;
        m[1][j] = k2 + k5;
        m[2][j] = k4 + k3;
        m[3][j] = k6 + k1;
        m[4][j] = k6 - k1;
        m[5][j] = k4 - k3;
        m[6][j] = k2 - k5;
        m[7][j] = k0 - k7;
    }
    block64 r;
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j) r[size_t(8 * i + j)] = (m[i][j] + 32) >> 6;
    return r;
}

std::vector<uint8_t> add_clipped(const std::vector<uint8_t> &pred, const block64 &r)
{
    std::vector<uint8_t> out(64);
    for (size_t p = 0; p < 64; ++p) {
        const int64_t v = pred[p] + r[p];
        out[p] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
    }
    return out;
}

// ------------------------------------------------------------ guarded runs

// The tables of every level this CPU runs, the plain one first.
std::vector<const dsp_table *> levels()
{
    std::vector<const dsp_table *> v;
    for (int level = DSP_LEVEL_PLAIN; level < DSP_LEVELS; ++level)
        if (const dsp_table *t = dsp_level(level)) v.push_back(t);
    return v;
}

// An 8x8 destination inside guard bytes, shifted so rows are unaligned.
struct Dest {
    static constexpr int kGuard = 9;
    static constexpr uint8_t kGuardByte = 0xa5;
    int shift;
    ptrdiff_t stride = 8 + 2 * kGuard + 5;
    std::vector<uint8_t> bytes;
    explicit Dest(int shift_) : shift(shift_), bytes(size_t(shift + (8 + 2 * kGuard) * stride), kGuardByte) {}
    uint8_t *block() { return bytes.data() + shift + kGuard * stride + kGuard; }
    bool guards_kept()
    {
        const uint8_t *b = block();
        for (size_t i = 0; i < bytes.size(); ++i) {
            const ptrdiff_t off = bytes.data() + i - b;
            const bool in = off >= 0 && off / stride < 8 && off % stride < 8;
            if (!in && bytes[i] != kGuardByte) return false;
        }
        return true;
    }
};

template <typename F>
std::vector<uint8_t> run_guarded(const std::vector<uint8_t> &pred, int shift, F kernel, const std::string &what)
{
    Dest d(shift);
    for (int r = 0; r < 8; ++r) memcpy(d.block() + r * d.stride, pred.data() + 8 * r, 8);
    kernel(d.block(), d.stride);
    EXPECT_TRUE(d.guards_kept()) << what;
    std::vector<uint8_t> out(64);
    for (int r = 0; r < 8; ++r) memcpy(out.data() + 8 * r, d.block() + r * d.stride, 8);
    return out;
}

// Coefficients of several ranges, down to the 16-bit extremes and the
// patterns that drive each output to its largest magnitude.
std::vector<int16_t> coefficients(std::mt19937 &rng, int k)
{
    static const int kRanges[] = {4, 64, 600, 4096, 32768};
    std::uniform_int_distribution<int> lv(-kRanges[k % 5], kRanges[k % 5] - 1);
    std::vector<int16_t> c(64);
    for (int16_t &v : c) v = int16_t(lv(rng));
    if (k % 9 == 4) c.assign(64, int16_t(k % 2 ? INT16_MIN : INT16_MAX));
    if (k % 13 == 6)
        for (size_t i = 0; i < 64; ++i) c[i] = int16_t(rng() & 1 ? INT16_MIN : INT16_MAX);
    if (k % 17 == 8) {
        // Signs of the equations' matrix for one output: the largest sums.
        static const int kSigns[8][8] = {
            {1, 1, 1, 1, 1, 1, 1, 1},     {1, 1, 1, 1, -1, -1, -1, -1}, {1, 1, -1, -1, -1, -1, 1, 1},
            {1, -1, -1, -1, 1, 1, 1, -1}, {1, -1, -1, 1, 1, -1, -1, 1}, {1, -1, 1, 1, -1, -1, 1, -1},
            {1, -1, 1, -1, -1, 1, -1, 1}, {1, -1, 1, -1, 1, -1, 1, -1}};
        const int x = int(rng() % 8), y = int(rng() % 8), sign = rng() & 1 ? 1 : -1;
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 8; ++j)
                c[size_t(8 * i + j)] = kSigns[i][y] * kSigns[j][x] * sign > 0 ? INT16_MAX : INT16_MIN;
    }
    return c;
}

std::vector<uint8_t> prediction(std::mt19937 &rng, int k)
{
    std::vector<uint8_t> p(64);
    for (uint8_t &v : p) v = k % 3 == 0 ? 0 : k % 3 == 1 ? 255 : uint8_t(rng());
    return p;
}

TEST(Transform8x8, EveryLevelHasBothKernels)
{
    for (const dsp_table *t : levels()) {
        EXPECT_NE(t->idct8_add, nullptr) << t->name;
        EXPECT_NE(t->dc8_add, nullptr) << t->name;
    }
    EXPECT_NE(dsp.idct8_add, nullptr);
}

TEST(Transform8x8, EveryLevelEqualsTheEquations)
{
    std::mt19937 rng(881);
    for (int k = 0; k < 6000; ++k) {
        const std::vector<int16_t> c = coefficients(rng, k);
        const std::vector<uint8_t> pred = prediction(rng, k / 7);
        const std::vector<uint8_t> want = add_clipped(pred, residual_by_equations(c.data()));
        for (const dsp_table *t : levels()) {
            const std::string what = std::string(t->name) + " case " + std::to_string(k);
            const auto got = run_guarded(pred, k % 16, [&](uint8_t *d, ptrdiff_t s) { t->idct8_add(d, s, c.data()); }, what);
            ASSERT_EQ(got, want) << what;
        }
    }
}

TEST(Transform8x8, DcOnlyEqualsTheFullTransform)
{
    std::mt19937 rng(882);
    for (int dc = INT16_MIN; dc <= INT16_MAX; dc += 89)
        for (int k = 0; k < 3; ++k) {
            const std::vector<uint8_t> pred = prediction(rng, k);
            int16_t c[64] = {int16_t(dc)};
            const std::vector<uint8_t> want = add_clipped(pred, residual_by_equations(c));
            for (const dsp_table *t : levels()) {
                const std::string what = std::string(t->name) + " dc " + std::to_string(dc);
                ASSERT_EQ(run_guarded(pred, (dc & 15), [&](uint8_t *d, ptrdiff_t s) { t->dc8_add(d, s, dc); }, what),
                          want)
                    << what;
            }
        }
}

// The equations' basis: T[u][x], the contribution of frequency u to sample x,
// times 8. Its rows are orthogonal (the transform's defining property), and
// on coefficients that are multiples of 64 no halving or quartering rounds,
// so the equations give exactly (T^t C T) / 64 before the final rounding.
TEST(Transform8x8, EquationsAreTheOrthogonalIntegerMatrix)
{
    int64_t T[8][8];
    for (int u = 0; u < 8; ++u) {
        int16_t c[64] = {};
        // One coefficient of row 0: the first pass gives 64 * T[u][x] in row 0,
        // the second spreads it down each column, the rounding leaves T[u][x].
        c[u] = 64 * 8;
        const block64 r = residual_by_equations(c);
        for (int x = 0; x < 8; ++x) T[u][x] = r[size_t(x)];
    }
    const int64_t want0[8] = {8, 8, 8, 8, 8, 8, 8, 8};
    for (int x = 0; x < 8; ++x) EXPECT_EQ(T[0][x], want0[x]);
    for (int u = 0; u < 8; ++u)
        for (int v = 0; v < 8; ++v) {
            int64_t dot = 0;
            for (int x = 0; x < 8; ++x) dot += T[u][x] * T[v][x];
            if (u != v) EXPECT_EQ(dot, 0) << u << " " << v;
            else EXPECT_GT(dot, 0);
        }
    std::mt19937 rng(883);
    for (int round = 0; round < 200; ++round) {
        int16_t c[64];
        for (int16_t &v : c) v = int16_t(64 * (int(rng() % 41) - 20));
        int64_t sum[8][8] = {};
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                for (int v = 0; v < 8; ++v)
                    for (int u = 0; u < 8; ++u) sum[y][x] += T[v][y] * c[8 * v + u] * T[u][x];
        const block64 r = residual_by_equations(c);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                ASSERT_EQ(sum[y][x] % 64, 0);
                ASSERT_EQ(r[size_t(8 * y + x)], (sum[y][x] / 64 + 32) >> 6) << round << " " << y << " " << x;
            }
    }
}

// ------------------------------------------------------------ dequantisation

scaling::level_scale scale_of(const scaling::scaling_matrix &m)
{
    scaling::level_scale ls;
    build_level_scale(m, ls);
    return ls;
}

scaling::scaling_matrix random_matrix(std::mt19937 &rng)
{
    scaling::scaling_matrix m = scaling::flat_matrix();
    for (auto &l : m.list4x4)
        for (uint8_t &v : l) v = uint8_t(1 + rng() % 255);
    for (auto &l : m.list8x8)
        for (uint8_t &v : l) v = uint8_t(1 + rng() % 255);
    m.flat = false;
    return m;
}

std::vector<int> levels_of(std::mt19937 &rng, int n, int k)
{
    static const int kRanges[] = {3, 40, 2000, 70000, 1 << 30};
    std::uniform_int_distribution<int> lv(-kRanges[k % 5], kRanges[k % 5]);
    std::vector<int> c(static_cast<size_t>(n));
    for (int &v : c) v = rng() % 3 ? 0 : lv(rng);
    if (k % 7 == 3) c.assign(size_t(n), k % 2 ? INT32_MIN : INT32_MAX);
    return c;
}

// d = (c * LevelScale8x8 << (qP / 6 - 6)) from qP 36, else
// (c * LevelScale8x8 + 2^(5 - qP / 6)) >> (6 - qP / 6); clipped to 16 bits.
TEST(Dequant8x8, FollowsTheFormulaThroughEitherScan)
{
    std::mt19937 rng(884);
    for (int k = 0; k < 300; ++k) {
        const scaling::level_scale ls = scale_of(k % 4 ? random_matrix(rng) : scaling::flat_matrix());
        const std::vector<int> c = levels_of(rng, 64, k);
        const uint8_t *scan = k % 2 ? scaling::kField8x8 : scaling::kZigzag8x8;
        for (int qp = 0; qp < 52; ++qp)
            for (int list = 0; list < 2; ++list) {
                int16_t got[64];
                scaled::dequant8x8(c.data(), scan, qp, ls.ls8x8[list], got);
                for (int i = 0; i < 64; ++i) {
                    const int pos = scan[i];
                    const int64_t p = int64_t(c[size_t(i)]) * ls.ls8x8[list][qp % 6][pos];
                    int64_t d = qp >= 36 ? p * (int64_t(1) << (qp / 6 - 6))
                                         : (p + (int64_t(1) << (5 - qp / 6))) >> (6 - qp / 6);
                    d = d < INT16_MIN ? INT16_MIN : d > INT16_MAX ? INT16_MAX : d;
                    ASSERT_EQ(got[pos], d) << "case " << k << " qp " << qp << " index " << i;
                }
            }
    }
}

TEST(Dequant8x8, EnteredBlockIsTheDequantisedTransform)
{
    std::mt19937 rng(885);
    const std::vector<int> dc_only_case = [] {
        std::vector<int> v(64, 0);
        v[0] = -77;
        return v;
    }();
    for (int k = 0; k < 600; ++k) {
        const scaling::level_scale ls = scale_of(random_matrix(rng));
        std::vector<int> c = k % 10 == 9 ? dc_only_case : levels_of(rng, 64, k % 4);
        if (k % 5 == 0) std::fill(c.begin() + 1, c.end(), 0);
        const int qp = int(rng() % 60) - 4;
        const std::vector<uint8_t> pred = prediction(rng, k);
        int16_t d[64];
        scaled::dequant8x8(c.data(), scaling::kZigzag8x8, qp, ls.ls8x8[k % 2], d);
        const std::vector<uint8_t> want = add_clipped(pred, residual_by_equations(d));
        for (const dsp_table *t : levels()) {
            const std::string what = std::string(t->name) + " case " + std::to_string(k);
            const auto got = run_guarded(pred, k % 16, [&](uint8_t *dst, ptrdiff_t s) {
                scaled::enter_block8x8(*t, c.data(), scaling::kZigzag8x8, dst, int(s), qp, ls.ls8x8[k % 2]);
            }, what);
            ASSERT_EQ(got, want) << what;
        }
    }
}

// With Flat_4x4_16 the scaled 4x4 forms are the decoder's flat forms: the same
// samples from enter_block and the same DC transforms, for every qp and any
// level, the damaged stream's wide ones included.
TEST(Dequant4x4, FlatListsEqualTheDecodersDequantisation)
{
    const scaling::level_scale ls = scale_of(scaling::flat_matrix());
    std::mt19937 rng(886);
    for (int k = 0; k < 3000; ++k) {
        std::vector<int> c = levels_of(rng, 16, k);
        if (k % 6 == 1) std::fill(c.begin() + 1, c.end(), 0);
        const int start = k % 4 == 3;
        const int qp = k % 56 - 2;
        const int list = k % 6;
        std::vector<uint8_t> pred(64);
        for (uint8_t &v : pred) v = uint8_t(rng());
        for (const dsp_table *t : levels()) {
            const std::string what = std::string(t->name) + " case " + std::to_string(k) + " qp " + std::to_string(qp);
            const auto want = run_guarded(pred, k % 16, [&](uint8_t *d, ptrdiff_t s) {
                enter_block(*t, c.data(), d, int(s), qp, start);
            }, what);
            const auto got = run_guarded(pred, k % 16, [&](uint8_t *d, ptrdiff_t s) {
                scaled::enter_block4x4(*t, c.data(), d, int(s), qp, start, ls.ls4x4[list]);
            }, what);
            ASSERT_EQ(got, want) << what;
        }
        // The dequantised values themselves, against coretrans.
        core_block x;
        coeff_scan(x.item, c.data());
        const core_block flat = inverse_quantize(x, qp, start);
        int64_t d[16];
        scaled::dequant4x4(c.data(), qp, start, ls.ls4x4[list], d);
        for (int p = 0; p < 16; ++p) ASSERT_EQ(int32_t(d[p]), flat.item[p]) << k << " " << p;
    }
}

TEST(Dequant4x4, FlatListsGiveTheDecodersDcTransforms)
{
    const scaling::level_scale ls = scale_of(scaling::flat_matrix());
    std::mt19937 rng(887);
    for (int k = 0; k < 2000; ++k) {
        const int qp = k % 52;
        std::vector<int> dc = levels_of(rng, 16, k % 3);  // sums of sixteen stay inside 32 bits
        int want[16][16] = {}, got[16][16] = {};
        std::vector<int> a = dc, b = dc;
        transform_luma_dc(a.data(), want, qp);
        scaled::transform_luma_dc(b.data(), got, qp, ls.ls4x4[0]);
        for (int i = 0; i < 16; ++i) ASSERT_EQ(got[i][0], want[i][0]) << k << " " << i;
        std::vector<int> cw(dc.begin(), dc.begin() + 4), cg = cw;
        transform_chroma_dc(cw.data(), qp);
        scaled::transform_chroma_dc(cg.data(), qp, ls.ls4x4[1 + k % 2]);
        ASSERT_EQ(cg, cw) << k;
    }
}

// A scaled 4x4 block: the zig-zag levels times the list's factors, shifted
// by qP / 6 - 4 with rounding below qP 24; a non-flat list changes samples.
TEST(Dequant4x4, ScaledListsFollowTheFormula)
{
    std::mt19937 rng(888);
    for (int k = 0; k < 500; ++k) {
        const scaling::scaling_matrix m = random_matrix(rng);
        const scaling::level_scale ls = scale_of(m);
        const std::vector<int> c = levels_of(rng, 16, k % 4);
        const int qp = k % 52, list = k % 6, start = k % 3 == 0;
        int64_t d[16];
        scaled::dequant4x4(c.data(), qp, start, ls.ls4x4[list], d);
        for (int i = 0; i < 16; ++i) {
            const int pos = scaling::kZigzag4x4[i];
            const int64_t p = int64_t(c[size_t(i)]) * ls.ls4x4[list][qp % 6][pos];
            const int q = qp / 6;
            int64_t want = q >= 4 ? p * (1 << (q - 4)) : (p + (1 << (3 - q))) >> (4 - q);
            if (start && i == 0) want = c[0];
            ASSERT_EQ(d[pos], want) << k << " " << i;
        }
    }
}

}  // namespace
