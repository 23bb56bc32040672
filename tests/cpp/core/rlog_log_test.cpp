// The log object (commit, rolling, group sync, pruning), the reader and the log side of recovery.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/storage/rlog/bytes_le.h"
#include "core/storage/rlog/recovery.h"
#include "core/util/crc32.h"
#include "rlog_test_util.h"

namespace pelmanor {
namespace {

using rlog_test::batch_ops;
using rlog_test::Ops;

constexpr std::uint64_t kSmall = kRlogMinSegmentSize;

void patch(const std::string& path, std::uint64_t file_off, std::vector<std::uint8_t> bytes) {
    ASSERT_TRUE(rlog_test::write_bytes(path, file_off, bytes));
}

class RlogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        fault::clear();
    }
    void TearDown() override { fault::clear(); }

    std::string data_path() const { return dir_ / "graph.pmdb"; }
    // Empties the scratch directory, for a table of cases that each start from no log.
    void clear_dir() {
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
            std::filesystem::remove_all(entry.path());
    }
    std::string seg(std::uint64_t n) const { return rlog_segment_path(dir_.path(), "graph.pmdb", n); }

    CoreResult<std::shared_ptr<Rlog>> open(std::uint64_t segment_size = kSmall,
                                           std::uint64_t checkpoint = 0) {
        auto rec = read_rlog_for_recovery(data_path(), checkpoint);
        if (!rec) return core_fail(std::move(rec.error()));
        return open_rlog_for_append(*rec, {segment_size});
    }
    std::shared_ptr<Rlog> open_ok(std::uint64_t segment_size = kSmall, std::uint64_t checkpoint = 0) {
        auto log = open(segment_size, checkpoint);
        EXPECT_TRUE(log) << log.error().message();
        return log ? *log : nullptr;
    }
    RlogReadResult read(std::uint64_t min_lsn = 0) {
        auto r = read_rlog(dir_.path(), "graph.pmdb", min_lsn);
        EXPECT_TRUE(r) << r.error().message();
        return r ? std::move(*r) : RlogReadResult{};
    }
    // Commits batch `id` and expects success.
    RlogAppendResult commit(Rlog& log, std::uint64_t id, std::size_t max_len = 600) {
        const Ops ops = batch_ops(id, max_len);
        auto r = log.commit(ops.view(), 1000 + id);
        EXPECT_TRUE(r) << r.error().error.message();
        return r ? *r : RlogAppendResult{};
    }
    // The ids of the batches read, after checking that every batch is intact.
    static std::vector<std::uint64_t> ids_of(const RlogReadResult& r, std::size_t max_len = 600) {
        std::vector<std::uint64_t> ids;
        for (const auto& b : r.batches) {
            const std::uint64_t id = b.commit_time - 1000;
            EXPECT_EQ(b.ops, batch_ops(id, max_len).payloads) << "batch " << id << " damaged";
            ids.push_back(id);
        }
        return ids;
    }

    rlog_test::ScratchDir dir_;
};

TEST_F(RlogTest, FirstCommitsOfANewLog) {
    auto log = open_ok();
    EXPECT_TRUE(*path_exists(seg(0)));
    EXPECT_EQ(log->directory(), dir_.path());
    std::vector<std::uint8_t> op(88, 0x5A);
    Ops ops({op});
    auto first = log->commit(ops.view(), 77);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->sequence, 1u);
    EXPECT_EQ(first->commit_lsn, 112u);
    EXPECT_EQ(first->end_lsn, 160u);
    auto second = log->commit(ops.view(), 78);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->sequence, 2u);
    EXPECT_EQ(log->next_lsn(), 320u);

    // The file holds exactly the two batches, the second chained to the first.
    auto b1 = build_rlog_batch(ops.view(), 0, 0, 1, 77);
    auto b2 = build_rlog_batch(ops.view(), 160, 112, 2, 78);
    const auto bytes = rlog_test::file_bytes(seg(0));
    ASSERT_EQ(bytes.size(), kSmall);
    EXPECT_TRUE(std::equal(b1->bytes.begin(), b1->bytes.end(), bytes.begin() + 64));
    EXPECT_TRUE(std::equal(b2->bytes.begin(), b2->bytes.end(), bytes.begin() + 64 + 160));
    EXPECT_EQ(bytes[64 + 320], 0);

    auto r = read();
    ASSERT_EQ(r.batches.size(), 2u);
    EXPECT_EQ(r.batches[1].commit_lsn, 272u);
    EXPECT_EQ(r.batches[1].sequence, 2u);
    EXPECT_EQ(r.batches[1].ops, ops.payloads);
    EXPECT_FALSE(r.stop);
}

