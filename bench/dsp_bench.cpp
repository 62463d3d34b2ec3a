// Per-kernel speed of the DSP table: nanoseconds per call and millions of calls
// per second, plain form against the fast form this CPU gets (interpolation,
// its averaging forms, weighting, the 4x4 and 8x8 inverse transforms, intra
// prediction, the viewer's RGB565 rows). Each kernel runs
// over a few hundred source positions of a random picture for about 30 ms.
// Usage: dsp-bench [milliseconds per kernel [base level]]; the base level
// (plain, sse2, ssse3, avx2; default plain) is what the fast form is timed against.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "dsp.h"

namespace {

// Times two kernel tables against each other and prints one line per kernel. main fills both
// tables and builds a pseudo-random Picture. For each table entry it wraps the function pointer in
// a small lambda, has calls_per_second time that lambda for the plain table and then for the fast
// one, and hands both rates to print. The source samples, coefficients and destination are shared
// by the timings, so both tables meet the same input. Offsets are cut with bit masks, which keeps
// index work small beside the kernel and holds accesses inside these fixed-size buffers.
constexpr int kPitch = 256, kRows = 96;

struct Picture {
    // 256 x 96 = 24576 samples. Source positions lie in rows 3 to 66 and columns 3 to 202, so a
    // 16x16 block with 3 more samples around it ends at row 84 and column 220, still inside.
    std::vector<uint8_t> src = std::vector<uint8_t>(kPitch * kRows);
    std::vector<uint8_t> dst = std::vector<uint8_t>(kPitch * 32);
    // 1024 levels, read as 64 blocks of 16, as 16 blocks of 64 or as 1024 single DC values; the
    // masks 63, 15 and 1023 further down depend on this size.
    std::vector<int16_t> coeffs = std::vector<int16_t>(16 * 64);
    Picture()
    {
        // The fixed seed gives repeated runs of the program the same samples and coefficients, so
        // their timings can be compared.
        std::mt19937 rng(1);
        for (uint8_t &v : src) v = uint8_t(rng());
        std::uniform_int_distribution<int> lv(-400, 400);
        for (int16_t &c : coeffs) c = int16_t(lv(rng));
    }
};

// Calls per second of `call(i)` for i = 0, 1, 2, ... over about `ms` milliseconds.
template <typename F>
double calls_per_second(F call, int ms)
{
    using clock = std::chrono::steady_clock;
    // The clock is read once per 256 calls, so its cost hardly weighs on a short kernel. 256 is
    // also the number of source positions: a batch visits each of them once.
    long n = 0, batch = 256;
    const auto start = clock::now(), stop = start + std::chrono::milliseconds(ms);
    auto now = start;
    while (now < stop) {
        for (long i = 0; i < batch; ++i) call(n + i);
        n += batch;
        now = clock::now();
    }
    // Divides by the time really elapsed, not by ms, because the last batch usually ends a little
    // after stop.
    return double(n) / std::chrono::duration<double>(now - start).count();
}

// Rates are in calls per second. name is only borrowed: the buffer behind it must live until print
// returns, which the local arrays in main do.
struct Row {
    const char *name;
    double plain, fast;
};

void print(const Row &r)
{
    // 1e9 / rate turns calls per second into nanoseconds per call. With plain at 50e6 and fast at
    // 200e6 the row shows 20.0 and 5.0 ns, 50.0 and 200.0 M/s, and 4.00x; a ratio below 1 means
    // the fast form is slower.
    std::printf("%-28s %9.1f %9.1f %8.1f %8.1f %6.2fx\n", r.name, 1e9 / r.plain, 1e9 / r.fast, r.plain / 1e6,
                r.fast / 1e6, r.fast / r.plain);
}

}  // namespace

