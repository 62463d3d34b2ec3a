/* Macroblock and sub-macroblock type descriptions from mb_type / sub_mb_type codes. */
#ifndef CORVINA_MBMODES_H
#define CORVINA_MBMODES_H
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif

/* Prediction modes */
#define Intra_4x4   0
#define Intra_16x16 1
#define Pred_L0     2
#define Pred_L1     3
#define BiPred      4
#define Direct      5

/* Type numbers shared by both slice types */
#define MB_TYPE_I_NxN  5
#define MB_TYPE_I_PCM  30
#define MB_TYPE_P_SKIP 255
/* B slices: mb_type code c (0..22) is MB_TYPE_B_BASE + c (B_Direct_16x16 = 32 ... B_8x8 = 54);
   codes 23..48 are the intra types, MB_TYPE_I_NxN + (c - 23). */
#define MB_TYPE_B_BASE 32
#define MB_TYPE_B_DIRECT_16x16 (MB_TYPE_B_BASE + 0)
#define MB_TYPE_B_8x8 (MB_TYPE_B_BASE + 22)
#define MB_TYPE_B_SKIP 254

typedef struct mb_mode {
    int32_t mb_type;
    int32_t NumMbPart;
    int32_t MbPartPredMode[2];
    int32_t Intra16x16PredMode;
    int32_t MbPartWidth;
    int32_t MbPartHeight;
    int32_t CodedBlockPatternChroma;
    int32_t CodedBlockPatternLuma;
} mb_mode;

typedef struct sub_mb_mode {
    int32_t sub_mb_type;
    int32_t NumSubMbPart;
    int32_t SubMbPredMode;
    int32_t SubMbPartWidth;
    int32_t SubMbPartHeight;
} sub_mb_mode;

/* All fields -1 for a code outside the slice type's table. slice_type is 0 P, 1 B, 2 I.
   decode_mb_type / decode_sub_mb_type know all three slice types; decode_mb_mode /
   decode_sub_mb_mode are their older P and I forms (a B code gives all -1 there).
   B_Direct_16x16: NumMbPart -1, 8x8 units; B_Direct_8x8: four 4x4 parts; sub_mb_type = code. */
void decode_mb_type(mb_mode *m, int slice_type, int code);
void decode_sub_mb_type(sub_mb_mode *s, int slice_type, int code);
void decode_mb_mode(mb_mode *m, int slice_type, int code);
void decode_sub_mb_mode(sub_mb_mode *s, int slice_type, int code);
/* Names: _str_mb_kind and _str_sub_mb_kind include the B types; the older forms P and I only. */
const char *_str_mb_kind(int t);
const char *_str_sub_mb_kind(int slice_type, int t);
const char *_str_mb_type(int t);
const char *_str_sub_mb_type(int t);
const char *_str_pred_mode(int t);
void _dump_mb_mode(const mb_mode *m);
int _test_mbmodes(void);

#ifdef __cplusplus
}
#endif
#endif
