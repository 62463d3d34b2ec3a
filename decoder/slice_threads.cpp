// Slice threads: a pool that runs the slices of one picture at a time, each
// slice taken whole by the first thread free. A picture's slices take about
// a millisecond each: a thread woken from its sleep can take as long to
// start, so the helpers and the caller wait a few milliseconds by yielding
// before they sleep.
#include "slice_threads.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

struct slice_threads {
    std::mutex lock;
    std::condition_variable work, finished;
    std::vector<std::thread> helpers;
    bool stop = false;
    // The picture being decoded: a new round for each, its slices taken in
    // order through next; busy counts the helpers inside a round.
    uint64_t round = 0;
    int busy = 0;
    int count = 0;
    const int *first_mb = nullptr;
    bool (*run)(void *, int, int) = nullptr;
    void *user = nullptr;
    std::atomic<int> next{0};
    std::atomic<int> done{0};  // slices of the round decoded
    std::atomic<bool> ran_into{false};
    std::atomic<uint64_t> started{0};  // round, for the waits that do not sleep (or bumped by a stop)
};

namespace {

constexpr auto kYielding = std::chrono::milliseconds(4);

// Yields until ready() or the time is up.
template <class F>
void yield_until(F ready)
{
    const auto end = std::chrono::steady_clock::now() + kYielding;
    for (int k = 1; !ready(); ++k) {
        if (k % 64 == 0 && std::chrono::steady_clock::now() > end) return;
        std::this_thread::yield();
    }
}

// Slices are taken until none is left; true when one ran into another.
void take_slices(slice_threads &p, int count, const int *first_mb, bool (*run)(void *, int, int), void *user)
{
    for (int i; (i = p.next.fetch_add(1, std::memory_order_relaxed)) < count;) {
        if (run(user, i, i + 1 < count ? first_mb[i + 1] : INT_MAX)) p.ran_into.store(true, std::memory_order_relaxed);
        if (p.done.fetch_add(1, std::memory_order_acq_rel) + 1 == count) {
            // The last one: the caller may sleep (its test under the lock).
            { std::lock_guard<std::mutex> g(p.lock); }
            p.finished.notify_all();
        }
    }
}

void helper_loop(slice_threads *p)
{
    uint64_t seen = 0;
    for (;;) {
        int count;
        const int *first_mb;
        bool (*run)(void *, int, int);
        void *user;
        yield_until([p, seen] { return p->started.load(std::memory_order_acquire) != seen; });
        {
            std::unique_lock<std::mutex> g(p->lock);
            p->work.wait(g, [p, seen] { return p->stop || p->round != seen; });
            if (p->stop) return;
            seen = p->round;
            ++p->busy;
            count = p->count;
            first_mb = p->first_mb;
            run = p->run;
            user = p->user;
        }
        take_slices(*p, count, first_mb, run, user);
        {
            std::lock_guard<std::mutex> g(p->lock);
            --p->busy;
        }
        p->finished.notify_all();
    }
}

// Each slice begins after the one before it in raster order.
bool in_raster_order(int count, const int *first_mb)
{
    for (int i = 1; i < count; ++i)
        if (first_mb[i] <= first_mb[i - 1]) return false;
    return true;
}

}  // namespace

slice_threads *slice_threads_create(int helpers)
{
    if (helpers < 1) return nullptr;
    auto *p = new (std::nothrow) slice_threads;
    if (!p) return nullptr;
    for (int i = 0; i < helpers; ++i) p->helpers.emplace_back(helper_loop, p);
    return p;
}

void slice_threads_free(slice_threads *p)
{
    if (!p) return;
    {
        std::lock_guard<std::mutex> g(p->lock);
        p->stop = true;
        p->started.fetch_add(1, std::memory_order_release);
    }
    p->work.notify_all();
    for (auto &h : p->helpers) h.join();
    delete p;
}

bool slice_threads_run(slice_threads *p, int count, const int *first_mb, bool (*run)(void *, int, int), void *user)
{
    if (!p || count < 2 || !in_raster_order(count, first_mb)) return false;
    {
        // A helper late for the round before may still be looking for slices.
        std::unique_lock<std::mutex> g(p->lock);
        p->finished.wait(g, [p] { return p->busy == 0; });
        p->count = count;
        p->first_mb = first_mb;
        p->run = run;
        p->user = user;
        p->next.store(0, std::memory_order_relaxed);
        p->done.store(0, std::memory_order_relaxed);
        p->ran_into.store(false, std::memory_order_relaxed);
        ++p->round;
        p->started.store(p->round, std::memory_order_release);
    }
    p->work.notify_all();
    take_slices(*p, count, first_mb, run, user);
    // Every slice is taken; once those on helpers are decoded, their work is seen here.
    auto all_done = [p, count] { return p->done.load(std::memory_order_acquire) == count; };
    yield_until(all_done);
    std::unique_lock<std::mutex> g(p->lock);
    p->finished.wait(g, all_done);
    return !p->ran_into.load(std::memory_order_relaxed);
}
