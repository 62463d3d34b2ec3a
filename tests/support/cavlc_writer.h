// Test helper: the CAVLC code tables as read from tests/data/vlc-tables.md, and an
// encoder of residual blocks written from the H.264 rules over those tables. It
// shares nothing with the decoder's own lists.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bitwriter.h"

namespace testing_cavlc {

struct vlc_row {
    std::string bits;  // the code, first bit first
    int a;             // TotalCoeff, total_zeros or run_before
    int b;             // TrailingOnes for coeff_token, else -1
};

struct vlc_section {
    std::string heading;
    int declared_codes;  // the count the heading states
    std::vector<vlc_row> rows;
};

// The fixture's tables, each found by its heading. null when the file is missing or
// lacks one of them.
struct vlc_fixture {
    const vlc_section *coeff_token[4];  // 0 <= nC < 2, 2 <= nC < 4, 4 <= nC < 8, 8 <= nC
    const vlc_section *coeff_token_chroma_dc;
    const vlc_section *total_zeros_4x4[15];       // TotalCoeff 1 to 15
    const vlc_section *total_zeros_chroma_dc[3];  // TotalCoeff 1 to 3
    const vlc_section *run_before[7];             // zerosLeft 1 to 6, then zerosLeft > 6
    std::vector<vlc_section> sections;            // all of them, in file order
};
const vlc_fixture *fixture();

// The code of the row with value a (and b), "" when the table has none.
std::string code_for(const vlc_section &s, int a, int b = -1);

// Left-aligned form of a bit string: first bit in bit 31.
uint32_t left_aligned(const std::string &bits);

// What the written blocks exercised, so a random test can show its reach.
struct write_stats {
    long prefix14 = 0;        // levels coded with level_prefix 14 and suffixLength 0
    long prefix15 = 0;        // levels coded with the 12-bit escape suffix
    long suffix_length6 = 0;  // levels coded with suffixLength 6
    long run_escape = 0;      // runs coded in the zerosLeft > 6 column with 000...
};

// Appends the CAVLC coding of coeff[0 .. maxNumCoeff-1] (nC -1 for chroma DC).
// false when the block cannot be coded with a level_prefix of at most 15.
bool write_residual_block(testing_bits::BitWriter &w, const int *coeff, int maxNumCoeff, int nC,
                          write_stats *stats = nullptr);

// Puts the bits into nal_buf (the rest cleared) and the bit reader at their start.
void load_bits(const testing_bits::BitWriter &w);
// Bits consumed since load_bits.
long consumed_bits();

}  // namespace testing_cavlc
