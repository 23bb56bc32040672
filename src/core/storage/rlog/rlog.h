#pragma once
// The logical log of one open database: the current segment, the LSN counters, and the shared
// durability state through which committers wait for an fdatasync that covers their batch.
//
// Lock order: the log mutex (appending, rolling, pruning) before the durability state's mutex; the
// fdatasync of a commit runs with neither held.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/graph/core_error.h"
#include "core/storage/rlog/record.h"
#include "core/storage/rlog/segment.h"

namespace pelmanor {

// Shared by the log and the committing threads.
struct RlogDurableState {
    std::mutex mutex;
    std::condition_variable cv;
    // Set by the first failed fdatasync and never cleared while the log is open: after it nothing
    // written to the log can be known to be on disk.
    std::optional<std::string> poison;
    std::uint64_t published = 0;      // highest end LSN appended so far
    std::uint64_t durable = 0;        // every LSN below it is on the storage device
    std::shared_ptr<File> sync_file;  // the current segment's descriptor
    bool syncing = false;
};

struct RlogAppendResult {
    std::uint64_t sequence = 0;
    std::uint64_t commit_lsn = 0;
    std::uint64_t end_lsn = 0;  // commit_lsn + 48: the log's next LSN after the batch
};

// A failed commit, and whether its batch reached the log before the failure. When it did not, the
// log is unchanged and the caller undoes the transaction; when it did, only durability failed.
struct RlogCommitError {
    CoreError error;
    bool appended = false;
};

class Rlog {
  public:
    struct State {
        std::uint64_t segment_size = kRlogDefaultSegmentSize;
        std::uint64_t next_segment_number = 0;
        std::uint64_t next_lsn = 0;
        std::uint64_t last_commit_lsn = 0;
        std::uint64_t next_sequence = 1;
    };

    // `directory` is absolute; `current` is open for appending at its write offset.
    Rlog(std::string directory, std::string data_file_name, RlogSegment current, const State& state);
    Rlog(const Rlog&) = delete;
    Rlog& operator=(const Rlog&) = delete;

    // Appends one transaction's operations as a batch ending in a Commit record, rolling to a new
    // segment when the batch does not fit the current one (a batch larger than `segment_size` rolls
    // to a segment sized for it alone). A batch that passes RlogBatchBuilder::kSpillAfter bytes while it
    // is built is written to the current segment part by part instead, the segment growing to take it
    // and ending with it when it grew. On failure nothing of the batch is in the log (parts already
    // written are zeroed; they never had a Commit record) and the LSN counters are unchanged; the
    // sequence number taken stays used. Does not wait for the disk: the caller releases its own locks
    // and then calls `wait_durable`.
    CoreResult<RlogAppendResult> append_batch(RlogOpPayloads ops, std::uint64_t commit_time);
    // The same for operations that `fill` adds to the batch itself, under the log's lock, so that no
    // payload needs to be held apart from the batch; a failure of `fill` is the append's.
    using BatchFill = std::function<CoreResult<void>(RlogBatchBuilder&)>;
    CoreResult<RlogAppendResult> append_built(const BatchFill& fill, std::uint64_t commit_time);

    // Returns once an fdatasync covers every LSN below `end_lsn`. One waiting committer syncs for
    // all. Fails with Io "rlog durability poisoned by earlier fdatasync failure: {}" when any
    // fdatasync of this log has failed, now or before.
    CoreResult<void> wait_durable(std::uint64_t end_lsn);

    // append_batch, then wait_durable.
    std::expected<RlogAppendResult, RlogCommitError> commit(RlogOpPayloads ops, std::uint64_t commit_time);

    // After a checkpoint that covers every LSN up to `checkpoint_lsn`: deletes the segments other
    // than the current one whose LSNs all lie at or below it. A current segment grown past the
    // configured size whose every LSN the checkpoint covers is ended first (the log rolls to a new
    // segment), so that it goes as well. Reports nothing; any failure leaves
    // the remaining segments in place.
    void prune_segments(std::uint64_t checkpoint_lsn);

    std::uint64_t next_lsn() const;
    std::uint64_t last_commit_lsn() const;
    std::uint64_t next_segment_number() const;
    std::string current_segment_path() const;
    std::uint64_t current_segment_base_lsn() const;
    std::uint64_t segment_size() const noexcept { return segment_size_; }
    const std::string& directory() const noexcept { return directory_; }
    const std::string& data_file_name() const noexcept { return data_file_name_; }
    // Whether an fdatasync of this log has failed.
    bool poisoned() const;
    std::mutex& mutex() const noexcept { return mutex_; }

  private:
    // Ends the current segment and makes the next one, of `capacity` bytes.
    CoreResult<void> roll_locked(std::uint64_t capacity);
    void publish_durable(std::uint64_t end_lsn, std::shared_ptr<File> file);

    mutable std::mutex mutex_;
    const std::string directory_;
    const std::string data_file_name_;
    const std::uint64_t segment_size_;
    RlogSegment current_;
    const std::shared_ptr<RlogDurableState> durable_;
    std::uint64_t next_segment_number_;
    std::uint64_t next_lsn_;
    std::uint64_t last_commit_lsn_;
    std::atomic<std::uint64_t> next_sequence_;
};

// For the checkpoint: the log's next LSN, 0 when the database has no log.
std::uint64_t rlog_next_lsn(const Rlog* log);
// For the checkpoint: deletes the segments it covers; nothing when there is no log or the LSN is 0.
void rlog_prune_segments(Rlog* log, std::uint64_t checkpoint_lsn);

}  // namespace pelmanor
