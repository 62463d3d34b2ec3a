/* Built as C: the direct prediction header compiles as C and its object
   module links with nothing but the C library. */
#include <stdio.h>
#include <string.h>

#include "../../decoder/direct.h"

int main(void)
{
    direct_slice d;
    memset(&d, 0, sizeof d);
    d.spatial = 1;
    d.num_ref0 = 1;
    direct_prepare(&d);
    direct_neighbour nb[3];
    memset(nb, 0, sizeof nb);
    for (int n = 0; n < 3; ++n) {
        nb[n].available = 1;
        nb[n].ref_idx[0] = 0;
        nb[n].ref_idx[1] = -1;
        nb[n].mv[0][0] = 4 * n;
    }
    direct_motion m;
    direct_predict_mb(&d, nb, 0, 0, &m);
    if (m.ref_idx[0][0] != 0 || m.ref_idx[1][3] != -1 || m.mv[0][15][0] != 4 ||
        direct_dist_scale_factor(2, 0, 4) != 128) {
        fprintf(stderr, "unexpected results\n");
        return 1;
    }
    return 0;
}