// Leftovers past the tail are found wherever they lie in a large segment (the reader looks for the last
// non-zero byte from the back, a piece at a time, skipping the holes of the preallocated room), and the
// next open clears every one of them.
TEST_F(RlogTest, LeftoversFarPastTheTailAreFoundAndCleared) {
    constexpr std::uint64_t kSegment = std::uint64_t{4} << 20;
    constexpr std::uint64_t kData = kSegment - kRlogSegmentHeaderSize;
    constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
    for (const std::vector<std::uint64_t>& spots :
         {std::vector<std::uint64_t>{kData - kMiB - 1}, std::vector<std::uint64_t>{kData - kMiB},
          std::vector<std::uint64_t>{5000, kData - 2 * kMiB - 3, kData - 3 * kMiB + 1},
          std::vector<std::uint64_t>{kData - 1}, std::vector<std::uint64_t>{}}) {
        fault::clear();
        for (const auto& f : {seg(0), seg(1)}) (void)remove_file(f);
        {
            auto log = open_ok(kSegment);
            ASSERT_TRUE(log);
            commit(*log, 1);
            commit(*log, 2);
        }
        const std::uint64_t tail = read().tail->next_lsn;
        for (std::uint64_t at : spots) patch(seg(0), kRlogSegmentHeaderSize + at, {0x42});
        const auto before = read();
        EXPECT_EQ(ids_of(before), (std::vector<std::uint64_t>{1, 2}));
        const std::uint64_t expected_end = spots.empty() ? tail : *std::max_element(spots.begin(), spots.end()) + 1;
        EXPECT_EQ(before.tail->dirty_end, expected_end);
        // The first read dropped the cached zeros it went through, so a second one goes by the file
        // system's holes: it must find the same leftovers.
        EXPECT_EQ(read().tail->dirty_end, expected_end);

        { auto log = open_ok(kSegment); }
        const auto bytes = rlog_test::file_bytes(seg(0));
        ASSERT_EQ(bytes.size(), kSegment);
        for (std::uint64_t at : spots) EXPECT_EQ(bytes[kRlogSegmentHeaderSize + at], 0) << at;
        const auto after = read();
        EXPECT_EQ(ids_of(after), (std::vector<std::uint64_t>{1, 2}));
        EXPECT_EQ(after.tail->dirty_end, tail);
    }
}

TEST_F(RlogTest, RollsToANewSegmentWhenABatchDoesNotFit) {
    auto log = open_ok();
    // 2000-byte ops: batch = 2024 + 48 = 2072 bytes; the data area of 65472 bytes takes 31 of them.
    const std::vector<std::uint8_t> op(2000, 1);
    Ops ops({op});
    for (int i = 0; i < 31; ++i) ASSERT_TRUE(log->commit(ops.view(), i));
    EXPECT_EQ(log->current_segment_path(), seg(0));
    const std::uint64_t end0 = log->next_lsn();
    EXPECT_EQ(end0, 31u * 2072);
    ASSERT_TRUE(log->commit(ops.view(), 31));
    EXPECT_EQ(log->current_segment_path(), seg(1));
    auto h = read_segment_header(seg(1));
    ASSERT_TRUE(h);
    EXPECT_EQ(h->header.segment_number, 1u);
    EXPECT_EQ(h->header.base_lsn, end0);  // LSNs run on without a gap
    EXPECT_EQ(log->next_lsn(), end0 + 2072);
    auto r = read();
    ASSERT_EQ(r.batches.size(), 32u);
    EXPECT_EQ(r.batches.back().commit_lsn, end0 + 2024);
    EXPECT_EQ(r.highest_segment_number, 1u);
    EXPECT_EQ(r.tail->path, seg(1));
    EXPECT_EQ(r.tail->next_lsn, end0 + 2072);
}

TEST_F(RlogTest, ExactFitStaysAndOneMoreRecordRolls) {
    auto log = open_ok();
    // A batch of one op with payload p is rlog_record_size(p) + 48 bytes; fill the data area exactly.
    const std::uint64_t exact_payload = 65472 - 48 - 24;  // record of 65424 bytes: no padding
    ASSERT_EQ(rlog_record_size(exact_payload) + 48, 65472u);
    Ops exact({std::vector<std::uint8_t>(exact_payload, 3)});
    ASSERT_TRUE(log->commit(exact.view(), 1));
    EXPECT_EQ(log->current_segment_path(), seg(0));

    // One record more than a segment holds: the batch gets a segment of its own, just large enough.
    Ops one_more({std::vector<std::uint8_t>(exact_payload + 8, 4)});
    auto big = log->commit(one_more.view(), 2);
    ASSERT_TRUE(big) << big.error().error.message();
    EXPECT_EQ(log->current_segment_path(), seg(1));
    EXPECT_EQ(*File::open(seg(1), O_RDONLY)->size(), 64u + 65480u);
    EXPECT_EQ(big->end_lsn, 65472u + 65480u);
    // The next batch finds it full and rolls to a segment of the configured size.
    auto next = log->commit(exact.view(), 3);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->sequence, 3u);
    EXPECT_EQ(log->current_segment_path(), seg(2));
    EXPECT_EQ(*File::open(seg(2), O_RDONLY)->size(), kSmall);
    auto r = read();
    ASSERT_EQ(r.batches.size(), 3u);
    EXPECT_EQ(r.batches[1].ops, one_more.payloads);
    EXPECT_EQ(r.batches[1].segment, seg(1));
    EXPECT_EQ(r.batches[2].sequence, 3u);
}

TEST_F(RlogTest, BatchesLargerThanASegmentCommitAndRecover) {
    // Several segments' worth in one batch, after small batches and with small batches after it; also
    // into a log whose current segment is still empty.
    Ops huge({std::vector<std::uint8_t>(kRlogMaxPayload / 64, 9), std::vector<std::uint8_t>(150000, 8),
              std::vector<std::uint8_t>(200000, 7)});
    for (bool empty_segment : {false, true}) {
        SCOPED_TRACE(empty_segment);
        clear_dir();
        {
            auto log = open_ok();
            if (!empty_segment) commit(*log, 1);
            auto r = log->commit(huge.view(), 5000);
            ASSERT_TRUE(r) << r.error().error.message();
            for (std::uint64_t id = 2; id < 40; ++id) commit(*log, id);
        }
        auto r = read();
        EXPECT_FALSE(r.stop);
        std::vector<std::uint64_t> times;
        for (const auto& b : r.batches) times.push_back(b.commit_time);
        ASSERT_EQ(times.size(), empty_segment ? 39u : 40u);
        EXPECT_EQ(times[empty_segment ? 0 : 1], 5000u);
        EXPECT_EQ(r.batches[empty_segment ? 0 : 1].ops, huge.payloads);
        // Reopened, the log continues after the last batch and keeps the big one.
        auto log = open_ok();
        commit(*log, 100);
        EXPECT_EQ(read().batches.size(), times.size() + 1);
        // A checkpoint past the big batch prunes its segment like any other.
        const std::string big_segment = r.batches[empty_segment ? 0 : 1].segment;
        log->prune_segments(log->last_commit_lsn());
        EXPECT_FALSE(*path_exists(big_segment));
        EXPECT_TRUE(*path_exists(log->current_segment_path()));
    }
}

