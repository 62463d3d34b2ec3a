/*
 * Reads tables of variable-length codes from a Markdown file and codes residual blocks by looking
 * symbols up in them. fixture() parses the file on its first call and keeps the result.
 * write_residual_block() then emits a block's token, trailing-one signs, levels, total zeros and
 * runs in that order, since each part decides how the next is coded. load_bits() hands the bits to
 * the global bit reader, and consumed_bits() tells how far that has advanced.
 */
#include "cavlc_writer.h"

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "input.h"
#include "nal.h"
#include "stream_builder.h"

namespace testing_cavlc {

namespace {

bool is_code(const std::string &s)
{
    return !s.empty() && s.find_first_not_of("01") == std::string::npos;
}

std::string trim(const std::string &s)
{
    size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// "| code | x | y |" -> {"code", "x", "y"}
std::vector<std::string> cells(const std::string &line)
{
    std::vector<std::string> out;
    // Starts past the leading bar; text after the last bar is dropped.
    size_t p = 1;
    for (size_t q; (q = line.find('|', p)) != std::string::npos; p = q + 1)
        out.push_back(trim(line.substr(p, q - p)));
    return out;
}

std::vector<vlc_section> parse(std::ifstream &in)
{
    std::vector<vlc_section> secs;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("## ", 0) == 0) {
            vlc_section s{line.substr(3), -1, {}};
            size_t dash = line.find("\xE2\x80\x94 ");  // em dash before "N codes"
            // The dash is three bytes in UTF-8 and the space a fourth, so the count starts at dash
            // + 4.
            if (dash != std::string::npos) s.declared_codes = atoi(line.c_str() + dash + 4);
            secs.push_back(s);
            continue;
        }
        if (line.rfind("| ", 0) != 0 || secs.empty()) continue;
        std::vector<std::string> c = cells(line);
        if (c.size() < 2 || !is_code(c[0])) continue;
        // A row without a third cell gets b = -1, the default that code_for() looks for.
        secs.back().rows.push_back({c[0], atoi(c[1].c_str()), c.size() > 2 ? atoi(c[2].c_str()) : -1});
    }
    return secs;
}

const vlc_section *find(const std::vector<vlc_section> &secs, const std::string &title)
{
    // The " (" ends the title, so "TotalCoeff = 1" does not match the heading for 10.
    for (const vlc_section &s : secs)
        if (s.heading.rfind(title + " (", 0) == 0) return &s;
    return nullptr;
}

// The slots point into f.sections, so that vector must be complete before this runs and must not
// change afterwards.
bool resolve(vlc_fixture &f)
{
    const char *ct[4] = {"0 <= nC < 2", "2 <= nC < 4", "4 <= nC < 8", "8 <= nC"};
    bool ok = true;
    auto take = [&](const vlc_section *&slot, const std::string &title) {
        slot = find(f.sections, title);
        ok = ok && slot;
    };
    for (int k = 0; k < 4; ++k) take(f.coeff_token[k], std::string("coeff_token, ") + ct[k]);
    take(f.coeff_token_chroma_dc, "coeff_token, nC = -1");
    for (int k = 0; k < 15; ++k)
        take(f.total_zeros_4x4[k], "total_zeros, 4x4 blocks, TotalCoeff = " + std::to_string(k + 1));
    for (int k = 0; k < 3; ++k)
        take(f.total_zeros_chroma_dc[k],
             "total_zeros, chroma DC 2x2 (4:2:0), TotalCoeff = " + std::to_string(k + 1));
    for (int k = 0; k < 6; ++k)
        take(f.run_before[k], "run_before, zerosLeft = " + std::to_string(k + 1));
    take(f.run_before[6], "run_before, zerosLeft > 6");
    return ok;
}

// level_prefix and level_suffix of one level (H.264 9.2.2.1, read backwards).
bool put_level(testing_bits::BitWriter &w, int levelCode, int suffixLength, write_stats &st)
{
    int prefix, suffix = 0, suffix_bits = 0;
    if (suffixLength == 0 && levelCode < 14) {
        prefix = levelCode;
    } else if (suffixLength == 0 && levelCode < 30) {
        prefix = 14;
        suffix = levelCode - 14;
        suffix_bits = 4;
    } else if (suffixLength > 0 && levelCode < (15 << suffixLength)) {
        // With suffixLength 2, levelCode 13 gives prefix 3 and suffix 1.
        prefix = levelCode >> suffixLength;
        suffix = levelCode & ((1 << suffixLength) - 1);
        suffix_bits = suffixLength;
    } else {
        prefix = 15;
        // The escape counts on from the first code the shorter forms cannot hold: with
        // suffixLength 1 that is 30, so levelCode 35 gives suffix 5, and 4125 is the last that
        // fits in 12 bits.
        suffix = levelCode - (suffixLength == 0 ? 30 : 15 << suffixLength);
        suffix_bits = 12;
        if (suffix >= 4096) return false;
    }
    w.put(0, prefix).bit(1).put(uint64_t(suffix), suffix_bits);
    st.prefix14 += prefix == 14 && suffixLength == 0;
    st.prefix15 += prefix == 15;
    st.suffix_length6 += suffixLength == 6;
    return true;
}

}  // namespace

