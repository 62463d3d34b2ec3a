// Time-stamp-counter profiler. Labels are told apart by the address of their
// text, hashed into a fixed table, so entering a label costs no text search:
// a label whose slot another label holds takes the next free one instead.
#include "perf.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#else
#include <ctime>
#endif

static_assert(sizeof(perf_counter) == sizeof(const char *) + sizeof(uint64_t),
              "perf_counter is a plain pair of label and count");

namespace {

constexpr uint32_t kSlotMask = PERF_SLOTS - 1;
constexpr uint32_t kHashOffset = 322395885;
static_assert((PERF_SLOTS & kSlotMask) == 0, "the slot count is a power of two");

inline uint64_t read_clock()
{
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    // No time-stamp counter on this processor: nanoseconds serve as ticks.
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
#endif
}

inline uint32_t slot_of(const char *label)
{
    // Unsigned arithmetic: the sum wraps instead of overflowing.
    return ((uint32_t)(uintptr_t)label + kHashOffset) & kSlotMask;
}

// The slot of label: its hashed slot, or the first after it that is free or
// already holds it; null when all slots hold other labels.
perf_counter *find_slot(const char *label)
{
    uint32_t i = slot_of(label);
    for (int probes = 0; probes < PERF_SLOTS; ++probes, i = (i + 1) & kSlotMask) {
        perf_counter *c = &perf_data[i];
        if (c->label == label) return c;
        if (!c->label) {
            c->label = label;
            return c;
        }
    }
    return nullptr;
}

// Identical texts at different addresses (one per object file, say) are one
// line, at the first slot holding that text.
uint64_t cycles_of_text(int first)
{
    uint64_t sum = 0;
    for (int i = first; i < PERF_SLOTS; ++i)
        if (perf_data[i].label && strcmp(perf_data[i].label, perf_data[first].label) == 0)
            sum += perf_data[i].cycles;
    return sum;
}

bool text_seen_before(int slot)
{
    for (int i = 0; i < slot; ++i)
        if (perf_data[i].label && strcmp(perf_data[i].label, perf_data[slot].label) == 0) return true;
    return false;
}

}  // namespace

extern "C" {

perf_counter *perf_data;
perf_counter *perf_current;
uint64_t perf_last_clock;

void perf_enable(void)
{
    // calloc leaves perf_data null on failure, which keeps counting off. A
    // second call starts a fresh table; nothing may point into the old one.
    free(perf_data);
    perf_current = nullptr;
    perf_data = static_cast<perf_counter *>(calloc(PERF_SLOTS, sizeof(perf_counter)));
    perf_last_clock = 0;
}

void perf_enter_slow(const char *label)
{
    if (!perf_data) return;
    uint64_t now = read_clock();
    if (perf_current) perf_current->cycles += now - perf_last_clock;
    // The null label only closes the running interval; it owns no slot.
    perf_current = label ? find_slot(label) : nullptr;
    perf_last_clock = now;
}

void perf_summarize(void)
{
    if (!perf_data) return;
    perf_enter(nullptr);
    uint64_t total = 0;
    for (int i = 0; i < PERF_SLOTS; ++i) total += perf_data[i].cycles;
    for (int i = 0; i < PERF_SLOTS; ++i) {
        const perf_counter &c = perf_data[i];
        if (!c.label || text_seen_before(i)) continue;
        double cycles = (double)cycles_of_text(i);
        printf("%20.0f |%6.2f%% | %s\n", cycles, 100.0 * cycles / (double)total, c.label);
    }
}

int _test_perf(void)
{
    perf_enable();
    perf_enter("2 sec. sleep");
    sleep(2);
    perf_enter("1 sec. sleep");
    sleep(1);
    perf_summarize();
    return 0;
}

}