// A batch of `count` payloads of `each` bytes, every byte derived from `id` and the payload's place.
Ops streamed_ops(std::uint64_t id, std::size_t count, std::size_t each) {
    std::vector<std::vector<std::uint8_t>> ps(count, std::vector<std::uint8_t>(each));
    for (std::size_t j = 0; j < count; ++j) {
        for (std::size_t k = 0; k < each; ++k) ps[j][k] = static_cast<std::uint8_t>(id * 31 + j * 7 + k / 8);
    }
    return Ops(std::move(ps));
}

TEST_F(RlogTest, BatchWrittenAsItIsBuiltGrowsItsSegmentAndEndsWithIt) {
    // Larger than what a batch holds in memory before its parts go to the segment, so it is written part
    // by part; one case starts after other batches, one in an empty segment, one in a segment with room
    // for it, which then neither grows nor shrinks.
    const Ops big = streamed_ops(7, 12, std::size_t{1} << 20);
    ASSERT_GT(12u << 20, RlogBatchBuilder::kSpillAfter);
    struct Case {
        bool after_batches;
        std::uint64_t segment_size;
    };
    for (const Case c : {Case{true, kSmall}, Case{false, kSmall}, Case{true, std::uint64_t{64} << 20}}) {
        SCOPED_TRACE(testing::Message() << c.after_batches << " " << c.segment_size);
        clear_dir();
        std::uint64_t before = 0;
        {
            auto log = open_ok(c.segment_size);
            if (c.after_batches) {
                commit(*log, 1);
                commit(*log, 2);
                before = log->next_lsn();
            }
            auto r = log->commit(big.view(), 5000);
            ASSERT_TRUE(r) << r.error().error.message();
            EXPECT_EQ(log->current_segment_path(), seg(0));
            EXPECT_EQ(r->end_lsn, before + 12 * rlog_record_size(1 << 20) + kRlogCommitRecordSize);
            const std::uint64_t size = *File::open(seg(0), O_RDONLY)->size();
            if (c.segment_size == kSmall) {
                EXPECT_EQ(size, 64 + r->end_lsn);  // the grown segment ends with the batch
                commit(*log, 3);
                EXPECT_EQ(log->current_segment_path(), seg(1));
                EXPECT_EQ(*File::open(seg(1), O_RDONLY)->size(), kSmall);
            } else {
                EXPECT_EQ(size, c.segment_size);
                commit(*log, 3);
                EXPECT_EQ(log->current_segment_path(), seg(0));
            }
        }
        auto r = read();
        EXPECT_FALSE(r.stop);
        std::vector<std::uint64_t> times;
        for (const auto& b : r.batches) times.push_back(b.commit_time);
        const std::vector<std::uint64_t> expected =
            c.after_batches ? std::vector<std::uint64_t>{1001, 1002, 5000, 1003} : std::vector<std::uint64_t>{5000, 1003};
        EXPECT_EQ(times, expected);
        const CommittedBatch& got = r.batches[c.after_batches ? 2 : 0];
        EXPECT_EQ(got.ops, big.payloads);
        EXPECT_EQ(got.segment, seg(0));
        // Reopened, the log continues after the last batch.
        auto log = open_ok(c.segment_size);
        commit(*log, 4);
        EXPECT_EQ(read().batches.size(), times.size() + 1);
    }
}

TEST_F(RlogTest, ACheckpointCoveringAGrownSegmentEndsItSoThatItGoes) {
    // A segment grown for a batch written part by part is full. A checkpoint that covers all of it moves the
    // log to a new segment and deletes the grown one, so that an open does not read it through again; a
    // checkpoint short of its end, or a segment of the configured size, changes nothing.
    const Ops big = streamed_ops(9, 12, std::size_t{1} << 20);
    struct Case {
        const char* name;
        bool grown;
        bool covered;
    };
    for (const Case c : {Case{"grown and covered", true, true}, Case{"grown, checkpoint short of it", true, false},
                         Case{"configured size, covered", false, true}}) {
        SCOPED_TRACE(c.name);
        clear_dir();
        std::uint64_t checkpoint = 0;
        {
            auto log = open_ok(c.grown ? kSmall : std::uint64_t{64} << 20);
            commit(*log, 1);
            const std::uint64_t before_big = log->next_lsn();
            ASSERT_TRUE(log->commit(big.view(), 5000));
            checkpoint = c.covered ? log->next_lsn() : before_big;
            log->prune_segments(checkpoint);
            const bool rolled = c.grown && c.covered;
            EXPECT_EQ(*path_exists(seg(0)), !rolled);
            EXPECT_EQ(log->current_segment_path(), rolled ? seg(1) : seg(0));
            if (rolled) {
                EXPECT_EQ(log->current_segment_base_lsn(), checkpoint);
                EXPECT_EQ(*File::open(seg(1), O_RDONLY)->size(), kSmall);
            }
            commit(*log, 2);
        }
        // Reopened from the checkpoint, the log holds what came after it and goes on from there.
        auto r = read(checkpoint);
        EXPECT_FALSE(r.stop);
        std::vector<std::uint64_t> times;
        for (const auto& b : r.batches) times.push_back(b.commit_time);
        const std::vector<std::uint64_t> expected =
            c.covered ? std::vector<std::uint64_t>{1002} : std::vector<std::uint64_t>{5000, 1002};
        EXPECT_EQ(times, expected);
        auto log = open_ok(kSmall, checkpoint);
        commit(*log, 3);
        EXPECT_EQ(read(checkpoint).batches.size(), times.size() + 1);
    }
}

