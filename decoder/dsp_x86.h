/* The SSE2, SSSE3 and AVX2 forms of the sample kernels (dsp_x86.cpp): fills the
   entries of a table that this CPU has faster forms for and names the table
   after the widest instruction set used. Elsewhere than x86 it leaves the
   plain forms. */
#ifndef CORVINA_DSP_X86_H
#define CORVINA_DSP_X86_H
#include "dsp.h"
#ifdef __cplusplus
extern "C" {
#endif

#if defined(__x86_64__) || defined(__i386__)
void dsp_fill_x86(dsp_table *t);
#else
static inline void dsp_fill_x86(dsp_table *t) { (void)t; }
#endif

#ifdef __cplusplus
}
#endif
#endif
