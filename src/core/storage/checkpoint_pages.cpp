#include "core/storage/checkpoint_pages.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "core/storage/bytes.h"
#include "core/storage/checkpoint.h"
#include "core/storage/page_manager.h"
#include "core/util/thread_locals.h"

namespace pelmanor {

namespace {

// Room a page has for records and their slot entries.
constexpr std::size_t kPageRoom = PAGE_SIZE - kPageHeaderSize;

}  // namespace

std::uint8_t* EncodedPiece::room(std::size_t n) {
    if (capacity - size < n) {
        const std::size_t want = std::max({n + size, 2 * capacity, std::size_t{1} << 16});
        auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(want);
        if (size != 0) std::memcpy(grown.get(), bytes.get(), size);
        bytes = std::move(grown);
        capacity = want;
    }
    return bytes.get() + size;
}

RecordPageWriter::RecordPageWriter(PageManager& pm, RecordPageSummary* summary)
    : pm_(pm), summary_(summary), seq_(pm.next_seq()), next_page_no_(pm.num_pages()), writer_(pm) {
    carry_[0].reserve(PAGE_SIZE);
    carry_[1].reserve(PAGE_SIZE);
}

RecordPageWriter::~RecordPageWriter() {
    if (locating_.valid()) locating_.wait();
}

void RecordPageWriter::note_room() {
    if (summary_ == nullptr || !has_open_) return;
    std::vector<std::int32_t>& rooms = open_type_ == PageType::Node ? summary_->node_room : summary_->edge_room;
    if (rooms.size() <= open_no_) rooms.resize(open_no_ + 1, -1);
    // The page's free space (what the records and their slot entries leave) less one slot entry.
    rooms[open_no_] = static_cast<std::int32_t>(kPageRoom - open_used_) - static_cast<std::int32_t>(kSlotEntrySize);
}

void RecordPageWriter::open_page(PageType type) {
    has_open_ = true;
    open_type_ = type;
    open_no_ = next_page_no_++;
    open_used_ = 0;
    if (type == PageType::Node) last_node_page_ = open_no_;
    if (type == PageType::Edge) last_edge_page_ = open_no_;
}

CoreResult<void> RecordPageWriter::place(std::span<const EncodedPiece> batch, PageType type,
                                         LocationMap* locs) {
    if (has_open_ && open_type_ != type) {
        if (auto r = close_open_page(); !r) return r;
    }
    // The records of the open page come first; their locations were handed over with their batch.
    refs_ = carry_refs_;
    std::size_t open_first = 0;
    closed_.clear();
    wait_for_locations();
    locations_.clear();
    for (const EncodedPiece& piece : batch) {
        std::uint32_t begin = 0;
        for (std::size_t k = 0; k < piece.ends.size(); ++k) {
            const std::uint32_t len = piece.ends[k] - begin;
            if (!has_open_ || open_used_ + len + kSlotEntrySize > kPageRoom) {
                if (has_open_) {
                    note_room();
                    closed_.push_back({open_no_, open_first, refs_.size()});
                }
                open_page(type);
                open_first = refs_.size();
            }
            const auto slot = static_cast<std::uint16_t>(refs_.size() - open_first);
            refs_.push_back({piece.bytes.get() + begin, len});
            open_used_ += len + kSlotEntrySize;
            if (locs != nullptr) locations_.emplace_back(piece.ids[k], RecordLocation{open_no_, slot});
            if (summary_ != nullptr) summary_->spans.cover(open_no_, piece.ids[k]);
            begin = piece.ends[k];
        }
        if (piece.error) return core_fail(*piece.error);
    }
    if (locs != nullptr) {
        locating_ = start_async([this, locs] {
            for (const auto& [id, loc] : locations_) (*locs)[id] = loc;
        });
    }
    if (auto r = write_closed(type); !r) return r;
    // The open page's records move to the carry buffer not in use, as the batch's buffers go back to
    // the caller (they may themselves lie in the other carry buffer).
    const int next = 1 - carry_cur_;
    std::vector<std::uint8_t>& carry = carry_[next];
    std::size_t total = 0;
    for (std::size_t i = open_first; i < refs_.size(); ++i) total += refs_[i].len;
    carry.resize(total);
    carry_refs_.clear();
    std::size_t at = 0;
    for (std::size_t i = open_first; i < refs_.size(); ++i) {
        std::memcpy(carry.data() + at, refs_[i].bytes, refs_[i].len);
        carry_refs_.push_back({carry.data() + at, refs_[i].len});
        at += refs_[i].len;
    }
    carry_cur_ = next;
    return {};
}

CoreResult<void> RecordPageWriter::write_closed(PageType type) {
    if (closed_.empty()) return {};
    const std::uint64_t first = pm_.append_pages_not_held(closed_.size());
    if (first != closed_.front().page_no) {
        return core_fail(CoreError::invalid_format("full rewrite: pages appended out of order"));
    }
    auto buffer = writer_.take(closed_.size());
    if (!buffer) return core_fail(std::move(buffer.error()));
    auto* const base = static_cast<std::uint8_t*>(buffer->data());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, closed_.size(), 4),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          for (std::size_t i = range.begin(); i != range.end(); ++i) {
                              const PageLayout& page = closed_[i];
                              std::uint8_t* p = base + i * PAGE_SIZE;
                              const std::size_t count = page.last - page.first;
                              std::size_t off = PAGE_SIZE;
                              std::uint8_t* dir = p + kPageHeaderSize;
                              for (std::size_t k = 0; k < count; ++k) {
                                  const RecordRef& r = refs_[page.first + k];
                                  off -= r.len;
                                  std::memcpy(p + off, r.bytes, r.len);
                                  store_u16(dir + kSlotEntrySize * k, static_cast<std::uint16_t>(off));
                                  store_u16(dir + kSlotEntrySize * k + 2, static_cast<std::uint16_t>(r.len));
                              }
                              const std::size_t free_start = kPageHeaderSize + kSlotEntrySize * count;
                              std::memset(p + free_start, 0, off - free_start);
                              std::memset(p, 0, kPageHeaderSize);
                              store_u64(p, page.page_no);
                              p[8] = static_cast<std::uint8_t>(type);
                              store_u16(p + 10, static_cast<std::uint16_t>(count));
                              store_u16(p + 12, static_cast<std::uint16_t>(free_start));
                              store_u16(p + 14, static_cast<std::uint16_t>(off));
                              seal_page(p, seq_);
                          }
                      });
    writer_.submit(first, std::move(*buffer), closed_.size());
    return {};
}

