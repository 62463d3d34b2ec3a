// CAVLC code lists (H.264 clause 9.2), their lookup records, and the parsing of
// one residual block.
#include "residual.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "cavlc_inline.h"
#include "input.h"
#include "input_inline.h"

namespace {

// Reaching this while building a list entry stops compilation: it is not constexpr.
void bad_code_string() {}

// A code written as its bit string, first bit first, becomes a left-aligned entry at
// compile time, so the lists below read like the standard's tables.
consteval code_item C(const char *bits, int value)
{
    uint32_t code = 0;
    int length = 0;
    for (; bits[length]; ++length) {
        if (length >= 16 || (bits[length] != '0' && bits[length] != '1')) bad_code_string();
        if (bits[length] == '1') code |= 1u << (31 - length);
    }
    if (length == 0) bad_code_string();
    return {code, length, value};
}

// coeff_token entries carry 4 * TotalCoeff + TrailingOnes.
consteval code_item T(const char *bits, int TotalCoeff, int TrailingOnes)
{
    return C(bits, 4 * TotalCoeff + TrailingOnes);
}

// Lists without an all-zero code start with this, so the bisection of get_code always
// has an entry not above any window.
constexpr code_item SENTINEL = {0, 0, 0};
constexpr code_item END = {CODE_TERMINATOR, 0, 0};

}  // namespace