TEST_F(RlogTest, ConcurrentCommittersShareSyncsAndAllLand) {
    auto log = open_ok();
    constexpr int kThreads = 8, kPerThread = 40;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                const std::uint64_t id = static_cast<std::uint64_t>(t * kPerThread + i);
                const Ops ops = batch_ops(id, 300);
                if (!log->commit(ops.view(), 1000 + id)) ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    const std::uint64_t syncs = fault::count(fault::Op::Sync);
    auto r = read();
    auto ids = ids_of(r, 300);
    ASSERT_EQ(ids.size(), std::size_t{kThreads * kPerThread});
    std::sort(ids.begin(), ids.end());
    for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], i);
    // Sequence numbers follow log order without gaps.
    for (std::size_t i = 0; i < r.batches.size(); ++i) EXPECT_EQ(r.batches[i].sequence, i + 1);
    // Rolls happened and every commit was covered by some fdatasync.
    EXPECT_GT(r.highest_segment_number, 0u);
    EXPECT_GT(syncs, 0u);
}

TEST_F(RlogTest, PruningDeletesOnlyCoveredSegments) {
    const std::string name = "graph.pmdb";
    for (auto [n, base] : {std::pair{0u, 0u}, {1u, 1000u}}) {
        ASSERT_TRUE(RlogSegment::create(seg(n), RlogSegmentHeader{0, 0, n, base, 0}, kSmall));
    }
    auto active = RlogSegment::create(seg(2), RlogSegmentHeader{0, 0, 2, 2000, 0}, kSmall);
    ASSERT_TRUE(active);
    Rlog log(dir_.path(), name, std::move(*active), Rlog::State{kSmall, 3, 2000, 0, 1});

    log.prune_segments(0);
    rlog_prune_segments(nullptr, 1'000'000);  // no log: nothing to do
    EXPECT_EQ(rlog_next_lsn(nullptr), 0u);
    EXPECT_EQ(rlog_next_lsn(&log), 2000u);
    EXPECT_TRUE(*path_exists(seg(0)));
    log.prune_segments(998);  // segment 0 ends at LSN 999
    EXPECT_TRUE(*path_exists(seg(0)));
    rlog_prune_segments(&log, 1500);
    EXPECT_FALSE(*path_exists(seg(0)));
    EXPECT_TRUE(*path_exists(seg(1)));
    log.prune_segments(1'000'000);
    EXPECT_FALSE(*path_exists(seg(1)));
    EXPECT_TRUE(*path_exists(seg(2)));  // the active segment is never deleted

    // An unreadable header anywhere: nothing is deleted.
    ASSERT_TRUE(RlogSegment::create(seg(0), RlogSegmentHeader{0, 0, 0, 0, 0}, kSmall));
    ASSERT_TRUE(File::open(seg(1), O_CREAT | O_WRONLY));
    log.prune_segments(1'000'000);
    EXPECT_TRUE(*path_exists(seg(0)));
}

// ---- reading damaged and incomplete logs ----

class RlogReaderTest : public RlogTest {
  protected:
    // Three batches in segment 0; returns their commit results.
    std::vector<RlogAppendResult> three_batches() {
        auto log = open_ok();
        std::vector<RlogAppendResult> out;
        for (std::uint64_t id = 0; id < 3; ++id) out.push_back(commit(*log, id));
        return out;
    }
    // File offset of an LSN in segment 0 (base LSN 0).
    static std::uint64_t at(std::uint64_t lsn) { return 64 + lsn; }
};

