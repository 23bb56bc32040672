// Commit against the logical log: failures injected into its writes and syncs, and a writer process
// killed with SIGKILL at random moments while it commits in a loop.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/graph/graph.h"
#include "core/storage/file_io.h"
#include "core/storage/rlog/rlog.h"
#include "core/tx/recover.h"
#include "core/tx/transaction.h"
#include "tx_test_util.h"

namespace pelmanor {
namespace {

using PV = PropertyValue;
using Strings = std::vector<std::string>;
using tx_test::TempDir;

std::unique_ptr<SharedGraphState> open_db(const std::string& path) {
    auto state = recover(path, Graph(), 0);
    EXPECT_TRUE(state) << state.error().message();
    return state ? std::move(*state) : nullptr;
}

CoreResult<HybridTimestamp> commit_node(SharedGraphState& state, const std::string& label) {
    auto tx = WriteTransaction::begin(state);
    if (auto n = tx->create_node(Strings{label}, {{"k", PV(label)}}); !n) return core_fail(n.error());
    return tx->commit();
}

struct FaultGuard {
    ~FaultGuard() { fault::clear(); }
};

TEST(CommitFaults, FailedAppendRollsBackAndTheNextCommitAppendsInItsPlace) {
    for (int err : {EIO, ENOSPC, 0 /* a write that makes no progress */}) {
        SCOPED_TRACE(err);
        TempDir dir;
        const std::string path = dir / "db.pmdb";
        {
            auto state = open_db(path);
            ASSERT_TRUE(state);
            ASSERT_TRUE(commit_node(*state, "Before"));
            const auto before = tx_test::graph_dump(state->graph);
            const std::uint64_t next_lsn = state->rlog->next_lsn();
            {
                FaultGuard guard;
                fault::clear();
                fault::fail_nth(fault::Op::Write, 1, err);
                auto r = commit_node(*state, "Lost");
                ASSERT_FALSE(r);
                EXPECT_EQ(r.error().kind, CoreErrorKind::Io);
            }
            EXPECT_EQ(tx_test::dump_diff(before, tx_test::graph_dump(state->graph)), Strings{});
            EXPECT_EQ(state->rlog->next_lsn(), next_lsn);
            // The writer mutex was released: the next transaction begins and commits.
            ASSERT_TRUE(commit_node(*state, "After"));
        }
        auto state = open_db(path);
        ASSERT_TRUE(state);
        auto labels = state->graph.labels();
        std::sort(labels.begin(), labels.end());
        EXPECT_EQ(labels, (Strings{"After", "Before"}));
        EXPECT_TRUE(state->graph.nodes_with_label("Lost").empty());
    }
}

// Forks a child that runs `body` with the writing end of a pipe (and never returns); gives the child's
// pid (-1 when the fork failed) and the reading end.
template <typename Body>
std::pair<pid_t, int> start_child(Body body) {
    int fds[2];
    if (::pipe(fds) != 0) return {-1, -1};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        body(fds[1]);
    }
    ::close(fds[1]);
    return {pid, fds[0]};
}

// The child commits a small transaction, one whose log batch is larger than a whole segment and another
// small one, reports on the pipe and waits to be killed.
[[noreturn]] void big_transaction_child(const std::string& path, int ack_fd) {
    auto opened = recover(path, Graph(), 0, RlogOpenOptions{65536});
    if (!opened) ::_exit(2);
    SharedGraphState& state = **opened;
    if (!commit_node(state, "Small")) ::_exit(3);
    auto tx = WriteTransaction::begin(state);
    for (int i = 0; i < 400; ++i) {
        if (!tx->create_node(Strings{"Big"}, {{"text", PV(std::string(200, 'x'))}, {"i", PV(i)}})) ::_exit(4);
    }
    if (!tx->commit()) ::_exit(5);
    tx.reset();
    if (!commit_node(state, "Next")) ::_exit(6);
    const char ack = 1;
    if (::write(ack_fd, &ack, 1) != 1) ::_exit(7);
    for (;;) ::pause();
}

TEST(CommitCrash, TransactionLargerThanASegmentSurvivesAKill) {
    TempDir dir;
    const std::string path = dir / "db.pmdb";
    const auto [pid, ack_fd] = start_child([&](int fd) { big_transaction_child(path, fd); });
    ASSERT_GE(pid, 0);
    char ack = 0;
    const bool acknowledged = ::read(ack_fd, &ack, 1) == 1;
    ::close(ack_fd);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(acknowledged) << "child exited with " << WEXITSTATUS(status);
    ASSERT_TRUE(WIFSIGNALED(status));

    for (int open = 0; open < 2; ++open) {
        SCOPED_TRACE(open);
        auto reopened = recover(path, Graph(), 0, RlogOpenOptions{65536});
        ASSERT_TRUE(reopened) << reopened.error().message();
        const Graph& g = (*reopened)->graph;
        EXPECT_EQ(g.node_count(), 402u + open);
        const auto big = g.nodes_with_label("Big");
        ASSERT_EQ(big.size(), 400u);
        std::vector<std::int64_t> seen;
        for (NodeId id : big) {
            EXPECT_EQ(*g.node_property(id, "text"), PV(std::string(200, 'x')));
            seen.push_back((*g.node_property(id, "i"))->as_int());
        }
        std::sort(seen.begin(), seen.end());
        for (int i = 0; i < 400; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], i);
        EXPECT_EQ(g.nodes_with_label("Next").size(), 1u);
        // The recovered log goes on taking commits.
        ASSERT_TRUE(commit_node(**reopened, "Later"));
    }
}

