#pragma once
// Record placement and tombstoning inside the data file's pages, used by the checkpoint
// (Database::checkpoint, in checkpoint.cpp).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/graph/core_error.h"
#include "core/storage/database.h"
#include "core/storage/page.h"
#include "core/storage/page_manager.h"
#include "core/storage/records.h"

namespace pelmanor {

class PageManager;

// First fit, for the incremental way: the current page when the record fits there, else the first page
// of the type (ascending) with room, else a newly allocated page; the page used becomes current. The
// hint (one per page type, kept while the same page manager serves the file) only shortens the search.
CoreResult<RecordLocation> place_record(PageManager& pm, std::span<const std::uint8_t> record, PageType type,
                                        std::optional<std::uint64_t>& current, PlacementHint* hint = nullptr);

// Sequential placement, the rule of the full rewrite: the current page when the record fits there, else
// a new page. The full rewrite itself lays its pages out in batches (RecordPageWriter, checkpoint_pages.h)
// to exactly the pages this gives record by record.
CoreResult<RecordLocation> append_record(PageManager& pm, std::span<const std::uint8_t> record, PageType type,
                                         std::optional<std::uint64_t>& current);

// Calls f(is_node, id, location) for every live record of page p when it is a node or edge page; a page
// the manager does not have is passed over. The first error of the page.
template <typename F>
CoreResult<void> for_each_record_id(const PageManager& pm, std::uint64_t p, F&& f) {
    auto page = pm.page(p);
    if (!page && page.error().kind == CoreErrorKind::PageNotFound) return {};  // no page there
    if (!page) return core_fail(std::move(page.error()));
    const auto type = page->type_byte();
    const bool node = type == static_cast<std::uint8_t>(PageType::Node);
    if (!node && type != static_cast<std::uint8_t>(PageType::Edge)) return {};
    for (std::uint16_t s = 0; s < page->slot_count(); ++s) {
        auto entry = page->slot(s);
        if (!entry) return core_fail(std::move(entry.error()));
        if (entry->tombstoned()) continue;
        auto bytes = page->read(s);
        if (!bytes) return core_fail(std::move(bytes.error()));
        auto id = read_record_id(*bytes, node);
        if (!id) return core_fail(std::move(id.error()));
        f(node, *id, RecordLocation{p, s});
    }
    return {};
}


// Deletes the record at a location. A page left without live slots becomes a Free page on the free list,
// and stops being the current node or edge page. PageNotFound when the location is not in the file.
CoreResult<void> tombstone_location(PageManager& pm, RecordLocation loc,
                                    std::optional<std::uint64_t>& node_page,
                                    std::optional<std::uint64_t>& edge_page);

// Points between the steps of a checkpoint at which tests can stop the process.
enum class CheckpointStep : std::uint8_t {
    PagesPrepared,       // incremental: every dirty page built, nothing written yet
    RecordPagesWriting,  // full rewrite: the first run of record pages written to the temporary sibling
    TempFileWritten,     // full rewrite: the temporary sibling complete and synced, not yet renamed
    Renamed,             // full rewrite: the temporary sibling renamed over the data file
};
using CheckpointTestHook = void (*)(CheckpointStep);
// Installs a hook called at each step (nullptr removes it). For tests only.
void set_checkpoint_test_hook(CheckpointTestHook hook);
// Calls the installed hook, if any, at a step of the checkpoint.
void reach_checkpoint_step(CheckpointStep step);

// How many records the full rewrite encodes per batch and per task; 0 restores the defaults. For tests
// only: small batches make a small graph's pages cross many batch boundaries.
void set_rewrite_batch_for_tests(std::size_t batch, std::size_t piece);

}  // namespace pelmanor
