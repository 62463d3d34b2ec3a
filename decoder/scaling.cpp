// Scaling-list syntax, the fall-back rules, and LevelScale tables.
#include "scaling.h"

#include <cstring>

#include "input_inline.h"

namespace scaling {

// The default lists are in zig-zag order: entry k belongs to raster position kZigzag4x4[k] or
// kZigzag8x8[k], as build_level_scale reads them. Their lengths must match size_of, because
// resolve_present copies that many bytes.
const uint8_t kDefault4x4Intra[16] = {6, 13, 13, 20, 20, 20, 28, 28, 28, 28, 32, 32, 32, 37, 37, 42};
const uint8_t kDefault4x4Inter[16] = {10, 14, 14, 20, 20, 20, 24, 24, 24, 24, 27, 27, 27, 30, 30, 34};
const uint8_t kDefault8x8Intra[64] = {
    6,  10, 10, 13, 11, 13, 16, 16, 16, 16, 18, 18, 18, 18, 18, 23, 23, 23, 23, 23, 23, 25,
    25, 25, 25, 25, 25, 25, 27, 27, 27, 27, 27, 27, 27, 27, 29, 29, 29, 29, 29, 29, 29, 31,
    31, 31, 31, 31, 31, 33, 33, 33, 33, 33, 36, 36, 36, 36, 38, 38, 38, 40, 40, 42};
const uint8_t kDefault8x8Inter[64] = {
    9,  13, 13, 15, 13, 15, 17, 17, 17, 17, 19, 19, 19, 19, 19, 21, 21, 21, 21, 21, 21, 22,
    22, 22, 22, 22, 22, 22, 24, 24, 24, 24, 24, 24, 24, 24, 25, 25, 25, 25, 25, 25, 25, 27,
    27, 27, 27, 27, 27, 28, 28, 28, 28, 28, 30, 30, 30, 30, 32, 32, 32, 33, 33, 35};

// Rows are qP % 6, columns the class returned by norm4x4_class, so the column order and the return
// values must change together. The 8x8 table pairs with norm8x8_class in the same way.
const uint8_t kNormAdjust4x4[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16},
                                      {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};
const uint8_t kNormAdjust8x8[6][6] = {{20, 18, 32, 19, 25, 24}, {22, 19, 35, 21, 28, 26},
                                      {26, 23, 42, 24, 33, 31}, {28, 25, 45, 26, 35, 33},
                                      {32, 28, 51, 30, 40, 38}, {36, 32, 58, 34, 46, 43}};

// Class by the parity of row and column: position 5 (row 1, column 1) is 1, position 1 (row 0,
// column 1) is 2.
int norm4x4_class(int pos)
{
    const int i = pos >> 2, j = pos & 3;
    if (i % 2 == 0 && j % 2 == 0) return 0;
    if (i % 2 == 1 && j % 2 == 1) return 1;
    return 2;
}

// Position 18 (row 2, column 2) is class 2 and position 1 is class 3. What is left for class 5 has
// one odd coordinate and the other 2 modulo 4, such as position 10.
int norm8x8_class(int pos)
{
    const int i = pos >> 3, j = pos & 7;
    if (i % 4 == 0 && j % 4 == 0) return 0;
    if (i % 2 == 1 && j % 2 == 1) return 1;
    if (i % 4 == 2 && j % 4 == 2) return 2;
    if ((i % 4 == 0 && j % 2 == 1) || (i % 2 == 1 && j % 4 == 0)) return 3;
    if ((i % 4 == 0 && j % 4 == 2) || (i % 4 == 2 && j % 4 == 0)) return 4;
    return 5;
}

namespace {

bool is_8x8(int i) { return i >= kLists4x4; }
int size_of(int i) { return is_8x8(i) ? 64 : 16; }

// Lists are numbered in one run, 4x4 first, so 8x8 list i sits at index i - 6 of its own array.
uint8_t *list_of(scaling_matrix &m, int i) { return is_8x8(i) ? m.list8x8[i - 6] : m.list4x4[i]; }
const uint8_t *list_of(const scaling_matrix &m, int i) { return is_8x8(i) ? m.list8x8[i - 6] : m.list4x4[i]; }
uint8_t *list_of(scaling_syntax &s, int i) { return is_8x8(i) ? s.list8x8[i - 6] : s.list4x4[i]; }
const uint8_t *list_of(const scaling_syntax &s, int i) { return is_8x8(i) ? s.list8x8[i - 6] : s.list4x4[i]; }

// Intra lists: 0..2, 6, 8, 10.
bool is_intra(int i) { return i < 3 || (is_8x8(i) && i % 2 == 0); }

const uint8_t *default_list(int i)
{
    if (is_8x8(i)) return is_intra(i) ? kDefault8x8Intra : kDefault8x8Inter;
    return is_intra(i) ? kDefault4x4Intra : kDefault4x4Inter;
}

// The list an unsent list i falls back to inside its own set (rule A for
// lists other than 0, 3, 6, 7; rule B alike): the previous list of its kind.
int previous_list(int i) { return i < 6 ? i - 1 : i - 2; }

// These lists have no earlier list of their kind. previous_list must not be asked about them: 0
// would give -1, and 6 would give a 16-entry list where 64 bytes are copied.
bool heads_a_kind(int i) { return i == 0 || i == 3 || i == 6 || i == 7; }

// scaling_list(): false when a delta_scale is out of range.
bool read_list(bitreader &r, uint8_t *list, int size, bool &use_default, int &bad_delta)
{
    // The first delta counts from 8, so a flat list opens with delta 8.
    int last = 8, next = 8;
    use_default = false;
    for (int j = 0; j < size; ++j) {
        // Once next is 0 no further delta is read, and the rest of the list repeats the last
        // value.
        if (next != 0) {
            const int delta = bits::se(r);
            if (delta < -128 || delta > 127) {
                bad_delta = delta;
                return false;
            }
            // Adding 256 keeps the dividend positive, so the result wraps into 0..255: last 8 with
            // delta -10 gives 254.
            next = (last + delta + 256) % 256;
            // Only a zero at the first entry (delta -8) asks for the default list; a later zero
            // just ends the deltas. The entries then written are all 8 and resolve_present ignores
            // them.
            use_default = j == 0 && next == 0;
        }
        list[j] = uint8_t(next == 0 ? last : next);
        last = list[j];
    }
    return true;
}

void fill_flat(scaling_matrix &m)
{
    memset(m.list4x4, 16, sizeof m.list4x4);
    memset(m.list8x8, 16, sizeof m.list8x8);
}

bool all_flat(const scaling_matrix &m)
{
    for (int i = 0; i < kLists; ++i)
        for (int j = 0; j < size_of(i); ++j)
            if (list_of(m, i)[j] != 16) return false;
    return true;
}

// The lists of a set with its matrix present; seq is null for a sequence set
// and for a picture set over a sequence set without a matrix (rule A).
void resolve_present(const scaling_syntax &s, const scaling_matrix *seq, scaling_matrix &out)
{
    // Ascending order matters: an unsent list copies its predecessor from out, which must be
    // resolved already. With only list 0 sent, lists 1 and 2 repeat it, while list 3 starts from
    // the sequence set or the default.
    for (int i = 0; i < kLists; ++i) {
        const size_t n = size_t(size_of(i));
        uint8_t *dst = list_of(out, i);
        if (s.sent >> i & 1) memcpy(dst, s.use_default >> i & 1 ? default_list(i) : list_of(s, i), n);
        else if (!heads_a_kind(i)) memcpy(dst, list_of(out, previous_list(i)), n);
        else memcpy(dst, seq ? list_of(*seq, i) : default_list(i), n);
    }
}

}  // namespace

bool read_scaling_syntax(bitreader &r, int count, scaling_syntax &s)
{
    memset(&s, 0, sizeof s);
    // 0 is a valid list number, so -1 stands for no fault.
    s.fault_list = -1;
    if (count < 0) count = 0;
    // Keeps list_of in range and the bits of sent within the lists. Lists from count on stay
    // unsent and are filled by the fall-back rules.
    if (count > kLists) count = kLists;
    s.count = uint8_t(count);
    s.matrix_present = bits::get_one(r) != 0;
    if (!s.matrix_present) return true;
    for (int i = 0; i < count; ++i) {
        if (!bits::get_one(r)) continue;
        s.sent |= uint16_t(1u << i);
        bool use_default = false;
        // On failure the reader stays just past the bad delta, and the lists already parsed remain
        // in s.
        if (!read_list(r, list_of(s, i), size_of(i), use_default, s.fault_delta)) {
            s.fault_list = int8_t(i);
            return false;
        }
        if (use_default) s.use_default |= uint16_t(1u << i);
    }
    return true;
}

scaling_matrix flat_matrix()
{
    scaling_matrix m;
    fill_flat(m);
    m.matrix_present = false;
    m.flat = true;
    return m;
}

void resolve_seq(const scaling_syntax &s, scaling_matrix &out)
{
    if (!s.matrix_present) {
        out = flat_matrix();
        return;
    }
    resolve_present(s, nullptr, out);
    out.matrix_present = true;
    // Judged by value, so a matrix that was sent with nothing but 16s counts as flat too.
    out.flat = all_flat(out);
}

void resolve_pic(const scaling_syntax &s, const scaling_matrix &seq, scaling_matrix &out)
{
    if (!s.matrix_present) {
        out = seq;
        // The lists and the flat flag are inherited; the presence flag tells only whether this set
        // carried a matrix itself.
        out.matrix_present = false;
        return;
    }
    // A sequence set without a matrix holds 16s, but the heads of each kind must then fall back to
    // the default lists, hence null.
    resolve_present(s, seq.matrix_present ? &seq : nullptr, out);
    out.matrix_present = true;
    out.flat = all_flat(out);
}

bool read_seq_scaling(bitreader &r, int chroma_format_idc, scaling_matrix &out)
{
    scaling_syntax s;
    // On a fault out is left untouched.
    if (!read_scaling_syntax(r, seq_list_count(chroma_format_idc), s)) return false;
    resolve_seq(s, out);
    return true;
}

bool read_pic_scaling(bitreader &r, int chroma_format_idc, bool transform_8x8_mode, const scaling_matrix &seq,
                      scaling_matrix &out)
{
    scaling_syntax s;
    if (!read_scaling_syntax(r, pic_list_count(chroma_format_idc, transform_8x8_mode), s)) return false;
    resolve_pic(s, seq, out);
    return true;
}

void build_level_scale(const scaling_matrix &m, level_scale &out)
{
    for (int list = 0; list < 6; ++list)
        for (int k = 0; k < 16; ++k) {
            // The list is indexed by scan position, the result by raster position, as
            // dequantisation looks it up. A flat list at position 0 with q 0 gives 16 * 10 = 160.
            const int pos = kZigzag4x4[k], cls = norm4x4_class(pos);
            for (int q = 0; q < 6; ++q) out.ls4x4[list][q][pos] = m.list4x4[list][k] * kNormAdjust4x4[q][cls];
        }
    // Only the first two 8x8 lists, numbers 6 and 7, get factors.
    for (int list = 0; list < 2; ++list)
        for (int k = 0; k < 64; ++k) {
            const int pos = kZigzag8x8[k], cls = norm8x8_class(pos);
            for (int q = 0; q < 6; ++q) out.ls8x8[list][q][pos] = m.list8x8[list][k] * kNormAdjust8x8[q][cls];
        }
}

}  // namespace scaling
