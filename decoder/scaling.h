// Scaling matrices of the High profiles: the scaling-list syntax of the
// sequence and picture parameter sets (read on a bitreader), the lists in use
// after the fall-back rules, and the dequantisation factors (LevelScale) built
// from them per picture parameter set. Also the 8x8 scans and the rule that
// places the four interleaved CAVLC 4x4 blocks of an 8x8 block.
// List index i: 0..2 4x4 intra Y, Cb, Cr; 3..5 4x4 inter Y, Cb, Cr;
// 6 8x8 intra Y; 7 8x8 inter Y; 8..11 the 8x8 lists of Cb and Cr (4:4:4 only:
// intra Cb, inter Cb, intra Cr, inter Cr).
#ifndef CORVINA_SCALING_H
#define CORVINA_SCALING_H
#include <cstdint>

#include "bitreader.h"

namespace scaling {

// ------------------------------------------------------------ scans

// Raster position (8 * row + column) of each 8x8 scan index.
inline constexpr uint8_t kZigzag8x8[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
inline constexpr uint8_t kField8x8[64] = {
    0,  8,  16, 1,  9,  24, 32, 17, 2,  25, 40, 48, 56, 33, 10, 3,  18, 41, 49, 57, 26, 11,
    4,  19, 34, 42, 50, 58, 27, 12, 5,  20, 35, 43, 51, 59, 28, 13, 6,  21, 36, 44, 52, 60,
    29, 14, 22, 37, 45, 53, 61, 30, 7,  15, 38, 46, 54, 62, 23, 31, 39, 47, 55, 63};
// Raster position (4 * row + column) of each 4x4 zig-zag index: the order the
// 4x4 lists are sent in.
inline constexpr uint8_t kZigzag4x4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};

// CAVLC sends an 8x8 block as four 4x4 blocks k = 0..3 (luma4x4BlkIdx & 3):
// their coefficient i is coefficient 4 * i + k of the 8x8 block in scan order.
constexpr int cavlc8x8_index(int k, int i) { return 4 * i + k; }
// The same as raster positions of the frame (zig-zag) scan, [k][i].
struct cavlc8x8_positions {
    uint8_t pos[4][16];
    constexpr explicit cavlc8x8_positions(const uint8_t (&scan)[64]) : pos()
    {
        for (int k = 0; k < 4; ++k)
            for (int i = 0; i < 16; ++i) pos[k][i] = scan[cavlc8x8_index(k, i)];
    }
};
inline constexpr cavlc8x8_positions kCavlc8x8Frame{kZigzag8x8};
inline constexpr cavlc8x8_positions kCavlc8x8Field{kField8x8};

// ------------------------------------------------------------ lists

// Default lists, in the order they are sent (zig-zag index).
extern const uint8_t kDefault4x4Intra[16], kDefault4x4Inter[16];
extern const uint8_t kDefault8x8Intra[64], kDefault8x8Inter[64];
// normAdjust classes: v[qP % 6][class]. 4x4 class: 0 both coordinates even,
// 1 both odd, 2 otherwise. 8x8 class of a raster position: norm8x8_class.
extern const uint8_t kNormAdjust4x4[6][3];
extern const uint8_t kNormAdjust8x8[6][6];
int norm4x4_class(int pos);
int norm8x8_class(int pos);

constexpr int kLists = 12;
constexpr int kLists4x4 = 6;

// The lists of one parameter set in use, in sent order (zig-zag index).
struct scaling_matrix {
    uint8_t list4x4[6][16];
    uint8_t list8x8[6][64]; // list index 6 + k
    bool matrix_present;    // the set's scaling_matrix_present_flag
    bool flat;              // every list is Flat_4x4_16 / Flat_8x8_16
};

// What one parameter set's syntax says, before the fall-back rules: its flag,
// which lists it sent and their values.
struct scaling_syntax {
    bool matrix_present;
    uint8_t count;        // lists the syntax covers (8 or 12, 6 to 12 in a PPS)
    uint16_t sent;        // bit i: scaling_list_present_flag[i]
    uint16_t use_default; // bit i: list i was sent as useDefaultScalingMatrixFlag
    uint8_t list4x4[6][16];
    uint8_t list8x8[6][64];
    // On a failed read: the list and the delta_scale out of -128..127.
    int8_t fault_list;
    int fault_delta;
};

// Number of lists the syntax covers.
constexpr int seq_list_count(int chroma_format_idc) { return chroma_format_idc != 3 ? 8 : 12; }
constexpr int pic_list_count(int chroma_format_idc, bool transform_8x8_mode)
{
    return 6 + (transform_8x8_mode ? (chroma_format_idc != 3 ? 2 : 6) : 0);
}

// Reads scaling_matrix_present_flag and what follows it (count lists at most,
// each scaling_list_present_flag and scaling_list()). false when a delta_scale
// is outside -128..127 (s.fault_* say which); r has moved past what was read.
bool read_scaling_syntax(bitreader &r, int count, scaling_syntax &s);

// The lists of a sequence parameter set: Flat without its matrix, else the
// sent lists, the defaults for useDefaultScalingMatrixFlag, and fall-back
// rule A for lists not sent.
void resolve_seq(const scaling_syntax &s, scaling_matrix &out);
// The lists of a picture parameter set over the lists of its sequence set:
// those lists without its own matrix, else as above with fall-back rule A
// when the sequence set has no matrix, rule B (lists 0, 3, 6, 7 from the
// sequence set) when it has. Lists outside the syntax follow the same rule.
void resolve_pic(const scaling_syntax &s, const scaling_matrix &seq, scaling_matrix &out);

// Read and resolve in one: false on a failed read (out then is not set).
bool read_seq_scaling(bitreader &r, int chroma_format_idc, scaling_matrix &out);
bool read_pic_scaling(bitreader &r, int chroma_format_idc, bool transform_8x8_mode, const scaling_matrix &seq,
                      scaling_matrix &out);

// Flat lists (no matrix present): what a set without High syntax uses.
scaling_matrix flat_matrix();

// ------------------------------------------------------------ dequantisation factors

// LevelScale4x4 and LevelScale8x8 of one parameter set's lists, raster order:
// weightScale (the list placed through the zig-zag scan) times normAdjust.
// The largest is 255 * 58.
struct level_scale {
    int32_t ls4x4[6][6][16]; // [list 0..5][qP % 6][raster position]
    int32_t ls8x8[2][6][64]; // [0 intra Y, 1 inter Y][qP % 6][raster position]
};
void build_level_scale(const scaling_matrix &m, level_scale &out);

// The 4x4 list index of a block: intra or inter, plane 0 Y, 1 Cb, 2 Cr.
constexpr int list4x4_index(bool intra, int plane) { return (intra ? 0 : 3) + plane; }

}  // namespace scaling

#endif