extern "C" {

constexpr code_item CoeffTokenCodes[4][64] = {
    {   // coeff_token, 0 <= nC < 2, no all-zero code: sentinel first
        SENTINEL,
        T("000000000000001",  13, 1),
        T("0000000000000100", 16, 0),
        T("0000000000000101", 16, 2),
        T("0000000000000110", 16, 1),
        T("0000000000000111", 15, 0),
        T("0000000000001000", 16, 3),
        T("0000000000001001", 15, 2),
        T("0000000000001010", 15, 1),
        T("0000000000001011", 14, 0),
        T("0000000000001100", 15, 3),
        T("0000000000001101", 14, 2),
        T("0000000000001110", 14, 1),
        T("0000000000001111", 13, 0),
        T("000000000001000",  14, 3),
        T("000000000001001",  13, 2),
        T("000000000001010",  12, 1),
        T("000000000001011",  12, 0),
        T("000000000001100",  13, 3),
        T("000000000001101",  12, 2),
        T("000000000001110",  11, 1),
        T("000000000001111",  11, 0),
        T("00000000001000",   12, 3),
        T("00000000001001",   11, 2),
        T("00000000001010",   10, 1),
        T("00000000001011",   10, 0),
        T("00000000001100",   11, 3),
        T("00000000001101",   10, 2),
        T("00000000001110",    9, 1),
        T("00000000001111",    9, 0),
        T("0000000001000",     8, 0),
        T("0000000001001",     9, 2),
        T("0000000001010",     8, 1),
        T("0000000001011",     7, 0),
        T("0000000001100",    10, 3),
        T("0000000001101",     8, 2),
        T("0000000001110",     7, 1),
        T("0000000001111",     6, 0),
        T("00000000100",       9, 3),
        T("00000000101",       7, 2),
        T("00000000110",       6, 1),
        T("00000000111",       5, 0),
        T("0000000100",        8, 3),
        T("0000000101",        6, 2),
        T("0000000110",        5, 1),
        T("0000000111",        4, 0),
        T("000000100",         7, 3),
        T("000000101",         5, 2),
        T("000000110",         4, 1),
        T("000000111",         3, 0),
        T("00000100",          6, 3),
        T("00000101",          4, 2),
        T("00000110",          3, 1),
        T("00000111",          2, 0),
        T("0000100",           5, 3),
        T("0000101",           3, 2),
        T("000011",            4, 3),
        T("000100",            2, 1),
        T("000101",            1, 0),
        T("00011",             3, 3),
        T("001",               2, 2),
        T("01",                1, 1),
        T("1",                 0, 0),
        END,
    },
    {   // coeff_token, 2 <= nC < 4, no all-zero code: sentinel first
        SENTINEL,
        T("0000000000001",  15, 3),
        T("00000000000100", 16, 3),
        T("00000000000101", 16, 2),
        T("00000000000110", 16, 1),
        T("00000000000111", 16, 0),
        T("00000000001000", 15, 1),
        T("00000000001001", 15, 0),
        T("00000000001010", 15, 2),
        T("00000000001011", 14, 1),
        T("0000000000110",  14, 2),
        T("0000000000111",  14, 0),
        T("0000000001000",  14, 3),
        T("0000000001001",  13, 2),
        T("0000000001010",  13, 1),
        T("0000000001011",  13, 0),
        T("0000000001100",  13, 3),
        T("0000000001101",  12, 2),
        T("0000000001110",  12, 1),
        T("0000000001111",  12, 0),
        T("000000001000",   11, 0),
        T("000000001001",   11, 2),
        T("000000001010",   11, 1),
        T("000000001011",   10, 0),
        T("000000001100",   12, 3),
        T("000000001101",   10, 2),
        T("000000001110",   10, 1),
        T("000000001111",    9, 0),
        T("00000001000",    11, 3),
        T("00000001001",     9, 2),
        T("00000001010",     9, 1),
        T("00000001011",     8, 0),
        T("00000001100",    10, 3),
        T("00000001101",     8, 2),
        T("00000001110",     8, 1),
        T("00000001111",     7, 0),
        T("000000100",       9, 3),
        T("000000101",       7, 2),
        T("000000110",       7, 1),
        T("000000111",       6, 0),
        T("00000100",        5, 0),
        T("00000101",        6, 2),
        T("00000110",        6, 1),
        T("00000111",        4, 0),
        T("0000100",         8, 3),
        T("0000101",         5, 2),
        T("0000110",         5, 1),
        T("0000111",         3, 0),
        T("000100",          7, 3),
        T("000101",          4, 2),
        T("000110",          4, 1),
        T("000111",          2, 0),
        T("001000",          6, 3),
        T("001001",          3, 2),
        T("001010",          3, 1),
        T("001011",          1, 0),
        T("00110",           5, 3),
        T("00111",           2, 1),
        T("0100",            4, 3),
        T("0101",            3, 3),
        T("011",             2, 2),
        T("10",              1, 1),
        T("11",              0, 0),
        END,
    },
    {   // coeff_token, 4 <= nC < 8, no all-zero code: sentinel first
        SENTINEL,
        T("0000000001", 16, 0),
        T("0000000010", 16, 3),
        T("0000000011", 16, 2),
        T("0000000100", 16, 1),
        T("0000000101", 15, 0),
        T("0000000110", 15, 3),
        T("0000000111", 15, 2),
        T("0000001000", 15, 1),
        T("0000001001", 14, 0),
        T("0000001010", 14, 3),
        T("0000001011", 14, 2),
        T("0000001100", 14, 1),
        T("0000001101", 13, 0),
        T("000000111",  13, 1),
        T("000001000",  12, 0),
        T("000001001",  13, 2),
        T("000001010",  12, 1),
        T("000001011",  11, 0),
        T("000001100",  13, 3),
        T("000001101",  12, 2),
        T("000001110",  11, 1),
        T("000001111",  10, 0),
        T("00001000",   12, 3),
        T("00001001",   11, 2),
        T("00001010",   10, 1),
        T("00001011",    9, 0),
        T("00001100",   11, 3),
        T("00001101",   10, 2),
        T("00001110",    9, 1),
        T("00001111",    8, 0),
        T("0001000",     7, 0),
        T("0001001",     6, 0),
        T("0001010",     9, 2),
        T("0001011",     5, 0),
        T("0001100",    10, 3),
        T("0001101",     8, 2),
        T("0001110",     8, 1),
        T("0001111",     4, 0),
        T("001000",      3, 0),
        T("001001",      7, 2),
        T("001010",      7, 1),
        T("001011",      2, 0),
        T("001100",      9, 3),
        T("001101",      6, 2),
        T("001110",      6, 1),
        T("001111",      1, 0),
        T("01000",       5, 1),
        T("01001",       5, 2),
        T("01010",       4, 1),
        T("01011",       4, 2),
        T("01100",       3, 1),
        T("01101",       8, 3),
        T("01110",       3, 2),
        T("01111",       2, 1),
        T("1000",        7, 3),
        T("1001",        6, 3),
        T("1010",        5, 3),
        T("1011",        4, 3),
        T("1100",        3, 3),
        T("1101",        2, 2),
        T("1110",        1, 1),
        T("1111",        0, 0),
        END,
    },
    {   // coeff_token, 8 <= nC
        T("000000",  1, 0),
        T("000001",  1, 1),
        T("000011",  0, 0),
        T("000100",  2, 0),
        T("000101",  2, 1),
        T("000110",  2, 2),
        T("001000",  3, 0),
        T("001001",  3, 1),
        T("001010",  3, 2),
        T("001011",  3, 3),
        T("001100",  4, 0),
        T("001101",  4, 1),
        T("001110",  4, 2),
        T("001111",  4, 3),
        T("010000",  5, 0),
        T("010001",  5, 1),
        T("010010",  5, 2),
        T("010011",  5, 3),
        T("010100",  6, 0),
        T("010101",  6, 1),
        T("010110",  6, 2),
        T("010111",  6, 3),
        T("011000",  7, 0),
        T("011001",  7, 1),
        T("011010",  7, 2),
        T("011011",  7, 3),
        T("011100",  8, 0),
        T("011101",  8, 1),
        T("011110",  8, 2),
        T("011111",  8, 3),
        T("100000",  9, 0),
        T("100001",  9, 1),
        T("100010",  9, 2),
        T("100011",  9, 3),
        T("100100", 10, 0),
        T("100101", 10, 1),
        T("100110", 10, 2),
        T("100111", 10, 3),
        T("101000", 11, 0),
        T("101001", 11, 1),
        T("101010", 11, 2),
        T("101011", 11, 3),
        T("101100", 12, 0),
        T("101101", 12, 1),
        T("101110", 12, 2),
        T("101111", 12, 3),
        T("110000", 13, 0),
        T("110001", 13, 1),
        T("110010", 13, 2),
        T("110011", 13, 3),
        T("110100", 14, 0),
        T("110101", 14, 1),
        T("110110", 14, 2),
        T("110111", 14, 3),
        T("111000", 15, 0),
        T("111001", 15, 1),
        T("111010", 15, 2),
        T("111011", 15, 3),
        T("111100", 16, 0),
        T("111101", 16, 1),
        T("111110", 16, 2),
        T("111111", 16, 3),
        END,
    },
};

constexpr code_item CoeffTokenCodes_ChromaDC[15] = {
    // coeff_token, nC = -1 (chroma DC, 4:2:0)
    T("0000000",   4, 3),
    T("00000010",  4, 2),
    T("00000011",  4, 1),
    T("0000010",   3, 2),
    T("0000011",   3, 1),
    T("000010",    4, 0),
    T("000011",    3, 0),
    T("000100",    2, 0),
    T("000101",    3, 3),
    T("000110",    2, 1),
    T("000111",    1, 0),
    T("001",       2, 2),
    T("01",        0, 0),
    T("1",         1, 1),
    END,
};

constexpr code_item TotalZerosCodes_4x4[15][18] = {
    {   // total_zeros, 4x4 blocks, TotalCoeff = 1, no all-zero code: sentinel first
        SENTINEL,
        C("000000001", 15),
        C("000000010", 14),
        C("000000011", 13),
        C("00000010",  12),
        C("00000011",  11),
        C("0000010",   10),
        C("0000011",    9),
        C("000010",     8),
        C("000011",     7),
        C("00010",      6),
        C("00011",      5),
        C("0010",       4),
        C("0011",       3),
        C("010",        2),
        C("011",        1),
        C("1",          0),
        END,
    },
    {   // total_zeros, 4x4 blocks, TotalCoeff = 2
        C("000000", 14),
        C("000001", 13),
        C("000010", 12),
        C("000011", 11),
        C("00010",  10),
        C("00011",   9),
        C("0010",    8),
        C("0011",    7),
        C("0100",    6),
        C("0101",    5),
        C("011",     4),
        C("100",     3),
        C("101",     2),
        C("110",     1),
        C("111",     0),
        END,
    },
    {   // total_zeros, 4x4 blocks, TotalCoeff = 3
        C("000000", 13),
        C("000001", 11),
        C("00001",  12),
        C("00010",  10),
        C("00011",   9),
        C("0010",    8),
        C("0011",    5),
        C("0100",    4),
        C("0101",    0),
        C("011",     7),
        C("100",     6),
        C("101",     3),
        C("110",     2),
        C("111",     1),
        END,
    },
    {   // total_zeros, 4x4 blocks, TotalCoeff = 4
        C("00000", 12),
        C("00001", 11),
        C("00010", 10),
        C("00011",  0),
        C("0010",   9),
        C("0011",   7),
        C("0100",   3),
        C("0101",   2),
        C("011",    8),
        C("100",    6),
        C("101",    5),
        C("110",    4),
        C("111",    1),
        END,
    },
    {   // total_zeros, 4x4 blocks, TotalCoeff = 5
        C("00000", 11),
        C("00001",  9),
        C("0001",  10),
        C("0010",   8),
        C("0011",   2),
        C("0100",   1),
        C("0101",   0),
        C("011",    7),
        C("100",    6),
        C("101",    5),
        C("110",    4),
        C("111",    3),
        END,
    },
    {   // total_zeros, 4x4 blocks, TotalCoeff = 6
        C("000000", 10),
        C("000001",  0),
        C("00001",   1),
        C("0001",    8),
        C("001",     9),
        C("010",     7),
        C("011",     6),
        C("100",     5),
        C("101",     4),
        C("110",     3),
        C("111",     2),
        END,
    },
    {   // total_zeros, 4x4 blocks, TotalCoeff = 7
        C("000000",  9),
        C("000001",  0),
        C("00001",   1),
        C("0001",    7),
        C("001",     8),
        C("010",     6),
        C("011",     4),
        C("100",     3),
        C("101",     2),
        C("11",      5),
        END,
    },
    {   // total_zeros, 4x4 blocks, TotalCoeff = 8
        C("000000",  8),
        C("000001",  0),
        C("00001",   2),
        C("0001",    1),
        C("001",     7),
        C("010",     6),
        C("011",     3),
        C("10",      5),
        C("11",      4),
        END,
    },
    {   // total_zeros, 4x4 blocks, TotalCoeff = 9
        C("000000",  1),
        C("000001",  0),
        C("00001",   7),
        C("0001",    2),
        C("001",     5),
        C("01",      6),
        C("10",      4),
        C("11",      3),
        END,
    },
    {   // total_zeros, 4x4 blocks, TotalCoeff = 10
        C("00000",  1),
        C("00001",  0),
        C("0001",   6),
        C("001",    2),
        C("01",     5),
        C("10",     4),
        C("11",     3),
        END,
    },
    {   // total_zeros, 4x4 blocks, TotalCoeff = 11
        C("0000",  0),
        C("0001",  1),
        C("001",   2),
        C("010",   3),
        C("011",   5),
        C("1",     4),
        END,
    },
    {   // total_zeros, 4x4 blocks, TotalCoeff = 12
        C("0000",  0),
        C("0001",  1),
        C("001",   4),
        C("01",    2),
        C("1",     3),
        END,
    },
    {   // total_zeros, 4x4 blocks, TotalCoeff = 13
        C("000",  0),
        C("001",  1),
        C("01",   3),
        C("1",    2),
        END,
    },
    {   // total_zeros, 4x4 blocks, TotalCoeff = 14
        C("00",  0),
        C("01",  1),
        C("1",   2),
        END,
    },
    {   // total_zeros, 4x4 blocks, TotalCoeff = 15
        C("0",  0),
        C("1",  1),
        END,
    },
};

constexpr code_item TotalZerosCodes_ChromaDC[3][5] = {
    {   // total_zeros, chroma DC 2x2 (4:2:0), TotalCoeff = 1
        C("000",  3),
        C("001",  2),
        C("01",   1),
        C("1",    0),
        END,
    },
    {   // total_zeros, chroma DC 2x2 (4:2:0), TotalCoeff = 2
        C("00",  2),
        C("01",  1),
        C("1",   0),
        END,
    },
    {   // total_zeros, chroma DC 2x2 (4:2:0), TotalCoeff = 3
        C("0",  1),
        C("1",  0),
        END,
    },
};

constexpr code_item RunBeforeCodes[6][17] = {
    {   // run_before, zerosLeft = 1
        C("0",  1),
        C("1",  0),
        END,
    },
    {   // run_before, zerosLeft = 2
        C("00",  2),
        C("01",  1),
        C("1",   0),
        END,
    },
    {   // run_before, zerosLeft = 3
        C("00",  3),
        C("01",  2),
        C("10",  1),
        C("11",  0),
        END,
    },
    {   // run_before, zerosLeft = 4
        C("000",  4),
        C("001",  3),
        C("01",   2),
        C("10",   1),
        C("11",   0),
        END,
    },
    {   // run_before, zerosLeft = 5
        C("000",  5),
        C("001",  4),
        C("010",  3),
        C("011",  2),
        C("10",   1),
        C("11",   0),
        END,
    },
    {   // run_before, zerosLeft = 6
        C("000",  1),
        C("001",  2),
        C("010",  4),
        C("011",  3),
        C("100",  6),
        C("101",  5),
        C("11",   0),
        END,
    },
};

}  // extern "C"