int main(int argc, char **argv)
{
    // The time applies to each form separately, so a row takes about twice as long: some 60 ms by
    // default.
    const int ms = argc > 1 ? std::atoi(argv[1]) : 30;
    dsp_table plain, fast;
    dsp_fill(&plain, 0);
    dsp_fill(&fast, 1);
    // Looks the base level up by name. dsp_level may give null for a level, which is skipped, and
    // a name that matches none leaves the plain table in place; the heading printed below shows
    // which table was taken.
    if (argc > 2)
        for (int level = 0; level < DSP_LEVELS; ++level)
            if (const dsp_table *t = dsp_level(level); t && std::strcmp(t->name, argv[2]) == 0) plain = *t;
    Picture pic;
    // Source positions spread over the picture, 3 samples from its edges,
    // computed before the timing so that no division is timed with a kernel.
    std::vector<const uint8_t *> positions(256);
    // The steps 7 and 13 scatter neighbouring calls over rows and columns. For i = 10 the row is 3
    // + 70 % 64 = 9 and the column 3 + 130 % 200 = 133, so the offset is 9 * 256 + 133 = 2437.
    for (long i = 0; i < 256; ++i) positions[size_t(i)] = pic.src.data() + (3 + (i * 7) % 64) * kPitch + 3 + (i * 13) % 200;
    auto src_at = [&](long i) { return positions[size_t(i & 255)]; };

    std::printf("kernel table: %s against %s\n", plain.name, fast.name);
    std::printf("%-28s %9s %9s %8s %8s %7s\n", "kernel", "ns plain", "ns fast", "M/s pl", "M/s fast", "speed");

    struct LumaCase {
        const char *label;
        int exact, pos;
    };
    // pos is x + 4 * y for the quarter-sample offset (x, y) in the label: (2,1) gives 6 and the
    // centre (2,2) gives 10. exact picks the first index of the luma tables.
    const LumaCase luma_cases[] = {
        {"full sample", 0, 0},      {"half b (2,0)", 0, 2},       {"half h (0,2)", 0, 8},
        {"quarter (1,1)", 0, 5},    {"quarter (3,0)", 0, 3},      {"centre j own rule", 0, 10},
        {"centre j exact", 1, 10},  {"j + quarter (2,1)", 0, 6},  {"j + quarter exact", 1, 6},
    };
    // Must stay in the order of the table's size index, since si selects both the printed size and
    // the kernel; the chroma sizes follow the same rule.
    const int luma_sizes[] = {16, 8, 4};
    for (int si = 0; si < DSP_SIZES; ++si)
        for (const LumaCase &c : luma_cases) {
            char name[64];
            std::snprintf(name, sizeof name, "luma %dx%d %s", luma_sizes[si], luma_sizes[si], c.label);
            auto run = [&](dsp_luma_fn fn) {
                // Eight destination blocks stand side by side, 16 samples apart: the last starts
                // at column 112 and ends at 127, within the pitch of 256.
                return calls_per_second([&](long i) { fn(pic.dst.data() + (i & 7) * 16, kPitch, src_at(i), kPitch); }, ms);
            };
            // Braced initialisers are evaluated left to right, so the plain form is timed first
            // and the two never overlap.
            print({name, run(plain.luma[c.exact][si][c.pos]), run(fast.luma[c.exact][si][c.pos])});
        }
    const int chroma_sizes[] = {8, 4, 2};
    for (int si = 0; si < DSP_SIZES; ++si)
        for (int frac : {0, 1}) {
            char name[64];
            std::snprintf(name, sizeof name, "chroma %dx%d %s", chroma_sizes[si], chroma_sizes[si],
                          frac ? "eighth (3,5)" : "full sample");
            auto run = [&](dsp_chroma_fn fn) {
                // frac 0 passes the offset (0,0), the full-sample case; frac 1 passes (3,5).
                return calls_per_second(
                    [&](long i) { fn(pic.dst.data() + (i & 7) * 8, kPitch, src_at(i), kPitch, 3 * frac, 5 * frac); }, ms);
            };
            print({name, run(plain.chroma[si]), run(fast.chroma[si])});
        }
    // The averaging forms: the same positions, averaged into the destination.
    const LumaCase avg_cases[] = {
        {"full sample", 0, 0}, {"half b (2,0)", 0, 2}, {"quarter (1,1)", 0, 5}, {"centre j own rule", 0, 10},
        {"j + quarter exact", 1, 6},
    };
    for (int si = 0; si < DSP_SIZES; ++si)
        for (const LumaCase &c : avg_cases) {
            char name[64];
            std::snprintf(name, sizeof name, "luma avg %dx%d %s", luma_sizes[si], luma_sizes[si], c.label);
            auto run = [&](dsp_luma_fn fn) {
                // The destination is not reset between calls, so each average takes in what
                // earlier kernels and calls left there.
                return calls_per_second([&](long i) { fn(pic.dst.data() + (i & 7) * 16, kPitch, src_at(i), kPitch); }, ms);
            };
            print({name, run(plain.luma_avg[c.exact][si][c.pos]), run(fast.luma_avg[c.exact][si][c.pos])});
        }
    for (int si = 0; si < DSP_SIZES; ++si) {
        char name[64];
        std::snprintf(name, sizeof name, "chroma avg %dx%d (3,5)", chroma_sizes[si], chroma_sizes[si]);
        auto run = [&](dsp_chroma_fn fn) {
            return calls_per_second([&](long i) { fn(pic.dst.data() + (i & 7) * 8, kPitch, src_at(i), kPitch, 3, 5); }, ms);
        };
        print({name, run(plain.chroma_avg[si]), run(fast.chroma_avg[si])});
    }
    // Weighting of square blocks (2x2 for width 2), the weights and offsets
    // varying with the call.
    const int widths[] = {16, 8, 4, 2};
    for (int wi = 0; wi < DSP_WIDTHS; ++wi) {
        const int n = widths[wi];
        char name[64];
        std::snprintf(name, sizeof name, "weight %dx%d", n, n);
        auto run = [&](dsp_weight_fn fn) {
            // Only the height n is passed; the width comes from the table index wi. The last three
            // arguments run through 0..7, -40..87 and -20..43, so negative values occur too.
            return calls_per_second(
                [&](long i) { fn(pic.dst.data() + (i & 7) * 16, kPitch, n, int(i & 7), int(i & 127) - 40, int(i & 63) - 20); },
                ms);
        };
        print({name, run(plain.weight[wi]), run(fast.weight[wi])});
    }
    for (int wi = 0; wi < DSP_WIDTHS; ++wi) {
        const int n = widths[wi];
        char name[64];
        std::snprintf(name, sizeof name, "biweight %dx%d", n, n);
        auto run = [&](dsp_biweight_fn fn) {
            // The two weights always add up to 64: i = 20 gives 20 and 44. The first offset runs
            // from -8 to 7 while the second stays 3.
            return calls_per_second(
                [&](long i) {
                    fn(pic.dst.data() + (i & 7) * 16, kPitch, src_at(i), kPitch, n, 5, int(i & 63), 64 - int(i & 63),
                       int(i & 15) - 8, 3);
                },
                ms);
        };
        print({name, run(plain.biweight[wi]), run(fast.biweight[wi])});
    }
    auto idct = [&](dsp_idct_add_fn fn) {
        // Consecutive calls take consecutive blocks of 16 coefficients; block 63 starts at 1008
        // and ends with the array.
        return calls_per_second([&](long i) { fn(pic.dst.data() + (i & 15) * 4, kPitch, &pic.coeffs[size_t((i & 63) * 16)]); }, ms);
    };
    print({"inverse transform + add", idct(plain.idct_add), idct(fast.idct_add)});
    auto dc = [&](dsp_dc_add_fn fn) {
        return calls_per_second([&](long i) { fn(pic.dst.data() + (i & 15) * 4, kPitch, pic.coeffs[size_t(i & 1023)]); }, ms);
    };
    print({"DC-only add", dc(plain.dc_add), dc(fast.dc_add)});
    auto idct8 = [&](dsp_idct8_add_fn fn) {
        // Here a block is 64 coefficients, so the same array holds 16 of them, and the
        // destinations move by 8 samples instead of 4.
        return calls_per_second([&](long i) { fn(pic.dst.data() + (i & 7) * 8, kPitch, &pic.coeffs[size_t((i & 15) * 64)]); }, ms);
    };
    print({"8x8 transform + add", idct8(plain.idct8_add), idct8(fast.idct8_add)});
    auto dc8 = [&](dsp_dc_add_fn fn) {
        return calls_per_second([&](long i) { fn(pic.dst.data() + (i & 7) * 8, kPitch, pic.coeffs[size_t(i & 1023)]); }, ms);
    };
    print({"8x8 DC-only add", dc8(plain.dc8_add), dc8(fast.dc8_add)});
    // Intra prediction from neighbours taken from the picture.
    const char *const i16_names[DSP_I16_MODES] = {"V", "H", "DC", "plane", "DC left", "DC top", "DC 128"};
    // The names are listed by mode index, so their order has to match the table's. This holds for
    // the chroma and 8x8 names too, whose orders differ from this one.
    for (int m = 0; m < DSP_I16_MODES; ++m) {
        char name[64];
        std::snprintf(name, sizeof name, "intra 16x16 %s", i16_names[m]);
        auto run = [&](dsp_intra_fn fn) {
            // The two neighbour pointers are consecutive source positions, so they refer to
            // unrelated parts of the picture; the mask in src_at wraps i + 1 back to 0.
            return calls_per_second([&](long i) { fn(pic.dst.data() + (i & 7) * 16, kPitch, src_at(i), src_at(i + 1)); }, ms);
        };
        print({name, run(plain.intra16[m]), run(fast.intra16[m])});
    }
    const char *const ich_names[DSP_ICH_MODES] = {"DC", "H", "V", "plane", "DC left", "DC top", "DC 128"};
    for (int m = 0; m < DSP_ICH_MODES; ++m) {
        char name[64];
        std::snprintf(name, sizeof name, "intra chroma %s", ich_names[m]);
        auto run = [&](dsp_intra_fn fn) {
            return calls_per_second([&](long i) { fn(pic.dst.data() + (i & 7) * 8, kPitch, src_at(i), src_at(i + 1)); }, ms);
        };
        print({name, run(plain.intra_chroma[m]), run(fast.intra_chroma[m])});
    }
    auto filter8 = [&](dsp_intra8_filter_fn fn) {
        // The last argument takes all 16 values of four bits, so the cases it selects are averaged
        // into one figure. No pitch is passed: the outputs lie 32 bytes apart, and eight of them
        // fill one 256-byte row.
        return calls_per_second([&](long i) { fn(pic.dst.data() + (i & 7) * 32, src_at(i), unsigned(i & 15)); }, ms);
    };
    print({"intra 8x8 filter", filter8(plain.intra8_filter), filter8(fast.intra8_filter)});
    const char *const i8_names[DSP_I8_MODES] = {"V", "H", "DC", "down-left", "down-right", "V-right", "H-down",
                                                "V-left", "H-up", "DC left", "DC top", "DC 128"};
    for (int m = 0; m < DSP_I8_MODES; ++m) {
        char name[64];
        std::snprintf(name, sizeof name, "intra 8x8 %s", i8_names[m]);
        auto run = [&](dsp_intra8_fn fn) {
            return calls_per_second([&](long i) { fn(pic.dst.data() + (i & 7) * 8, kPitch, src_at(i)); }, ms);
        };
        print({name, run(plain.intra8[m]), run(fast.intra8[m])});
    }
    // The viewer's conversion of a 1920-pixel row, zoom 1, 2 and 3.
    std::vector<uint8_t> row_y(1920), row_c(1920), rgb(1920 * 2 * 3);
    for (size_t i = 0; i < row_y.size(); ++i) row_y[i] = pic.src[i], row_c[i] = pic.src[i + 4096];
    for (int zoom : {1, 2, 3}) {
        char name[64];
        std::snprintf(name, sizeof name, "rgb565 row 1920 zoom %d", zoom);
        auto run = [&](dsp_rgb565_fn fn) {
            return calls_per_second(
                [&](long) { fn(rgb.data(), row_y.data(), row_c.data(), row_c.data() + 960, 1920, zoom); }, ms);
        };
        print({name, run(plain.rgb565_row), run(fast.rgb565_row)});
        // Looks at the converted row so that it counts as used; at most a space goes to stderr,
        // which leaves the table on stdout untouched.
        if (zoom == 1) std::fprintf(stderr, "%s", rgb[7] == 1 && rgb[9] == 2 ? " " : "");
    }
    // Keeps the results alive.
    unsigned sum = 0;
    for (uint8_t v : pic.dst) sum += v;
    std::fprintf(stderr, "%s", sum == 1 ? " " : "");
    return 0;
}
