/*
 * Supplies the commit clock and the writer's exclusion of readers: ticks give strictly increasing
 * times even if the wall clock steps back, and a window's constructor returns only once it has
 * seen each reader slot at zero.
 */
#include "core/tx/shared_state.h"

#include <atomic>
#include <chrono>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace pelmanor {

std::uint64_t next_database_serial() {
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t CommitClock::wall_clock_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    // A negative reading cast to unsigned would be huge, and the maximum in tick_at would then
    // hold the clock there.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

CommitClock::CommitClock() : last_physical_(wall_clock_ms()) {}

HybridTimestamp CommitClock::tick() { return tick_at(wall_clock_ms()); }

HybridTimestamp CommitClock::tick_at(std::uint64_t now_ms) {
    std::uint64_t seen = last_physical_.load();
    std::uint64_t next;
    do {
        next = std::max(seen, now_ms);
    } while (!last_physical_.compare_exchange_weak(seen, next));
    // The successful exchange leaves the previous time in `seen`. From {1000, 5}, a reading of 990
    // gives {1000, 6}, and 1001 gives {1001, 0}.
    if (now_ms > seen) {
        logical_ = 0;
    } else if (logical_ >= 0xFFFFu) {
        // The counter would spill into the millisecond bits of the packed form: move on a millisecond.
        ++next;
        last_physical_.store(next);
        logical_ = 0;
    } else {
        ++logical_;
    }
    return HybridTimestamp{next, logical_};
}

WriterWindow::WriterWindow(SharedGraphState& state) : state_(state) {
    state_.writer_active.store(1, std::memory_order_relaxed);
    // Keeps the slot loads from passing the flag's store; otherwise a slot could read zero before
    // the flag is visible.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    for (auto& slot : state_.reader_slots) {
        while (slot.count.load(std::memory_order_acquire) != 0) {
#if defined(__x86_64__) || defined(__i386__)
            _mm_pause();
#else
            std::this_thread::yield();
#endif
        }
    }
}

WriterWindow::~WriterWindow() { state_.writer_active.store(0, std::memory_order_release); }

}  // namespace pelmanor