namespace {

// A list is usable by get_code when it holds `codes` entries (plus the sentinel when
// it has no all-zero code), strictly ascending, with no code a prefix of the next
// (in a sorted list that makes the whole list prefix-free), then the terminator and
// zero slots.
constexpr bool is_prefix(const code_item &a, const code_item &b)
{
    if (a.length == 0 || b.length < a.length) return false;
    uint32_t mask = ~0u << (32 - a.length);
    return (a.code & mask) == (b.code & mask);
}

constexpr bool well_formed(const code_item *list, size_t slots, int codes, bool sentinel)
{
    size_t n = size_t(codes) + (sentinel ? 1 : 0);
    if (n + 1 > slots) return false;
    if (sentinel != (list[0].length == 0)) return false;
    if (sentinel && (list[0].code != 0 || list[0].value != 0)) return false;
    if (!sentinel && list[0].code != 0) return false;  // the all-zero code comes first
    for (size_t i = sentinel ? 1 : 0; i < n; ++i) {
        if (list[i].length < 1 || list[i].length > 16) return false;
        if (list[i].code & ~(~0u << (32 - list[i].length))) return false;
        if (i + 1 < n && (list[i].code >= list[i + 1].code || is_prefix(list[i], list[i + 1])))
            return false;
    }
    if (list[n].code != CODE_TERMINATOR || list[n].length || list[n].value) return false;
    for (size_t i = n + 1; i < slots; ++i)
        if (list[i].code || list[i].length || list[i].value) return false;
    return true;
}

template <size_t L, size_t S>
constexpr bool group_well_formed(const code_item (&lists)[L][S], int codes0, int step,
                                 size_t sentinel_lists)
{
    for (size_t k = 0; k < L; ++k)
        if (!well_formed(lists[k], S, codes0 + int(k) * step, k < sentinel_lists)) return false;
    return true;
}

static_assert(sizeof(code_item) == 12, "code, length and value, 32 bits each");
static_assert(group_well_formed(CoeffTokenCodes, 62, 0, 3));
static_assert(well_formed(CoeffTokenCodes_ChromaDC, 15, 14, false));
static_assert(group_well_formed(TotalZerosCodes_4x4, 16, -1, 1));
static_assert(group_well_formed(TotalZerosCodes_ChromaDC, 4, -1, 0));
static_assert(group_well_formed(RunBeforeCodes, 2, 1, 0));

bool tables_built;

// The direct lookup tables of the hot path, built at compile time from the
// lists above into one pool: the four coeff_token ranges and chroma DC, then
// total_zeros of 4x4 blocks and of chroma DC, then run_before.
constexpr int kLutPoolSize = 8192;
constexpr int kLutCount = 5 + 15 + 3 + 6;
struct lut_pool {
    struct shape {
        int offset, bits, first_bits;
    };
    vlc_entry e[kLutPoolSize] = {};
    shape at[kLutCount] = {};
    int used = 0;
    constexpr void add(int k, const code_item *list)
    {
        int count = 0;
        while (list[count].code != CODE_TERMINATOR) ++count;
        int bits = 0, first = 0;
        const int n = vlc::build(list, count, e + used, kLutPoolSize - used, &bits, &first);
        if (n < 0) bad_code_string();  // the pool is too small: stops compilation
        at[k] = {used, bits, first};
        used += n;
    }
    constexpr lut_pool()
    {
        int k = 0;
        for (const auto &l : CoeffTokenCodes) add(k++, l);
        add(k++, CoeffTokenCodes_ChromaDC);
        for (const auto &l : TotalZerosCodes_4x4) add(k++, l);
        for (const auto &l : TotalZerosCodes_ChromaDC) add(k++, l);
        for (const auto &l : RunBeforeCodes) add(k++, l);
    }
};
constexpr lut_pool kLutPool;

constexpr vlc_lut lut(int k)
{
    return {kLutPool.e + kLutPool.at[k].offset, kLutPool.at[k].bits, kLutPool.at[k].first_bits};
}

struct lookup_tables {
    vlc_lut coeff_token[5];  // the four nC ranges, then chroma DC
    vlc_lut total_zeros_4x4[15];
    vlc_lut total_zeros_chroma_dc[3];
    vlc_lut run_before[6];
};
constexpr lookup_tables luts = {
    {lut(0), lut(1), lut(2), lut(3), lut(4)},
    {lut(5), lut(6), lut(7), lut(8), lut(9), lut(10), lut(11), lut(12), lut(13), lut(14), lut(15), lut(16),
     lut(17), lut(18), lut(19)},
    {lut(20), lut(21), lut(22)},
    {lut(23), lut(24), lut(25), lut(26), lut(27), lut(28)},
};
static_assert(luts.coeff_token[0].bits == 16 && luts.coeff_token[3].bits == 6 && luts.run_before[5].bits == 3);

template <size_t L>
void release(code_table *(&records)[L])
{
    for (code_table *&r : records) {
        free(r);
        r = nullptr;
    }
}

void release_all()
{
    release(CoeffTokenCodeTable);
    free(CoeffTokenCodeTable_ChromaDC);
    CoeffTokenCodeTable_ChromaDC = nullptr;
    release(TotalZerosCodeTable_4x4);
    release(TotalZerosCodeTable_ChromaDC);
    release(RunBeforeCodeTable);
}

// List k of a group gets record k.
template <size_t L, size_t S>
bool build(code_table *(&records)[L], const code_item (&lists)[L][S])
{
    for (size_t k = 0; k < L; ++k)
        if (!(records[k] = init_code_table(lists[k]))) return false;
    return true;
}

// Baseline streams need no longer unary codes than these (level_prefix 15; the run
// escape 000 followed by 00000001 for run 14).
constexpr int kMaxLevelPrefix = 15;
// The High profiles allow longer ones (level_prefix 16 and on, with a suffix
// of level_prefix - 3 bits); 8-bit levels need no more than 20. Beyond this
// many zeros the prefix is out of range; the levels stay below 2^24.
constexpr int kMaxHighLevelPrefix = 26;
constexpr int kMaxRunEscapeZeros = 7;

// The coeff_token table of nC -1 .. 16 (at [nC + 1]) without a branch on the
// range: -1 chroma DC, then 0 <= nC < 2, 2 <= nC < 4, 4 <= nC < 8, 8 <= nC.
// Any other nC takes the 8 <= nC table.
constexpr uint8_t kCoeffTokenTableOfNc[18] = {4, 0, 0, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3};

const vlc_lut &coeff_token_table(int nC)
{
    const unsigned k = unsigned(nC) + 1u;
    return luts.coeff_token[k < 18u ? kCoeffTokenTableOfNc[k] : 3];
}

// The lists exist for TotalCoeff 1 to 3 (chroma DC) and 1 to 15 (4x4). A negative nC
// other than -1 reads its coeff_token from the 8 <= nC list and may give a count with
// no chroma DC list (as has TotalCoeff 16 in a block of more than 16 positions); then
// no total_zeros is read and it counts as 0.
const vlc_lut *total_zeros_table(int nC, int TotalCoeff)
{
    if (nC < 0) return TotalCoeff <= 3 ? &luts.total_zeros_chroma_dc[TotalCoeff - 1] : nullptr;
    return TotalCoeff <= 15 ? &luts.total_zeros_4x4[TotalCoeff - 1] : nullptr;
}

// The next bits of the reader, 57 or more at a time, so that most blocks need one
// look; the reader itself moves on by what was taken at each refill and at flush.
struct bit_window {
    bitreader &r;
    uint64_t w;  // first unread bit in bit 63; bits past the buffer are zero
    int avail;  // bits of w still to take; a fresh window has 64 - bit
    bool bad = false;                     // checked: a value out of range was read
    residual_fault fault{nullptr, 0, 0, 0};  // described: the first one

