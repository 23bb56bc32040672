/*
 * Opens a data file by mapping it and pointing one slot per page into the mapping, then serves
 * reads from those slots. Changes go through writable(), which swaps a mapped slot for an owned
 * copy, while the dirty set remembers what to write. A page write first calls stamp_dirty_pages(),
 * which seals the dirty pages and fills in the header, and can then hand the returned numbers to
 * write_in_place(). A full rewrite instead calls append_pages_not_held(), write_sealed_pages() and
 * finally map_written_pages(), which fills the empty slots. No method here takes a lock; the
 * parallel loops rely on each task touching different pages.
 */
#include "core/storage/page_manager.h"

#include <fcntl.h>
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/storage/bytes.h"
#include "core/storage/mmap.h"

namespace pelmanor {

CoreResult<PageManager> create_data_file(const std::string& path) {
    if (auto r = remove_file(path); !r) return core_fail(std::move(r.error()));
    auto file = File::open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    if (!file) return core_fail(std::move(file.error()));
    // The sequence counter starts at 0, so the first page write stamps 1 unless
    // continue_sequence() raises the counter before it.
    PageManager pm;
    const auto image = pm.header_.encode();
    if (auto r = file->write_all_at(image.data(), image.size(), 0); !r)
        return core_fail(std::move(r.error()));
    pm.path_ = path;
    pm.file_ = std::move(*file);
    return pm;
}

CoreResult<PageManager> PageManager::open(const std::string& path) {
    auto pm = open_unchecked(path);
    if (!pm) return pm;
    if (auto checked = pm->check_pages(); !checked) return core_fail(std::move(checked.error()));
    return pm;
}

CoreResult<PageManager> PageManager::open_unchecked(const std::string& path) {
    auto file = File::open(path, O_RDWR);
    if (!file) return core_fail(std::move(file.error()));
    auto size = file->size();
    if (!size) return core_fail(std::move(size.error()));
    if (*size < HEADER_SIZE) return core_fail(CoreError::invalid_format("file too small"));
    // Not populated up front: the kernel would map every page on this one thread, while the reads below
    // fault the pages in on the pool.
    auto mapping = MappedFile::map(*file, *size);
    if (!mapping) return core_fail(std::move(mapping.error()));
    const std::span<const std::uint8_t> bytes = mapping->bytes();
    if (bytes.size() < HEADER_SIZE) return core_fail(CoreError::invalid_format("file too small for header"));
    auto header = FileHeader::read(bytes.first(HEADER_SIZE));
    if (!header) return core_fail(std::move(header.error()));

    // Every page the header claims must lie inside the file before anything is sized by the count.
    const std::uint64_t fitting = (bytes.size() - HEADER_SIZE) / PAGE_SIZE;
    if (header->page_count > fitting) return core_fail(CoreError::page_not_found(fitting));

    // The pages are read in place; the free list is gathered on the pool, which also maps each page's
    // first bytes in parallel rather than on this thread.
    PageManager pm;
    const std::uint64_t count = header->page_count;
    // Sized before the loop so that tasks only assign to separate slots; growing the vector inside
    // it would move slots under other threads.
    pm.pages_.resize(count);
    tbb::enumerable_thread_specific<std::vector<std::uint64_t>> free_pages;
    tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, count, 16),
                      [&](const tbb::blocked_range<std::uint64_t>& range) {
                          for (std::uint64_t n = range.begin(); n != range.end(); ++n) {
                              // The cast drops const only to fit the slot's type. The mapping is
                              // read-only, so a store through this pointer would fault; writers
                              // must go through writable().
                              auto* buf = reinterpret_cast<PageBuf*>(
                                  const_cast<std::uint8_t*>(bytes.data() + HEADER_SIZE + n * PAGE_SIZE));
                              pm.pages_[n] = std::unique_ptr<PageBuf, PageFree>(buf, PageFree::in_mapping());
                              if (buf->bytes[8] == static_cast<std::uint8_t>(PageType::Free)) {
                                  free_pages.local().push_back(n);
                              }
                          }
                      });
    for (const auto& some : free_pages) pm.free_list_.insert(pm.free_list_.end(), some.begin(), some.end());
    // The per-thread lists arrive in no fixed order. Sorting makes reuse repeatable, and since
    // allocate_page() takes from the back, the highest free page is reused first.
    std::sort(pm.free_list_.begin(), pm.free_list_.end());
    // The slots filled above point into this mapping, so the manager has to keep it for as long as
    // it serves them.
    pm.mapped_ = std::move(*mapping);
    pm.path_ = path;
    pm.header_ = *header;
    pm.running_seq_ = header->checkpoint_seq;
    pm.file_ = std::move(*file);
    return pm;
}

bool PageManager::page_intact(std::uint64_t page_no) const noexcept {
    if (page_no >= pages_.size() || !pages_[page_no]) return false;
    const std::uint8_t* bytes = pages_[page_no]->bytes;
    return PageView(bytes, page_no).stored_checksum() == page_checksum(bytes);
}

