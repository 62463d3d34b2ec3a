// Macroblock and sub-macroblock type descriptions (H.264 Tables 7-11, 7-13, 7-17).
#include "mbmodes.h"

#include <cstdio>

namespace {

constexpr int NA = -1;

struct i_row {
    int MbPartPredMode, Intra16x16PredMode, CodedBlockPatternChroma, CodedBlockPatternLuma;
};
struct p_row {
    int NumMbPart, MbPartPredMode0, MbPartPredMode1, MbPartWidth, MbPartHeight;
};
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

constexpr int kSliceP = 0;
constexpr int kSliceI = 2;
constexpr int kICodes = 26;
constexpr int kPCodes = 5;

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
constexpr const char *kSubMbTypeNames[4] = {"P_L0_8x8", "P_L0_8x4", "P_L0_4x8", "P_L0_4x4"};
constexpr const char *kPredModeNames[6] = {"Intra_4x4", "Intra_16x16", "Pred_L0",
                                           "Pred_L1",   "BiPred",      "Direct"};

void set_invalid(mb_mode *m)
{
    *m = {NA, NA, {NA, NA}, NA, NA, NA, NA, NA};
}

void set_intra(mb_mode *m, int code)
{
    const i_row &r = ISliceMbModes[code];
    *m = {code + MB_TYPE_I_NxN, 1, {r.MbPartPredMode, NA}, r.Intra16x16PredMode, 16, 16,
          r.CodedBlockPatternChroma, r.CodedBlockPatternLuma};
}

void set_inter(mb_mode *m, int code)
{
    const p_row &r = PSliceMbModes[code];
    *m = {code, r.NumMbPart, {r.MbPartPredMode0, r.MbPartPredMode1}, NA,
          r.MbPartWidth, r.MbPartHeight, NA, NA};
}

}  // namespace

static_assert(sizeof(mb_mode) == 9 * 4 && sizeof(sub_mb_mode) == 5 * 4);

extern "C" {

void decode_mb_mode(mb_mode *m, int slice_type, int code)
{
    if (slice_type == kSliceP && code >= kPCodes) {
        // An intra macroblock in a P slice: the I codes follow the P codes.
        slice_type = kSliceI;
        code -= kPCodes;
    }
    if (slice_type == kSliceI && code >= 0 && code < kICodes)
        set_intra(m, code);
    else if (slice_type == kSliceP && code >= 0 && code < kPCodes)
        set_inter(m, code);
    else
        set_invalid(m);
}

void decode_sub_mb_mode(sub_mb_mode *s, int slice_type, int code)
{
    if (slice_type != kSliceP || code < 0 || code > 3) {
        *s = {NA, NA, NA, NA, NA};
        return;
    }
    const sub_row &r = PSliceSubMbModes[code];
    *s = {code, r.NumSubMbPart, r.SubMbPredMode, r.SubMbPartWidth, r.SubMbPartHeight};
}

const char *_str_mb_type(int t)
{
    if (t == MB_TYPE_P_SKIP) return "P_Skip";
    return t >= 0 && t <= MB_TYPE_I_PCM ? kMbTypeNames[t] : "n/a";
}

const char *_str_sub_mb_type(int t)
{
    return t >= 0 && t <= 3 ? kSubMbTypeNames[t] : "n/a";
}

const char *_str_pred_mode(int t)
{
    return t >= 0 && t <= 5 ? kPredModeNames[t] : "n/a";
}

void _dump_mb_mode(const mb_mode *m)
{
    printf("MB: %s, %d parts %dx%d [%s,%s], i16=%d, cbp: C=%d L=%d\n", _str_mb_type(m->mb_type),
           int(m->NumMbPart), int(m->MbPartWidth), int(m->MbPartHeight),
           _str_pred_mode(m->MbPartPredMode[0]), _str_pred_mode(m->MbPartPredMode[1]),
           int(m->Intra16x16PredMode), int(m->CodedBlockPatternChroma),
           int(m->CodedBlockPatternLuma));
}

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
