#pragma once
// The database's writer lock: one holder at a time, like a mutex, but not tied to a thread. A write
// transaction or bulk session may end on another thread than the one that began it (the Python object
// that owns it is released by whichever thread drops it last), and a std::mutex may be unlocked only by
// the thread that locked it.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace pelmanor {

class WriterLock {
  public:
    WriterLock() = default;
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;

    void lock() {
        std::unique_lock guard(mutex_);
        released_.wait(guard, [&] { return !held_; });
        held_ = true;
    }

    bool try_lock() {
        std::lock_guard guard(mutex_);
        if (held_) return false;
        held_ = true;
        return true;
    }

    template <typename Rep, typename Period>
    bool try_lock_for(const std::chrono::duration<Rep, Period>& wait) {
        std::unique_lock guard(mutex_);
        if (!released_.wait_for(guard, wait, [&] { return !held_; })) return false;
        held_ = true;
        return true;
    }

    void unlock() {
        {
            std::lock_guard guard(mutex_);
            held_ = false;
        }
        released_.notify_one();
    }

  private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
};

}  // namespace pelmanor
