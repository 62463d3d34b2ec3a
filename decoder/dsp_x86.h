/* The constant tables of the SSE2, SSSE3 and AVX2 levels (dsp_x86.cpp), each
   the plain table with the entries that level has faster forms for. Elsewhere
   than x86 there are none. */
#ifndef CORVINA_DSP_X86_H
#define CORVINA_DSP_X86_H
#include "dsp.h"
#ifdef __cplusplus
extern "C" {
#endif

/* The table of one level (DSP_LEVEL_SSE2 .. DSP_LEVEL_AVX2), or NULL when this
   CPU does not run it. */
#if defined(__x86_64__) || defined(__i386__)
const dsp_table *dsp_x86_table(int level);
#else
static inline const dsp_table *dsp_x86_table(int level)
{
    (void)level;
    return NULL;
}
#endif

#ifdef __cplusplus
}
#endif
#endif
