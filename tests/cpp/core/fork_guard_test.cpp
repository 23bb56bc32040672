// A process that has run parallel work can fork, and the child can run parallel work of its own. Without the
// guard, a child forked right after the workers were busy now and then (about one fork in a few hundred here)
// waits forever for a worker that does not exist in it; every run of this test tries a few dozen such forks.
#include <gtest/gtest.h>
#include <oneapi/tbb/parallel_for.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/util/fork_guard.h"

namespace pelmanor {
namespace {

std::int64_t parallel_sum() {
    std::atomic<std::int64_t> sum{0};
    oneapi::tbb::parallel_for(0, 1000000, [&](int i) { sum.fetch_add(i % 7, std::memory_order_relaxed); });
    return sum.load();
}

// Waits for the child; a child still running after `limit` is killed and counts as hung.
bool child_finished(pid_t pid, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < until) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return false;
}

TEST(ForkGuard, ChildrenForkedRightAfterParallelWorkRunParallelWork) {
    install_fork_guard();
    install_fork_guard();  // a second install adds no second handler
    const std::int64_t expected = parallel_sum();
    for (int round = 0; round < 40; ++round) {
        ASSERT_EQ(parallel_sum(), expected);  // the workers are busy up to the fork
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) ::_exit(parallel_sum() == expected ? 0 : 1);
        ASSERT_TRUE(child_finished(pid, std::chrono::seconds(20))) << "child of round " << round << " hung or failed";
    }
    EXPECT_EQ(parallel_sum(), expected);  // the parent's workers start again
}

}  // namespace
}  // namespace pelmanor
