#include "core/util/thread_locals.h"

#include <pthread.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>
#include <tbb/task_scheduler_observer.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace pelmanor {

namespace {

thread_local volatile int t_locals_prepared = 0;

// The functions add_thread_local_maker added: filled during static initialization, before any thread
// prepares, and only read afterwards. Never destroyed: pool threads may still start work while the
// process ends, after static objects are gone.
std::vector<void (*)()>& thread_local_makers() {
    static auto* const makers = new std::vector<void (*)()>();
    return *makers;
}

class PreparingObserver final : public tbb::task_scheduler_observer {
  public:
    PreparingObserver() { observe(true); }
    void on_scheduler_entry(bool) override { prepare_thread_locals(); }

    // The observers made so far, newest first: they live until the process ends and stay reachable.
    PreparingObserver* next = nullptr;
};

std::atomic<PreparingObserver*> g_observers{nullptr};

void keep_observer(PreparingObserver* observer) {
    observer->next = g_observers.load(std::memory_order_relaxed);
    while (!g_observers.compare_exchange_weak(observer->next, observer, std::memory_order_release,
                                              std::memory_order_relaxed)) {
    }
}

// A fork ends the pool's threads and the arenas with them (see fork_guard), so each fork starts a new
// generation, whose threads are started and prepared anew.
std::atomic<unsigned> g_generation{1};
std::atomic<unsigned> g_started_generation{0};
std::mutex g_start_mutex;
thread_local unsigned t_observed_generation = 0;

void next_generation() {
    g_generation.fetch_add(1, std::memory_order_relaxed);
}

// Has every thread of the pool join the calling thread's arena at once (each task waits for the others,
// so no thread can take two), which starts the threads the pool has not started yet while memory is
// still to be had. A loaded machine may keep some away: the wait is short, and those are prepared by
// the observer when they come.
void start_pool_threads() {
    const int n = tbb::this_task_arena::max_concurrency();
    std::atomic<int> arrived{0};
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
    tbb::parallel_for(
        0, n, 1,
        [&](int) {
            arrived.fetch_add(1, std::memory_order_relaxed);
            while (arrived.load(std::memory_order_relaxed) < n && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
        },
        tbb::simple_partitioner());
}

}  // namespace

void prepare_thread_locals() noexcept {
    // The C++ runtime's per-thread exception state, which the first throw on the thread would make (the
    // call is declared pure: its result must be used for it to happen). One variable of this module
    // makes all of this module's (they are one block).
    t_locals_prepared = t_locals_prepared + std::uncaught_exceptions();
    for (void (*make)() : thread_local_makers()) make();
}

void add_thread_local_maker(void (*make)()) noexcept { thread_local_makers().push_back(make); }

bool room_for_a_thread() noexcept {
    // Well above what a thread's storage of this module and the runtime takes (a few kilobytes).
    void* probe = std::malloc(64 * 1024);
    if (probe == nullptr) return false;
    std::free(probe);
    return true;
}

void prepare_pool_thread_locals() {
    static std::once_flag once;
    std::call_once(once, [] { ::pthread_atfork(nullptr, &next_generation, &next_generation); });
    const unsigned generation = g_generation.load(std::memory_order_relaxed);
    if (t_observed_generation == generation) return;
    prepare_thread_locals();
    // Each calling thread has an arena of its own. The observer is never dropped: the pool tells it of
    // the arena's end, and it must outlive that.
    keep_observer(new PreparingObserver());
    t_observed_generation = generation;
    std::lock_guard lock(g_start_mutex);
    if (g_started_generation.load(std::memory_order_relaxed) == generation) return;
    start_pool_threads();
    g_started_generation.store(generation, std::memory_order_relaxed);
}

}  // namespace pelmanor
