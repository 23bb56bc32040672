#pragma once
// The in-memory page store of one data file: every page (read in place from the file's mapping until it
// is first written, then an owned buffer; the full rewrite holds none of its record pages), a LIFO free list, the set of pages changed since the last page
// write, and the header fields the next write carries. Pages reach the file through the page log
// (page_log.h), or, for a file nobody reads yet, straight.

#include <absl/container/flat_hash_set.h>

#include <cstdint>
#include <memory>
#include <algorithm>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/graph/core_error.h"
#include "core/storage/file_io.h"
#include "core/storage/mmap.h"
#include "core/storage/page.h"

namespace pelmanor {

class PageManager {
  public:
    PageManager(PageManager&&) noexcept = default;
    PageManager& operator=(PageManager&&) noexcept = default;

    // Loads an existing data file: header and every page checksum. The pages are then read in place from
    // a read-only mapping of the file that the manager keeps; a page is copied when it is first written.
    static CoreResult<PageManager> open(const std::string& path);
    // The same without checking any page's checksum, for a loader that checks each page as it first reads
    // it (page_intact) and every page (check_pages) before it uses one it did not check or reports any
    // other failure of the file: reading a page right after its check finds it in the caches.
    static CoreResult<PageManager> open_unchecked(const std::string& path);
    // Whether the page's stored checksum matches its bytes (false past the last page).
    bool page_intact(std::uint64_t page_no) const noexcept;
    // PageChecksumMismatch for the first page whose checksum does not match, as open() gives it; checked
    // on the pool. With `except_records` the node and edge pages are left out.
    CoreResult<void> check_pages(bool except_records = false) const;

    // A page initialised empty with this type (the most recently freed page, else a new one), marked dirty.
    std::uint64_t allocate_page(PageType type);
    // Turns the page into a Free page, marks it dirty and pushes it on the free list. A number past the
    // last page does nothing; freeing a page twice pushes it twice.
    void free_page(std::uint64_t page_no);
    // The writable page, marked dirty; PageNotFound past the last page.
    CoreResult<Page> page_mut(std::uint64_t page_no);
    // The page for reading; PageNotFound past the last page.
    CoreResult<PageView> page(std::uint64_t page_no) const;
    void mark_dirty(std::uint64_t page_no) { dirty_.insert(page_no); }

    std::uint64_t num_pages() const noexcept { return pages_.size(); }
    const std::vector<std::uint64_t>& free_list() const noexcept { return free_list_; }
    const absl::flat_hash_set<std::uint64_t>& dirty_pages() const noexcept { return dirty_; }
    const std::string& path() const noexcept { return path_; }
    // The header fields the next header write carries; the checkpoint sets catalog_page, aux_page and
    // checkpoint_lsn here, the page log writer page_count and checkpoint_seq.
    FileHeader& header() noexcept { return header_; }
    const FileHeader& header() const noexcept { return header_; }
    // The counter from which the next page write takes its sequence number.
    std::uint64_t running_seq() const noexcept { return running_seq_; }
    // Makes the next page write take a sequence number after `seq` (a new file continuing the sequence
    // of the file it replaces, so a page log of the old file can never pass for one of the new).
    void continue_sequence(std::uint64_t seq) noexcept {
        if (seq > running_seq_) running_seq_ = seq;
    }
    // The sequence number the next page write will stamp into its pages and the header.
    std::uint64_t next_seq() const noexcept { return running_seq_ + 1; }

    // For building a new file page by page (the full rewrite): adds `count` pages after the last one that
    // the manager does not hold: their buffers are filled, sealed and written straight to the file by the
    // caller (write_sealed_pages), and dropped once written. Until map_written_pages the manager cannot
    // serve them (page() and page_mut() fail with PageNotFound). Returns the first new number. The pages
    // are not dirty; the file is used only once the next page write (which stamps the same sequence
    // number, next_seq()) has written the rest and the header.
    std::uint64_t append_pages_not_held(std::uint64_t count);
    // Writes pages first, first + 1, ... from the given buffers (this may run on another thread while
    // pages are appended) with a few large writes, and starts their write-back. Nothing is synced.
    CoreResult<void> write_sealed_pages(std::uint64_t first, std::span<const std::span<const std::uint8_t>> pages);
    // Turns writing past the page cache (O_DIRECT) on or off for the manager's descriptor, for pages
    // written once and not read back soon: the device takes them straight from the caller's buffers,
    // which, with their offsets and lengths, must then be aligned to 4096 bytes (page runs from aligned
    // buffers are). Io where the file system does not offer it. To be turned off before any other write.
    CoreResult<void> set_direct_writes(bool on) { return file_.set_direct(on); }
    // Asks the system to read pages first, first + 1, ... (count of them) into the page cache in the
    // background: pages written past the cache are then read back from the device by the system's own
    // work, while the caller goes on, not by whoever reads them first.
    void start_reading_pages(std::uint64_t first, std::uint64_t count) noexcept;
    // Once every page added by append_pages_not_held is written: maps the file read-only and serves those
    // pages from the mapping, as a manager opened on the file does. Fails when the manager already has a
    // mapping.
    CoreResult<void> map_written_pages();
    // How many pages have a buffer of their own (the rest are read from the file's mapping).
    std::uint64_t held_pages() const noexcept;

