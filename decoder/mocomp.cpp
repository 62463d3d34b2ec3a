// Placeholder until the module lands.
#include "mocomp.h"
extern "C" {
void MotionCompensateMB(frame *, const frame *, const mode_pred_info *, int, int) {}
void MotionCompensateTB(frame *, const frame *, int, int, int, int) {}
}
