// The CABAC engine in its plain form: one bit read at a time in the
// renormalisation, no look-ahead, so positions stay exact for I_PCM and the
// slice's end. The context initialisation of both forms, and the fast form's
// reads at the end of the data.
#include "cabac.h"

#include "input_inline.h"

#include "cabac_tables.inc"

namespace {

int clip3(int lo, int hi, int v) { return v < lo ? lo : v > hi ? hi : v; }

void renorm(cabac_engine &e)
{
    while (e.range < 256) {
        e.range <<= 1;
        e.offset = e.offset << 1 | uint32_t(bits::get_one(*e.reader));
    }
}

// Calls set(i, pStateIdx, valMPS) for every context of the slice.
template <class F>
void init_each(int slice_type_is_I, int cabac_init_idc, int SliceQPY, F set)
{
    int column = 0;
    if (!slice_type_is_I) column = 1 + (cabac_init_idc >= 0 && cabac_init_idc <= 2 ? cabac_init_idc : 0);
    const int qp = clip3(0, 51, SliceQPY);
    for (int i = 0; i < CABAC_CONTEXT_COUNT; ++i) {
        const int m = cabac_init_mn[column][i][0], n = cabac_init_mn[column][i][1];
        // m * qp stays within +-128 * 51, and >> of a negative value floors.
        const int pre = clip3(1, 126, ((m * qp) >> 4) + n);
        if (pre <= 63)
            set(i, 63 - pre, 0);
        else
            set(i, pre - 64, 1);
    }
    // The terminate bin has no (m, n); its state is fixed.
    set(CABAC_TERMINATE_CTX, 63, 0);
}

}  // namespace

void cabac_init_contexts(cabac_context ctx[], int slice_type_is_I, int cabac_init_idc, int SliceQPY)
{
    init_each(slice_type_is_I, cabac_init_idc, SliceQPY, [ctx](int i, int state, int mps) {
        ctx[i].state = uint8_t(state);
        ctx[i].mps = uint8_t(mps);
    });
}

void cabac_init_packed_contexts(uint8_t ctx[], int slice_type_is_I, int cabac_init_idc, int SliceQPY)
{
    init_each(slice_type_is_I, cabac_init_idc, SliceQPY,
              [ctx](int i, int state, int mps) { ctx[i] = uint8_t(state << 1 | mps); });
}

uint64_t cabac_fast::tail_window(const uint8_t *data, int size, int pos)
{
    uint64_t w = 0;
    for (int i = pos; i < pos + 8; ++i) w = w << 8 | (unsigned(i) < unsigned(size) ? data[i] : 0u);
    return w;
}

int cabac_engine_init(cabac_engine &e, bitreader &r)
{
    e.reader = &r;
    e.range = 510;
    e.offset = uint32_t(bits::get(r, 9));
    return e.offset < 510;
}

int cabac_decode_decision(cabac_engine &e, cabac_context &ctx)
{
    const uint32_t q = (e.range >> 6) & 3;
    const uint32_t lps = cabac_range_lps[ctx.state & 63][q];
    e.range -= lps;
    int bin;
    if (e.offset >= e.range) {
        bin = !ctx.mps;
        e.offset -= e.range;
        e.range = lps;
        if (ctx.state == 0) ctx.mps = uint8_t(1 - ctx.mps);
        ctx.state = cabac_trans_lps[ctx.state & 63];
    } else {
        bin = ctx.mps;
        ctx.state = cabac_trans_mps[ctx.state & 63];
    }
    renorm(e);
    return bin;
}

int cabac_decode_bypass(cabac_engine &e)
{
    e.offset = e.offset << 1 | uint32_t(bits::get_one(*e.reader));
    if (e.offset >= e.range) {
        e.offset -= e.range;
        return 1;
    }
    return 0;
}

int cabac_decode_terminate(cabac_engine &e)
{
    e.range -= 2;
    if (e.offset >= e.range) return 1;  // no renormalisation: the engine stops here
    renorm(e);
    return 0;
}
