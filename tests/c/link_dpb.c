/* Built as C: the picture order count and decoded picture buffer headers
   compile as C, and their modules link with nothing but the C library. */
#include <stdio.h>
#include <string.h>

#include "../../decoder/dpb.h"
#include "../../decoder/poc.h"

int main(void)
{
    seq_parameter_set sps;
    slice_header sh;
    poc_state st;
    memset(&sps, 0, sizeof sps);
    memset(&sh, 0, sizeof sh);
    sps.pic_order_cnt_type = 2;
    sps.MaxFrameNum = 16;
    poc_reset(&st);
    dpb *d = dpb_create(16, 16, dpb_size_for(10, 0, 1, 1, -1, 1));
    if (!d) return 1;
    picture *p = dpb_new_picture(d);
    if (!p) return 1;
    poc_decode(&st, &sps, &sh, 1, 1, p);
    dpb_store_picture(d, p, 1, 1, 0, 0, NULL, 1, 16);
    poc_picture_done(&st, p, 1);
    dpb_flush(d);
    picture *o = dpb_output(d);
    int ok = o == p && o->PicOrderCnt == 0;
    dpb_free(d);
    printf("%s\n", ok ? "ok" : "wrong");
    return ok ? 0 : 1;
}
