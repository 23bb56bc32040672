#pragma once
// Kills a child that reports each round it finishes as an int on a pipe, at a point of its progress rather
// than after a guessed time: after the report of round `after_round` (-1: at once), at a moment drawn within
// the time the child took for its latest round, so the kill lands inside the next round's work however fast
// or slow the machine is.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

namespace pelmanor::crash_test {

// Returns the last round the child reported before the kill (-1: none); the caller drains the rest.
inline int kill_after_round(pid_t pid, int report_fd, int after_round, std::mt19937_64& rng) {
    using Clock = std::chrono::steady_clock;
    int last = -1, r = 0;
    auto previous = Clock::now();
    Clock::duration round_time{};
    while (last < after_round && ::read(report_fd, &r, sizeof r) == sizeof r) {
        const auto now = Clock::now();
        round_time = now - previous;
        previous = now;
        last = r;
    }
    if (round_time.count() > 0) {
        std::this_thread::sleep_for(Clock::duration(
            std::uniform_int_distribution<Clock::rep>(0, round_time.count())(rng)));
    }
    ::kill(pid, SIGKILL);
    return last;
}

}  // namespace pelmanor::crash_test
