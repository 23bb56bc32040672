/*
 * Drives the page log through its writer, its replay and its entry reader, and compares the files
 * byte by byte. A checkpoint puts the changed pages, the new file header and a Commit entry in a
 * log beside the data file, then writes the data file and removes the log; a replay finishes that
 * work from a complete log. The tests stop this sequence at a chosen write, sync or open through
 * the fault counters, which are shared by the whole process and so are cleared around each use.
 * PendingWrite and ReplayFixture build the starting files, and hand-built entries check the format
 * without relying on the writer.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "core/storage/bytes.h"
#include "core/storage/file_io.h"
#include "core/storage/file_names.h"
#include "core/storage/page.h"
#include "core/storage/page_log.h"
#include "core/storage/page_manager.h"
#include "core/util/crc32.h"
#include "storage_test_util.h"

namespace pelmanor {
namespace {

using testing::ScratchDir;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kLogWritesPerThreePages = 6;  // header, 3 pages, header + commit, header again

// Page log entries built by hand, independent of the writer.
Bytes log_head(std::uint32_t version, std::uint64_t seq, std::uint32_t count) {
    // Zero-filled because version 1 sets nothing past byte 23. Both versions share the first 20
    // bytes: magic, version at 4, sequence at 8, entry count at 16.
    Bytes h(32, 0);
    std::memcpy(h.data(), "PMWL", 4);
    store_u32(h.data() + 4, version);
    store_u64(h.data() + 8, seq);
    store_u32(h.data() + 16, count);
    if (version == 1) {
        store_u32(h.data() + 20, crc32_ieee(h.data(), 20));
    } else {
        // Version 2 repeats the sequence at 20 and moves the checksum to 28, where it covers bytes
        // 0-27.
        store_u64(h.data() + 20, seq);
        store_u32(h.data() + 28, crc32_ieee(h.data(), 28));
    }
    return h;
}

// Lays out a Page (1) or Header (2) entry: type at 0, number at 1, data length at 9, data from 13,
// then a checksum of everything before it. That adds 17 bytes to the data, so a page of 16384
// bytes gives an entry of 16401 and a header of 4096 bytes one of 4113.
Bytes data_entry(std::uint8_t type, std::uint64_t number, const Bytes& data) {
    Bytes e(13 + data.size() + 4);
    e[0] = type;
    store_u64(e.data() + 1, number);
    store_u32(e.data() + 9, static_cast<std::uint32_t>(data.size()));
    std::memcpy(e.data() + 13, data.data(), data.size());
    store_u32(e.data() + 13 + data.size(), crc32_ieee(e.data(), 13 + data.size()));
    return e;
}

Bytes commit_entry() {
    // The type byte 0xFF followed by its own CRC-32, which is 0xFF000000, stored low byte first.
    // The entry has no number, length or data.
    return Bytes{0xFF, 0x00, 0x00, 0x00, 0xFF};
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Unlike the log entries, this goes through the real FileHeader encoder. Fields other than the two
// given keep their defaults.
Bytes header_image(std::uint64_t page_count, std::uint64_t seq) {
    FileHeader h;
    h.page_count = page_count;
    h.checkpoint_seq = seq;
    const auto img = h.encode();
    return Bytes(img.begin(), img.end());
}

// A data file of three pages (seq 1), then a pending change: a record in pages 0 and 2 and a new page 3.
struct PendingWrite {
    // Must stay the first member: path is initialised from it, and since members are destroyed in
    // reverse order the manager goes before the directory does.
    ScratchDir dir;
    std::string path = dir.file("g.pmdb");
    Bytes before;
    // Optional because a manager can only be had once the constructor has created the file, and so
    // that a test can drop it early.
    std::optional<PageManager> pm;

    PendingWrite() {
        // Clears a fault left armed by an earlier test, which would otherwise hit the set-up
        // writes below.
        fault::clear();
        auto created = create_data_file(path);
        EXPECT_TRUE(created);
        pm.emplace(std::move(*created));
        for (int i = 0; i < 3; ++i) pm->allocate_page(PageType::Node);
        EXPECT_TRUE(write_pages_via_page_log(*pm));
        before = testing::read_file(path);
        // From here on the changes are in memory only. Pages 0, 2 and 3 are dirty and page 1 is
        // not, so a write that touches page 1 or skips one of the others shows up in the checks.
        EXPECT_TRUE(pm->page_mut(0)->insert(Bytes{1, 1, 1}));
        EXPECT_TRUE(pm->page_mut(2)->insert(Bytes{2, 2}));
        pm->allocate_page(PageType::Edge);
    }
    ~PendingWrite() { fault::clear(); }

    // Reopens after a replay and tells which state the file holds: 0 = before the write, 1 = after it.
    int state_on_disk() {
        // The replay changes the disk: it may complete the write, and it must leave no log.
        // Compare raw file or log bytes before calling this.
        auto r = replay_page_log(path);
        EXPECT_TRUE(r) << r.error().message();
        EXPECT_FALSE(testing::exists(page_log_path(path)));
        auto opened = PageManager::open(path);
        EXPECT_TRUE(opened) << opened.error().message();
        if (!opened) return -1;
        // The page count tells the states apart, since page 3 exists only in the pending change.
        // The slot counts then show that pages 0 and 2 did not change without it.
        if (opened->num_pages() == 3) {
            EXPECT_EQ(opened->page(0)->slot_count(), 0);
            return 0;
        }
        EXPECT_EQ(opened->num_pages(), 4u);
        EXPECT_EQ(opened->page(0)->slot_count(), 1);
        EXPECT_EQ(opened->page(2)->slot_count(), 1);
        EXPECT_EQ(opened->header().checkpoint_seq, 2u);
        // A written page carries the sequence of its checkpoint, 2 here, while the untouched page
        // 1 keeps 1 from the first write.
        for (std::uint64_t n : {0, 2, 3}) EXPECT_EQ(opened->page(n)->checkpoint_seq(), 2u);
        EXPECT_EQ(opened->page(1)->checkpoint_seq(), 1u);
        return 1;
    }
};

TEST(PageLog, CompleteLogLayoutAndReplayAfterACrashBeforeTheDataFileWrite) {
    PendingWrite w;
    // The count starts at this call, not at the writes the constructor made. Six writes complete
    // the log, so the seventh is the one that fails.
    fault::fail_nth(fault::Op::Write, kLogWritesPerThreePages + 1);  // the first data-file write
    ASSERT_FALSE(write_pages_via_page_log(*w.pm));
    fault::clear();
    EXPECT_EQ(testing::read_file(w.path), w.before);

    const auto log = testing::read_file(page_log_path(w.path));
    // With three pages this is 32 + 3 * 16401 + 4113 + 5 = 53353 bytes.
    ASSERT_EQ(log.size(), 32 + 3 * kPageEntrySize + kHeaderEntrySize + kCommitEntrySize);
    EXPECT_EQ(std::memcmp(log.data(), "PMWL", 4), 0);
    EXPECT_EQ(load_u32(log.data() + 4), 2u);
    EXPECT_EQ(load_u64(log.data() + 8), 2u);
    // The count covers the three pages and the Header entry. The Commit entry is left out of it.
    EXPECT_EQ(load_u32(log.data() + 16), 4u);
    EXPECT_EQ(load_u64(log.data() + 20), 2u);
    EXPECT_EQ(load_u32(log.data() + 28), crc32_ieee(log.data(), 28));
    EXPECT_EQ(Bytes(log.end() - 5, log.end()), commit_entry());

    EXPECT_EQ(w.state_on_disk(), 1);
    // Replaying twice changes nothing further.
    const auto after = testing::read_file(w.path);
    // The call inside state_on_disk has already removed the log, so this one finds none and must
    // still succeed.
    ASSERT_TRUE(replay_page_log(w.path));
    EXPECT_EQ(testing::read_file(w.path), after);
}

// A complete log is applied only to the file it was written for: one whose header sequence it
// follows (or already carries). Beside another copy of the file it is refused and nothing is written.
TEST(PageLog, ALogBesideAnotherCopyOfTheDataFileIsRefused) {
    struct Case {
        std::uint64_t header_seq;
        bool applies;
    };
    // The log carries sequence 2. It follows a header at 1, and a header at 2 means the file has
    // already taken it, in part or whole. At 0 the file is too old for it, and at 3 or 7 it has
    // moved past it.
    for (const Case c : {Case{0, false}, Case{1, true}, Case{2, true}, Case{3, false}, Case{7, false}}) {
        SCOPED_TRACE(c.header_seq);
        PendingWrite w;
        fault::fail_nth(fault::Op::Write, kLogWritesPerThreePages + 1);
        ASSERT_FALSE(write_pages_via_page_log(*w.pm));
        fault::clear();
        w.pm.reset();
        const auto log = testing::read_file(page_log_path(w.path));
        // The file as another copy of it would be: same pages, another checkpoint in the header.
        Bytes file = w.before;
        // Only the header region is replaced, with the page count left at 3, so the sequence is
        // what decides.
        const Bytes header = header_image(3, c.header_seq);
        std::copy(header.begin(), header.end(), file.begin());
        testing::write_file(w.path, file);

        auto r = replay_page_log(w.path);
        if (c.applies) {
            ASSERT_TRUE(r) << r.error().message();
            EXPECT_EQ(PageManager::open(w.path)->num_pages(), 4u);
            EXPECT_FALSE(testing::exists(page_log_path(w.path)));
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().kind, CoreErrorKind::WalRecoveryFailed);
            EXPECT_NE(r.error().message().find(page_log_path(w.path)), std::string::npos) << r.error().message();
            // A refusal must leave both files byte for byte as they were, so that the log can
            // still be put back beside the file it belongs to.
            EXPECT_EQ(testing::read_file(w.path), file);
            EXPECT_EQ(testing::read_file(page_log_path(w.path)), log);
        }
    }
}

TEST(PageLog, SuccessfulWriteLeavesNoLogAndEmptiesTheDirtySet) {
    PendingWrite w;
    ASSERT_TRUE(write_pages_via_page_log(*w.pm));
    EXPECT_TRUE(w.pm->dirty_pages().empty());
    EXPECT_FALSE(testing::exists(page_log_path(w.path)));
    // No log is left to replay here, so state 1 shows that the data file was complete by itself.
    EXPECT_EQ(w.state_on_disk(), 1);
}

TEST(PageLog, UnloggedWriteLeavesTheSameFileBytesWithoutALog) {
    PendingWrite logged;
    PendingWrite unlogged;
    ASSERT_TRUE(write_pages_via_page_log(*logged.pm));
    // Drops the operations counted for the logged write, so the counts below belong to the
    // unlogged one alone.
    fault::clear();
    ASSERT_TRUE(write_pages_unlogged(*unlogged.pm));
    // Three page writes and the header, each once; no log file is created.
    EXPECT_EQ(fault::count(fault::Op::Write), 4u);
    EXPECT_EQ(fault::count(fault::Op::Open), 0u);
    EXPECT_TRUE(unlogged.pm->dirty_pages().empty());
    EXPECT_FALSE(testing::exists(page_log_path(unlogged.path)));
    // Equal bytes also mean that both ways stamp the same sequence into the header and the changed
    // pages.
    EXPECT_EQ(testing::read_file(unlogged.path), testing::read_file(logged.path));
    EXPECT_EQ(unlogged.state_on_disk(), 1);
}

TEST(PageLog, FailedUnloggedWriteKeepsTheDirtySetForARetry) {
    PendingWrite w;
    // The first write has gone through when the second fails, and there is no log to repair the
    // file from. The dirty set must therefore keep all three pages, not just those still
    // unwritten, so that the retry covers everything.
    fault::fail_nth(fault::Op::Write, 2);
    EXPECT_FALSE(write_pages_unlogged(*w.pm));
    EXPECT_EQ(w.pm->dirty_pages().size(), 3u);
    fault::clear();
    ASSERT_TRUE(write_pages_unlogged(*w.pm));
    auto opened = PageManager::open(w.path);
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(opened->num_pages(), 4u);
    EXPECT_EQ(opened->page(0)->slot_count(), 1);
    EXPECT_EQ(opened->page(2)->slot_count(), 1);
}

TEST(PageLog, WriteWithoutDirtyPagesRewritesOnlyTheHeader) {
    PendingWrite w;
    ASSERT_TRUE(write_pages_via_page_log(*w.pm));
    const auto before = testing::read_file(w.path);
    // Changing the header marks no page dirty, so this takes the path that writes the header in
    // place.
    w.pm->header().checkpoint_lsn = 777;
    fault::clear();
    ASSERT_TRUE(write_pages_via_page_log(*w.pm));
    EXPECT_EQ(fault::count(fault::Op::Open), 0u);  // no page log, not even briefly
    EXPECT_EQ(fault::count(fault::Op::Write), 1u);
    EXPECT_EQ(fault::count(fault::Op::Sync), 1u);
    const auto after = testing::read_file(w.path);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_TRUE(std::equal(after.begin() + HEADER_SIZE, after.end(), before.begin() + HEADER_SIZE));
    auto h = FileHeader::read(after);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->checkpoint_lsn, 777u);
    EXPECT_EQ(h->checkpoint_seq, 2u);  // unchanged: no pages were written
}

TEST(PageLog, EveryFailedWriteOrSyncLeavesAConsistentFileAndCanBeRetried) {
    // One injected failure: the nth operation of kind op. For a write, err 0 stands for a short
    // write, which is reported as a buffer not wholly written rather than as a system error.
    struct FaultCase {
        fault::Op op;
        std::uint64_t nth;
        int err;
        int expect_state;  // state after the next open when no retry happens; -1: either
    };
    std::vector<FaultCase> cases;
    // Ten writes in all. Up to the sixth, which puts the final count in the log header, a failure
    // leaves the old state; from the seventh on the complete log brings the new one.
    for (std::uint64_t k = 1; k <= kLogWritesPerThreePages + 4; ++k) {  // then 3 pages and the header
        cases.push_back({fault::Op::Write, k, 5, k <= kLogWritesPerThreePages ? 0 : 1});
        cases.push_back({fault::Op::Write, k, 0, k <= kLogWritesPerThreePages ? 0 : 1});
    }
    // Syncs: the page log, its directory, the data file.
    cases.push_back({fault::Op::Sync, 1, 5, -1});
    // Once the log itself is synced, a failure of either later sync leaves a complete log behind,
    // so the next open must reach the new state.
    cases.push_back({fault::Op::Sync, 2, 5, 1});
    cases.push_back({fault::Op::Sync, 3, 5, 1});
    cases.push_back({fault::Op::Open, 1, 5, 0});  // creating the page log
    cases.push_back({fault::Op::Open, 2, 5, 1});  // opening its directory to sync it: the log is complete

    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "op " << int(c.op) << " nth " << c.nth << " err " << c.err);
        {
            PendingWrite w;
            // A copy, taken to show below that a failed write drops no page from the dirty set.
            const auto dirty = w.pm->dirty_pages();
            fault::fail_nth(c.op, c.nth, c.err);
            auto r = write_pages_via_page_log(*w.pm);
            fault::clear();
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().kind, CoreErrorKind::Io);
            if (c.err == 0 && c.op == fault::Op::Write) {
                EXPECT_EQ(r.error().message(), "I/O error: failed to write whole buffer");
            }
            EXPECT_EQ(w.pm->dirty_pages(), dirty);
            // Failed opens and the first two syncs come before the first write to the data file.
            // The third sync comes after its pages are written, so it is excluded below.
            const bool data_untouched = c.op != fault::Op::Write || c.nth <= kLogWritesPerThreePages;
            if (data_untouched && !(c.op == fault::Op::Sync && c.nth == 3)) {
                EXPECT_EQ(testing::read_file(w.path), w.before);
            }
            // Last on purpose, because its replay rewrites the data file compared above.
            const int state = w.state_on_disk();
            if (c.expect_state >= 0) {
                EXPECT_EQ(state, c.expect_state);
            }
        }
        {
            // The same failure, then a retry on the same manager: the retry completes the write.
            PendingWrite w;
            fault::fail_nth(c.op, c.nth, c.err);
            ASSERT_FALSE(write_pages_via_page_log(*w.pm));
            fault::clear();
            auto again = write_pages_via_page_log(*w.pm);
            ASSERT_TRUE(again) << again.error().message();
            // Opened without a replay, so the retry must have put everything in the data file
            // itself, whatever log the failed attempt left.
            auto opened = PageManager::open(w.path);
            ASSERT_TRUE(opened) << opened.error().message();
            EXPECT_EQ(opened->num_pages(), 4u);
            EXPECT_EQ(opened->page(0)->slot_count(), 1);
        }
    }
}

// Builds a complete two-page log on a fresh three-page file and returns (data path, log bytes, data bytes).
struct ReplayFixture {
    ScratchDir dir;
    std::string path = dir.file("g.pmdb");
    Bytes log;
    Bytes before;

    ReplayFixture() {
        fault::clear();
        {
            auto pm = create_data_file(path);
            EXPECT_TRUE(pm);
            for (int i = 0; i < 3; ++i) pm->allocate_page(PageType::Node);
            EXPECT_TRUE(write_pages_via_page_log(*pm));
            // Dirties page 1 alone, so the log counts two entries: that page and the header.
            EXPECT_TRUE(pm->page_mut(1)->insert(Bytes(40, 9)));
            fault::fail_nth(fault::Op::Write, 4 + 1);  // header, 1 page, header + commit, header again
            EXPECT_FALSE(write_pages_via_page_log(*pm));
            fault::clear();
        }
        // Read once the manager is gone. These two byte strings are the templates that the tests
        // copy, damage and write back.
        log = testing::read_file(page_log_path(path));
        before = testing::read_file(path);
    }
    ~ReplayFixture() { fault::clear(); }

    // Puts `bytes` as the page log, replays, and reports whether the data file changed.
    bool replay_changes_file(const Bytes& bytes) {
        // Restoring the data file first makes each call independent of the one before. An
        // incomplete log is no error: the replay must succeed, delete it and leave the data file
        // alone.
        testing::write_file(path, before);
        testing::write_file(page_log_path(path), bytes);
        auto r = replay_page_log(path);
        EXPECT_TRUE(r) << r.error().message();
        EXPECT_FALSE(testing::exists(page_log_path(path)));
        return testing::read_file(path) != before;
    }
};

TEST(PageLog, ReplayAppliesOnlyCompleteLogs) {
    ReplayFixture f;
    ASSERT_EQ(f.log.size(), 32 + kPageEntrySize + kHeaderEntrySize + kCommitEntrySize);
    EXPECT_TRUE(f.replay_changes_file(f.log));

    // Truncated anywhere, even by one byte of the Commit entry.
    for (std::size_t len : {std::size_t{0}, std::size_t{31}, std::size_t{32}, std::size_t{33},
                            std::size_t{45}, 32 + kPageEntrySize - 1, 32 + kPageEntrySize,
                            32 + kPageEntrySize + 100, f.log.size() - 5, f.log.size() - 1}) {
        // A length of 32 leaves the log header alone, 45 adds the 13 bytes that precede the page
        // data, and the size less 5 lacks just the Commit entry.
        SCOPED_TRACE(len);
        EXPECT_FALSE(f.replay_changes_file(Bytes(f.log.begin(), f.log.begin() + len)));
    }

    // A count one short: the entry read where the Commit should be is the Header entry.
    Bytes short_count = f.log;
    // The new header has a valid checksum, so the wrong count is the sole reason the log does not
    // apply.
    std::memcpy(short_count.data(), log_head(2, 2, 1).data(), 32);
    EXPECT_FALSE(f.replay_changes_file(short_count));
    // A count one too many: the Commit is read as a counted entry and nothing follows.
    Bytes long_count = f.log;
    std::memcpy(long_count.data(), log_head(2, 2, 3).data(), 32);
    EXPECT_FALSE(f.replay_changes_file(long_count));
    // The count 0 of a log whose header was never rewritten.
    Bytes unfinished = f.log;
    std::memcpy(unfinished.data(), log_head(2, 2, 0).data(), 32);
    EXPECT_FALSE(f.replay_changes_file(unfinished));

    struct Damage {
        const char* what;
        std::size_t at;
    };
    // The offsets follow the layout: the log header's checksum is at 28-31, and the first entry
    // starts at 32 with its number at 33-40 and its length at 41-44.
    for (const Damage& d :
         {Damage{"magic", 0}, Damage{"version", 4}, Damage{"header crc", 29}, Damage{"entry type", 32},
          Damage{"page number", 33}, Damage{"data length", 42}, Damage{"page data", 32 + 13 + 500},
          Damage{"page crc", 32 + kPageEntrySize - 2}, Damage{"header entry", 32 + kPageEntrySize + 20},
          Damage{"commit crc", f.log.size() - 1}}) {
        SCOPED_TRACE(d.what);
        Bytes bad = f.log;
        // Flips a single bit: the version 2 becomes 66, and the entry type 1 becomes 65.
        bad[d.at] ^= 0x40;
        EXPECT_FALSE(f.replay_changes_file(bad));
    }

    // Version 1 keeps its checksum of bytes 0-19 at 20.
    Bytes v1 = f.log;
    // The entries are the same in both versions, so swapping the first 32 bytes is enough to make
    // a version 1 log.
    std::memcpy(v1.data(), log_head(1, 2, 2).data(), 32);
    EXPECT_TRUE(f.replay_changes_file(v1));
    Bytes v3 = f.log;
    auto h3 = log_head(2, 2, 2);
    store_u32(h3.data() + 4, 3);
    // The checksum is made right again after the version is changed, so it is the unknown version
    // that stops the replay.
    store_u32(h3.data() + 28, crc32_ieee(h3.data(), 28));
    std::memcpy(v3.data(), h3.data(), 32);
    EXPECT_FALSE(f.replay_changes_file(v3));
}

TEST(PageLog, AShortLogIsDeletedWithoutBeingOpened) {
    ReplayFixture f;
    // One byte less than the log header needs, so the size alone settles it.
    testing::write_file(page_log_path(f.path), Bytes(f.log.begin(), f.log.begin() + 31));
    fault::clear();
    ASSERT_TRUE(replay_page_log(f.path));
    EXPECT_EQ(fault::count(fault::Op::Open), 0u);
    EXPECT_FALSE(testing::exists(page_log_path(f.path)));
    EXPECT_EQ(testing::read_file(f.path), f.before);
}

TEST(PageLog, HeaderRewriteKeepsWhatWasReadAndWritesVersion6) {
    ScratchDir dir;
    const std::string path = dir.file("old.pmdb");
    // A version-2 file: no sequence, aux page or LSN, and a reserved word of its own.
    Bytes old(HEADER_SIZE, 0);
    std::memcpy(old.data(), "PMDB", 4);
    store_u32(old.data() + 4, 2);
    // A nonzero value, so that losing the word in the rewrite would show.
    store_u32(old.data() + 24, 77);
    store_u32(old.data() + 28, crc32_ieee(old.data(), 28));
    testing::write_file(path, old);
    {
        auto pm = PageManager::open(path);
        ASSERT_TRUE(pm) << pm.error().message();
        EXPECT_EQ(pm->header().reserved, 77u);
        pm->header().checkpoint_lsn = 5;
        // No page is dirty, so this is the header-only write, which still has to bring the old
        // header up to the current version.
        ASSERT_TRUE(write_pages_via_page_log(*pm));
    }
    auto h = FileHeader::read(testing::read_file(path));
    ASSERT_TRUE(h) << h.error().message();
    EXPECT_EQ(load_u32(testing::read_file(path).data() + 4), 6u);
    EXPECT_EQ(h->reserved, 77u);
    EXPECT_EQ(h->checkpoint_lsn, 5u);
    EXPECT_EQ(h->page_count, 0u);
}

TEST(PageLog, ReplayExtendsAShortFileAndRefusesWildPageNumbers) {
    ScratchDir dir;
    const std::string path = dir.file("g.pmdb");
    // Two pages long with an all-zero header. The replay does not need a readable header in the
    // data file to apply this log.
    testing::write_file(path, Bytes(HEADER_SIZE + 2 * PAGE_SIZE, 0));
    Bytes page(PAGE_SIZE, 0x5A);
    const Bytes log = concat(
        {log_head(2, 4, 2), data_entry(1, 10, page), data_entry(2, 0, header_image(11, 4)), commit_entry()});
    testing::write_file(page_log_path(path), log);
    ASSERT_TRUE(replay_page_log(path));
    const auto after = testing::read_file(path);
    // Page 10 ends at 4096 + 11 * 16384 = 184320. The pages between the old end and page 10 must
    // read as zeros.
    ASSERT_EQ(after.size(), HEADER_SIZE + 11 * PAGE_SIZE);
    EXPECT_TRUE(std::equal(page.begin(), page.end(), after.begin() + HEADER_SIZE + 10 * PAGE_SIZE));
    EXPECT_EQ(after[HEADER_SIZE + 9 * PAGE_SIZE], 0);
    EXPECT_EQ(FileHeader::read(after)->page_count, 11u);
    EXPECT_FALSE(testing::exists(page_log_path(path)));

    // A page the log's own header does not cover, or one whose offset would wrap, is never written.
    for (std::uint64_t n : {std::uint64_t{11}, std::uint64_t{1} << 60, UINT64_MAX}) {
        // The log's header counts 11 pages, so 10 is the last valid number. The product 2^60 *
        // 16384 is 2^74, which is 0 in 64 bits, so without a check that page would land on page 0.
        SCOPED_TRACE(n);
        testing::write_file(path, Bytes(HEADER_SIZE + 2 * PAGE_SIZE, 0));
        testing::write_file(page_log_path(path),
                            concat({log_head(2, 4, 2), data_entry(1, n, page),
                                    data_entry(2, 0, header_image(11, 4)), commit_entry()}));
        auto r = replay_page_log(path);
        ASSERT_FALSE(r);
        // The log is complete and its checksums match, so this is an error rather than a log to
        // skip.
        EXPECT_EQ(r.error().kind, CoreErrorKind::InvalidFormat);
        EXPECT_EQ(testing::read_file(path), Bytes(HEADER_SIZE + 2 * PAGE_SIZE, 0));
    }
}

TEST(PageLog, ReplayWithoutAUsableDataFile) {
    ScratchDir dir;
    const std::string path = dir.file("g.pmdb");
    const std::string log = page_log_path(path);
    // A complete log with just a Header entry, so that the state of the data file decides each
    // case below.
    const Bytes some_log = concat({log_head(2, 1, 1), data_entry(2, 0, header_image(0, 1)), commit_entry()});

    // No data file: the log is deleted unread.
    testing::write_file(log, some_log);
    ASSERT_TRUE(replay_page_log(path));
    EXPECT_FALSE(testing::exists(log));
    EXPECT_FALSE(testing::exists(path));

    // An empty data file: the same, and the data file stays empty.
    testing::write_file(path, {});
    testing::write_file(log, some_log);
    ASSERT_TRUE(replay_page_log(path));
    EXPECT_FALSE(testing::exists(log));
    EXPECT_TRUE(testing::read_file(path).empty());

    // No log at all.
    testing::write_file(path, Bytes(HEADER_SIZE, 1));
    // The data file holds no valid header, yet with no log present the replay succeeds and leaves
    // it alone.
    ASSERT_TRUE(replay_page_log(path));
    EXPECT_EQ(testing::read_file(path), Bytes(HEADER_SIZE, 1));

    // A data file that cannot be opened for the replay: the log stays for the next open.
    const std::string dir_path = dir.file("d.pmdb");
    // A directory at the data path exists but cannot be opened for writing.
    ASSERT_EQ(::mkdir(dir_path.c_str(), 0755), 0);
    testing::write_file(page_log_path(dir_path), some_log);
    auto r = replay_page_log(dir_path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "WAL recovery failed: cannot open main file: Is a directory (os error 21)");
    EXPECT_TRUE(testing::exists(page_log_path(dir_path)));
}

TEST(PageLog, ReplayFailuresKeepTheLogForTheNextOpen) {
    ReplayFixture f;
    testing::write_file(page_log_path(f.path), f.log);

    fault::fail_nth(fault::Op::Open, 1);  // opening the log for reading
    auto r = replay_page_log(f.path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, CoreErrorKind::Io);
    EXPECT_TRUE(testing::exists(page_log_path(f.path)));

    // A failed sync may come after the log's contents have reached the data file. Keeping the log
    // is still right, because a header that already carries its sequence is accepted on the next
    // replay.
    for (fault::Op op : {fault::Op::Write, fault::Op::Sync}) {
        fault::clear();
        fault::fail_nth(op, 1);
        r = replay_page_log(f.path);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, CoreErrorKind::Io);
        EXPECT_TRUE(testing::exists(page_log_path(f.path)));
    }
    fault::clear();
    // The same log that survived all three failures is now applied in full.
    ASSERT_TRUE(replay_page_log(f.path));
    EXPECT_FALSE(testing::exists(page_log_path(f.path)));
    EXPECT_NE(testing::read_file(f.path), f.before);
    EXPECT_TRUE(PageManager::open(f.path));
}

TEST(PageLog, EntryReaderMessages) {
    ScratchDir dir;
    const std::string path = dir.file("entries");
    // Writes the bytes as a whole file and expects the read at position 0 to fail with exactly
    // this text. A failed ASSERT leaves just the lambda, so the later checks still run.
    auto check = [&](const Bytes& bytes, const char* message) {
        testing::write_file(path, bytes);
        auto file = File::open(path, O_RDONLY);
        ASSERT_TRUE(file);
        std::uint64_t pos = 0;
        auto e = read_page_log_entry(*file, pos);
        ASSERT_FALSE(e);
        EXPECT_EQ(e.error().kind, CoreErrorKind::WalCorrupted);
        EXPECT_EQ(e.error().message(), message);
    };
    check({}, "WAL corrupted: failed to read entry type: failed to fill whole buffer");
    check({7}, "WAL corrupted: unknown entry type: 7");
    check({1, 0, 0}, "WAL corrupted: failed to read page entry meta: failed to fill whole buffer");
    // Its checksum is correct, so the length is what gets reported, before any page data is read.
    Bytes bad_len = data_entry(1, 3, Bytes(100, 0));
    check(bad_len, "WAL corrupted: page entry data_len 100 != PAGE_SIZE 16384");
    check(data_entry(2, 0, Bytes(5, 0)), "WAL corrupted: header entry data_len 5 != HEADER_SIZE 4096");
    Bytes page = data_entry(1, 3, Bytes(PAGE_SIZE, 1));
    check(Bytes(page.begin(), page.begin() + 13 + 10),
          "WAL corrupted: failed to read page data: failed to fill whole buffer");
    check(Bytes(page.begin(), page.end() - 2),
          "WAL corrupted: failed to read page entry crc: failed to fill whole buffer");
    // Byte 20 lies in the data, which starts at 13, so the length check passes and the checksum
    // catches it.
    page[20] ^= 1;
    check(page, "WAL corrupted: page entry checksum mismatch");
    Bytes head = data_entry(2, 0, header_image(1, 1));
    check(Bytes(head.begin(), head.begin() + 5),
          "WAL corrupted: failed to read header entry meta: failed to fill whole buffer");
    check(Bytes(head.begin(), head.begin() + 100),
          "WAL corrupted: failed to read header data: failed to fill whole buffer");
    check(Bytes(head.begin(), head.end() - 1),
          "WAL corrupted: failed to read header entry crc: failed to fill whole buffer");
    head[100] ^= 1;
    check(head, "WAL corrupted: header entry checksum mismatch");
    check({0xFF, 0, 0}, "WAL corrupted: failed to read commit crc: failed to fill whole buffer");
    // Differs from a good Commit entry in the last byte of the checksum alone.
    check({0xFF, 0, 0, 0, 0}, "WAL corrupted: commit record checksum mismatch");

    // Good entries advance the position by their size and return their contents.
    testing::write_file(path, concat({data_entry(1, 42, Bytes(PAGE_SIZE, 3)),
                                      data_entry(2, 99, header_image(5, 6)), commit_entry()}));
    auto file = File::open(path, O_RDONLY);
    ASSERT_TRUE(file);
    std::uint64_t pos = 0;
    auto p = read_page_log_entry(*file, pos);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->kind, PageLogEntry::Kind::Page);
    EXPECT_EQ(p->page_no, 42u);
    EXPECT_EQ(p->data, Bytes(PAGE_SIZE, 3));
    EXPECT_EQ(pos, kPageEntrySize);
    // The reader accepts the number 99 on a Header entry, which has no page to name.
    auto h = read_page_log_entry(*file, pos);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->kind, PageLogEntry::Kind::Header);
    EXPECT_EQ(h->data, header_image(5, 6));
    auto c = read_page_log_entry(*file, pos);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->kind, PageLogEntry::Kind::Commit);
    EXPECT_EQ(pos, kPageEntrySize + kHeaderEntrySize + kCommitEntrySize);
}

// A real process killed with SIGKILL in the middle of a page write: before its log is complete the next
// open finds the old file, after it the new one.
TEST(PageLog, ProcessKilledDuringAPageWrite) {
    // Write 3 falls inside the log, after its header and one page. Write 8 is the second to the
    // data file, so one page is already there and the replay has to supply the rest.
    for (std::uint64_t kill_at_write : {std::uint64_t{3}, kLogWritesPerThreePages + 2}) {
        SCOPED_TRACE(kill_at_write);
        PendingWrite w;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Armed after the fork, so the parent's counters are unaffected. The failed write
            // makes the call return at the chosen point, and SIGKILL then ends the child with no
            // destructor run and nothing tidied up.
            fault::fail_nth(fault::Op::Write, kill_at_write);
            (void)write_pages_via_page_log(*w.pm);
            ::kill(::getpid(), SIGKILL);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), SIGKILL);
        // The parent has written nothing since the fork, so what it finds on disk comes from the
        // child.
        EXPECT_EQ(w.state_on_disk(), kill_at_write <= kLogWritesPerThreePages ? 0 : 1);
    }
}

}  // namespace
}  // namespace pelmanor
