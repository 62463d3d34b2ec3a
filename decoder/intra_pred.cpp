// Placeholder until the module lands.
#include "intra_pred.h"
extern "C" {
void Intra_4x4_Dispatch(frame *, mode_pred_info *, int, int, int) {}
void Intra_16x16_Dispatch(frame *, mode_pred_info *, int, int, int, int) {}
void Intra_Chroma_Dispatch(frame *, mode_pred_info *, int, int, int, int) {}
void Intra_Chroma_Horizontal(frame *, int, int) {}
void Intra_Chroma_Vertical(frame *, int, int) {}
void Intra_Chroma_Plane(frame *, int, int) {}
}
