// Crash tests of the checkpoint with real processes: a forked child builds a graph, checkpoints it,
// changes it and checkpoints again, and is killed with SIGKILL at a chosen point of that second
// checkpoint (between its steps, or right after any one of its writes or syncs failed). The parent then
// reopens the database, which must hold exactly the old graph or exactly the new one.
//
// Children never load a data file (they start from an empty directory), so they never need the worker
// pool that the parent process may already have started.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>

#include "core/storage/checkpoint.h"
#include "core/storage/database.h"
#include "core/storage/file_io.h"
#include "core/storage/file_names.h"
#include "database_test_util.h"
#include "kill_by_progress.h"
#include "storage_test_util.h"

namespace pelmanor {
namespace {

using testing::apply_changes_b;
using testing::build_state_a;
using testing::dump_graph;
using testing::ScratchDir;

constexpr int kNodes = 300;  // several node and edge pages

std::atomic<int> g_kill_step{-1};

void kill_at_step(CheckpointStep step) {
    if (static_cast<int>(step) == g_kill_step.load()) ::raise(SIGKILL);
}

struct Plan {
    bool full = false;                 // the second checkpoint is a full rewrite
    int kill_step = -1;                // CheckpointStep to die at, or -1
    fault::Op op = fault::Op::Count_;  // operation to fail, then die
    std::uint64_t n = 0;
    int err = 5;
};

// Exit status: killed by SIGKILL in every planned case; 0 when the checkpoint succeeded (then killed
// too, so close never runs), other codes for setup failures.
[[noreturn]] void child(const std::string& path, const Plan& plan, int report_fd) {
    auto db = Database::open(path);
    if (!db) _exit(10);
    build_state_a((*db)->graph(), kNodes);
    if (!(*db)->checkpoint()) _exit(11);
    apply_changes_b((*db)->graph());
    if (plan.full) (*db)->drop_page_manager_for_rewrite();
    g_kill_step = plan.kill_step;
    set_checkpoint_test_hook(kill_at_step);
    fault::clear();
    if (plan.op != fault::Op::Count_) fault::fail_nth(plan.op, plan.n, plan.err);
    const bool ok = (*db)->checkpoint().has_value();
    const char c = ok ? 'S' : 'F';
    if (::write(report_fd, &c, 1) != 1) _exit(12);
    ::raise(SIGKILL);
    _exit(13);
}

struct Outcome {
    bool killed = false;
    char report = 0;  // 'S' success, 'F' failure, 0 killed before reporting
};

Outcome run_child(const std::string& path, const Plan& plan) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        child(path, plan, fds[1]);
    }
    ::close(fds[1]);
    Outcome out;
    int status = 0;
    ::waitpid(pid, &status, 0);
    out.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    if (::read(fds[0], &out.report, 1) != 1) out.report = 0;
    ::close(fds[0]);
    return out;
}

class CheckpointCrash : public ::testing::Test {
  protected:
    void SetUp() override {
        Graph a, b;
        build_state_a(a, kNodes);
        build_state_a(b, kNodes);
        apply_changes_b(b);
        state_a_ = dump_graph(a, false);
        state_b_ = dump_graph(b, false);
    }

    // Runs the plan in a fresh directory and checks the reopened database. Returns the child's report.
    // `must_be` names the one state allowed, when the plan decides it.
    char check(const Plan& plan, const std::string& what, const std::string* must_be = nullptr) {
        SCOPED_TRACE(what);
        ScratchDir dir;
        const std::string path = dir.file("graph.pmdb");
        const Outcome out = run_child(path, plan);
        EXPECT_TRUE(out.killed);
        auto db = Database::open(path);
        EXPECT_TRUE(db.has_value()) << (db ? "" : db.error().message());
        if (!db) return out.report;
        const std::string got = dump_graph((*db)->graph(), false);
        if (must_be != nullptr) {
            EXPECT_EQ(got, *must_be);
        } else if (out.report == 'S') {
            EXPECT_EQ(got, state_b_) << "a checkpoint that reported success must be durable";
        } else {
            EXPECT_TRUE(got == state_a_ || got == state_b_) << "reopened a graph that is neither state";
        }
        EXPECT_FALSE(testing::exists(temp_path(path)));
        EXPECT_FALSE(testing::exists(page_log_path(temp_path(path))));
        EXPECT_FALSE(testing::exists(page_log_path(path)));
        return out.report;
    }

    std::string state_a_;
    std::string state_b_;
};

