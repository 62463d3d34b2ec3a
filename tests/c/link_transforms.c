/* Built as C: every decoder header compiles as C, and the transform and
   mode-prediction object modules link with nothing but the C library. */
#include <stdio.h>

#include "../../decoder/block.h"
#include "../../decoder/cavlc.h"
#include "../../decoder/common.h"
#include "../../decoder/coretrans.h"
#include "../../decoder/in_file.h"
#include "../../decoder/input.h"
#include "../../decoder/intra_pred.h"
#include "../../decoder/main.h"
#include "../../decoder/mbmodes.h"
#include "../../decoder/mocomp.h"
#include "../../decoder/mode_pred.h"
#include "../../decoder/nal.h"
#include "../../decoder/params.h"
#include "../../decoder/residual.h"
#include "../../decoder/rules.h"
#include "../../decoder/slice.h"
#include "../../decoder/slicehdr.h"
#include "../../player/perf.h"

int main(void)
{
    core_block ones;
    for (int i = 0; i < 16; ++i) ones.item[i] = 1;
    core_block h = hadamard(ones);
    mode_pred_info *m = alloc_mode_pred_info(32, 32);
    if (!m) return 1;
    clear_mode_pred_info(m);
    int nc = get_luma_nC(m, 0, 0);
    mv_candidate c = PredictMV(m, 0, 0, 16, 16);
    free_mode_pred_info(m);
    if (h.item[0] != 16 || nc != 0 || c.x != 0 || c.y != 0) {
        fprintf(stderr, "unexpected results\n");
        return 1;
    }
    return 0;
}