    explicit bit_window(bitreader &reader) : r(reader) { load(); }
    // bit is 0 .. 7: the compiler then knows that a fresh window holds 57 bits.
    void load()
    {
        w = bits::window64(r);
        avail = 64 - (r.bit & 7);
    }
    // At least n (at most 57) bits in the window.
    __attribute__((always_inline)) void need(int n)
    {
        if (avail >= n) return;
        advance();
        load();
    }
    uint32_t top(int n) const { return n ? uint32_t(w >> (64 - n)) : 0; }
    void take(int n)
    {
        w <<= n;  // n <= avail <= 64 - r.bit
        avail -= n;
    }
    // The bits taken since the window was loaded.
    int used() const { return 64 - (r.bit & 7) - avail; }
    // What was taken moves the reader at most 8 bytes on (used <= 64 - bit).
    void advance()
    {
        const int sum = r.bit + used();
        r.pos += sum >> 3;
        r.bit = sum & 7;
        bits::clamp_pos(r);
    }
    void flush() { advance(); }
    // Leading zero bits, counted up to `most`.
    int zeros(int most) const { return __builtin_clzll(w | uint64_t(1) << (63 - most)); }
};

// How a block is read: as it stands; checked, giving up on a value out of
// range; or described, naming that value too (only when reading again a block
// the checked form gave up, so that the common path keeps no description).
enum read_mode { kPlain, kChecked, kDescribed };

// A value out of range; the reading goes on harmlessly (every scan position
// is bounded) to the block's end, where the checked form gives up. The
// described form keeps the first one.
template <int Mode>
inline void fail(bit_window &r, const char *element, int value, int code_bits = 0)
{
    r.bad = true;
    if (Mode == kDescribed && !r.fault.element)
        r.fault = {element, value, code_bits, bits::position(r.r) + r.used()};
}

// The same test without a branch where only the flag counts.
template <int Mode>
inline void check(bit_window &r, bool out_of_range, const char *element, int value, int code_bits = 0)
{
    if (Mode == kDescribed) {
        if (out_of_range) fail<Mode>(r, element, value, code_bits);
    } else {
        r.bad |= out_of_range;
    }
}

// At most this many leading zeros are counted for a level_prefix out of range.
constexpr int kMaxReportedPrefix = 32;

// The leading zeros of a level_prefix out of range, counted from the reader
// (the window has taken nothing of it yet). Only on the failing path.
__attribute__((noinline, cold)) int count_prefix(bit_window &r)
{
    bitreader copy = r.r;
    bits::step(copy, r.used());
    int n = 0;
    while (n < kMaxReportedPrefix && bits::get_one(copy) == 0) ++n;
    return n;
}

// level_prefix (at most 15 zeros counted, 26 with High, then the closing bit
// whatever its value) and level_suffix, H.264 9.2.2.1. Below prefix 14 the
// suffix has suffixLength bits and both come from one look. Checked, a zero
// past the most is a level_prefix out of range.
template <int Mode, bool High>
inline int read_level_code(bit_window &r, int suffixLength)
{
    constexpr int most = High ? kMaxHighLevelPrefix : kMaxLevelPrefix;
    r.need(most + 1 + 6);
    const int level_prefix = r.zeros(most);
    if (Mode != kPlain && level_prefix == most && !(r.w >> (63 - most) & 1))
        fail<Mode>(r, "level_prefix", Mode == kDescribed ? count_prefix(r) : 0);
    if (level_prefix < 14) {
        // The shift in two steps keeps suffixLength 0 defined: nothing is left.
        const int suffix = int(((r.w << level_prefix << 1) >> 1) >> (63 - suffixLength));
        r.take(level_prefix + 1 + suffixLength);
        return (level_prefix << suffixLength) + suffix;
    }
    r.take(level_prefix + 1);
    const int size = (level_prefix == 14 && suffixLength == 0) ? 4
                     : level_prefix >= 15                      ? level_prefix - 3
                                                               : suffixLength;
    r.need(size);
    const int suffix = int(r.top(size));
    r.take(size);
    int levelCode = ((level_prefix < 15 ? level_prefix : 15) << suffixLength) + suffix;
    if (level_prefix >= 15 && suffixLength == 0) levelCode += 15;
    if (High && level_prefix >= 16) levelCode += (1 << (level_prefix - 3)) - 4096;
    return levelCode;
}

// One level that is not a trailing one. Every term is bounded (level_prefix <= 15,
// suffixLength <= 6, suffix < 4096), so levelCode stays below 5200; with High
// below 2^25.
template <int Mode, bool High>
inline int read_level(bit_window &r, int &suffixLength, bool first_after_few_ones)
{
    const int levelCode = read_level_code<Mode, High>(r, suffixLength) + (first_after_few_ones ? 2 : 0);
    // Even codes give (levelCode + 2) >> 1, odd ones -((levelCode + 1) >> 1): the
    // same magnitude. No branch: the signs are random.
    const int magnitude = (levelCode + 2) >> 1, sign = -(levelCode & 1);
    if (suffixLength == 0) suffixLength = 1;
    suffixLength += (magnitude > (3 << (suffixLength - 1))) & (suffixLength < 6);
    return (magnitude ^ sign) - sign;
}

// Levels whose level_prefix, closing bit and suffix fit in the next 8 bits, per
// suffixLength 0 .. 6 and those bits: the level, the bits taken (0 when the code
// is longer) and the next suffixLength, as read_level gives them: kShortLevels
// when the level is not the first after fewer than three trailing ones,
// kFirstLevels (levelCode 2 more) when it is.
struct short_level {
    int16_t level = 0;
    uint8_t length = 0, next_suffix_length = 0;
};
struct short_level_lookup {
    short_level e[7][256];
    constexpr explicit short_level_lookup(int bonus) : e()
    {
        for (int sl = 0; sl <= 6; ++sl)
            for (int b = 1; b < 256; ++b) {
                int prefix = 0;
                while (!(b & (0x80 >> prefix))) ++prefix;
                const int length = prefix + 1 + sl;
                if (length > 8) continue;
                const int levelCode = (prefix << sl) + ((b >> (8 - length)) & ((1 << sl) - 1)) + bonus;
                const int magnitude = (levelCode + 2) >> 1;
                int next = sl == 0 ? 1 : sl;
                if (magnitude > (3 << (next - 1)) && next < 6) ++next;
                e[sl][b] = {int16_t(levelCode & 1 ? -magnitude : magnitude), uint8_t(length), uint8_t(next)};
            }
    }
};
constexpr short_level_lookup kShortLevels(0), kFirstLevels(2);
static_assert(kShortLevels.e[0][0x80].level == 1 && kShortLevels.e[0][0x40].level == -1 &&
              kShortLevels.e[1][0xc0].level == -1 && kShortLevels.e[0][0x01].length == 8 &&
              kShortLevels.e[0][0x01].level == -4 && kShortLevels.e[6][0x01].length == 0);
static_assert(kFirstLevels.e[0][0x80].level == 2 && kFirstLevels.e[0][0x40].level == -2 &&
              kFirstLevels.e[1][0x80].level == 2 && kFirstLevels.e[1][0xc0].level == -2);

// A level from the table when its code is short, else as read_level reads it;
// First: the first after fewer than three trailing ones.
template <int Mode, bool High, bool First = false>
inline int read_short_level(bit_window &r, int &suffixLength)
{
    r.need(kMaxLevelPrefix + 1 + 6);
    const short_level e = (First ? kFirstLevels : kShortLevels).e[suffixLength][r.top(8)];
    if (e.length) {
        r.take(e.length);
        suffixLength = e.next_suffix_length;
        return e.level;
    }
    return read_level<Mode, High>(r, suffixLength, First);
}

template <int Mode, bool High>
inline int read_later_level(bit_window &r, int &suffixLength)
{
    return read_short_level<Mode, High>(r, suffixLength);
}

// run_before by the next three bits, per zerosLeft 1 .. 6 and above 6 (row 6):
// the run in the low four bits, the code length above; kRunEscape for 000 above
// 6, which continues with zeros up to a 1. Rows 0 .. 5 come from the code lists.
constexpr uint8_t kRunEscape = 0xff;
struct run_lookup {
    uint8_t e[7][8];
    constexpr run_lookup() : e()
    {
        for (int zl = 0; zl < 6; ++zl)
            for (int b = 0; b < 8; ++b)
                for (const code_item *c = RunBeforeCodes[zl]; c->code != CODE_TERMINATOR; ++c)
                    if (c->length <= 3 && (uint32_t(b) << 29) >> (32 - c->length) == c->code >> (32 - c->length))
                        e[zl][b] = uint8_t(c->length << 4 | c->value);
        for (int b = 1; b < 8; ++b) e[6][b] = uint8_t(3 << 4 | (7 - b));
        e[6][0] = kRunEscape;
    }
};
constexpr run_lookup kRuns;
static_assert([] {
    for (int zl = 0; zl < 6; ++zl)
        for (int b = 0; b < 8; ++b)
            if ((kRuns.e[zl][b] >> 4) == 0) return false;  // every 3-bit start is a code
    return kRuns.e[0][0] == (1 << 4 | 1) && kRuns.e[2][3] == (2 << 4 | 2) && kRuns.e[5][7] == (2 << 4 | 0);
}());

// The longest run_before code: the escape 000, then up to 7 zeros and the 1.
constexpr int kMaxRunBits = 3 + kMaxRunEscapeZeros + 1;

// One run_before, zerosLeft > 0. Checked, an eighth zero of the escape counts
// (run 15, beyond any zerosLeft) and a run beyond zerosLeft is out of range.
template <int Mode>
inline int read_run(bit_window &r, int zerosLeft)
{
    r.need(kMaxRunBits);
    const uint8_t e = kRuns.e[zerosLeft > 6 ? 6 : zerosLeft - 1][r.top(3)];
    if (e != kRunEscape) {
        r.take(e >> 4);
        return e & 15;
    }
    r.take(3);
    const int zeros = r.zeros(Mode != kPlain ? kMaxRunEscapeZeros + 1 : kMaxRunEscapeZeros);
    r.take(zeros + 1);
    if (Mode != kPlain && 7 + zeros > zerosLeft) fail<Mode>(r, "run_before", 7 + zeros);
    return 7 + zeros;
}

// Several run_before at once, per zerosLeft 1 .. 15 and the next 8 bits: the
// runs whose codes lie wholly in those bits, each read at the zerosLeft the
// ones before it leave, up to five and while zeros are left. Bits 0-2: how
// many (0 for an escape, which read_run reads); bits 3-6: the bits all of them
// take; then per run 5 bits: run + 1 (the scan positions it moves down) and
// above it the code length.
constexpr int kMaxGroupRuns = 5;
constexpr int kGroupRunsShift = 7;
struct run_group_lookup {
    uint32_t e[15][256];
    constexpr run_group_lookup() : e()
    {
        for (int zl0 = 1; zl0 <= 15; ++zl0)
            for (int b = 0; b < 256; ++b) {
                int pos = 0, z = zl0, n = 0;
                uint32_t v = 0;
                while (n < kMaxGroupRuns && z > 0 && pos < 8) {
                    // The 3-bit start at pos; past the 8 bits both completions must agree.
                    const int have = 8 - pos < 3 ? 8 - pos : 3;
                    const int start = ((b << pos) & 0xff) >> (8 - have);
                    const int row = z > 6 ? 6 : z - 1;
                    const uint8_t lo = kRuns.e[row][start << (3 - have)];
                    const uint8_t hi = kRuns.e[row][(start << (3 - have)) | ((1 << (3 - have)) - 1)];
                    if (lo == kRunEscape || lo != hi || (lo >> 4) > 8 - pos) break;
                    const int run = lo & 15, length = lo >> 4;
                    if (run > z) bad_code_string();  // the lists never give one: stops compilation
                    v |= uint32_t((run + 1) | length << 3) << (kGroupRunsShift + 5 * n);
                    ++n;
                    pos += length;
                    z -= run;
                }
                e[zl0 - 1][b] = v | uint32_t(pos) << 3 | uint32_t(n);
            }
    }
};
constexpr run_group_lookup kRunGroups;
constexpr uint32_t kRunZeroOfOne = (1u | 1u << 3) << kGroupRunsShift;  // run 0, code "1"
static_assert(kRunGroups.e[0][0xff] == (5u | 5u << 3 | kRunZeroOfOne | kRunZeroOfOne << 5 | kRunZeroOfOne << 10 |
                                         kRunZeroOfOne << 15 | kRunZeroOfOne << 20) &&
              kRunGroups.e[0][0x00] == (1u | 1u << 3 | (2u | 1u << 3) << kGroupRunsShift) &&
              (kRunGroups.e[6][0x00] & 7) == 0 && (kRunGroups.e[14][0x1f] & 7) == 0);

// The codes of the 8 <= nC coeff_token list, a bit each: two 6-bit patterns
// are none.
constexpr uint64_t kFixedCoeffTokens = [] {
    uint64_t m = 0;
    for (const code_item *c = CoeffTokenCodes[3]; c->code != CODE_TERMINATOR; ++c) m |= uint64_t(1) << (c->code >> 26);
    return m;
}();
static_assert(__builtin_popcountll(kFixedCoeffTokens) == 62);

// The code of an empty block (coeff_token TotalCoeff 0) in one list, as a
// left-aligned pattern and the mask of its bits.
constexpr empty_block_code empty_code_of(const code_item *list)
{
    for (const code_item *c = list; c->code != CODE_TERMINATOR; ++c)
        if (c->length > 0 && c->value == 0) return {c->code, ~0u << (32 - c->length), c->length};
    bad_code_string();  // every list has one: stops compilation
    return {};
}

}  // namespace