TEST_F(CheckpointCrash, KilledBetweenTheStepsOfACheckpoint) {
    // Before anything reached a file the old graph is there; once the rename is done, the new one.
    EXPECT_EQ(check({false, static_cast<int>(CheckpointStep::PagesPrepared)}, "incremental, pages prepared",
                    &state_a_),
              0);
    EXPECT_EQ(
        check({true, static_cast<int>(CheckpointStep::TempFileWritten)}, "full, temp written", &state_a_), 0);
    EXPECT_EQ(check({true, static_cast<int>(CheckpointStep::Renamed)}, "full, renamed", &state_b_), 0);
    // Killed while the temporary sibling's record pages are still being written, batch by batch.
    set_rewrite_batch_for_tests(16, 4);
    EXPECT_EQ(check({true, static_cast<int>(CheckpointStep::RecordPagesWriting)}, "full, record pages in flight",
                    &state_a_),
              0);
    set_rewrite_batch_for_tests(0, 0);
}

// Every write and sync of the checkpoint fails in turn (an error, or a short write that stops the
// process mid-way), and the process dies right after.
TEST_F(CheckpointCrash, KilledAfterAnyFailedWriteOrSync) {
    struct Sweep {
        fault::Op op;
        int err;
    };
    const Sweep sweeps[] = {
        {fault::Op::Write, 5}, {fault::Op::Write, 0}, {fault::Op::Sync, 5}, {fault::Op::Rename, 5}};
    for (const bool full : {false, true}) {
        for (const Sweep& s : sweeps) {
            for (std::uint64_t n = 1;; ++n) {
                Plan plan;
                plan.full = full;
                plan.op = s.op;
                plan.n = n;
                plan.err = s.err;
                const char report =
                    check(plan, fmt::format("{} op {} err {} n {}", full ? "full" : "incremental",
                                            static_cast<int>(s.op), s.err, n));
                if (report == 'S' || ::testing::Test::HasFailure()) break;
                ASSERT_LT(n, 300u);
            }
        }
    }
}

// A child checkpoints round after round, each round changing the graph, and is killed at a random
// moment. The reopened graph is the state of the last acknowledged round or of the one after it.
void round_change(Graph& g, int round) {
    auto ids = g.node_ids();
    std::sort(ids.begin(), ids.end());
    for (std::size_t i = static_cast<std::size_t>(round) % 7; i < ids.size(); i += 7) {
        (void)g.set_node_properties(ids[i], {{"round", PropertyValue(round)}});
    }
    if (ids.size() > 3) (void)g.detach_delete_node(ids[static_cast<std::size_t>(round) * 13 % ids.size()]);
    const NodeId n = *g.create_node(std::vector<std::string>{"R"}, {{"r", PropertyValue(round)}});
    (void)g.create_edge(n, ids[static_cast<std::size_t>(round) % ids.size()], "ROUND", {});
}

TEST(CheckpointCrashRandom, KilledAtRandomMomentsOfRepeatedCheckpoints) {
    const auto seed = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 rng(seed);
    constexpr int kRounds = 60;
    std::vector<std::string> states;  // states[r]: the graph after round r (round 0: the initial build)
    {
        Graph g;
        build_state_a(g, kNodes);
        states.push_back(dump_graph(g, false));
        for (int r = 1; r <= kRounds; ++r) {
            round_change(g, r);
            states.push_back(dump_graph(g, false));
        }
    }
    for (int run = 0; run < 12; ++run) {
        ScratchDir dir;
        const std::string path = dir.file("graph.pmdb");
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(fds[0]);
            auto db = Database::open(path);
            if (!db) _exit(10);
            build_state_a((*db)->graph(), kNodes);
            for (int r = 0; r <= kRounds; ++r) {
                if (r > 0) round_change((*db)->graph(), r);
                if (r % 5 == 4) (*db)->drop_page_manager_for_rewrite();
                if (!(*db)->checkpoint()) _exit(11);
                if (::write(fds[1], &r, sizeof r) != sizeof r) _exit(12);
            }
            ::raise(SIGKILL);
        }
        ::close(fds[1]);
        int last = crash_test::kill_after_round(pid, fds[0], static_cast<int>(rng() % kRounds) - 1, rng);
        int status = 0;
        ::waitpid(pid, &status, 0);
        int r = 0;
        while (::read(fds[0], &r, sizeof r) == sizeof r) last = r;
        ::close(fds[0]);
        if (last < 0 && !testing::exists(path)) continue;  // killed before the first checkpoint began writing
        auto db = Database::open(path);
        ASSERT_TRUE(db.has_value()) << db.error().message();
        const std::string got = dump_graph((*db)->graph(), false);
        const bool ok = (last >= 0 && got == states[static_cast<std::size_t>(last)]) ||
                        (last + 1 <= kRounds && got == states[static_cast<std::size_t>(last + 1)]) ||
                        (last < 0 && (*db)->graph().node_count() == 0);
        EXPECT_TRUE(ok) << "run " << run << ": last acknowledged round " << last;
    }
}

}  // namespace
}  // namespace pelmanor