CoreResult<void> PageManager::check_pages(bool except_records) const {
    const std::uint64_t count = pages_.size();
    // The value count stands for "no bad page found", since real page numbers are all below it.
    std::atomic<std::uint64_t> first_bad{count};
    tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, count, 16),
                      [&](const tbb::blocked_range<std::uint64_t>& range) {
                          for (std::uint64_t n = range.begin(); n != range.end(); ++n) {
                              // Numbers rise within a range, so nothing further on could lower the
                              // minimum. A stale relaxed read only costs some extra checks, as the
                              // result is settled by the exchange below.
                              if (n >= first_bad.load(std::memory_order_relaxed)) return;
                              // An empty slot is not skipped here: page_intact() returns false for
                              // it, and it is reported as PageNotFound after the loop.
                              if (except_records && pages_[n]) {
                                  const std::uint8_t type = pages_[n]->bytes[8];
                                  if (type == static_cast<std::uint8_t>(PageType::Node) ||
                                      type == static_cast<std::uint8_t>(PageType::Edge)) {
                                      continue;
                                  }
                              }
                              if (page_intact(n)) continue;
                              std::uint64_t seen = first_bad.load();
                              // Keeps the smallest number whatever the timing. If 40 is stored
                              // first, the task with page 7 replaces it; if 7 is stored first, the
                              // task with 40 sees 40 < 7 fail and leaves it. A failed exchange
                              // reloads seen, so the comparison is made afresh.
                              while (n < seen && !first_bad.compare_exchange_weak(seen, n)) {
                              }
                              return;
                          }
                      });
    if (const std::uint64_t n = first_bad.load(); n < count) {
        if (!pages_[n]) return core_fail(CoreError::page_not_found(n));
        const std::uint8_t* bytes = pages_[n]->bytes;
        return core_fail(
            CoreError::page_checksum_mismatch(n, PageView(bytes, n).stored_checksum(), page_checksum(bytes)));
    }
    return {};
}

std::uint64_t PageManager::allocate_page(PageType type) {
    std::uint64_t n;
    if (!free_list_.empty()) {
        n = free_list_.back();
        free_list_.pop_back();
    } else {
        n = pages_.size();
        // The new buffer's bytes are indeterminate, so nothing may read the page before
        // init_page_header() has run on it.
        pages_.push_back(std::make_unique_for_overwrite<PageBuf>());
    }
    init_page_header(Page(writable(n), n), type);
    mark_dirty(n);
    return n;
}

void PageManager::free_page(std::uint64_t page_no) {
    if (page_no >= pages_.size() || !pages_[page_no]) return;
    init_page_header(Page(writable(page_no), page_no), PageType::Free);
    mark_dirty(page_no);
    free_list_.push_back(page_no);
}

CoreResult<Page> PageManager::page_mut(std::uint64_t page_no) {
    if (page_no >= pages_.size() || !pages_[page_no]) return core_fail(CoreError::page_not_found(page_no));
    mark_dirty(page_no);
    return Page(writable(page_no), page_no);
}

// A view of a page still in the mapping keeps pointing there after the page's first write, because
// writable() moves the page to a copy. Take a new view after a write to see the change.
CoreResult<PageView> PageManager::page(std::uint64_t page_no) const {
    if (page_no >= pages_.size() || !pages_[page_no]) return core_fail(CoreError::page_not_found(page_no));
    return PageView(pages_[page_no]->bytes, page_no);
}

CoreResult<void> PageManager::read_page_header(std::uint64_t page_no, std::uint8_t* out) const {
    if (page_no >= pages_.size()) return core_fail(CoreError::page_not_found(page_no));
    // An owned buffer may hold changes that have not reached the file, so it must be read from
    // memory.
    if (pages_[page_no].get_deleter().own || !file_.is_open()) {
        std::memcpy(out, pages_[page_no]->bytes, kPageHeaderSize);
        return {};
    }
    // The pages of the mapping are the file's bytes as they were read: only pages with a buffer of their
    // own are ever written back.
    auto n = file_.read_at(out, kPageHeaderSize, HEADER_SIZE + page_no * PAGE_SIZE);
    if (!n) return core_fail(std::move(n.error()));
    if (*n != kPageHeaderSize) {
        std::memcpy(out, pages_[page_no]->bytes, kPageHeaderSize);  // a short file: read it in place
    }
    return {};
}

void seal_page(std::uint8_t* page, std::uint64_t seq) noexcept {
    store_u64(page + 16, seq);
    // The checksum comes last, after the sequence number is in place. page_intact() recomputes it
    // with this field already filled, so page_checksum() must not depend on these four bytes.
    store_u32(page + 40, page_checksum(page));
}

std::uint8_t* PageManager::writable(std::uint64_t page_no) {
    auto& page = pages_[page_no];
    if (!page.get_deleter().own) {
        auto copy = std::make_unique_for_overwrite<PageBuf>();
        std::memcpy(copy->bytes, page->bytes, PAGE_SIZE);
        // The page is read from its copy from now on; its mapped bytes need not stay resident beside it.
        mapped_.release_resident(page->bytes, PAGE_SIZE);
        // The assignment also replaces the deleter: the old one does not own and leaves the mapped
        // bytes alone, the new one, converted from default_delete, owns the copy. Later calls
        // therefore return this same buffer without copying.
        page = std::move(copy);
    }
    return page->bytes;
}

