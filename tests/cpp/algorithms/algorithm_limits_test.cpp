// The statement's limits as the algorithms see them: an interruption probe that says stop ends a run with
// Cancelled "interrupted" wherever the deadline is looked at, also on the workers of a parallel pass, and
// the interruption wins over a passed deadline.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

#include "algorithms/runtime/algo_error.h"
#include "cypher/exec/deadline.h"

namespace pelmanor {
namespace {

// The tests steer the limit checks with a probe of their own: stop_probe counts its calls in
// g_asked and answers with g_stop, and an InterruptScope puts it in place for one test. A test
// then sets a deadline or raises g_stop, runs a direct check, a PassLimits shared by TBB workers
// or a buffer allocation, and reads the resulting error. Both globals outlive a test, so the
// fixture resets them before each one and clears the deadline after it.
std::atomic<bool> g_stop{false};
std::atomic<int> g_asked{0};

// Relaxed order is enough because neither value guards other data; they are atomic because workers
// may raise g_stop while another thread reads it.
bool stop_probe() noexcept {
    g_asked.fetch_add(1, std::memory_order_relaxed);
    return g_stop.load(std::memory_order_relaxed);
}

struct Limits : ::testing::Test {
    void SetUp() override {
        g_stop = false;
        g_asked = 0;
    }
    void TearDown() override { clear_query_deadline(); }
};

TEST_F(Limits, TheDeadlineCheckReportsAnInterruptionBeforeATimeOut) {
    const InterruptScope scope(&stop_probe);
    EXPECT_TRUE(check_algorithm_deadline());
    // The deadline has passed by the next check while the probe still says go, so only the
    // time-out can be reported.
    set_query_deadline(0, 0);
    auto timed_out = check_algorithm_deadline();
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().to_string(), "algorithm cancelled: timeout");
    EXPECT_FALSE(is_algorithm_interruption(timed_out.error()));
    // From here both reasons hold at once, and the interruption has to be the one reported.
    g_stop = true;
    auto interrupted = check_algorithm_deadline();
    ASSERT_FALSE(interrupted);
    EXPECT_EQ(interrupted.error().to_string(), "algorithm cancelled: interrupted");
    EXPECT_TRUE(is_algorithm_interruption(interrupted.error()));
    // The stop is kept: later checks fail without asking the probe again.
    g_stop = false;
    // g_stop is already lowered, so the failure below can come only from the kept stop; the
    // unchanged count confirms it.
    const int asked = g_asked.load();
    EXPECT_FALSE(check_algorithm_deadline());
    EXPECT_EQ(g_asked.load(), asked);
}

TEST_F(Limits, CountedChecksLookOncePerBlockOfSteps) {
    const InterruptScope scope(&stop_probe);
    std::uint64_t steps = 0;
    // The caller owns the counter, and it must survive between calls: 1023 steps never reach the
    // probe, and the 1024th asks it once.
    for (int i = 0; i < 1023; ++i) ASSERT_TRUE(check_algorithm_deadline_every(steps));
    EXPECT_EQ(g_asked.load(), 0);
    EXPECT_TRUE(check_algorithm_deadline_every(steps));
    EXPECT_EQ(g_asked.load(), 1);
}

TEST_F(Limits, AParallelPassStopsOnItsWorkersOnceTheCallingThreadSeesTheInterruption) {
    const InterruptScope scope(&stop_probe);
    PassLimits limits;
    std::atomic<std::uint64_t> done{0};
    constexpr std::uint64_t kItems = std::uint64_t{1} << 26;
    tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, kItems), [&](const tbb::blocked_range<std::uint64_t>& r) {
        std::uint64_t steps = 0;
        for (std::uint64_t i = r.begin(); i < r.end(); ++i) {
            // True means stop here, unlike the direct checks, which are true when work may go on.
            // The return leaves only this range, so each other range has to notice the stop
            // itself.
            if (limits.check_every(steps)) return;
            // fetch_add returns the old value, so exactly one worker, the one counting item 1001,
            // raises the flag.
            if (done.fetch_add(1, std::memory_order_relaxed) == 1000) g_stop = true;
        }
    });
    EXPECT_LT(done.load(), kItems);
    auto outcome = limits.outcome();
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(is_algorithm_interruption(outcome.error()));
}

TEST_F(Limits, AParallelPassEndsAtTheDeadlineAndReportsTheTimeOut) {
    set_query_deadline(0, 20'000'000);
    PassLimits limits;
    std::atomic<bool> seen{false};
    tbb::parallel_for(tbb::blocked_range<int>(0, 64, 1), [&](const tbb::blocked_range<int>&) {
        std::uint64_t steps = 0;
        // The ceiling ends the loop even if no stop arrives; seen then stays false and the test
        // fails instead of hanging.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!limits.check_every(steps) && std::chrono::steady_clock::now() < give_up) {
        }
        if (limits.stopped()) seen = true;
    });
    EXPECT_TRUE(seen.load());
    auto outcome = limits.outcome();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().to_string(), "algorithm cancelled: timeout");
}

TEST_F(Limits, APassWithoutLimitsRunsToItsEnd) {
    PassLimits limits;
    std::atomic<std::uint64_t> done{0};
    tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, 100000), [&](const tbb::blocked_range<std::uint64_t>& r) {
        std::uint64_t steps = 0;
        for (std::uint64_t i = r.begin(); i < r.end(); ++i) {
            if (limits.check_every(steps)) return;
            done.fetch_add(1, std::memory_order_relaxed);
        }
    });
    EXPECT_EQ(done.load(), 100000u);
    EXPECT_TRUE(limits.outcome());
}

TEST_F(Limits, ABufferBeyondWhatTheProcessCouldHoldIsRefusedBeforeAnyAllocation) {
    // The division rounds down, so one more entry always exceeds the limit: 100 bytes would give
    // 100 / 8 + 1 = 13 doubles, or 104 bytes.
    const std::uint64_t too_many = holdable_memory_bytes() / sizeof(double) + 1;
    auto buffer = allocate_algorithm_buffer<double>(too_many, 0.0, "test values");
    ASSERT_FALSE(buffer);
    EXPECT_EQ(buffer.error().to_string(), fmt::format("cannot allocate test values for {} entries", too_many));
    // The flag alone is enough to refuse, even with a size of 0; the next call passes with a real
    // size and the flag off.
    EXPECT_FALSE(check_algorithm_footprint(0, true, "walks", 3));
    EXPECT_TRUE(check_algorithm_footprint(1 << 20, false, "walks", 3));
}

TEST_F(Limits, ALargeBufferFillStopsOnAnInterruption) {
    const InterruptScope scope(&stop_probe);
    g_stop = true;
    // Four slices of filling: the look between the first two sees the stop.
    auto buffer = allocate_algorithm_buffer<std::uint8_t>(std::uint64_t{256} << 20, 1, "test bytes");
    ASSERT_FALSE(buffer);
    EXPECT_TRUE(is_algorithm_interruption(buffer.error()));
    g_stop = false;
}

}  // namespace
}  // namespace pelmanor
