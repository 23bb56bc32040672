// The writer lock is handed from thread to thread: taken on one, released on another (a transaction
// ended by whichever thread drops it), and a waiter anywhere gets it then.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "core/tx/writer_lock.h"

namespace pelmanor {
namespace {

using namespace std::chrono_literals;

TEST(WriterLock, ReleasedOnAnotherThreadWakesTheWaiter) {
    WriterLock lock;
    std::unique_lock<WriterLock> held(lock, std::defer_lock);
    std::thread([&] { held.lock(); }).join();
    EXPECT_TRUE(held.owns_lock());
    EXPECT_FALSE(lock.try_lock());
    EXPECT_FALSE(lock.try_lock_for(20ms));

    auto waiter = std::async(std::launch::async, [&] { return lock.try_lock_for(60s); });
    EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
    std::thread([&] { held.unlock(); }).join();
    ASSERT_TRUE(waiter.get());
    // Taken by the waiter now: one holder at a time.
    EXPECT_FALSE(lock.try_lock());
    lock.unlock();
    EXPECT_TRUE(lock.try_lock());
    lock.unlock();
}

}  // namespace
}  // namespace pelmanor