TEST_F(RlogReaderTest, IncompleteAndDamagedEnds) {
    struct Case {
        const char* name;
        // Damages the third batch, which starts at LSN `start` and has its Commit record at `commit`.
        std::function<void(const std::string&, std::uint64_t start, std::uint64_t commit)> damage;
        std::optional<RlogReadErrorKind> stop;
        std::string text;
        // A whole record whose checksum holds cannot be the torn end of a write: the open is refused.
        bool refused = false;
    };
    const std::vector<Case> cases = {
        {"commit record missing",
         [](auto& p, auto, auto c) { patch(p, at(c), std::vector<std::uint8_t>(48, 0)); }, std::nullopt, ""},
        {"torn commit record", [](auto& p, auto, auto c) { patch(p, at(c) + 30, {0xEE}); },
         RlogReadErrorKind::RecordCrcMismatch, ""},
        {"length past the data area",
         [](auto& p, auto s, auto) {
             std::vector<std::uint8_t> len(4);
             rlog_bytes::put_u32(len.data(), static_cast<std::uint32_t>(kSmall));
             patch(p, at(s) + 2, len);
         },
         RlogReadErrorKind::Truncated, ""},
        {"bad kind", [](auto& p, auto s, auto) { patch(p, at(s), {7}); }, RlogReadErrorKind::InvalidHeader,
         "invalid format: rlog: bad record kind 7"},
        {"oversized length",
         [](auto& p, auto s, auto) {
             patch(p, at(s) + 2, {1, 0, 0, 1});
         },
         RlogReadErrorKind::InvalidHeader, "invalid format: rlog: payload_len 16777217 exceeds max 16777216"},
        // Op records that each end in their own CRC-32 give a batch CRC that depends on their lengths
        // only, so the batch checksum is checked here through a Commit record that disagrees with it.
        {"batch checksum disagrees",
         [](auto& p, auto, auto c) {
             auto bytes = rlog_test::file_bytes(p);
             std::uint8_t* rec = bytes.data() + at(c);
             rec[16 + 24] ^= 0x01;
             rlog_bytes::put_u32(rec + 44, crc32_ieee(rec, 44));
             patch(p, at(c), std::vector<std::uint8_t>(rec, rec + 48));
         },
         RlogReadErrorKind::BatchCrcMismatch, ""},
        {"record at the wrong place",
         [](auto& p, auto s, auto) {
             auto bytes = rlog_test::file_bytes(p);
             std::uint8_t* rec = bytes.data() + at(s);
             const std::uint64_t total = rlog_record_size(rlog_bytes::get_u32(rec + 2));
             rlog_bytes::put_u64(rec + 8, s + 8);
             rlog_bytes::put_u32(rec + total - 4, crc32_ieee(rec, total - 4));
             patch(p, at(s), std::vector<std::uint8_t>(rec, rec + total));
         },
         RlogReadErrorKind::InvalidHeader, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto old = list_rlog_segments(dir_.path(), "graph.pmdb");
        ASSERT_TRUE(old);
        for (const auto& path : *old) ASSERT_TRUE(remove_file(path));
        const auto commits = three_batches();
        c.damage(seg(0), commits[1].end_lsn, commits[2].commit_lsn);
        auto r = read();
        EXPECT_EQ(ids_of(r), (std::vector<std::uint64_t>{0, 1}));
        ASSERT_TRUE(r.tail);
        EXPECT_EQ(r.tail->path, seg(0));
        EXPECT_EQ(r.tail->next_lsn, commits[1].end_lsn);
        EXPECT_EQ(r.stop.has_value(), c.stop.has_value());
        if (c.stop) {
            EXPECT_EQ(r.stop->error.kind, *c.stop);
            if (!c.text.empty()) {
                EXPECT_EQ(r.stop->error.text, c.text);
            }
            EXPECT_TRUE(r.stop->in_last_segment);
        }
        if (c.refused) {
            EXPECT_TRUE(r.stop_refuses_open());
            auto refused = read_rlog_for_recovery(data_path(), 0);
            ASSERT_FALSE(refused);
            EXPECT_NE(refused.error().message().find("holds a damaged record at LSN " +
                                                     std::to_string(commits[1].end_lsn)),
                      std::string::npos)
                << refused.error().message();
            continue;
        }
        // A damaged end of the log is not an error: the log opens and appends where the damage began.
        EXPECT_FALSE(r.stop_refuses_open());
        auto log = open_ok();
        EXPECT_EQ(log->next_lsn(), commits[1].end_lsn);
        EXPECT_EQ(log->last_commit_lsn(), commits[1].commit_lsn);
        EXPECT_EQ(commit(*log, 9).sequence, 3u);
        EXPECT_EQ(ids_of(read()), (std::vector<std::uint64_t>{0, 1, 9}));
    }
}

TEST_F(RlogReaderTest, DebugTexts) {
    EXPECT_EQ(
        (RlogReadError{RlogReadErrorKind::InvalidHeader, "lsn mismatch: header=8 expected=0"}).debug_text(),
        "InvalidHeader(\"lsn mismatch: header=8 expected=0\")");
    EXPECT_EQ((RlogReadError{RlogReadErrorKind::RecordCrcMismatch, ""}).debug_text(), "RecordCrcMismatch");
    EXPECT_EQ((RlogReadError{RlogReadErrorKind::BatchCrcMismatch, ""}).debug_text(), "BatchCrcMismatch");
    EXPECT_EQ((RlogReadError{RlogReadErrorKind::Truncated, ""}).debug_text(), "Truncated");
    EXPECT_EQ((RlogReadError{RlogReadErrorKind::BadSegmentHeader, "x"}).debug_text(),
              "BadSegmentHeader(\"x\")");
}

TEST_F(RlogReaderTest, MinimumLsnFiltersButKeepsTheTail) {
    const auto commits = three_batches();
    const std::uint64_t c1 = commits[1].commit_lsn;
    EXPECT_EQ(ids_of(read(c1)), (std::vector<std::uint64_t>{2}));
    EXPECT_EQ(ids_of(read(c1 - 1)), (std::vector<std::uint64_t>{1, 2}));
    auto all_covered = read(commits[2].end_lsn);
    EXPECT_TRUE(all_covered.batches.empty());
    EXPECT_EQ(all_covered.tail->next_lsn, commits[2].end_lsn);

    // Nothing to replay: the chain and the sequence numbers restart.
    auto log = open_ok(kSmall, commits[2].end_lsn);
    EXPECT_EQ(log->last_commit_lsn(), 0u);
    auto next = commit(*log, 5);
    EXPECT_EQ(next.sequence, 1u);
    EXPECT_EQ(next.commit_lsn - rlog_record_size(batch_ops(5).payloads.back().size()) > 0, true);
    EXPECT_EQ(read(commits[2].end_lsn).batches.size(), 1u);
}

TEST_F(RlogReaderTest, UncommittedOpsAtTheEndOfAnEarlierSegment) {
    // Segment 0: one batch, then intact Op records of a batch that never got its Commit record.
    {
        auto log = open_ok();
        commit(*log, 0);
    }
    auto first = read();
    const std::uint64_t end0 = first.tail->next_lsn;
    std::vector<std::uint8_t> stray;
    ASSERT_TRUE(write_rlog_record(stray, RlogRecordKind::Op, end0, std::vector<std::uint8_t>(40, 9)));
    patch(seg(0), at(end0), stray);
    // Segment 1 continues the log at the end of the last good commit.
    auto s1 = RlogSegment::create(seg(1), RlogSegmentHeader{0, 0, 1, end0, 0}, kSmall);
    ASSERT_TRUE(s1);
    const Ops ops = batch_ops(1);
    auto b = build_rlog_batch(ops.view(), end0, first.batches[0].commit_lsn, 2, 1001);
    ASSERT_TRUE(s1->append(b->bytes));

    auto r = read();
    EXPECT_EQ(ids_of(r), (std::vector<std::uint64_t>{0, 1}));
    EXPECT_FALSE(r.stop);
    EXPECT_EQ(r.tail->path, seg(1));
}

TEST_F(RlogReaderTest, UnreadableSegmentsRefuseTheOpen) {
    const auto commits = three_batches();
    auto s1 = RlogSegment::create(seg(1), RlogSegmentHeader{0, 0, 1, commits[2].end_lsn, 0}, kSmall);
    ASSERT_TRUE(s1);
    struct Case {
        const char* name;
        std::string path;
        std::uint64_t offset;
        std::vector<std::uint8_t> bytes;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"zeroed header of an earlier segment", seg(0), 0, std::vector<std::uint8_t>(64, 0),
         "invalid format: rlog: refusing to open — segment " + seg(0) +
             " has unreadable header: BadSegmentHeader(\"invalid format: rlog segment: bad magic, expected "
             "PMRL, got "
             "[0, 0, 0, 0]\")"},
        {"flipped checksum-covered bit of the last segment",
         seg(1),
         20,
         {0x01},
         "invalid format: rlog: refusing to open — segment " + seg(1) +
             " has unreadable header: BadSegmentHeader(\"file header checksum mismatch\")"},
        {"version 9",
         seg(0),
         4,
         {9},
         "invalid format: rlog: refusing to open — segment " + seg(0) +
             " has unreadable header: BadSegmentHeader(\"unsupported format version: 9\")"},
        {"committed batch damaged in a segment that others follow",
         seg(0),
         64 + 30,
         {0xEE},
         "invalid format: rlog: refusing to open — segment " + seg(0) +
             " is damaged before the end of the log: RecordCrcMismatch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto saved = rlog_test::file_bytes(c.path);
        patch(c.path, c.offset, c.bytes);
        auto log = open();
        ASSERT_FALSE(log);
        EXPECT_EQ(log.error().message(), c.message);
        patch(c.path, 0, saved);
    }
    EXPECT_TRUE(open());
}

TEST_F(RlogReaderTest, SegmentWhoseCreationWasCutShortIsRemoved) {
    three_batches();
    const auto before = read();
    // A crash between creating the file and writing its header leaves zeros (or nothing).
    // The size of a segment made for one large batch can pass the largest configured segment size.
    for (std::uint64_t size : {std::uint64_t{0}, kSmall, kRlogMaxSegmentSize + kSmall}) {
        SCOPED_TRACE(size);
        auto f = File::open(seg(1), O_CREAT | O_RDWR | O_EXCL);
        ASSERT_TRUE(f);
        ASSERT_TRUE(f->truncate(size));
        auto r = read();
        EXPECT_FALSE(r.stop);
        EXPECT_EQ(r.abandoned_segment, seg(1));
        EXPECT_EQ(ids_of(r), ids_of(before));
        auto log = open_ok();
        EXPECT_FALSE(*path_exists(seg(1)));
        EXPECT_EQ(log->next_segment_number(), 1u);
        EXPECT_EQ(log->current_segment_path(), seg(0));
    }
    // A last segment with any non-zero byte is not taken for an unfinished creation.
    auto f = File::open(seg(1), O_CREAT | O_RDWR | O_EXCL);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->truncate(kSmall));
    patch(seg(1), 500, {1});
    EXPECT_FALSE(open());
    EXPECT_TRUE(*path_exists(seg(1)));
}