extern "C" {

code_table *CoeffTokenCodeTable[4];
code_table *CoeffTokenCodeTable_ChromaDC;
code_table *TotalZerosCodeTable_4x4[15];
code_table *TotalZerosCodeTable_ChromaDC[3];
code_table *RunBeforeCodeTable[6];

// The records never change, so one build serves every later open (the lookup
// tables residual_block reads are constant data). After a failed
// allocation nothing stays half built: the next call starts afresh.
int init_code_tables(void)
{
    if (tables_built) return 1;
    bool ok = build(CoeffTokenCodeTable, CoeffTokenCodes) &&
              (CoeffTokenCodeTable_ChromaDC = init_code_table(CoeffTokenCodes_ChromaDC)) &&
              build(TotalZerosCodeTable_4x4, TotalZerosCodes_4x4) &&
              build(TotalZerosCodeTable_ChromaDC, TotalZerosCodes_ChromaDC) &&
              build(RunBeforeCodeTable, RunBeforeCodes);
    if (!ok) {
        release_all();
        return 0;
    }
    tables_built = true;
    return 1;
}

// Per nC + 1 (-1 .. 16), then any other nC, as coeff_token_table picks the list.
const empty_block_code EmptyBlockCodes[19] = {
    empty_code_of(CoeffTokenCodes_ChromaDC), empty_code_of(CoeffTokenCodes[0]), empty_code_of(CoeffTokenCodes[0]),
    empty_code_of(CoeffTokenCodes[1]),       empty_code_of(CoeffTokenCodes[1]), empty_code_of(CoeffTokenCodes[2]),
    empty_code_of(CoeffTokenCodes[2]),       empty_code_of(CoeffTokenCodes[2]), empty_code_of(CoeffTokenCodes[2]),
    empty_code_of(CoeffTokenCodes[3]),       empty_code_of(CoeffTokenCodes[3]), empty_code_of(CoeffTokenCodes[3]),
    empty_code_of(CoeffTokenCodes[3]),       empty_code_of(CoeffTokenCodes[3]), empty_code_of(CoeffTokenCodes[3]),
    empty_code_of(CoeffTokenCodes[3]),       empty_code_of(CoeffTokenCodes[3]), empty_code_of(CoeffTokenCodes[3]),
    empty_code_of(CoeffTokenCodes[3]),
};

// Malformed blocks: a level whose scan position falls outside 0 .. maxNumCoeff-1 is
// dropped, and the others are placed as usual. This covers a TotalCoeff above
// maxNumCoeff, a total_zeros too large for the block, and a run escape beyond
// zerosLeft (which leaves a negative run for the last-read level). TotalCoeff is
// returned as read.
int residual_block(int *coeffLevel, int maxNumCoeff, int nC)
{
    return bits::on_global([&](bitreader &r) { return residual_block(r, coeffLevel, maxNumCoeff, nC); });
}

}  // extern "C"