TEST(CommitFaults, FailedSyncPoisonsEveryLaterLoggingCommit) {
    TempDir dir;
    const std::string path = dir / "db.pmdb";
    auto state = open_db(path);
    ASSERT_TRUE(state);
    FaultGuard guard;
    fault::clear();
    fault::fail_nth(fault::Op::Sync, 1, EIO);
    auto first = commit_node(*state, "First");
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().kind, CoreErrorKind::Io);
    EXPECT_NE(first.error().message().find("rlog durability poisoned by earlier fdatasync failure: "),
              std::string::npos)
        << first.error().message();
    // The changes stay in the graph, the writer is free again.
    EXPECT_EQ(state->graph.nodes_with_label("First").size(), 1u);
    fault::clear();
    auto second = commit_node(*state, "Second");
    ASSERT_FALSE(second);
    EXPECT_NE(second.error().message().find("rlog durability poisoned"), std::string::npos);
    // A commit with nothing to log still succeeds.
    auto tx = WriteTransaction::begin(*state);
    EXPECT_TRUE(tx->commit());
}

TEST(CommitGroup, ConcurrentCommittersAllReachTheLog) {
    TempDir dir;
    const std::string path = dir / "db.pmdb";
    {
        auto state = open_db(path);
        ASSERT_TRUE(state);
        std::vector<std::thread> threads;
        std::atomic<int> failures{0};
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < 40; ++i) {
                    if (!commit_node(*state, "T" + std::to_string(t))) ++failures;
                }
            });
        }
        for (auto& th : threads) th.join();
        EXPECT_EQ(failures.load(), 0);
        EXPECT_EQ(state->graph.node_count(), 160u);
    }
    auto state = open_db(path);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->graph.node_count(), 160u);
    for (int t = 0; t < 4; ++t) EXPECT_EQ(state->graph.nodes_with_label("T" + std::to_string(t)).size(), 40u);
}

