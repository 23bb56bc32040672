#include "core/storage/rlog/rlog.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <thread>

namespace pelmanor {

namespace {

CoreResult<void> datasync_retrying(File& file) {
    while (true) {
        auto r = file.datasync();
        if (r || r.error().os_error != EINTR) return r;
    }
}

// For crash tests that stop a large commit at a chosen point whatever the machine's speed: with
// PELMANOR_TEST_KILL_AFTER_LOG_PARTS=k in the environment, the process ends by SIGKILL as soon as the k-th
// part of a batch written in parts (counted over the process; the last part, with the Commit record, too) is
// in the segment file.
void after_part_written() {
    static const std::uint64_t kill_after = [] {
        const char* text = std::getenv("PELMANOR_TEST_KILL_AFTER_LOG_PARTS");
        return text == nullptr ? std::uint64_t{0} : std::strtoull(text, nullptr, 10);
    }();
    static std::atomic<std::uint64_t> written{0};
    if (kill_after != 0 && written.fetch_add(1) + 1 == kill_after) ::raise(SIGKILL);
}

// Writes the parts of a long batch to the segment in order on a thread of its own while the batch goes on
// being built; a few parts wait at most, so the memory the batch holds stays bounded. The first failure
// stops the writing and is every later call's answer.
class PartWriter {
  public:
    using Pieces = std::vector<std::vector<std::uint8_t>>;
    explicit PartWriter(RlogSegment& segment) : segment_(segment) {}
    ~PartWriter() { (void)finish(); }
    PartWriter(const PartWriter&) = delete;
    PartWriter& operator=(const PartWriter&) = delete;

    // Queues the part at `at` (a data-area offset), waiting while too many parts wait.
    CoreResult<void> add(std::uint64_t at, Pieces pieces) {
        std::unique_lock lk(mutex_);
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
        room_.wait(lk, [&] { return queue_.size() < kMaxWaiting || error_; });
        if (error_) return core_fail(*error_);
        queue_.push_back({at, std::move(pieces)});
        work_.notify_one();
        return {};
    }
    // Waits until every queued part is written and ends the thread; the first failure.
    CoreResult<void> finish() {
        {
            std::lock_guard lk(mutex_);
            stop_ = true;
            work_.notify_one();
        }
        if (thread_.joinable()) thread_.join();
        if (error_) return core_fail(*error_);
        return {};
    }

  private:
    static constexpr std::size_t kMaxWaiting = 3;
    struct Part {
        std::uint64_t at = 0;
        Pieces pieces;
    };
    void run() {
        std::unique_lock lk(mutex_);
        for (;;) {
            work_.wait(lk, [&] { return !queue_.empty() || stop_; });
            if (queue_.empty()) return;
            Part part = std::move(queue_.front());
            lk.unlock();
            auto written = error_ ? CoreResult<void>{} : segment_.write_part(part.at, part.pieces);
            if (written) after_part_written();
            part.pieces.clear();
            lk.lock();
            queue_.pop_front();
            if (!written && !error_) error_ = std::move(written.error());
            room_.notify_all();
        }
    }

