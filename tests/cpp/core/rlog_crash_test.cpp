// Crash test with real processes: a child appends and commits batches in a loop and reports each
// acknowledged batch through a pipe; it is stopped with SIGKILL at a write chosen by the parent (the k-th
// piece the log writes to its file, counted through the log's write hook), so kills land at exact points of
// the log's progress, inside multi-piece writes too, however fast or slow the machine is. Between runs the
// parent sometimes garbles the unacknowledged end of the log, as a torn write would. Some batches are larger
// than a segment. The log must always hold exactly the acknowledged batches in order (plus at most the one
// batch in flight when the child died, whole), and the next child must continue after them.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/storage/rlog/recovery.h"
#include "rlog_test_util.h"

namespace pelmanor {
namespace {

constexpr std::size_t kOpLen = 3000;
constexpr std::uint64_t kSegment = kRlogMinSegmentSize;

// Every seventh batch is larger than a whole segment (most of them are), so kills also land inside the
// write of a batch that gets a segment of its own.
rlog_test::Ops crash_ops(std::uint64_t id) {
    return rlog_test::batch_ops(id, id % 7 == 3 ? 60000 : kOpLen);
}

// Large batches: 9 to 13 payloads of a MiB, more than a commit holds in memory before writing parts of it.
rlog_test::Ops streamed_crash_ops(std::uint64_t id) {
    if (id % 2 == 0) return rlog_test::batch_ops(id, kOpLen);
    std::vector<std::vector<std::uint8_t>> ps(9 + id % 5, std::vector<std::uint8_t>(std::size_t{1} << 20));
    for (std::size_t j = 0; j < ps.size(); ++j) {
        for (std::size_t k = 0; k < ps[j].size(); ++k) ps[j][k] = static_cast<std::uint8_t>(id * 131 + j * 17 + k / 64);
        std::memcpy(ps[j].data(), &id, 8);
    }
    return rlog_test::Ops(std::move(ps));
}

using OpsMaker = rlog_test::Ops (*)(std::uint64_t id);

// The writes that count towards the kill point: every piece, or only the pieces of parts of a batch written
// in parts.
std::optional<RlogWriteKind> counted_kind;
std::atomic<std::uint64_t> counted_writes{0};
std::uint64_t kill_at_write = 0;  // 0: never
// Whether the kill waits for a batch's first counted write to be done (it then lands at the next one), so
// that it always leaves part of the batch behind.
bool kill_after_a_batchs_first_write = false;
std::atomic<std::uint64_t> writes_of_this_batch{0};

void count_write(RlogWriteKind kind) {
    if (counted_kind && kind != *counted_kind) return;
    const std::uint64_t n = counted_writes.fetch_add(1) + 1;
    const std::uint64_t in_batch = writes_of_this_batch.fetch_add(1) + 1;
    if (n >= kill_at_write && kill_at_write != 0 && (!kill_after_a_batchs_first_write || in_batch > 1))
        ::raise(SIGKILL);
}

// Appends batches after those the log holds, acknowledging each; stops after `batches` of them, or never
// when 0 (the write hook kills it first).
[[noreturn]] void child_main(const std::string& data_path, int ack_fd, OpsMaker make_ops, std::uint64_t batches) {
    auto rec = read_rlog_for_recovery(data_path, 0);
    if (!rec) {
        std::fprintf(stderr, "child: recovery failed: %s\n", rec.error().message().c_str());
        _exit(2);
    }
    std::uint64_t next_id = rec->read.batches.empty() ? 0 : rec->read.batches.back().commit_time + 1;
    auto log = open_rlog_for_append(*rec, {kSegment});
    if (!log) {
        std::fprintf(stderr, "child: open failed: %s\n", log.error().message().c_str());
        _exit(3);
    }
    for (std::uint64_t done = 0; batches == 0 || done < batches; ++next_id, ++done) {
        const auto ops = make_ops(next_id);
        writes_of_this_batch = 0;
        auto r = (*log)->commit(ops.view(), next_id);
        if (!r) {
            std::fprintf(stderr, "child: commit failed: %s\n", r.error().error.message().c_str());
            _exit(4);
        }
        if (::write(ack_fd, &next_id, sizeof next_id) != sizeof next_id) _exit(5);
    }
    const std::uint64_t writes = counted_writes.load();
    if (::write(ack_fd, &writes, sizeof writes) != sizeof writes) _exit(5);
    _exit(0);
}

std::vector<std::uint64_t> drain_acks(int fd) {
    std::vector<std::uint64_t> acks;
    std::uint64_t id;
    std::size_t have = 0;
    auto* p = reinterpret_cast<char*>(&id);
    while (true) {
        const ssize_t n = ::read(fd, p + have, sizeof id - have);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        have += static_cast<std::size_t>(n);
        if (have == sizeof id) {
            acks.push_back(id);
            have = 0;
        }
    }
    return acks;
}

struct CrashRuns {
    std::vector<std::uint64_t> model;  // the batch ids the log holds, verified
    std::uint64_t garbled = 0, extras = 0;
    std::uint64_t torn = 0;  // kills that left bytes of an unfinished batch after the last commit
};

// The counted writes of the first `batches` batches of a fresh log, in a child of its own.
std::uint64_t writes_of_first_batches(OpsMaker make_ops, std::optional<RlogWriteKind> kind, std::uint64_t batches) {
    rlog_test::ScratchDir dir;
    int fds[2];
    if (::pipe(fds) != 0) return 0;
    const pid_t pid = ::fork();
    if (pid < 0) return 0;
    if (pid == 0) {
        ::close(fds[0]);
        counted_kind = kind;
        set_rlog_write_hook(count_write);
        child_main(dir.path() + "/graph.pmdb", fds[1], make_ops, batches);
    }
    ::close(fds[1]);
    const auto words = drain_acks(fds[0]);
    ::close(fds[0]);
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 0;
    return words.size() == batches + 1 ? words.back() : 0;
}

// `runs` children, each killing itself at a write drawn uniformly from the first counted writes of about
// `batches_per_run` batches (measured on a fresh log first; the seed, from the clock, in the failure trace);
// counting only the pieces of parts, never at a batch's first. Between runs the end of the log is sometimes
// garbled when `garble` is set.
void crash_runs(const std::string& dir_path, OpsMaker make_ops, std::optional<RlogWriteKind> kind, int runs,
                std::uint64_t batches_per_run, bool garble, CrashRuns& out) {
    const auto seed = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::mt19937_64 rng(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    constexpr std::uint64_t kMeasured = 8;
    const std::uint64_t measured = writes_of_first_batches(make_ops, kind, kMeasured);
    ASSERT_GT(measured, 0u) << "measuring the writes of a batch failed";
    const std::uint64_t span = std::max<std::uint64_t>(1, measured * batches_per_run / kMeasured);
    const std::string data_path = dir_path + "/graph.pmdb";
    std::vector<std::uint64_t>& model = out.model;
    std::uint64_t& garbled = out.garbled;
    std::uint64_t& extras = out.extras;
    for (int run = 0; run < runs; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const std::uint64_t kill_at = std::uniform_int_distribution<std::uint64_t>(1, span)(rng);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(fds[0]);
            // A child that never reaches its write must not hang the test: the alarm ends it otherwise than
            // by SIGKILL, which fails the run below.
            ::alarm(600);
            counted_kind = kind;
            kill_at_write = kill_at;
            kill_after_a_batchs_first_write = kind == RlogWriteKind::Part;
            set_rlog_write_hook(count_write);
            child_main(data_path, fds[1], make_ops, 0);
        }
        ::close(fds[1]);
        const auto acks = drain_acks(fds[0]);
        ::close(fds[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the child stopped otherwise than at its write " << kill_at << ", status " << status;

        auto r = read_rlog(dir_path, "graph.pmdb", 0);
        ASSERT_TRUE(r) << r.error().message();
        if (r->tail && r->tail->dirty_end > r->tail->next_lsn - r->tail->base_lsn) ++out.torn;
        ASSERT_FALSE(r->stop_refuses_open()) << r->stop->error.debug_text();
        std::vector<std::uint64_t> ids;
        for (const auto& b : r->batches) {
            ids.push_back(b.commit_time);
            ASSERT_EQ(b.ops, make_ops(b.commit_time).payloads)
                << "batch " << b.commit_time;
        }
        // Earlier batches are all still there, then this run's acknowledged ones, in order.
        ASSERT_GE(ids.size(), model.size() + acks.size());
        for (std::size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(ids[i], i) << "log order broken";
        for (std::size_t i = 0; i < acks.size(); ++i) ASSERT_EQ(acks[i], model.size() + i);
        // Beyond them, at most the batch that was committed when the child died.
        ASSERT_LE(ids.size(), model.size() + acks.size() + 1);
        extras += ids.size() - model.size() - acks.size();
        model = ids;

        // Sometimes damage the end of the log the way a torn write would: the last batch's Commit
        // record when no one was told of it, and garbage after the end.
        if (garble && r->tail && std::uniform_int_distribution<int>(0, 2)(rng) == 0) {
            const RlogTail& tail = *r->tail;
            const auto bytes = rlog_test::file_bytes(tail.path);
            const bool last_unacked = ids.size() > acks.size() && !r->batches.empty() &&
                                      (acks.empty() || acks.back() != ids.back()) &&
                                      r->batches.back().commit_lsn + kRlogCommitRecordSize == tail.next_lsn &&
                                      r->batches.back().commit_lsn >= tail.base_lsn;
            if (last_unacked) {
                const std::uint64_t off = 64 + r->batches.back().commit_lsn - tail.base_lsn + 20;
                ASSERT_TRUE(rlog_test::write_bytes(tail.path, off, std::vector<std::uint8_t>{0x5A, 0xA5}));
                model.pop_back();
            }
            const std::uint64_t garbage_at = 64 + tail.next_lsn - tail.base_lsn;
            std::vector<std::uint8_t> garbage(std::uniform_int_distribution<std::size_t>(1, 400)(rng));
            for (auto& b : garbage) b = static_cast<std::uint8_t>(rng());
            garbage[0] = 1;  // looks like the start of an Op record
            if (!last_unacked && garbage_at + garbage.size() <= bytes.size()) {
                ASSERT_TRUE(rlog_test::write_bytes(tail.path, garbage_at, garbage));
            }
            ++garbled;
        }
    }
}

TEST(RlogCrash, KilledWriterKeepsExactlyTheAcknowledgedBatches) {
    rlog_test::ScratchDir dir;
    CrashRuns runs;
    crash_runs(dir.path(), crash_ops, std::nullopt, 40, 6, true, runs);
    if (HasFatalFailure()) return;
    const std::vector<std::uint64_t>& model = runs.model;
    const std::uint64_t garbled = runs.garbled, extras = runs.extras;
    // The runs made progress and crossed several segments.
    EXPECT_GT(model.size(), 40u);
    auto segments = list_rlog_segments(dir.path(), "graph.pmdb");
    ASSERT_TRUE(segments);
    EXPECT_GT(segments->size(), 1u);
    std::printf("crash test: %zu batches in %zu segments, %llu garbled ends, %llu unacknowledged survivors\n",
                model.size(), segments->size(), static_cast<unsigned long long>(garbled),
                static_cast<unsigned long long>(extras));
}

TEST(RlogCrash, KilledWhileALargeBatchIsWrittenInPartsKeepsAllOrNothingOfIt) {
    // Every other batch is written to the log part by part as it is built; kills land inside those writes,
    // leaving parts of a batch without its Commit record, which must never count.
    rlog_test::ScratchDir dir;
    CrashRuns runs;
    // Each child dies at a piece of a part, anywhere in the writes of about six batches (three of them in parts).
    crash_runs(dir.path(), streamed_crash_ops, RlogWriteKind::Part, 16, 6, false, runs);
    if (HasFatalFailure()) return;
    EXPECT_GT(runs.model.size(), 8u);
    // Every kill lands after the first piece of a batch's parts: each leaves part of a batch behind.
    EXPECT_EQ(runs.torn, 16u);
    std::printf("crash test (batches in parts): %zu batches, %llu kills left part of a batch, %llu unacknowledged "
                "survivors\n",
                runs.model.size(), static_cast<unsigned long long>(runs.torn),
                static_cast<unsigned long long>(runs.extras));
}

}  // namespace
}  // namespace pelmanor