const vlc_fixture *fixture()
{
    static vlc_fixture f;
    // Runs once, so a failed load is remembered and later calls return null without reading the
    // file again.
    static bool ok = [] {
        std::ifstream in(CORVINA_SOURCE_DIR "/tests/data/vlc-tables.md");
        if (!in) return false;
        f.sections = parse(in);
        return resolve(f);
    }();
    return ok ? &f : nullptr;
}

std::string code_for(const vlc_section &s, int a, int b)
{
    for (const vlc_row &r : s.rows)
        if (r.a == a && r.b == b) return r.bits;
    return "";
}

uint32_t left_aligned(const std::string &bits)
{
    uint32_t v = 0;
    // Bits past the 32nd are ignored; "101" gives 0xA0000000.
    for (size_t i = 0; i < bits.size() && i < 32; ++i)
        if (bits[i] == '1') v |= 0x80000000u >> i;
    return v;
}

// A false return can leave the block's first bits already in w.
bool write_residual_block(testing_bits::BitWriter &w, const int *coeff, int maxNumCoeff, int nC,
                          write_stats *stats)
{
    const vlc_fixture *f = fixture();
    if (!f) return false;
    write_stats ignored;
    write_stats &st = stats ? *stats : ignored;
    // Non-zero levels from the highest scan position down, as they are coded.
    int level[16], pos[16], n = 0;
    for (int k = maxNumCoeff - 1; k >= 0; --k)
        if (coeff[k] && n < 16) {
            level[n] = coeff[k];
            pos[n++] = k;
        }
    // At most three trailing ones: levels 1, -1, 1, 1 give t1 = 3, and the fourth is coded as an
    // ordinary level.
    int t1 = 0;
    while (t1 < n && t1 < 3 && abs(level[t1]) == 1) ++t1;

    // -1 has to be tested first, as it would also pass nC < 2.
    const vlc_section *token = nC == -1 ? f->coeff_token_chroma_dc
                               : nC < 2 ? f->coeff_token[0]
                               : nC < 4 ? f->coeff_token[1]
                               : nC < 8 ? f->coeff_token[2]
                                        : f->coeff_token[3];
    std::string code = code_for(*token, n, t1);
    if (code.empty()) return false;
    w.bits(code);
    // An empty block is its token alone, and pos[0] below would be unset.
    if (n == 0) return true;

    for (int i = 0; i < t1; ++i) w.bit(level[i] < 0);
    int suffixLength = n > 10 && t1 < 3 ? 1 : 0;
    for (int i = t1; i < n; ++i) {
        // Interleaves the signs: 1, -1, 2, -2 become 0, 1, 2, 3.
        int levelCode = level[i] > 0 ? 2 * level[i] - 2 : -2 * level[i] - 1;
        // A level right after fewer than three trailing ones cannot be +-1.
        if (i == t1 && t1 < 3) levelCode -= 2;
        if (!put_level(w, levelCode, suffixLength, st)) return false;
        if (suffixLength == 0) suffixLength = 1;
        // Uses the length just raised from 0, so a first level of 4 moves it from 0 to 1 and, as 4
        // > 3, on to 2.
        if (abs(level[i]) > (3 << (suffixLength - 1)) && suffixLength < 6) ++suffixLength;
    }

    // Zeros below the highest coefficient: positions 5, 2, 0 give 5 + 1 - 3 = 3.
    int total_zeros = pos[0] + 1 - n;
    // A full block has no zeros to state, and with 16 coefficients the table index would run past
    // the end.
    if (n < maxNumCoeff) {
        const vlc_section *tz = nC == -1 ? f->total_zeros_chroma_dc[n - 1] : f->total_zeros_4x4[n - 1];
        code = code_for(*tz, total_zeros);
        if (code.empty()) return false;
        w.bits(code);
    }
    int zerosLeft = total_zeros;
    // The lowest coefficient's run is whatever zeros remain, so it is not written. Positions 5, 2,
    // 0 write run 2 with zerosLeft 3, then run 1 with zerosLeft 1.
    for (int i = 0; i < n - 1 && zerosLeft > 0; ++i) {
        int run = pos[i] - pos[i + 1] - 1;
        code = code_for(*f->run_before[(zerosLeft > 6 ? 7 : zerosLeft) - 1], run);
        if (code.empty()) return false;
        w.bits(code);
        st.run_escape += zerosLeft > 6 && run >= 7;
        zerosLeft -= run;
    }
    return true;
}

void load_bits(const testing_bits::BitWriter &w)
{
    stream_builder::load_nal_payload(w.bytes());
}

long consumed_bits()
{
    return 8L * nal_pos + nal_bit;
}

}  // namespace testing_cavlc
