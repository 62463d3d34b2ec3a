// Placeholder until the module lands.
#include "perf.h"
extern "C" {
perf_counter *perf_data; perf_counter *perf_current; uint64_t perf_last_clock;
void perf_enable(void) {}
void perf_enter_slow(const char *) {}
void perf_summarize(void) {}
int _test_perf(void) { return 0; }
}
