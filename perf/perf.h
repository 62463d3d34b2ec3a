/* Time-stamp-counter profiler: perf_enter(label) charges the time from now on to
   label (a text that stays put: labels are told apart by address); perf_enter(null)
   stops charging. perf_summarize prints one line per label text. */
#ifndef CORVINA_PERF_H
#define CORVINA_PERF_H
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif

#define PERF_SLOTS 1024

typedef struct perf_counter {
    const char *label;
    uint64_t cycles;
} perf_counter;

extern perf_counter *perf_data;    /* null while counting is off */
extern perf_counter *perf_current;
extern uint64_t perf_last_clock;

void perf_enable(void);
void perf_enter_slow(const char *label);
/* One test while counting is off. */
static inline void perf_enter(const char *label)
{
    if (perf_data) perf_enter_slow(label);
}
void perf_summarize(void);
int _test_perf(void);

#ifdef __cplusplus
}
#endif
#endif