std::uint64_t PageManager::append_pages_not_held(std::uint64_t count) {
    const std::uint64_t first = pages_.size();
    pages_.resize(first + count);
    return first;
}

void PageManager::start_reading_pages(std::uint64_t first, std::uint64_t count) noexcept {
    std::uint64_t off = 0;
    // Only a hint: an offset that cannot be computed is passed over silently, and correctness does
    // not depend on the read-ahead.
    if (count != 0 && page_file_offset(first, off)) file_.start_readahead(off, count * PAGE_SIZE);
}

CoreResult<void> PageManager::map_written_pages() {
    if (mapped_.size() != 0) return core_fail(CoreError::io_message("the data file is mapped already"));
    const std::uint64_t count = pages_.size();
    std::uint64_t end = 0;
    if (count != 0 && !page_file_offset(count - 1, end)) return core_fail(CoreError::page_not_found(count - 1));
    // The offset found is where the last page starts, so one more page gives the end: for 3 pages,
    // HEADER_SIZE + 2 * PAGE_SIZE + PAGE_SIZE.
    if (count != 0) end += PAGE_SIZE;
    auto mapping = MappedFile::map(file_, end);
    if (!mapping) return core_fail(std::move(mapping.error()));
    const std::uint8_t* base = mapping->bytes().data();
    for (std::uint64_t n = 0; n < count; ++n) {
        // Pages that already have a buffer keep it, as the file may not hold their current bytes
        // yet.
        if (pages_[n]) continue;
        auto* buf = reinterpret_cast<PageBuf*>(const_cast<std::uint8_t*>(base + HEADER_SIZE + n * PAGE_SIZE));
        pages_[n] = std::unique_ptr<PageBuf, PageFree>(buf, PageFree::in_mapping());
    }
    mapped_ = std::move(*mapping);
    return {};
}

std::uint64_t PageManager::held_pages() const noexcept {
    std::uint64_t n = 0;
    // The null test is needed because an empty slot has a default deleter, whose own flag is true;
    // without it, pages not held would be counted.
    for (const auto& page : pages_) n += page && page.get_deleter().own ? 1 : 0;
    return n;
}

// Works from the caller's buffers and file_ without touching pages_, which is what lets another
// thread append slots meanwhile. Only the first page's offset is computed and the buffers follow
// back to back, so each must be made of whole pages or the later ones land at wrong offsets.
CoreResult<void> PageManager::write_sealed_pages(std::uint64_t first,
                                                 std::span<const std::span<const std::uint8_t>> pages) {
    std::uint64_t off = 0;
    if (!page_file_offset(first, off)) return core_fail(CoreError::page_not_found(first));
    std::uint64_t len = 0;
    for (const auto& page : pages) len += page.size();
    if (auto r = file_.write_all_at(pages, off); !r) return r;
    file_.start_writeback(off, len);
    return {};
}

std::vector<std::uint64_t> PageManager::stamp_dirty_pages() {
    // Each call takes a new number: from 7, the pages and the header get 8, and the next call uses
    // 9. Pages sealed ahead by the full rewrite match only if they used next_seq() with no
    // stamping in between.
    const std::uint64_t seq = ++running_seq_;
    std::vector<std::uint64_t> pages;
    pages.reserve(dirty_.size());
    for (std::uint64_t n : dirty_) {
        // mark_dirty() accepts any number, so those past the last page are dropped here, before
        // they are used as an index.
        if (n < pages_.size()) pages.push_back(n);
    }
    std::sort(pages.begin(), pages.end());
    // The numbers come from a set, so no page appears twice and no two tasks seal, or copy out of
    // the mapping, the same page.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pages.size(), 64),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          for (std::size_t i = range.begin(); i != range.end(); ++i) {
                              seal_page(writable(pages[i]), seq);
                          }
                      });
    // Counts every slot, including free pages and pages not held, because a page's number fixes
    // its place in the file.
    header_.page_count = pages_.size();
    header_.checkpoint_seq = seq;
    return pages;
}

CoreResult<void> PageManager::write_in_place(std::span<const std::uint64_t> pages,
                                             std::span<const std::uint8_t> header) {
    for (std::uint64_t n : pages) {
        std::uint64_t off = 0;
        page_file_offset(n, off);
        if (auto r = file_.write_all_at(pages_[n]->bytes, PAGE_SIZE, off); !r) return r;
    }
    // A failed page write returns before this, leaving the file's header untouched. The single
    // sync covers pages and header together, so until it returns a crash may leave any mix of old
    // and new bytes.
    if (auto r = file_.write_all_at(header.data(), header.size(), 0); !r) return r;
    return file_.sync();
}

}  // namespace pelmanor