CoreResult<void> RecordPageWriter::close_open_page() {
    if (!has_open_) return {};
    note_room();
    has_open_ = false;
    refs_ = carry_refs_;
    carry_refs_.clear();
    closed_.assign(1, PageLayout{open_no_, 0, refs_.size()});
    return write_closed(open_type_);
}

void RecordPageWriter::wait_for_locations() {
    if (locating_.valid()) locating_.get();
}

CoreResult<void> RecordPageWriter::finish() {
    auto closed = close_open_page();
    auto written = writer_.finish();
    wait_for_locations();
    if (!closed) return closed;
    return written;
}

PageRunWriter::~PageRunWriter() {
    // finish() joins the thread before anything in it can run out of memory; its error is dropped here.
    try {
        (void)finish();
    } catch (const std::exception&) {
    }
}

CoreResult<BulkMemory> PageRunWriter::take(std::size_t pages) {
    BulkMemory buffer;
    {
        std::unique_lock lock(mutex_);
        returned_.wait(lock, [&] { return !pool_.empty() || made_ < kBuffers; });
        if (!pool_.empty()) {
            buffer = std::move(pool_.back());
            pool_.pop_back();
        } else {
            // Room for every buffer, so that the writer thread hands them back without allocating.
            pool_.reserve(kBuffers);
            if (!out_of_memory_) out_of_memory_ = CoreError::io_message("out of memory while writing the data file");
            ++made_;
        }
    }
    if (buffer.size() < pages * PAGE_SIZE) {
        // Room for more pages than asked, and never less than the largest buffer made before: a new
        // buffer's memory is zeroed by the system as it is first filled, so a buffer taken for a short
        // run (the last page of a type) must not have to be made again for the next full one.
        const std::size_t want = std::max({pages + pages / 4 + 16, kMinRunPages, largest_});
        largest_ = want;
        auto grown = BulkMemory::make(want * PAGE_SIZE);
        if (!grown) {
            std::lock_guard lock(mutex_);
            --made_;
            returned_.notify_one();
            return core_fail(std::move(grown.error()));
        }
        buffer = std::move(*grown);
    }
    return buffer;
}

