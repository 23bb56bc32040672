#include "core/graph/edge_store_worker.h"

#include <pthread.h>
#include <new>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

namespace pelmanor {

// The worker's side. `handed` belongs to the thread while `busy` is set, to the loading thread otherwise.
struct EdgeStoreWorker::State {
    Store store;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<CheckedEdge> handed;
    bool busy = false;
    bool stopping = false;
    // Set in a forked child, where the thread does not exist: batches are stored by the caller.
    bool orphaned = false;
    std::thread thread;

    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return busy || stopping; });
            if (!busy) return;
            lock.unlock();
            store_batch(handed);
            handed.clear();
            lock.lock();
            busy = false;
            changed.notify_all();
        }
    }

    void store_batch(std::vector<CheckedEdge>& batch) noexcept {
        try {
            store(std::span<CheckedEdge>(batch));
        } catch (const std::bad_alloc&) {
            // The edges were answered as created: going on without them would lose them unseen.
            std::fputs("pelmanor: out of memory while storing bulk-loaded edges\n", stderr);
            std::abort();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "pelmanor: storing bulk-loaded edges failed: %s\n", e.what());
            std::abort();
        }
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
        try {
            s->thread = std::thread([s] { s->run(); });
        } catch (const std::exception&) {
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
    if (s.orphaned) {
        lock.unlock();
        s.store_batch(filling_);
        filling_.clear();
        return;
    }
    s.changed.wait(lock, [&] { return !s.busy; });
    std::swap(filling_, s.handed);
    s.busy = true;
    lock.unlock();
    s.changed.notify_all();
}

void EdgeStoreWorker::drain() {
    if (!state_) return;
    hand_over();
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    s.changed.wait(lock, [&] { return !s.busy || s.orphaned; });
}

void EdgeStoreWorker::stop() noexcept {
    if (!state_) return;
    drain();
    State& s = *state_;
    {
        std::lock_guard registered(g_registry_mutex);
        auto& workers = registry();
        workers.erase(std::remove(workers.begin(), workers.end(), &s), workers.end());
    }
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