TEST_F(RlogReaderTest, RemnantOfAFailedAppendBeforeARollIsNotDamage) {
    three_batches();
    const auto before = read();
    const std::uint64_t end = before.tail->next_lsn;
    patch(seg(0), at(end), {1, 0, 40, 0, 0, 0, 0, 0, 1, 2, 3});  // half a record
    auto s1 = RlogSegment::create(seg(1), RlogSegmentHeader{0, 0, 1, end, 0}, kSmall);
    ASSERT_TRUE(s1);
    auto r = read();
    EXPECT_FALSE(r.stop);
    EXPECT_EQ(ids_of(r), ids_of(before));
    EXPECT_EQ(r.tail->path, seg(1));
    EXPECT_EQ(r.tail->next_lsn, end);
}

TEST_F(RlogReaderTest, BytesAfterTheTailCannotComeBack) {
    // A, then a torn batch B, then a complete batch C that was written but never acknowledged.
    auto log = open_ok();
    const auto a = commit(*log, 0);
    log.reset();
    std::vector<std::uint8_t> torn;
    ASSERT_TRUE(write_rlog_record(torn, RlogRecordKind::Op, a.end_lsn, std::vector<std::uint8_t>(88, 1)));
    torn[30] ^= 0xFF;
    patch(seg(0), at(a.end_lsn), torn);
    const std::uint64_t c_start = a.end_lsn + 160;
    const Ops c_ops = batch_ops(2);
    auto c = build_rlog_batch(c_ops.view(), c_start, a.commit_lsn, 2, 1002);
    patch(seg(0), at(c_start), c->bytes);

    auto r = read();
    EXPECT_EQ(ids_of(r), (std::vector<std::uint64_t>{0}));
    EXPECT_EQ(r.stop->error.kind, RlogReadErrorKind::RecordCrcMismatch);

    // The next commit fills exactly the torn batch's 160 bytes, so C would follow it seamlessly.
    log = open_ok();
    EXPECT_EQ(log->next_lsn(), a.end_lsn);
    Ops d({std::vector<std::uint8_t>(88, 7)});
    auto dr = log->commit(d.view(), 1001);
    ASSERT_TRUE(dr);
    EXPECT_EQ(dr->end_lsn, c_start);
    auto after = read();
    ASSERT_EQ(after.batches.size(), 2u);
    EXPECT_EQ(after.batches[1].ops, d.payloads);
    EXPECT_FALSE(after.stop);
}

