#pragma once
// The record pages of a full rewrite, laid out, filled and written while the records are still being
// encoded.
//
// The full rewrite appends records one after another: a record goes into the open page of its type while
// that page has room for it and its slot entry, else into a new page at the end of the file. Under that
// rule every page's content follows from the sequence of encoded records alone, so a batch of records
// encoded on the pool (in order) is laid out by one quick pass over their lengths, its complete pages are
// filled and sealed on the pool, and they are written to the file on a thread of their own while the next
// batch is encoded; the record locations are entered on another. The file is byte for byte what placing
// the records one by one with append_record and writing the pages afterwards produces.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/graph/core_error.h"
#include "core/storage/database.h"
#include "core/storage/mmap.h"
#include "core/storage/page.h"

namespace pelmanor {

class PageManager;

// Consecutive records of a batch, encoded one after another by one task.
struct EncodedPiece {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
    std::size_t capacity = 0;
    std::vector<std::uint32_t> ends;  // where each record ends in `bytes`
    std::vector<std::uint64_t> ids;   // each record's id
    std::optional<CoreError> error;   // the first record that failed; it and the rest are missing

    void clear() {
        size = 0;
        ends.clear();
        ids.clear();
        error.reset();
    }
    // Room for n more bytes at the end (not initialised).
    std::uint8_t* room(std::size_t n);
};

// Writes runs of sealed pages, in the order given, on a thread of its own: the caller goes on filling
// pages while the file takes them at the device's pace. A run is filled in a buffer taken from a small
// pool and goes back to it once written, so the pages in flight (at most kBuffers runs) are all the
// memory the written pages ever take; the manager holds none of them. Where the file system allows, the
// runs bypass the page cache: filling the cache from this one thread is a copy of every byte into memory
// the system has to find first, and is slower than the device, which takes aligned buffers as they are.
// Each run written is then read back into the cache in the background by the system itself, so that the
// file's first readers find it there.
class PageRunWriter {
  public:
    // Runs being filled, queued or written at once; taking another waits for the writer.
    static constexpr std::size_t kBuffers = 3;

    explicit PageRunWriter(PageManager& pm) : pm_(pm) {}
    // Waits for the runs still queued.
    ~PageRunWriter();
    PageRunWriter(const PageRunWriter&) = delete;
    PageRunWriter& operator=(const PageRunWriter&) = delete;

    // A buffer with room for `pages` pages (contents undefined), to fill and hand to submit(); waits while
    // every buffer of the pool is in flight. Io when memory for it cannot be had.
    CoreResult<BulkMemory> take(std::size_t pages);
    // Queues the first `pages` pages of the buffer as pages first, first + 1, ... After a failure nothing
    // more is written (the buffer goes straight back to the pool).
    void submit(std::uint64_t first, BulkMemory buffer, std::size_t pages);
    // Waits until every queued run is written and the manager's descriptor writes through the page cache
    // again; the first failure.
    CoreResult<void> finish();

    // How many buffers the pool made (never more than kBuffers).
    std::size_t buffers_made() const noexcept { return made_; }

  private:
    struct Run {
        std::uint64_t first;
        BulkMemory buffer;
        std::size_t pages;
    };
    void work();
    CoreResult<void> write_run(std::uint64_t first, std::span<const std::uint8_t> bytes);

    PageManager& pm_;
    std::mutex mutex_;
    std::condition_variable wake_;      // the writer: a run queued or closing
    std::condition_variable returned_;  // take(): a buffer back in the pool
    std::deque<Run> queue_;
    std::vector<BulkMemory> pool_;
    std::size_t made_ = 0;
    // Pages of the largest buffer made, and the fewest any is made with (a batch of records takes about
    // 2 MB of pages).
    std::size_t largest_ = 0;
    static constexpr std::size_t kMinRunPages = 256;
    bool closing_ = false;
    std::optional<CoreError> error_;
    // The error of memory running out on the writer thread, made beforehand on the caller's.
    std::optional<CoreError> out_of_memory_;
    std::thread thread_;
    // Whether the runs go past the page cache: tried at the first run, given up for good when the file
    // system refuses such a write; turned off again when the writing ends.
    bool direct_ = false;
    bool tried_direct_ = false;
};

class RecordPageWriter {
  public:
    // Pages go after the last page of `pm`, a manager of a new file that nothing reads until the full
    // rewrite has written and synced it. The manager does not hold them (append_pages_not_held): they
    // are filled in the writer's buffers and dropped once written.
    // With `summary`, each record's id is noted in the span of the page it goes on, and each page's room
    // once it is closed.
    explicit RecordPageWriter(PageManager& pm, RecordPageSummary* summary = nullptr);
    // Waits for the writes and location updates still running.
    ~RecordPageWriter();
    RecordPageWriter(const RecordPageWriter&) = delete;
    RecordPageWriter& operator=(const RecordPageWriter&) = delete;

    // Places the records of a batch (its pieces in record order) after all placed before; an open page of
    // another type is closed first. Each record's location is entered into `locs` unless it is null (from
    // another thread: `locs` is not to be touched until finish() returned; a later location of an id
    // replaces an earlier). A piece's error ends the placing with that error (the first failing record in
    // order). The batch may be reused as soon as this returns.
    CoreResult<void> place(std::span<const EncodedPiece> batch, PageType type, LocationMap* locs);
    // Closes the open page and waits until every page is written and every location entered. Returns
    // the first failed write.
    CoreResult<void> finish();

    // The last page opened for records of this type (the current page that sequential placement would
    // leave behind), if any.
    std::optional<std::uint64_t> last_page(PageType type) const {
        return type == PageType::Node ? last_node_page_ : type == PageType::Edge ? last_edge_page_ : std::nullopt;
    }
    // How many page buffers the writing took (the pages it ever held at once are at most these runs).
    std::size_t buffers_made() const noexcept { return writer_.buffers_made(); }

  private:
    struct RecordRef {
        const std::uint8_t* bytes;
        std::uint32_t len;
    };
    struct PageLayout {
        std::uint64_t page_no;
        std::size_t first;  // its records are refs_[first, last)
        std::size_t last;
    };

    void open_page(PageType type);
    // Notes the room the open page is left with, when a summary is kept.
    void note_room();
    // Fills, seals and hands to the writing thread the pages in closed_, whose records are in refs_.
    CoreResult<void> write_closed(PageType type);
    CoreResult<void> close_open_page();
    void wait_for_locations();

    PageManager& pm_;
    RecordPageSummary* summary_;
    std::uint64_t seq_;
    std::uint64_t next_page_no_;
    // The open page: its number and type, its records (copied out of their batch into carry_), and the
    // bytes they take with their slot entries.
    bool has_open_ = false;
    PageType open_type_ = PageType::Node;
    std::uint64_t open_no_ = 0;
    std::size_t open_used_ = 0;
    std::optional<std::uint64_t> last_node_page_;
    std::optional<std::uint64_t> last_edge_page_;
    std::vector<std::uint8_t> carry_[2];
    int carry_cur_ = 0;
    std::vector<RecordRef> carry_refs_;

    std::vector<RecordRef> refs_;
    std::vector<PageLayout> closed_;
    std::vector<std::pair<std::uint64_t, RecordLocation>> locations_;
    std::future<void> locating_;
    PageRunWriter writer_;
};

}  // namespace pelmanor
