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

/* All fields -1 for a code outside the slice type's table. */
void decode_mb_mode(mb_mode *m, int slice_type, int code);
void decode_sub_mb_mode(sub_mb_mode *s, int slice_type, int code);
const char *_str_mb_type(int t);
const char *_str_sub_mb_type(int t);
const char *_str_pred_mode(int t);
void _dump_mb_mode(const mb_mode *m);
int _test_mbmodes(void);

#ifdef __cplusplus
}
#endif
#endif