TEST_F(RlogReaderTest, TornBatchLargerThanASegmentIsIgnored) {
    // The crash cut the write of a batch that got a segment of its own: the batches before it stay, the
    // torn one is gone, and the log resumes at its place.
    const std::vector<std::uint8_t> op(200000, 6);
    Ops big({op});
    for (std::uint64_t cut : {std::uint64_t{48}, std::uint64_t{100000}, std::uint64_t{200000}}) {
        SCOPED_TRACE(cut);
        clear_dir();
        auto log = open_ok();
        commit(*log, 0);
        commit(*log, 1);
        auto r = log->commit(big.view(), 2);
        ASSERT_TRUE(r);
        const std::string path = log->current_segment_path();
        const std::uint64_t base = log->current_segment_base_lsn();
        log.reset();
        // Everything from `cut` bytes before the end is lost, as if never written.
        const std::uint64_t end = 64 + r->end_lsn - base;
        patch(path, end - cut, std::vector<std::uint8_t>(cut, 0));
        auto read_back = read();
        EXPECT_EQ(ids_of(read_back), (std::vector<std::uint64_t>{0, 1}));
        EXPECT_FALSE(read_back.stop_refuses_open());
        log = open_ok();
        EXPECT_EQ(log->next_lsn(), base);
        commit(*log, 3);
        ASSERT_TRUE(log->commit(big.view(), 1004));
        commit(*log, 5);
        log.reset();
        auto again = read();
        EXPECT_FALSE(again.stop);
        std::vector<std::uint64_t> times;
        for (const auto& b : again.batches) times.push_back(b.commit_time);
        EXPECT_EQ(times, (std::vector<std::uint64_t>{1000, 1001, 1003, 1004, 1005}));
    }
}

TEST_F(RlogReaderTest, TornFirstBatchOfANewSegment) {
    // A roll made segment 1 and the crash tore its first batch: the log resumes in segment 1 itself.
    auto log = open_ok();
    const std::vector<std::uint8_t> op(30000, 1);
    Ops ops({op});
    ASSERT_TRUE(log->commit(ops.view(), 1));
    ASSERT_TRUE(log->commit(ops.view(), 2));
    ASSERT_TRUE(log->commit(ops.view(), 3));
    ASSERT_EQ(log->current_segment_path(), seg(1));
    const std::uint64_t base1 = log->current_segment_base_lsn();
    log.reset();
    patch(seg(1), 64 + 100, {0xAB});
    auto r = read();
    EXPECT_EQ(r.batches.size(), 2u);
    EXPECT_EQ(r.tail->path, seg(1));
    EXPECT_EQ(r.tail->next_lsn, base1);
    log = open_ok();
    EXPECT_EQ(log->current_segment_path(), seg(1));
    EXPECT_EQ(log->next_segment_number(), 2u);
    ASSERT_TRUE(log->commit(ops.view(), 4));
    auto again = read();
    ASSERT_EQ(again.batches.size(), 3u);
    EXPECT_EQ(again.batches[2].commit_time, 4u);
    EXPECT_FALSE(again.stop);
}

// ---- where the log lives ----

TEST_F(RlogTest, LocationOfTheLog) {
    for (const auto& [path, message] :
         {std::pair<std::string, std::string>{"", "invalid format: rlog: pmdb path has no parent directory"},
          {"/", "invalid format: rlog: pmdb path has no parent directory"},
          {"a/..", "invalid format: rlog: pmdb path has no valid filename"},
          {"a/.", "invalid format: rlog: pmdb path has no valid filename"},
          {"a/\xff.pmdb", "invalid format: rlog: pmdb path has no valid filename"}}) {
        auto loc = rlog_location(path);
        ASSERT_FALSE(loc) << path;
        EXPECT_EQ(loc.error().message(), message);
    }
    auto nested = rlog_location(dir_ / "x/../graph.pmdb");
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->directory, dir_.path());
    EXPECT_EQ(nested->data_file_name, "graph.pmdb");
}

TEST_F(RlogTest, BareFileNameIsFixedToTheDirectoryOfTheOpen) {
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
    auto rec = read_rlog_for_recovery("graph.pmdb", 0);
    auto log = rec ? open_rlog_for_append(*rec, {kSmall}) : core_fail(rec.error());
    ASSERT_EQ(::chdir("/"), 0);  // the program moves on; the log must not follow
    ASSERT_TRUE(log);
    const std::vector<std::uint8_t> op(30000, 1);
    Ops ops({op});
    for (int i = 0; i < 3; ++i) ASSERT_TRUE((*log)->commit(ops.view(), i));  // includes a roll
    EXPECT_TRUE(*path_exists(seg(1)));
    EXPECT_FALSE(*path_exists("/graph.pmdb.rlog.0000000001"));
    ASSERT_EQ(::chdir(cwd), 0);
    EXPECT_EQ(read().batches.size(), 3u);
}

