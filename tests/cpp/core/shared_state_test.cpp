#include <gtest/gtest.h>

#include "core/tx/shared_state.h"

namespace pelmanor {
namespace {

TEST(CommitClock, TicksAreMonotonic) {
    CommitClock clock;
    const std::uint64_t base = CommitClock::wall_clock_ms() + 1000;
    const auto a = clock.tick_at(base);
    EXPECT_EQ(a, (HybridTimestamp{base, 0}));
    // Same millisecond: the logical part counts up.
    EXPECT_EQ(clock.tick_at(base), (HybridTimestamp{base, 1}));
    // The wall clock set back: the physical part stays, the logical part keeps counting.
    EXPECT_EQ(clock.tick_at(base - 500), (HybridTimestamp{base, 2}));
    // A later millisecond resets the logical part.
    EXPECT_EQ(clock.tick_at(base + 1), (HybridTimestamp{base + 1, 0}));
}

TEST(CommitClock, CounterNeverSpillsIntoMilliseconds) {
    CommitClock clock;
    const std::uint64_t base = CommitClock::wall_clock_ms() + 1000;
    std::uint64_t last = clock.tick_at(base).packed();
    for (int i = 0; i < 70000; ++i) {
        const std::uint64_t now = clock.tick_at(base).packed();
        ASSERT_GT(now, last) << i;
        last = now;
    }
    EXPECT_GE(last >> 16, base + 1);
}

TEST(HybridTimestamp, PackedForm) {
    EXPECT_EQ((HybridTimestamp{1, 2}).packed(), (1ULL << 16) | 2);
}

TEST(WriterWindow, RaisesAndLowersTheFlag) {
    auto state = std::make_unique<SharedGraphState>();
    {
        WriterWindow w(*state);
        EXPECT_EQ(state->writer_active.load(), 1);
    }
    EXPECT_EQ(state->writer_active.load(), 0);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&state->reader_slots[1]) % 64, 0u);
}

}  // namespace
}  // namespace pelmanor