// The child opens the database and commits transaction i in a loop: node i with its sequence number,
// an edge to node i - 1, then a second property set; after each commit returns it reports i on the pipe.
[[noreturn]] void committing_child(const std::string& path, int ack_fd) {
    auto state = recover(path, Graph(), 0);
    if (!state) ::_exit(2);
    // A restarted writer continues the numbering after what the log holds.
    for (auto i = static_cast<std::int64_t>((*state)->graph.node_count());; ++i) {
        auto tx = WriteTransaction::begin(**state);
        auto n = tx->create_node(Strings{"T"}, {{"seq", PV(i)}});
        if (!n || *n != static_cast<NodeId>(i)) ::_exit(3);
        if (i > 0 && !tx->create_edge(*n, *n - 1, "NEXT", {{"seq", PV(i)}})) ::_exit(4);
        if (!tx->set_node_properties(*n, {{"seq", PV(i)}, {"done", PV(true)}})) ::_exit(5);
        if (!tx->commit()) ::_exit(6);
        tx.reset();
        if (::write(ack_fd, &i, sizeof i) != static_cast<ssize_t>(sizeof i)) ::_exit(7);
    }
}

std::atomic<std::uint64_t> log_writes{0};
std::uint64_t kill_at_log_write = 0;

void count_log_write(RlogWriteKind) {
    if (log_writes.fetch_add(1) + 1 == kill_at_log_write) ::raise(SIGKILL);
}

TEST(CommitCrash, KilledWriterKeepsExactlyItsAcknowledgedTransactions) {
    std::mt19937_64 rng(20261213);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        TempDir dir;
        const std::string path = dir / "db.pmdb";
        std::int64_t last_ack = -1;
        // How many transactions may be in the log beyond the last acknowledged one: each life can leave
        // one that was committed but not acknowledged before the kill.
        std::int64_t unacknowledged = 0;
        // Each round kills the writer three times, restarting it on the log the previous kill left.
        for (int life = 0; life < 3; ++life) {
            // The writer kills itself at a write of the log drawn from its first ones, so every life dies
            // at some point of a commit however fast or slow the machine is.
            const std::uint64_t kill_at = 1 + rng() % 120;
            const auto [pid, ack_fd] = start_child([&](int fd) {
                ::alarm(600);  // a writer that never gets there ends by SIGALRM, which fails the check below
                kill_at_log_write = kill_at;
                set_rlog_write_hook(count_log_write);
                committing_child(path, fd);
            });
            ASSERT_GE(pid, 0);
            int status = 0;
            ::waitpid(pid, &status, 0);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
                << "child ended with status " << status << " before its write " << kill_at;
            std::int64_t ack = 0;
            bool acknowledged = false;
            while (::read(ack_fd, &ack, sizeof ack) == static_cast<ssize_t>(sizeof ack)) {
                EXPECT_GT(ack, last_ack);
                last_ack = ack;
                acknowledged = true;
            }
            ::close(ack_fd);
            unacknowledged = acknowledged ? 1 : unacknowledged + 1;
        }

        auto state = recover(path, Graph(), 0);
        ASSERT_TRUE(state) << state.error().message();
        const Graph& g = (*state)->graph;
        const auto present = static_cast<std::int64_t>(g.node_count());
        // Every acknowledged transaction is there, and beyond them only what the lives since the last
        // acknowledgement can have committed without acknowledging.
        EXPECT_GE(present, last_ack + 1);
        EXPECT_LE(present, last_ack + 1 + unacknowledged);
        for (std::int64_t i = 0; i < present; ++i) {
            SCOPED_TRACE(i);
            const auto id = static_cast<NodeId>(i);
            ASSERT_TRUE(g.node(id)) << "transactions are not a prefix";
            EXPECT_EQ(*g.node_property(id, "seq"), PV(i));
            EXPECT_EQ(*g.node_property(id, "done"), PV(true));
            if (i > 0) {
                EXPECT_EQ(*g.edges_between(id, id - 1, Direction::Outgoing, nullptr),
                          std::vector<EdgeId>{id - 1});
            }
        }
        EXPECT_EQ(g.edge_count(), present > 0 ? static_cast<std::uint64_t>(present - 1) : 0u);
        // The recovered log takes new commits after its last good batch.
        ASSERT_TRUE(commit_node(**state, "Later"));
        auto again = recover(path, Graph(), 0);
        ASSERT_TRUE(again);
        EXPECT_EQ((*again)->graph.node_count(), static_cast<std::uint64_t>(present + 1));
    }
}

}  // namespace
}  // namespace pelmanor