void PageRunWriter::submit(std::uint64_t first, BulkMemory buffer, std::size_t pages) {
    {
        std::lock_guard lock(mutex_);
        if (error_) {
            pool_.push_back(std::move(buffer));
            returned_.notify_one();
            return;
        }
        queue_.push_back(Run{first, std::move(buffer), pages});
    }
    if (!tried_direct_) {
        // Only a speed-up: where it cannot be had, the runs go through the page cache.
        tried_direct_ = true;
        direct_ = pm_.set_direct_writes(true).has_value();
    }
    if (!thread_.joinable()) {
        bool started = false;
        if (room_for_a_thread()) {
            try {
                thread_ = std::thread([this] { work(); });
                started = true;
            } catch (const std::system_error&) {
            }
        }
        if (!started) {
            // No thread to be had (memory for it ran out): the queued runs are written here.
            {
                std::lock_guard lock(mutex_);
                closing_ = true;
            }
            work();
            closing_ = false;
        }
    } else {
        wake_.notify_one();
    }
}

void PageRunWriter::work() {
    prepare_thread_locals();
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [&] { return closing_ || !queue_.empty(); });
        if (queue_.empty()) return;
        Run run = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(run.buffer.data()),
                                                  run.pages * PAGE_SIZE);
        CoreResult<void> r;
        bool out_of_memory = false;
        try {
            r = write_run(run.first, bytes);
            if (r) reach_checkpoint_step(CheckpointStep::RecordPagesWriting);
        } catch (const std::bad_alloc&) {
            // Nothing may escape the thread: the failure becomes the writing's, with the error made
            // beforehand (take() made it before the first buffer; the first failure ends the writing).
            out_of_memory = true;
        }
        lock.lock();
        if (out_of_memory) r = std::unexpected(std::move(*out_of_memory_));
        pool_.push_back(std::move(run.buffer));
        if (!r) {
            error_ = std::move(r.error());
            for (Run& left : queue_) pool_.push_back(std::move(left.buffer));
            queue_.clear();
        }
        returned_.notify_all();
    }
}

CoreResult<void> PageRunWriter::write_run(std::uint64_t first, std::span<const std::uint8_t> bytes) {
    auto r = pm_.write_sealed_pages(first, std::span(&bytes, 1));
    // The file is read soon after the rewrite (by an incremental checkpoint, or an open), and a run
    // written past the page cache would then be read from the device page by page.
    if (r && direct_) pm_.start_reading_pages(first, bytes.size() / PAGE_SIZE);
    // EINVAL: the file system takes no direct write of this alignment after all.
    if (r || !direct_ || r.error().kind != CoreErrorKind::Io || r.error().os_error != EINVAL) return r;
    if (auto off = pm_.set_direct_writes(false); !off) return off;
    direct_ = false;
    return pm_.write_sealed_pages(first, std::span(&bytes, 1));
}

CoreResult<void> PageRunWriter::finish() {
    if (thread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        wake_.notify_one();
        thread_.join();
        closing_ = false;
    }
    if (direct_) {
        // The manager's later writes (the catalog, the header) come from buffers of any alignment.
        direct_ = false;
        if (auto r = pm_.set_direct_writes(false); !r && !error_) error_ = std::move(r.error());
    }
    if (error_) return core_fail(*error_);
    return {};
}

}  // namespace pelmanor
