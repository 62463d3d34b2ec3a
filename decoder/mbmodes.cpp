// Macroblock and sub-macroblock type descriptions for I, P and B slices.
#include "mbmodes.h"

#include <cstdio>

namespace {

// Stands for "does not apply" in the tables and for every field of a rejected code. A valid type
// may hold it too, as B_Direct_16x16 does in NumMbPart, so only an mb_type or sub_mb_type of -1
// tells that the code itself was out of range.
constexpr int NA = -1;

struct i_row {
    int MbPartPredMode, Intra16x16PredMode, CodedBlockPatternChroma, CodedBlockPatternLuma;
};
// Shared by the P and B tables. The second mode is NA with a single partition; with four, both are
// NA because each quarter takes its mode from its own sub_mb_type.
struct p_row {
    int NumMbPart, MbPartPredMode0, MbPartPredMode1, MbPartWidth, MbPartHeight;
};
// One prediction mode is enough here, since all parts of a quarter use the same list or lists.
struct sub_row {
    int NumSubMbPart, SubMbPredMode, SubMbPartWidth, SubMbPartHeight;
};

// Indexed by the I slice mb_type code.
static constexpr i_row ISliceMbModes[26] = {
    {Intra_4x4, NA, NA, NA},  // I_NxN
    {Intra_16x16, 0, 0, 0},  {Intra_16x16, 1, 0, 0},  {Intra_16x16, 2, 0, 0},  {Intra_16x16, 3, 0, 0},
    {Intra_16x16, 0, 1, 0},  {Intra_16x16, 1, 1, 0},  {Intra_16x16, 2, 1, 0},  {Intra_16x16, 3, 1, 0},
    {Intra_16x16, 0, 2, 0},  {Intra_16x16, 1, 2, 0},  {Intra_16x16, 2, 2, 0},  {Intra_16x16, 3, 2, 0},
    {Intra_16x16, 0, 0, 15}, {Intra_16x16, 1, 0, 15}, {Intra_16x16, 2, 0, 15}, {Intra_16x16, 3, 0, 15},
    {Intra_16x16, 0, 1, 15}, {Intra_16x16, 1, 1, 15}, {Intra_16x16, 2, 1, 15}, {Intra_16x16, 3, 1, 15},
    {Intra_16x16, 0, 2, 15}, {Intra_16x16, 1, 2, 15}, {Intra_16x16, 2, 2, 15}, {Intra_16x16, 3, 2, 15},
    {NA, NA, NA, NA},  // I_PCM
};

// Indexed by the P slice mb_type code 0 to 4.
static constexpr p_row PSliceMbModes[5] = {
    {1, Pred_L0, NA, 16, 16},       // P_L0_16x16
    {2, Pred_L0, Pred_L0, 16, 8},   // P_L0_L0_16x8
    {2, Pred_L0, Pred_L0, 8, 16},   // P_L0_L0_8x16
    {4, NA, NA, 8, 8},              // P_8x8
    {4, NA, NA, 8, 8},              // P_8x8ref0
};

// Indexed by sub_mb_type.
static constexpr sub_row PSliceSubMbModes[4] = {
    {1, Pred_L0, 8, 8},  // P_L0_8x8
    {2, Pred_L0, 8, 4},  // P_L0_8x4
    {2, Pred_L0, 4, 8},  // P_L0_4x8
    {4, Pred_L0, 4, 4},  // P_L0_4x4
};

// Indexed by the B slice mb_type code 0 to 22. B_Direct_16x16 has no partitions of its own:
// its motion comes in 8x8 units from direct prediction.
static constexpr p_row BSliceMbModes[23] = {
    {NA, Direct, NA, 8, 8},          // B_Direct_16x16
    {1, Pred_L0, NA, 16, 16},        // B_L0_16x16
    {1, Pred_L1, NA, 16, 16},        // B_L1_16x16
    {1, BiPred, NA, 16, 16},         // B_Bi_16x16
    {2, Pred_L0, Pred_L0, 16, 8},    // B_L0_L0_16x8
    {2, Pred_L0, Pred_L0, 8, 16},    // B_L0_L0_8x16
    {2, Pred_L1, Pred_L1, 16, 8},    // B_L1_L1_16x8
    {2, Pred_L1, Pred_L1, 8, 16},    // B_L1_L1_8x16
    {2, Pred_L0, Pred_L1, 16, 8},    // B_L0_L1_16x8
    {2, Pred_L0, Pred_L1, 8, 16},    // B_L0_L1_8x16
    {2, Pred_L1, Pred_L0, 16, 8},    // B_L1_L0_16x8
    {2, Pred_L1, Pred_L0, 8, 16},    // B_L1_L0_8x16
    {2, Pred_L0, BiPred, 16, 8},     // B_L0_Bi_16x8
    {2, Pred_L0, BiPred, 8, 16},     // B_L0_Bi_8x16
    {2, Pred_L1, BiPred, 16, 8},     // B_L1_Bi_16x8
    {2, Pred_L1, BiPred, 8, 16},     // B_L1_Bi_8x16
    {2, BiPred, Pred_L0, 16, 8},     // B_Bi_L0_16x8
    {2, BiPred, Pred_L0, 8, 16},     // B_Bi_L0_8x16
    {2, BiPred, Pred_L1, 16, 8},     // B_Bi_L1_16x8
    {2, BiPred, Pred_L1, 8, 16},     // B_Bi_L1_8x16
    {2, BiPred, BiPred, 16, 8},      // B_Bi_Bi_16x8
    {2, BiPred, BiPred, 8, 16},      // B_Bi_Bi_8x16
    {4, NA, NA, 8, 8},               // B_8x8
};

// Indexed by the B sub_mb_type. B_Direct_8x8 is filled by direct prediction in 4x4 blocks.
static constexpr sub_row BSliceSubMbModes[13] = {
    {4, Direct, 4, 4},   // B_Direct_8x8
    {1, Pred_L0, 8, 8},  // B_L0_8x8
    {1, Pred_L1, 8, 8},  // B_L1_8x8
    {1, BiPred, 8, 8},   // B_Bi_8x8
    {2, Pred_L0, 8, 4},  // B_L0_8x4
    {2, Pred_L0, 4, 8},  // B_L0_4x8
    {2, Pred_L1, 8, 4},  // B_L1_8x4
    {2, Pred_L1, 4, 8},  // B_L1_4x8
    {2, BiPred, 8, 4},   // B_Bi_8x4
    {2, BiPred, 4, 8},   // B_Bi_4x8
    {4, Pred_L0, 4, 4},  // B_L0_4x4
    {4, Pred_L1, 4, 4},  // B_L1_4x4
    {4, BiPred, 4, 4},   // B_Bi_4x4
};

// These must match the slice_type argument callers pass. The values 5 to 9 that a slice header may
// also carry match none of them and decode as invalid.
constexpr int kSliceP = 0;
constexpr int kSliceB = 1;
constexpr int kSliceI = 2;
// The code counts bound every table lookup, so they must equal the array sizes. kPCodes and
// kBCodes are also the offsets at which the intra codes begin in P and B slices.
constexpr int kICodes = 26;
constexpr int kPCodes = 5;
constexpr int kBCodes = 23;
constexpr int kBSubCodes = 13;

// Type number t, in the order of the shared numbering. I_16x16_<pred>_<chroma>_<luma>.
constexpr const char *kMbTypeNames[31] = {
    "P_L0_16x16", "P_L0_L0_16x8", "P_L0_L0_8x16", "P_8x8", "P_8x8ref0",
    "I_4x4",
    "I_16x16_0_0_0", "I_16x16_1_0_0", "I_16x16_2_0_0", "I_16x16_3_0_0",
    "I_16x16_0_1_0", "I_16x16_1_1_0", "I_16x16_2_1_0", "I_16x16_3_1_0",
    "I_16x16_0_2_0", "I_16x16_1_2_0", "I_16x16_2_2_0", "I_16x16_3_2_0",
    "I_16x16_0_0_1", "I_16x16_1_0_1", "I_16x16_2_0_1", "I_16x16_3_0_1",
    "I_16x16_0_1_1", "I_16x16_1_1_1", "I_16x16_2_1_1", "I_16x16_3_1_1",
    "I_16x16_0_2_1", "I_16x16_1_2_1", "I_16x16_2_2_1", "I_16x16_3_2_1",
    "I_PCM",
};
// Indexed by type number minus MB_TYPE_B_BASE, so the order has to stay that of BSliceMbModes.
constexpr const char *kBMbTypeNames[kBCodes] = {
    "B_Direct_16x16", "B_L0_16x16",   "B_L1_16x16",   "B_Bi_16x16",   "B_L0_L0_16x8", "B_L0_L0_8x16",
    "B_L1_L1_16x8",   "B_L1_L1_8x16", "B_L0_L1_16x8", "B_L0_L1_8x16", "B_L1_L0_16x8", "B_L1_L0_8x16",
    "B_L0_Bi_16x8",   "B_L0_Bi_8x16", "B_L1_Bi_16x8", "B_L1_Bi_8x16", "B_Bi_L0_16x8", "B_Bi_L0_8x16",
    "B_Bi_L1_16x8",   "B_Bi_L1_8x16", "B_Bi_Bi_16x8", "B_Bi_Bi_8x16", "B_8x8",
};
constexpr const char *kSubMbTypeNames[4] = {"P_L0_8x8", "P_L0_8x4", "P_L0_4x8", "P_L0_4x4"};
constexpr const char *kBSubMbTypeNames[kBSubCodes] = {
    "B_Direct_8x8", "B_L0_8x8", "B_L1_8x8", "B_Bi_8x8", "B_L0_8x4", "B_L0_4x8", "B_L1_8x4",
    "B_L1_4x8",     "B_Bi_8x4", "B_Bi_4x8", "B_L0_4x4", "B_L1_4x4", "B_Bi_4x4",
};
// The order follows the values of the mode macros, Intra_4x4 = 0 to Direct = 5.
constexpr const char *kPredModeNames[6] = {"Intra_4x4", "Intra_16x16", "Pred_L0",
                                           "Pred_L1",   "BiPred",      "Direct"};

void set_invalid(mb_mode *m)
{
    *m = {NA, NA, {NA, NA}, NA, NA, NA, NA, NA};
}

// The code must already lie in 0..25, as no check is made here. Adding MB_TYPE_I_NxN maps code 0
// to type 5 and code 25 to 30, which is MB_TYPE_I_PCM.
void set_intra(mb_mode *m, int code)
{
    const i_row &r = ISliceMbModes[code];
    *m = {code + MB_TYPE_I_NxN, 1, {r.MbPartPredMode, NA}, r.Intra16x16PredMode, 16, 16,
          r.CodedBlockPatternChroma, r.CodedBlockPatternLuma};
}

// The type number is passed apart from the row because P codes serve as type numbers unchanged
// while B codes are shifted by MB_TYPE_B_BASE. The patterns stay NA: an inter type does not imply
// them.
void set_inter(mb_mode *m, int mb_type, const p_row &r)
{
    *m = {mb_type, r.NumMbPart, {r.MbPartPredMode0, r.MbPartPredMode1}, NA,
          r.MbPartWidth, r.MbPartHeight, NA, NA};
}

void decode_p_or_i(mb_mode *m, int slice_type, int code)
{
    if (slice_type == kSliceP && code >= kPCodes) {
        // An intra macroblock in a P slice: the I codes follow the P codes.
        slice_type = kSliceI;
        code -= kPCodes;
    }
    if (slice_type == kSliceI && code >= 0 && code < kICodes)
        set_intra(m, code);
    else if (slice_type == kSliceP && code >= 0 && code < kPCodes)
        set_inter(m, code, PSliceMbModes[code]);
    else
        set_invalid(m);
}

void decode_b(mb_mode *m, int code)
{
    if (code >= 0 && code < kBCodes)
        set_inter(m, MB_TYPE_B_BASE + code, BSliceMbModes[code]);
    else if (code >= kBCodes && code < kBCodes + kICodes)
        set_intra(m, code - kBCodes);  // the I codes follow the B codes
    else
        set_invalid(m);
}

// The raw code is stored without a base, so the same number means different things by slice type:
// 1 is P_L0_8x4 in a P slice and B_L0_8x8 in a B slice.
void set_sub(sub_mb_mode *s, int code, const sub_row &r)
{
    *s = {code, r.NumSubMbPart, r.SubMbPredMode, r.SubMbPartWidth, r.SubMbPartHeight};
}

}  // namespace