namespace {

// The checked forms stop at the first value out of range, returning -1 (the
// described one with *fault set); the plain one places what it can, as said
// above.
template <int Mode, bool High = false>
inline int read_block(bitreader &reader, int *coeffLevel, int maxNumCoeff, int nC, residual_fault *fault)
{
    constexpr bool Check = Mode != kPlain;
    bit_window r(reader);
    const vlc_lut &ct = coeff_token_table(nC);
    r.need(ct.bits);
    int len;
    const int v = vlc::decode(ct, uint32_t(r.w >> 32), &len);
    // A window in no code of a list that lacks the all-zero one reads as its
    // empty first entry (TotalCoeff 0, no bits); the 6-bit list has two gaps,
    // which read as the codes before them (TotalCoeff 1 and 2).
    int TotalCoeff = v >> 2, TrailingOnes = v & 3;
    const auto no_code = [&] {
        if (Mode == kDescribed) *fault = {"coeff_token", int(r.top(ct.bits)), ct.bits, bits::position(r.r) + r.used()};
        r.flush();
        return -1;
    };
    if (TotalCoeff == 0) {
        if (Check && len == 0) return no_code();
        r.take(len);
        r.flush();
        return 0;
    }
    if (Check && ct.bits == 6 && !(kFixedCoeffTokens >> r.top(6) & 1)) return no_code();
    r.take(len);
    // Checked, the sum with total_zeros below covers it.
    if (Mode == kDescribed) check<Mode>(r, TotalCoeff > maxNumCoeff, "TotalCoeff", TotalCoeff);

    int level[16];
    int suffixLength = (TotalCoeff > 10 && TrailingOnes < 3) ? 1 : 0;
    // The trailing ones' sign bits in one read, first sign in the highest bit.
    const int ones = TrailingOnes < TotalCoeff ? TrailingOnes : TotalCoeff;
    r.need(3);
    const int signs = int(r.top(ones));
    r.take(ones);
    // All three slots: those past the trailing ones are overwritten or unused.
    const int s3 = signs << (3 - ones);
    level[0] = 1 - ((s3 >> 1) & 2);
    level[1] = 1 - (s3 & 2);
    level[2] = 1 - ((s3 << 1) & 2);
    int i = TrailingOnes;
    if (i < TotalCoeff && TrailingOnes < 3) level[i++] = read_short_level<Mode, High, true>(r, suffixLength);
    for (; i < TotalCoeff; ++i) level[i] = read_later_level<Mode, High>(r, suffixLength);

    int total_zeros = 0;
    if (TotalCoeff < maxNumCoeff)
        if (const vlc_lut *t = total_zeros_table(nC, TotalCoeff)) {
            r.need(t->bits);
            const int tz = vlc::decode(*t, uint32_t(r.w >> 32), &len);
            if (Check) check<Mode>(r, len == 0, "total_zeros", int(r.top(t->bits)), t->bits);
            r.take(len);
            total_zeros = tz;
        }
    // total_zeros is 0 when not read, so this also finds a TotalCoeff above maxNumCoeff.
    if (Check) check<Mode>(r, total_zeros + TotalCoeff > maxNumCoeff, "total_zeros", total_zeros);

    // Levels go in from the highest scan position down, each run_before below the
    // last; once no zeros are left the runs are 0 and read no bits. A run escape
    // beyond zerosLeft leaves it negative, and what remains goes further down.
    // The levels after the last run sit side by side: one test for all of them.
    int coeffNum = TotalCoeff - 1 + total_zeros, zerosLeft = total_zeros;
    i = 0;
    if (Mode == kPlain || total_zeros + TotalCoeff > maxNumCoeff) {
        for (; i < TotalCoeff - 1 && zerosLeft > 0; ++i, --coeffNum) {
            if (unsigned(coeffNum) < unsigned(maxNumCoeff)) coeffLevel[coeffNum] = level[i];
            const int run = read_run<Mode>(r, zerosLeft);
            zerosLeft -= run;
            coeffNum -= run;
        }
    } else {
        // The runs a group of codes gives, as many as levels wait for them; an
        // escape one at a time. zerosLeft stays coeffNum - (TotalCoeff - 1 - i),
        // and no run from the groups goes below it: with the first position in
        // the block, every one placed here is (an escape beyond zerosLeft ends
        // the loop).
        const int last = TotalCoeff - 1;
        while (i < last && zerosLeft > 0) {
            r.need(kMaxRunBits);
            const uint32_t e = kRunGroups.e[(zerosLeft < 15 ? zerosLeft : 15) - 1][r.top(8)];
            int n = int(e & 7);
            if (n == 0) {
                coeffLevel[coeffNum] = level[i];
                const int run = read_run<Mode>(r, zerosLeft);
                ++i;
                coeffNum -= run + 1;
                zerosLeft -= run;
                continue;
            }
            int length = int(e >> 3 & 15);
            if (n > last - i) {
                n = last - i;
                length = 0;
                for (int k = 0; k < n; ++k) length += int(e >> (kGroupRunsShift + 3 + 5 * k) & 3);
            }
            for (uint32_t g = e >> kGroupRunsShift; n > 0; --n, ++i, g >>= 5) {
                coeffLevel[coeffNum] = level[i];
                coeffNum -= int(g & 7);
            }
            r.take(length);
            zerosLeft = coeffNum - (last - i);
        }
    }
    if (coeffNum < maxNumCoeff && coeffNum - (TotalCoeff - 1 - i) >= 0) {
        for (; i < TotalCoeff; ++i, --coeffNum) coeffLevel[coeffNum] = level[i];
    } else {
        for (; i < TotalCoeff; ++i, --coeffNum)
            if (unsigned(coeffNum) < unsigned(maxNumCoeff)) coeffLevel[coeffNum] = level[i];
    }
    r.flush();
    if (Check && r.bad) {
        if (Mode == kDescribed) *fault = r.fault;
        return -1;
    }
    return TotalCoeff;
}

// A block the checked form gave up, read again from its start to name the value.
template <bool High = false>
__attribute__((noinline, cold)) void describe(bitreader start, int maxNumCoeff, int nC, residual_fault &fault)
{
    int scratch[16];
    fault = {"residual block", 0, 0, 0};
    read_block<kDescribed, High>(start, scratch, maxNumCoeff, nC, &fault);
}

}  // namespace