    RlogSegment& segment_;
    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable room_;
    std::deque<Part> queue_;
    std::optional<CoreError> error_;
    bool stop_ = false;
    std::thread thread_;
};

CoreError poisoned_error(const std::string& why) {
    return CoreError::io_message(
        fmt::format("rlog durability poisoned by earlier fdatasync failure: {}", why));
}

}  // namespace

Rlog::Rlog(std::string directory, std::string data_file_name, RlogSegment current, const State& state)
    : directory_(std::move(directory)),
      data_file_name_(std::move(data_file_name)),
      segment_size_(state.segment_size),
      current_(std::move(current)),
      durable_(std::make_shared<RlogDurableState>()),
      next_segment_number_(state.next_segment_number),
      next_lsn_(state.next_lsn),
      last_commit_lsn_(state.last_commit_lsn),
      next_sequence_(state.next_sequence) {}

void Rlog::publish_durable(std::uint64_t end_lsn, std::shared_ptr<File> file) {
    std::lock_guard lk(durable_->mutex);
    durable_->published = std::max(durable_->published, end_lsn);
    durable_->sync_file = std::move(file);
}

CoreResult<void> Rlog::roll_locked(std::uint64_t capacity) {
    // Everything in the segment being ended must be on disk before later LSNs live in another file.
    if (auto r = datasync_retrying(*current_.file()); !r) {
        std::lock_guard lk(durable_->mutex);
        if (!durable_->poison) durable_->poison = r.error().message();
        durable_->cv.notify_all();
        return r;
    }
    const std::string path = rlog_segment_path(directory_, data_file_name_, next_segment_number_);
    auto created =
        RlogSegment::create(path, RlogSegmentHeader::fresh(next_segment_number_, next_lsn_), capacity);
    if (!created) return core_fail(std::move(created.error()));
    current_ = std::move(*created);
    ++next_segment_number_;

    std::lock_guard lk(durable_->mutex);
    durable_->durable = std::max(durable_->durable, next_lsn_);
    durable_->sync_file = current_.file();
    durable_->cv.notify_all();
    return {};
}

CoreResult<RlogAppendResult> Rlog::append_batch(RlogOpPayloads ops, std::uint64_t commit_time) {
    return append_built(
        [&](RlogBatchBuilder& batch) -> CoreResult<void> {
            for (const auto& op : ops) {
                if (auto added = batch.add_op(op); !added) return added;
            }
            return {};
        },
        commit_time);
}

CoreResult<RlogAppendResult> Rlog::append_built(const BatchFill& fill, std::uint64_t commit_time) {
    std::lock_guard lk(mutex_);
    const std::uint64_t sequence = next_sequence_.fetch_add(1);
    // A large batch goes to the current segment as it is built, a part at a time, rather than being held
    // whole: its records carry LSNs from the segment's write offset on, so the segment grows to take them
    // wherever they pass its end. Only its Commit record, written last, makes it part of the log; a failure
    // before that clears what was written, and a crash leaves a batch without one, which reading ignores.
    // The parts are written on a thread of their own while the batch goes on; the last one, with the Commit
    // record, only after every part before it is written.
    const std::uint64_t start = current_.write_offset();
    std::uint64_t streamed = 0;
    PartWriter writer(current_);
    // The LSNs of a part must not pass the last one; the size it adds to the batch.
    auto part_size = [&](std::span<const std::vector<std::uint8_t>> pieces) -> CoreResult<std::uint64_t> {
        std::uint64_t size = 0;
        for (const auto& piece : pieces) size += piece.size();
        if (size > UINT64_MAX - next_lsn_ - streamed) {
            return core_fail(CoreError::invalid_format(fmt::format(
                "rlog: a transaction of {} bytes at LSN {} would pass the last log sequence number",
                streamed + size, next_lsn_)));
        }
        return size;
    };
    auto stream = [&](std::vector<std::vector<std::uint8_t>>& pieces) -> CoreResult<void> {
        auto size = part_size(pieces);
        if (!size) return core_fail(std::move(size.error()));
        if (auto r = writer.add(start + streamed, std::move(pieces)); !r) return r;
        pieces.clear();
        streamed += *size;
        return {};
    };
    auto stream_last = [&](std::span<const std::vector<std::uint8_t>> pieces) -> CoreResult<void> {
        auto size = part_size(pieces);
        if (!size) return core_fail(std::move(size.error()));
        if (auto r = writer.finish(); !r) return r;
        if (auto r = current_.write_part(start + streamed, pieces); !r) return r;
        after_part_written();
        streamed += *size;
        return {};
    };
    RlogBatchBuilder batch(next_lsn_, stream);
    auto failed = [&](CoreError error) -> CoreResult<RlogAppendResult> {
        (void)writer.finish();
        current_.drop_parts();
        return core_fail(std::move(error));
    };
    if (auto filled = fill(batch); !filled) return failed(std::move(filled.error()));
    if (auto done = batch.finish(last_commit_lsn_, sequence, commit_time); !done)
        return failed(std::move(done.error()));
    const std::uint64_t len = batch.size();
    // LSNs never wrap: a batch that would reach past the last LSN is refused (its LSNs, computed past the
    // top, are never written).
    if (len > UINT64_MAX - next_lsn_) {
        return failed(CoreError::invalid_format(fmt::format(
            "rlog: a transaction of {} bytes at LSN {} would pass the last log sequence number", len, next_lsn_)));
    }
    if (batch.spilled() > 0) {
        if (auto r = stream_last(batch.pieces()); !r) return failed(std::move(r.error()));
        current_.end_parts(start + len);
    } else {
        if (len > current_.remaining()) {
            // A batch larger than a segment's data area gets a segment of its own, sized to hold it whole;
            // the next commit finds it full and rolls to a segment of the configured size again. A batch
            // that not even the largest segment file can hold fails before a segment is made for nothing.
            std::uint64_t capacity = segment_size_;
            if (len > segment_size_ - kRlogSegmentHeaderSize) {
                if (len > kRlogMaxSegmentFileSize - kRlogSegmentHeaderSize) {
                    return core_fail(CoreError::invalid_format(
                        fmt::format("rlog: transaction ({} bytes) exceeds the largest log segment ({} bytes)",
                                    len, kRlogMaxSegmentFileSize)));
                }
                capacity = kRlogSegmentHeaderSize + len;
            }
            // The batch's LSNs do not depend on the segment, so the bytes stay valid across the roll.
            if (auto r = roll_locked(capacity); !r) return core_fail(std::move(r.error()));
        }
        if (auto r = current_.append(std::span(batch.pieces())); !r) return core_fail(std::move(r.error()));
    }
    const std::uint64_t end = batch.commit_lsn() + kRlogCommitRecordSize;
    next_lsn_ = end;
    last_commit_lsn_ = batch.commit_lsn();
    publish_durable(end, current_.file());
    return RlogAppendResult{sequence, batch.commit_lsn(), end};
}

CoreResult<void> Rlog::wait_durable(std::uint64_t end_lsn) {
    RlogDurableState& ds = *durable_;
    std::unique_lock lk(ds.mutex);
    while (true) {
        if (ds.poison) return core_fail(poisoned_error(*ds.poison));
        if (ds.durable >= end_lsn) return {};
        if (ds.published < end_lsn) {
            // Nothing appended reaches that far; no sync could ever cover it.
            return core_fail(CoreError::invalid_format(
                fmt::format("rlog: wait for LSN {} beyond the appended end {}", end_lsn, ds.published)));
        }
        if (ds.syncing) {
            ds.cv.wait(lk);
            continue;
        }
        ds.syncing = true;
        const std::uint64_t target = ds.published;
        std::shared_ptr<File> file = ds.sync_file;
        lk.unlock();
        CoreResult<void> synced = file ? datasync_retrying(*file) : CoreResult<void>{};
        file.reset();
        lk.lock();
        ds.syncing = false;
        if (synced) {
            ds.durable = std::max(ds.durable, target);
        } else if (!ds.poison) {
            ds.poison = synced.error().message();
        }
        ds.cv.notify_all();
    }
}

std::expected<RlogAppendResult, RlogCommitError> Rlog::commit(RlogOpPayloads ops, std::uint64_t commit_time) {
    auto appended = append_batch(ops, commit_time);
    if (!appended) return std::unexpected(RlogCommitError{std::move(appended.error()), false});
    if (auto r = wait_durable(appended->end_lsn); !r) {
        return std::unexpected(RlogCommitError{std::move(r.error()), true});
    }
    return *appended;
}

void Rlog::prune_segments(std::uint64_t checkpoint_lsn) {
    if (checkpoint_lsn == 0) return;
    std::lock_guard lk(mutex_);
    // A segment grown past the configured size for a large batch is full (the next commit would roll),
    // and the checkpoint covers every byte of it: the log moves on to a new segment now so that it can go,
    // rather than being read through at every open until some later commit rolls.
    if (current_.capacity() > segment_size_ && next_lsn_ == checkpoint_lsn && current_.base_lsn() < checkpoint_lsn) {
        if (!roll_locked(segment_size_)) return;
    }
    auto listed = list_rlog_segments(directory_, data_file_name_);
    if (!listed) return;
    struct Seg {
        std::string path;
        std::uint64_t base;
    };
    std::vector<Seg> segs;
    for (auto& path : *listed) {
        auto h = read_segment_header(path);
        if (!h) return;
        segs.push_back({std::move(path), h->header.base_lsn});
    }
    std::stable_sort(segs.begin(), segs.end(), [](const Seg& a, const Seg& b) { return a.base < b.base; });
    const std::filesystem::path active(current_.path());
    bool deleted = false;
    for (std::size_t i = 0; i < segs.size(); ++i) {
        if (std::filesystem::path(segs[i].path) == active) continue;
        const std::uint64_t following = i + 1 < segs.size() ? segs[i + 1].base : current_.base_lsn();
        const std::uint64_t last_lsn = following == 0 ? 0 : following - 1;
        if (last_lsn > checkpoint_lsn) continue;
        if (!remove_file(segs[i].path)) break;
        deleted = true;
    }
    if (deleted) (void)sync_dir(directory_);
}

std::uint64_t Rlog::next_lsn() const {
    std::lock_guard lk(mutex_);
    return next_lsn_;
}

std::uint64_t Rlog::last_commit_lsn() const {
    std::lock_guard lk(mutex_);
    return last_commit_lsn_;
}

std::uint64_t Rlog::next_segment_number() const {
    std::lock_guard lk(mutex_);
    return next_segment_number_;
}

std::string Rlog::current_segment_path() const {
    std::lock_guard lk(mutex_);
    return current_.path();
}

std::uint64_t Rlog::current_segment_base_lsn() const {
    std::lock_guard lk(mutex_);
    return current_.base_lsn();
}

std::uint64_t rlog_next_lsn(const Rlog* log) {
    return log == nullptr ? 0 : log->next_lsn();
}

void rlog_prune_segments(Rlog* log, std::uint64_t checkpoint_lsn) {
    if (log != nullptr) log->prune_segments(checkpoint_lsn);
}

bool Rlog::poisoned() const {
    std::lock_guard lk(durable_->mutex);
    return durable_->poison.has_value();
}

}  // namespace pelmanor