    // Lets the system take back the resident pages of the file's mapping once the graph has been read
    // from it; pages read in place later fault in again from the file.
    void release_mapped_pages() const noexcept { mapped_.release_resident(); }
    // The same for the pages first, first + 1, ... (count of them); a page with a buffer of its own is
    // not read from the mapping, so its part of the mapping is released as well.
    void release_mapped_pages(std::uint64_t first, std::uint64_t count) const noexcept {
        with_mapped_range(first, count, [&](const std::uint8_t* at, std::size_t n) { mapped_.release_resident(at, n); });
    }
    // Copies the page's header (its first kPageHeaderSize bytes) into `out`. A page read in place from the
    // mapping is read from the file instead: a look at every page's header through the mapping would
    // fault the whole file back in. PageNotFound past the last page; Io when the read fails.
    CoreResult<void> read_page_header(std::uint64_t page_no, std::uint8_t* out) const;
    // Maps the pages first, first + 1, ... of the file's mapping in one call ahead of reading them.
    void prefault_mapped_pages(std::uint64_t first, std::uint64_t count) const noexcept {
        with_mapped_range(first, count, [&](const std::uint8_t* at, std::size_t n) { mapped_.prefault(at, n); });
    }

    // The data file was renamed to `path` (the descriptor stays on the same file).
    void renamed(std::string path) { path_ = std::move(path); }

  private:
    // Calls f(address, length) for the part of the mapping that holds pages first, first + 1, ...
    template <typename F>
    void with_mapped_range(std::uint64_t first, std::uint64_t count, F&& f) const noexcept {
        const std::span<const std::uint8_t> file = mapped_.bytes();
        const std::uint64_t at = HEADER_SIZE + first * PAGE_SIZE;
        if (at < file.size()) f(file.data() + at, std::min<std::uint64_t>(count * PAGE_SIZE, file.size() - at));
    }

    friend CoreResult<PageManager> create_data_file(const std::string& path);
    friend CoreResult<void> write_pages_via_page_log(PageManager& pm);
    friend CoreResult<void> write_pages_unlogged(PageManager& pm);

    // Gives every dirty page the next sequence number and its checksum (in parallel), and the header the
    // page count and that sequence number. Returns the dirty page numbers in ascending order.
    std::vector<std::uint64_t> stamp_dirty_pages();
    // Writes these pages, then the header page, into the data file and syncs it.
    CoreResult<void> write_in_place(std::span<const std::uint64_t> pages, std::span<const std::uint8_t> header);

    PageManager() = default;

    struct PageBuf {
        std::uint8_t bytes[PAGE_SIZE];
    };
    // A page with a buffer of its own frees it; a page read in place from the mapping has nothing to free.
    struct PageFree {
        bool own = true;
        PageFree() = default;
        PageFree(std::default_delete<PageBuf>) noexcept {}
        static PageFree in_mapping() noexcept {
            PageFree f;
            f.own = false;
            return f;
        }
        void operator()(PageBuf* p) const noexcept {
            if (own) delete p;
        }
    };
    // The buffer of a page for writing: a page still read from the file's mapping is first copied into a
    // buffer of its own (the mapping is read-only and stays as the file was read).
    std::uint8_t* writable(std::uint64_t page_no);

    // The pages of the file as it was opened (or as the full rewrite wrote it) are read in place from a
    // read-only mapping of the file, kept for the manager's life; a page gets a buffer of its own when it
    // is first written, and so does every page added later. A page written by the full rewrite is null
    // here until the mapping is made. The checkpoint writes into the file only pages that have buffers of their own, so
    // what the mapping shows of the other pages never changes.
    MappedFile mapped_;
    std::vector<std::unique_ptr<PageBuf, PageFree>> pages_;
    std::vector<std::uint64_t> free_list_;
    std::string path_;
    absl::flat_hash_set<std::uint64_t> dirty_;
    FileHeader header_;
    std::uint64_t running_seq_ = 0;
    File file_;
};

// Creates a new data file with an empty version-6 header and returns its empty manager. A leftover at
// the path is removed first and the file is created exclusively, so a link planted there is never
// followed. Nothing is synced: the first page write does that.
CoreResult<PageManager> create_data_file(const std::string& path);

// Stamps a filled page with the sequence number of the write that carries it and then its checksum.
void seal_page(std::uint8_t* page, std::uint64_t seq) noexcept;

// Destroys the manager without writing anything: its descriptor is closed, its buffers freed.
inline void drop_page_manager(PageManager&& pm) {
    PageManager gone(std::move(pm));
}

}  // namespace pelmanor
