#include "core/graph/edge_store_worker.h"

#include "core/util/thread_locals.h"

#include <pthread.h>
#include <new>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

namespace pelmanor {

namespace {

std::atomic<void (*)()> g_batch_hook{nullptr};

}  // namespace

// The worker's side. `handed` belongs to the thread while `busy` is set, to the loading thread otherwise;
// while `failed` is set it holds the edges of a failed batch that are not stored yet.
struct EdgeStoreWorker::State {
    Store store;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<CheckedEdge> handed;
    bool busy = false;
    bool stopping = false;
    // Set in a forked child, where the thread does not exist: batches are stored by the caller.
    bool orphaned = false;
    std::atomic<bool> failed{false};
    std::atomic<bool> untold{false};
    std::atomic<std::uint64_t> failures{0};
    std::thread thread;

    void run() {
        prepare_thread_locals();
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return busy || stopping; });
            if (!busy) return;
            lock.unlock();
            if (auto hook = g_batch_hook.load(std::memory_order_acquire)) hook();
            store_handed();
            lock.lock();
            busy = false;
            changed.notify_all();
        }
    }

    // Stores `handed`; when memory runs out its unstored rest stays in it, held.
    void store_handed() noexcept {
        std::size_t done = 0;
        try {
            store(std::span<CheckedEdge>(handed), done);
            handed.clear();
        } catch (const std::bad_alloc&) {
            // The edges were answered as created: they are kept for the loading thread to store.
            handed.erase(handed.begin(), handed.begin() + static_cast<std::ptrdiff_t>(done));
            failures.fetch_add(1, std::memory_order_relaxed);
            untold.store(true, std::memory_order_relaxed);
            failed.store(true, std::memory_order_release);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "pelmanor: storing bulk-loaded edges failed: %s\n", e.what());
            std::abort();
        }
    }

    // On the loading thread, with the worker idle: stores the held edges, or throws std::bad_alloc with
    // the rest still held.
    void store_held() {
        std::size_t done = 0;
        try {
            store(std::span<CheckedEdge>(handed), done);
        } catch (const std::bad_alloc&) {
            handed.erase(handed.begin(), handed.begin() + static_cast<std::ptrdiff_t>(done));
            throw;
        }
        handed.clear();
        failed.store(false, std::memory_order_release);
    }
};

namespace {

// The running workers, for the fork handlers.
std::mutex g_registry_mutex;
std::vector<EdgeStoreWorker::State*>& registry() {
    static std::vector<EdgeStoreWorker::State*> workers;
    return workers;
}

// Before a fork: every worker finishes the batch in hand and is held idle, so that the child copies
// a graph no thread is writing.
void before_fork() {
    g_registry_mutex.lock();
    for (EdgeStoreWorker::State* s : registry()) {
        std::unique_lock lock(s->mutex);
        s->changed.wait(lock, [&] { return !s->busy; });
        lock.release();
    }
}

void after_fork_in_parent() {
    for (EdgeStoreWorker::State* s : registry()) s->mutex.unlock();
    g_registry_mutex.unlock();
}

void after_fork_in_child() {
    for (EdgeStoreWorker::State* s : registry()) {
        s->orphaned = true;
        s->mutex.unlock();
    }
    g_registry_mutex.unlock();
}

}  // namespace

EdgeStoreWorker::EdgeStoreWorker() noexcept = default;

EdgeStoreWorker::EdgeStoreWorker(EdgeStoreWorker&& other) noexcept {
    other.stop();
}

EdgeStoreWorker& EdgeStoreWorker::operator=(EdgeStoreWorker&& other) noexcept {
    stop();
    other.stop();
    return *this;
}

EdgeStoreWorker::~EdgeStoreWorker() {
    stop();
}

void EdgeStoreWorker::start(Store store) {
    if (state_) return;
    static std::once_flag handlers;
    std::call_once(handlers, [] { pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child); });
    auto state = std::make_unique<State>();
    state->store = std::move(store);
    state->handed.reserve(kBatch);
    filling_.reserve(kBatch);
    State* s = state.get();
    {
        // Registered before the thread exists, so a fork never sees a thread it does not wait for.
        std::lock_guard registered(g_registry_mutex);
        registry().push_back(s);
        bool started = false;
        if (room_for_a_thread()) {
            try {
                s->thread = std::thread([s] { s->run(); });
                started = true;
            } catch (const std::exception&) {
            }
        }
        if (!started) {
            // No thread to be had: the edges are stored by the caller, as without a worker.
            registry().pop_back();
            filling_ = {};
            return;
        }
    }
    state_ = std::move(state);
}

void EdgeStoreWorker::hand_over() {
    if (filling_.empty()) return;
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    if (!s.orphaned) s.changed.wait(lock, [&] { return !s.busy; });
    // Held edges go first: the queue waits for `drain` to store them.
    if (s.failed.load(std::memory_order_relaxed)) return;
    std::swap(filling_, s.handed);
    if (s.orphaned) {
        lock.unlock();
        s.store_handed();
        return;
    }
    s.busy = true;
    lock.unlock();
    s.changed.notify_all();
}

void EdgeStoreWorker::drain() {
    if (!state_) return;
    State& s = *state_;
    for (;;) {
        std::unique_lock lock(s.mutex);
        s.changed.wait(lock, [&] { return !s.busy || s.orphaned; });
        if (s.failed.load(std::memory_order_relaxed)) {
            lock.unlock();
            s.store_held();
            continue;
        }
        if (filling_.empty()) return;
        lock.unlock();
        hand_over();
    }
}

bool EdgeStoreWorker::failed() const noexcept {
    return state_ && state_->failed.load(std::memory_order_acquire);
}

bool EdgeStoreWorker::take_failure() noexcept {
    // Asked before every call of a load: a plain read first, the exchange only once there is news.
    const bool untold = std::exchange(untold_, false);
    return (state_ && state_->untold.load(std::memory_order_relaxed) &&
            state_->untold.exchange(false, std::memory_order_relaxed)) ||
           untold;
}

std::uint64_t EdgeStoreWorker::failures() const noexcept {
    return past_failures_ + (state_ ? state_->failures.load(std::memory_order_relaxed) : 0);
}

void EdgeStoreWorker::set_batch_hook(void (*hook)()) noexcept {
    g_batch_hook.store(hook, std::memory_order_release);
}

void EdgeStoreWorker::stop() noexcept {
    if (!state_) return;
    State& s = *state_;
    try {
        drain();
    } catch (const std::bad_alloc&) {
        // Nothing is left to store them later: the session that made them ends without them.
        std::fprintf(stderr, "pelmanor: out of memory while storing bulk-loaded edges; %zu were not stored\n",
                     s.handed.size() + filling_.size());
        s.handed.clear();
        s.failed.store(false, std::memory_order_relaxed);
    }
    {
        std::lock_guard registered(g_registry_mutex);
        auto& workers = registry();
        workers.erase(std::remove(workers.begin(), workers.end(), &s), workers.end());
    }
    past_failures_ += s.failures.load(std::memory_order_relaxed);
    untold_ = untold_ || s.untold.load(std::memory_order_relaxed);
    if (s.orphaned) {
        // The thread was not copied into this process: its handle is all that is left of it, and the
        // condition variable still counts it as waiting, so destroying that would wait forever. The
        // state is left to the process.
        s.thread.detach();
        (void)state_.release();
    } else {
        {
            std::lock_guard lock(s.mutex);
            s.stopping = true;
        }
        s.changed.notify_all();
        s.thread.join();
        state_.reset();
    }
    filling_ = {};
}

}  // namespace pelmanor