// Flattened: the plain path is the block reader itself, not a call to it.
__attribute__((flatten)) int residual_block(bitreader &reader, int *coeffLevel, int maxNumCoeff, int nC)
{
    return read_block<kPlain>(reader, coeffLevel, maxNumCoeff, nC, nullptr);
}

int residual_block_checked(bitreader &reader, int *coeffLevel, int maxNumCoeff, int nC, residual_fault &fault)
{
    const int pos = reader.pos, bit = reader.bit;
    const int n = read_block<kChecked>(reader, coeffLevel, maxNumCoeff, nC, nullptr);
    if (n < 0 && !fault.element) {
        bitreader start = reader;
        start.pos = pos;
        start.bit = bit;
        describe(start, maxNumCoeff, nC, fault);
    }
    return n;
}

int residual_block_checked_high(bitreader &reader, int *coeffLevel, int maxNumCoeff, int nC, residual_fault &fault)
{
    const int pos = reader.pos, bit = reader.bit;
    const int n = read_block<kChecked, true>(reader, coeffLevel, maxNumCoeff, nC, nullptr);
    if (n < 0 && !fault.element) {
        bitreader start = reader;
        start.pos = pos;
        start.bit = bit;
        describe<true>(start, maxNumCoeff, nC, fault);
    }
    return n;
}
