// Placeholder until the module lands.
#include "mode_pred.h"
extern "C" {
mode_pred_info *alloc_mode_pred_info(int, int) { return nullptr; }
void clear_mode_pred_info(mode_pred_info *) {}
void free_mode_pred_info(mode_pred_info *) {}
int get_mb_mode(const mode_pred_info *, int, int) { return -1; }
int get_luma_nC(const mode_pred_info *, int, int) { return 0; }
int get_chroma_nC(const mode_pred_info *, int, int, int) { return 0; }
int get_predIntra4x4PredMode(const mode_pred_info *, int, int) { return 2; }
int get_predIntra4x4PredMode_standard(const mode_pred_info *, int, int, int) { return 2; }
mv_candidate PredictMV(const mode_pred_info *, int, int, int, int) { return mv_candidate{}; }
mv_candidate Predict_P_Skip_MV(const mode_pred_info *, int, int) { return mv_candidate{}; }
void FillMVs(mode_pred_info *, int, int, int, int, int, int) {}
void DeriveMVs(mode_pred_info *, int, int, int, int, int, int) {}
void Derive_P_Skip_MVs(mode_pred_info *, int, int) {}
}
