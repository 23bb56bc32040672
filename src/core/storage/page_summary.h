#pragma once
// For each page of a data file, a span of ids that holds the id of every live record on the page.
//
// A checkpoint that changes a few records has to tombstone their old slots, so it needs to know where
// those records lie. Keeping every record's location costs 8 bytes per record, and reading them all back
// from the file means reading the whole file; the spans cost 16 bytes per page instead. The loader and
// the full rewrite see every record of every page and note its id in its page's span. The spans are not
// changed after that: a record the incremental checkpoint places later has its location kept in the
// location maps, and a record tombstoned since only leaves its span wider than needed. So a span may hold
// ids its page no longer has, never miss one of the records that were there. To find a record not in
// the maps, only the pages whose span holds its id are read.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "core/storage/page.h"

namespace pelmanor {

class PageManager;

class PageIdSpans {
  public:
    // No page holds any id.
    void assign(std::uint64_t pages) { spans_.assign(pages, Span{}); }
    void clear() { spans_ = std::vector<Span>(); }
    std::uint64_t pages() const noexcept { return spans_.size(); }

    // Notes a record of this id on the page (from one thread per page at a time).
    void cover(std::uint64_t page, std::uint64_t id) {
        if (page >= spans_.size()) spans_.resize(page + 1);
        spans_[page].add(id);
    }
    // Adds a span gathered elsewhere for this page.
    void cover(std::uint64_t page, std::uint64_t lo, std::uint64_t hi) {
        if (lo > hi) return;
        cover(page, lo);
        cover(page, hi);
    }
    bool holds(std::uint64_t page, std::uint64_t id) const noexcept {
        return page < spans_.size() && spans_[page].holds(id);
    }

    // The pages, ascending, whose span holds at least one of the ids (which must ascend).
    std::vector<std::uint64_t> pages_holding(std::span<const std::uint64_t> ids) const {
        std::vector<std::uint64_t> out;
        if (ids.empty()) return out;
        for (std::uint64_t p = 0; p < spans_.size(); ++p) {
            const Span& s = spans_[p];
            if (s.lo > s.hi) continue;
            const auto it = std::lower_bound(ids.begin(), ids.end(), s.lo);
            if (it != ids.end() && *it <= s.hi) out.push_back(p);
        }
        return out;
    }

  private:
    // [lo, hi]; empty while lo > hi.
    struct Span {
        std::uint64_t lo = std::numeric_limits<std::uint64_t>::max();
        std::uint64_t hi = 0;
        void add(std::uint64_t id) noexcept {
            lo = std::min(lo, id);
            hi = std::max(hi, id);
        }
        bool holds(std::uint64_t id) const noexcept { return lo <= id && id <= hi; }
    };
    std::vector<Span> spans_;
};

// What placements learned about the pages of one type, so that first fit need not look at every page:
// for each page an upper bound of the longest record it still takes (its free space less a slot entry;
// -1 for a page of another type), and the largest bound of each block of 64 pages. A bound is exact when
// its page is allocated and is lowered when a search finds it stale; it never falls below the truth,
// because pages gain room only when allocated, which placement itself does. Pages it has no bound for
// yet (all of them for a new hint) have their headers read at the first search. A hint stays good across
// checkpoints for as long as the same page manager serves the file.
class PlacementHint {
  public:
    // The first page (ascending) of the type with room for a record of `len` bytes and its slot entry.
    std::optional<std::uint64_t> first_fit(const PageManager& pm, PageType type, std::size_t len);
    // Records the room a page has now (after it was allocated).
    void update(const PageManager& pm, std::uint64_t page_no, PageType type);
    // Starts from the room of pages 0, 1, ... as the loader read it from their headers.
    void seed(std::vector<std::int32_t> room);
    void clear() {
        room_ = std::vector<std::int32_t>();
        block_max_ = std::vector<std::int32_t>();
    }

  private:
    static constexpr std::size_t kBlock = 64;
    void cover(const PageManager& pm, PageType type);
    void set(std::uint64_t page_no, std::int32_t room);

    std::vector<std::int32_t> room_;
    std::vector<std::int32_t> block_max_;
};

// What the loader learned about the record pages of a data file: each page's span of ids, and the room
// of each node page and each edge page (-1 for a page of another type), by page number.
struct RecordPageSummary {
    PageIdSpans spans;
    std::vector<std::int32_t> node_room;
    std::vector<std::int32_t> edge_room;
};

}  // namespace pelmanor
