// Failure injection into every file operation of opening the log and of a run of commits with
// rolls: whatever fails, the log reopens, holds every acknowledged batch in order, holds nothing that
// was never appended, and after a failed fdatasync no commit reports success.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "core/storage/rlog/recovery.h"
#include "rlog_test_util.h"

namespace pelmanor {
namespace {

using rlog_test::batch_ops;

constexpr std::uint64_t kSegment = kRlogMinSegmentSize;
constexpr std::uint64_t kCommits = 16;
constexpr std::size_t kOpLen = 9000;  // 1-4 ops of up to 9000 bytes: a roll every few commits

struct Outcome {
    bool fired = false;
    std::vector<std::uint64_t> acked;
    std::vector<std::uint64_t> appended_unacked;
};

CoreResult<std::shared_ptr<Rlog>> open_log(const std::string& data_path) {
    auto rec = read_rlog_for_recovery(data_path, 0);
    if (!rec) return core_fail(std::move(rec.error()));
    return open_rlog_for_append(*rec, {kSegment});
}

std::vector<std::uint64_t> read_ids(const std::string& dir) {
    auto r = read_rlog(dir, "graph.pmdb", 0);
    EXPECT_TRUE(r);
    std::vector<std::uint64_t> ids;
    if (!r) return ids;
    EXPECT_FALSE(r->stop_refuses_open());
    for (const auto& b : r->batches) {
        const std::uint64_t id = b.commit_time;
        EXPECT_EQ(b.ops, batch_ops(id, kOpLen).payloads) << "batch " << id << " damaged";
        ids.push_back(id);
    }
    return ids;
}

// Opens a new log, commits half the batches, reopens it and commits the rest, with the n-th
// operation of `op` failing somewhere on the way.
Outcome run_with_fault(const std::string& dir, fault::Op op, std::uint64_t n, int err) {
    Outcome out;
    fault::clear();
    fault::fail_nth(op, n, err);
    for (std::uint64_t first : {std::uint64_t{0}, kCommits / 2}) {
        auto log = open_log(dir + "/graph.pmdb");
        if (!log) {
            // The error of the failed operation, or the refusal to open an unreadable segment.
            const auto& e = log.error();
            EXPECT_TRUE(e.kind == CoreErrorKind::Io ||
                        e.message().find("refusing to open") != std::string::npos)
                << e.message();
            break;
        }
        for (std::uint64_t id = first; id < first + kCommits / 2; ++id) {
            const bool poisoned_before = (*log)->poisoned();
            const auto ops = batch_ops(id, kOpLen);
            auto r = (*log)->commit(ops.view(), id);
            if (r) {
                EXPECT_FALSE(poisoned_before) << "commit " << id << " succeeded after a failed fdatasync";
                out.acked.push_back(id);
            } else {
                if (r.error().appended) out.appended_unacked.push_back(id);
                EXPECT_EQ(r.error().error.kind, CoreErrorKind::Io) << r.error().error.message();
                // Whatever failed, nothing after it may be reported durable by this log.
                if (op == fault::Op::Sync) {
                    EXPECT_TRUE((*log)->poisoned() || !r.error().appended);
                }
            }
        }
    }
    out.fired = fault::count(op) >= n;
    fault::clear();
    return out;
}

std::string fault_case_name(const ::testing::TestParamInfo<std::pair<fault::Op, int>>& info) {
    static const char* const kNames[] = {"Open", "Read", "Write", "Sync", "Truncate", "Rename", "Remove"};
    return std::string(kNames[static_cast<int>(info.param.first)]) + "_" + std::to_string(info.param.second);
}

class RlogFaultTest : public ::testing::TestWithParam<std::pair<fault::Op, int>> {};

TEST_P(RlogFaultTest, EveryFailureLeavesAnOpenableLogWithTheAcknowledgedBatches) {
    const auto [op, err] = GetParam();
    int fired = 0;
    for (std::uint64_t n = 1; n <= 200; ++n) {
        SCOPED_TRACE("failing operation #" + std::to_string(n));
        rlog_test::ScratchDir dir;
        const Outcome out = run_with_fault(dir.path(), op, n, err);
        if (!out.fired) break;
        ++fired;

        // Reopen without faults: the log opens, and its batches are the acknowledged ones plus, at
        // most, batches that were appended before their durability wait failed.
        const auto ids = read_ids(dir.path());
        EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
        for (auto id : out.acked)
            EXPECT_TRUE(std::count(ids.begin(), ids.end(), id) == 1) << "lost batch " << id;
        for (auto id : ids) {
            const bool known = std::count(out.acked.begin(), out.acked.end(), id) +
                                   std::count(out.appended_unacked.begin(), out.appended_unacked.end(), id) ==
                               1;
            EXPECT_TRUE(known) << "batch " << id << " was never appended";
        }
        auto log = open_log(dir / "graph.pmdb");
        ASSERT_TRUE(log) << log.error().message();
        const auto ops = batch_ops(99, kOpLen);
        ASSERT_TRUE((*log)->commit(ops.view(), 99));
        log->reset();
        auto after = read_ids(dir.path());
        ASSERT_FALSE(after.empty());
        EXPECT_EQ(after.back(), 99u);
        after.pop_back();
        EXPECT_EQ(after, ids);
    }
    EXPECT_GE(fired, 2);  // the scenario reached several operations of this kind
}

INSTANTIATE_TEST_SUITE_P(
    Ops, RlogFaultTest,
    ::testing::Values(std::pair{fault::Op::Write, EIO}, std::pair{fault::Op::Write, 0 /* no progress */},
                      std::pair{fault::Op::Write, ENOSPC}, std::pair{fault::Op::Sync, EIO},
                      std::pair{fault::Op::Truncate, ENOSPC}, std::pair{fault::Op::Open, EMFILE},
                      std::pair{fault::Op::Read, EIO}),
    fault_case_name);

// A failure of any write or growth of the segment while a large batch goes to it part by part: the commit
// fails as not appended, nothing of the batch is readable or left behind, and the log goes on.
class RlogStreamFaultTest : public ::testing::TestWithParam<std::pair<fault::Op, int>> {};

TEST_P(RlogStreamFaultTest, FailurePartWayThroughABatchWrittenInPartsLeavesNothingOfIt) {
    const auto [op, err] = GetParam();
    // 20 payloads of 1 MiB: parts of about 8 MiB, the segment growing under them.
    std::vector<std::vector<std::uint8_t>> payloads(20, std::vector<std::uint8_t>(std::size_t{1} << 20));
    for (std::size_t j = 0; j < payloads.size(); ++j) payloads[j].assign(payloads[j].size(), static_cast<std::uint8_t>(j + 1));
    const rlog_test::Ops big(std::move(payloads));
    int fired = 0;
    for (std::uint64_t n = 1; n <= 20; ++n) {
        SCOPED_TRACE("failing operation #" + std::to_string(n));
        rlog_test::ScratchDir dir;
        auto log = open_log(dir / "graph.pmdb");
        ASSERT_TRUE(log);
        const auto small = batch_ops(1, kOpLen);
        ASSERT_TRUE((*log)->commit(small.view(), 1));
        const std::uint64_t tail = (*log)->next_lsn();
        fault::clear();
        fault::fail_nth(op, n, err);
        auto failed = (*log)->commit(big.view(), 2);
        const bool hit = fault::count(op) >= n;
        fault::clear();
        if (!hit) {
            ASSERT_TRUE(failed) << failed.error().error.message();
            break;
        }
        if (failed) {
            // Cutting the grown segment back to the batch's end may fail: that room simply stays.
            EXPECT_EQ(op, fault::Op::Truncate);
            EXPECT_GT(*File::open((*log)->current_segment_path(), O_RDONLY)->size(), 64 + (*log)->next_lsn());
            log->reset();
            auto r = read_rlog(dir.path(), "graph.pmdb", 0);
            ASSERT_TRUE(r);
            ASSERT_EQ(r->batches.size(), 2u);
            EXPECT_EQ(r->batches[1].ops, big.payloads);
            continue;
        }
        ++fired;
        EXPECT_FALSE(failed.error().appended);
        EXPECT_EQ((*log)->next_lsn(), tail);
        // Nothing but zeros after the last commit: no part of the batch can be read back later.
        const auto bytes = rlog_test::file_bytes((*log)->current_segment_path());
        EXPECT_TRUE(std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(64 + tail), bytes.end(),
                                [](std::uint8_t b) { return b == 0; }));
        const auto next = batch_ops(3, kOpLen);
        ASSERT_TRUE((*log)->commit(next.view(), 3));
        ASSERT_TRUE((*log)->commit(big.view(), 4));
        log->reset();
        auto r = read_rlog(dir.path(), "graph.pmdb", 0);
        ASSERT_TRUE(r);
        EXPECT_FALSE(r->stop);
        ASSERT_EQ(r->batches.size(), 3u);
        EXPECT_EQ(r->batches[0].ops, small.payloads);
        EXPECT_EQ(r->batches[1].ops, next.payloads);
        EXPECT_EQ(r->batches[2].ops, big.payloads);
        EXPECT_EQ(r->batches[2].commit_time, 4u);
    }
    EXPECT_GE(fired, op == fault::Op::Write ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(Ops, RlogStreamFaultTest,
                         ::testing::Values(std::pair{fault::Op::Write, EIO}, std::pair{fault::Op::Write, 0},
                                           std::pair{fault::Op::Truncate, ENOSPC}),
                         fault_case_name);

TEST(RlogFault, FailedSyncOfTheDurabilityWaitPoisonsEveryLaterCommit) {
    rlog_test::ScratchDir dir;
    auto log = open_log(dir / "graph.pmdb");
    ASSERT_TRUE(log);
    const auto ops = batch_ops(1, 100);
    ASSERT_TRUE((*log)->commit(ops.view(), 1));
    fault::clear();
    fault::fail_nth(fault::Op::Sync, 1, EIO);
    auto failed = (*log)->commit(ops.view(), 2);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().appended);
    EXPECT_EQ(failed.error().error.message(),
              "I/O error: rlog durability poisoned by earlier fdatasync failure: I/O error: " +
                  CoreError::io_errno(EIO).message().substr(std::string("I/O error: ").size()));
    // The disk works again, but nothing can vouch for what the failed sync lost.
    for (int i = 0; i < 3; ++i) {
        auto later = (*log)->commit(ops.view(), 3);
        ASSERT_FALSE(later);
        EXPECT_TRUE(later.error().appended);
        EXPECT_NE(later.error().error.message().find("rlog durability poisoned"), std::string::npos);
    }
    fault::clear();
}

TEST(RlogFault, FailedCreationOfTheNextSegmentCanBeRetried) {
    rlog_test::ScratchDir dir;
    auto log = open_log(dir / "graph.pmdb");
    ASSERT_TRUE(log);
    const rlog_test::Ops big({std::vector<std::uint8_t>(40000, 1)});
    ASSERT_TRUE((*log)->commit(big.view(), 1));
    // The roll syncs segment 0, then creating segment 1 fails at its header write.
    fault::clear();
    fault::fail_nth(fault::Op::Write, 1, ENOSPC);
    auto failed = (*log)->commit(big.view(), 2);
    ASSERT_FALSE(failed);
    EXPECT_FALSE(failed.error().appended);
    EXPECT_FALSE((*log)->poisoned());
    EXPECT_FALSE(*path_exists(rlog_segment_path(dir.path(), "graph.pmdb", 1)));  // no half-made file left
    fault::clear();
    auto retried = (*log)->commit(big.view(), 3);
    ASSERT_TRUE(retried) << retried.error().error.message();
    EXPECT_EQ((*log)->current_segment_path(), rlog_segment_path(dir.path(), "graph.pmdb", 1));
}

}  // namespace
}  // namespace pelmanor