// Both structs are filled by position in the set_ functions. This catches an added field or
// padding, but not two fields swapped, which would silently exchange their values.
static_assert(sizeof(mb_mode) == 9 * 4 && sizeof(sub_mb_mode) == 5 * 4);

extern "C" {

void decode_mb_mode(mb_mode *m, int slice_type, int code)
{
    decode_p_or_i(m, slice_type, code);
}

void decode_sub_mb_mode(sub_mb_mode *s, int slice_type, int code)
{
    if (slice_type == kSliceP && code >= 0 && code < 4)
        set_sub(s, code, PSliceSubMbModes[code]);
    else
        *s = {NA, NA, NA, NA, NA};
}

// The skipped types 254 and 255 never come from here, since the largest number produced is 54.
void decode_mb_type(mb_mode *m, int slice_type, int code)
{
    if (slice_type == kSliceB)
        decode_b(m, code);
    else
        decode_p_or_i(m, slice_type, code);
}

// A B code out of range falls through to decode_sub_mb_mode, which accepts P slices only and so
// sets every field to -1.
void decode_sub_mb_type(sub_mb_mode *s, int slice_type, int code)
{
    if (slice_type == kSliceB && code >= 0 && code < kBSubCodes)
        set_sub(s, code, BSliceSubMbModes[code]);
    else
        decode_sub_mb_mode(s, slice_type, code);
}

// Takes the shared type number, not a slice's code. P_Skip is tested first because 255 lies beyond
// the name table.
const char *_str_mb_type(int t)
{
    if (t == MB_TYPE_P_SKIP) return "P_Skip";
    return t >= 0 && t <= MB_TYPE_I_PCM ? kMbTypeNames[t] : "n/a";
}

// Numbers that are not B types, including -1 and the unused 31, are left to _str_mb_type, which
// answers "n/a" for those two.
const char *_str_mb_kind(int t)
{
    if (t == MB_TYPE_B_SKIP) return "B_Skip";
    if (t >= MB_TYPE_B_BASE && t < MB_TYPE_B_BASE + kBCodes) return kBMbTypeNames[t - MB_TYPE_B_BASE];
    return _str_mb_type(t);
}

const char *_str_sub_mb_type(int t)
{
    return t >= 0 && t <= 3 ? kSubMbTypeNames[t] : "n/a";
}

const char *_str_sub_mb_kind(int slice_type, int t)
{
    if (slice_type == kSliceB) return t >= 0 && t < kBSubCodes ? kBSubMbTypeNames[t] : "n/a";
    return slice_type == kSliceP ? _str_sub_mb_type(t) : "n/a";
}

const char *_str_pred_mode(int t)
{
    return t >= 0 && t <= 5 ? kPredModeNames[t] : "n/a";
}

// Fields that do not apply print as -1 and modes as "n/a", so a rejected code can be dumped as
// well.
void _dump_mb_mode(const mb_mode *m)
{
    printf("MB: %s, %d parts %dx%d [%s,%s], i16=%d, cbp: C=%d L=%d\n", _str_mb_kind(m->mb_type),
           int(m->NumMbPart), int(m->MbPartWidth), int(m->MbPartHeight),
           _str_pred_mode(m->MbPartPredMode[0]), _str_pred_mode(m->MbPartPredMode[1]),
           int(m->Intra16x16PredMode), int(m->CodedBlockPatternChroma),
           int(m->CodedBlockPatternLuma));
}

// Prints three decoded types for reading by eye: I_16x16_2_1_0, then I_16x16_3_2_0 reached through
// a P slice code, then P_L0_L0_8x16 with two parts.
int _test_mbmodes(void)
{
    mb_mode m;
    decode_mb_mode(&m, kSliceI, 7);
    _dump_mb_mode(&m);
    decode_mb_mode(&m, kSliceP, 17);
    _dump_mb_mode(&m);
    decode_mb_mode(&m, kSliceP, 2);
    _dump_mb_mode(&m);
    return 0;
}

}  // extern "C"
