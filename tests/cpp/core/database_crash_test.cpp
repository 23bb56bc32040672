// A writer process commits small transactions in a loop, checkpointing now and then, and is killed
// with SIGKILL at a random moment. After every kill the database must open with exactly the
// transactions that were acknowledged (plus at most the one whose commit was in flight), in order,
// none of them partial.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/storage/database.h"
#include "core/tx/transaction.h"

namespace pelmanor {
namespace {

struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/pelmanor-dbcrash-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() { (void)std::system(("rm -rf '" + path + "'").c_str()); }
};

// Runs in the child: commits transaction k (one node with seq = k and an edge to node k-1) for
// k = first, first+1, ..., writing k to the pipe after each commit returns; checkpoints every
// `every` commits. Never returns.
[[noreturn]] void writer(const std::string& path, int ack_fd, std::int64_t first, int every) {
    auto db = Database::open(path);
    if (!db) _exit(10);
    for (std::int64_t k = first;; ++k) {
        auto tx = WriteTransaction::begin((*db)->shared_state());
        const std::vector<std::string> labels{"Seq"};
        auto n = tx->create_node(
            labels, {{"seq", PropertyValue(k)}, {"pad", PropertyValue(std::string(k % 300, 'x'))}});
        if (!n) _exit(11);
        if (k > 0 && !tx->create_edge(*n, *n - 1, "NEXT", {})) _exit(12);
        if (!tx->commit()) _exit(13);
        if (::write(ack_fd, &k, sizeof k) != sizeof k) _exit(14);
        if (every > 0 && k % every == every - 1 && !(*db)->checkpoint()) _exit(15);
    }
}

// The seq values present, checked to form 0..n-1 with every node joined to its predecessor.
std::int64_t verify_prefix(Database& db) {
    Graph& g = db.graph();
    const std::int64_t n = static_cast<std::int64_t>(g.node_count());
    for (NodeId id = 0; id < static_cast<NodeId>(n); ++id) {
        auto seq = g.node_property(id, "seq");
        EXPECT_TRUE(seq && *seq) << "node " << id << " missing";
        if (!seq || !*seq) return -1;
        EXPECT_EQ((*seq)->as_int(), static_cast<std::int64_t>(id));
        EXPECT_EQ(g.node_property(id, "pad").value()->as_string().size(), static_cast<std::size_t>(id % 300));
    }
    EXPECT_EQ(g.edge_count(), static_cast<std::uint64_t>(n > 0 ? n - 1 : 0));
    return n;
}

TEST(DatabaseCrash, KilledWriterKeepsExactlyTheAcknowledgedTransactions) {
    TempDir dir;
    const std::string path = dir.path + "/crash.pmdb";
    std::mt19937 rng(1234);
    std::int64_t acknowledged = 0;  // transactions 0 .. acknowledged-1 were acknowledged
    for (int round = 0; round < 12; ++round) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const int every = round % 3 == 0 ? 0 : static_cast<int>(5 + rng() % 40);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(fds[0]);
            writer(path, fds[1], acknowledged, every);
        }
        ::close(fds[1]);
        // Kill only once the writer is running, at a random moment after its first acknowledgement,
        // so every round exercises commits however slow the machine is.
        std::int64_t k;
        const bool started = ::read(fds[0], &k, sizeof k) == sizeof k;
        if (started) {
            acknowledged = k + 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 200));
        }
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(started && WIFSIGNALED(status)) << "writer exited with " << WEXITSTATUS(status);
        while (::read(fds[0], &k, sizeof k) == sizeof k) acknowledged = k + 1;
        ::close(fds[0]);

        auto db = Database::open(path);
        ASSERT_TRUE(db) << db.error().message();
        const std::int64_t present = verify_prefix(**db);
        ASSERT_GE(present, acknowledged) << "round " << round << ": an acknowledged transaction was lost";
        ASSERT_LE(present, acknowledged + 1) << "round " << round;
        acknowledged = present;  // an in-flight commit that made it counts from here on
        if (round % 4 == 3) {
            ASSERT_TRUE((*db)->checkpoint());
        }
    }
    EXPECT_GE(acknowledged, 12);
    std::printf("transactions acknowledged over all rounds: %lld\n", static_cast<long long>(acknowledged));
}

}  // namespace
}  // namespace pelmanor