TEST_F(RlogTest, ADataFileThatOutlivedItsLog) {
    // The data file's checkpoint covers LSNs up to 5000 but no segment exists (a copied data file):
    // new commits must lie above the checkpoint, or the next open would skip them.
    auto log = open_ok(kSmall, 5000);
    EXPECT_EQ(log->next_lsn(), 5000u);
    const auto c = commit(*log, 0);
    EXPECT_GT(c.commit_lsn, 5000u);
    log.reset();
    EXPECT_EQ(ids_of(read(5000)), (std::vector<std::uint64_t>{0}));

    // Segments that end below the checkpoint: a new segment starts at the checkpoint.
    log = open_ok(kSmall, 1'000'000);
    EXPECT_EQ(log->current_segment_path(), seg(1));
    EXPECT_EQ(log->next_lsn(), 1'000'000u);
    commit(*log, 1);
    EXPECT_EQ(ids_of(read(1'000'000)), (std::vector<std::uint64_t>{1}));
}

// A log whose checkpoint lies just below the last LSN: the segment the log starts there holds its commits
// and reads back whole, although its preallocated room reaches past 2^64; a commit that would carry an
// LSN past the last one is refused, and what was committed before still reads back.
TEST_F(RlogTest, CommitsJustBelowTheLastLsn) {
    const std::uint64_t base = UINT64_MAX - 10000;
    auto log = open_ok(kSmall, base);
    ASSERT_TRUE(log);
    EXPECT_EQ(log->next_lsn(), base);
    std::vector<std::uint64_t> committed;
    for (std::uint64_t id = 0;; ++id) {
        const Ops ops = batch_ops(id);
        auto r = log->commit(ops.view(), 1000 + id);
        if (!r) {
            EXPECT_NE(r.error().error.message().find("would pass the last log sequence number"), std::string::npos)
                << r.error().error.message();
            break;
        }
        EXPECT_GT(r->end_lsn, r->commit_lsn);
        committed.push_back(id);
        ASSERT_LT(id, 100u) << "the log never reached the last LSN";
    }
    EXPECT_GE(committed.size(), 5u);
    EXPECT_LE(log->next_lsn(), UINT64_MAX);
    log.reset();

    auto r = read(base);
    EXPECT_FALSE(r.stop);
    EXPECT_EQ(ids_of(read(0)), committed);
    ASSERT_TRUE(r.tail);
    EXPECT_EQ(r.tail->base_lsn, base);

    // Reopened for appending, the log continues where it ended.
    log = open_ok(kSmall, base);
    ASSERT_TRUE(log);
    EXPECT_EQ(log->current_segment_path(), seg(0));
    EXPECT_GT(log->next_lsn(), base);
}

TEST_F(RlogTest, SegmentSizeLimits) {
    auto rec = read_rlog_for_recovery(data_path(), 0);
    ASSERT_TRUE(rec);
    auto small = open_rlog_for_append(*rec, {65535});
    ASSERT_FALSE(small);
    EXPECT_EQ(small.error().message(), "invalid format: rlog: segment_size 65535 below minimum 65536");
    EXPECT_FALSE(*path_exists(seg(0)));
    auto log = open_rlog_for_append(*rec, {kRlogDefaultSegmentSize});
    ASSERT_TRUE(log);
    EXPECT_EQ(*File::open(seg(0), O_RDONLY)->size(), kRlogDefaultSegmentSize);
}

}  // namespace
}  // namespace pelmanor

namespace pelmanor {
namespace {

// Random damage anywhere in the data area of the last segment: the reader never fails or reads out
// of bounds, and returns a prefix of the committed batches (a CRC-32 lets no damaged record through
// short of a collision, and no few-byte damage makes one).
TEST_F(RlogReaderTest, RandomDamageYieldsAPrefixOfTheBatches) {
    auto log = open_ok();
    std::vector<std::uint64_t> all;
    for (std::uint64_t id = 0; id < 40; ++id) {
        commit(*log, id);
        all.push_back(id);
    }
    log.reset();
    const auto pristine = rlog_test::file_bytes(seg(0));
    const std::uint64_t used = read().tail->next_lsn;
    std::mt19937_64 rng(12345);
    for (int round = 0; round < 300; ++round) {
        auto bytes = pristine;
        const int hits = std::uniform_int_distribution<int>(1, 6)(rng);
        for (int h = 0; h < hits; ++h) {
            const std::uint64_t off = 64 + std::uniform_int_distribution<std::uint64_t>(0, used + 64)(rng);
            bytes[off] = static_cast<std::uint8_t>(rng());
        }
        ASSERT_TRUE(rlog_test::write_bytes(seg(0), 0, bytes));
        auto r = read();
        const auto ids = ids_of(r);
        ASSERT_LE(ids.size(), all.size());
        EXPECT_TRUE(std::equal(ids.begin(), ids.end(), all.begin())) << "round " << round;
        EXPECT_FALSE(r.stop_refuses_open());
    }
}

}  // namespace
}  // namespace pelmanor

namespace pelmanor {
namespace {

TEST_F(RlogTest, WaitingBeyondTheAppendedEndFailsInsteadOfSpinning) {
    auto log = open_ok();
    const auto c = commit(*log, 0);
    EXPECT_TRUE(log->wait_durable(c.end_lsn));
    auto beyond = log->wait_durable(c.end_lsn + 8);
    ASSERT_FALSE(beyond);
    EXPECT_EQ(beyond.error().kind, CoreErrorKind::InvalidFormat);
}

}  // namespace
}  // namespace pelmanor
