// The plain table, the choice of the fastest table by the CPU's features, and
// the writable copy `dsp` the decoder calls through.
#include "dsp.h"

#include <cstdlib>

#include "dsp_plain.h"
#include "dsp_x86.h"

namespace {

constexpr dsp_table kPlain = dsp_plain::table();

// Until dsp_select runs `dsp` holds the plain forms under this name, which no
// table carries: the mark that the choice is still to be made.
constexpr char kUnchosen[] = "plain";

constexpr dsp_table unchosen_table()
{
    dsp_table t = kPlain;
    t.name = kUnchosen;
    return t;
}

bool plain_forced()
{
#ifdef CORVINA_DSP_PLAIN
    return true;
#else
    const char *e = getenv("CORVINA_DSP");
    return e && e[0] == 'p';  // "plain"
#endif
}

// The highest level this CPU runs.
const dsp_table *fastest()
{
    for (int level = DSP_LEVELS - 1; level > DSP_LEVEL_PLAIN; --level)
        if (const dsp_table *t = dsp_level(level)) return t;
    return &kPlain;
}

}  // namespace

extern "C" {

// Constant-initialised: every caller before dsp_select is served.
dsp_table dsp = unchosen_table();

const dsp_luma_fn (*dsp_luma_rule)[16] = dsp.luma[0];

const dsp_table *dsp_level(int level)
{
    if (level == DSP_LEVEL_PLAIN) return &kPlain;
    return dsp_x86_table(level);
}

const dsp_table *dsp_best(void) { return plain_forced() ? &kPlain : fastest(); }

const char *dsp_fill(dsp_table *t, int fast)
{
    *t = fast ? *fastest() : kPlain;
    return t->name;
}

void dsp_use_centre_rule(int exact_centre)
{
    dsp_luma_rule = dsp.luma[exact_centre ? 1 : 0];
}

void dsp_select(int /*exact_centre*/)
{
    if (dsp.name == kUnchosen) dsp = *dsp_best();
}

}  // extern "C"

namespace {
// Chosen once, before main: the CPU's features do not change while it runs.
__attribute__((constructor)) void select_at_start() { dsp_select(0); }
}  // namespace
