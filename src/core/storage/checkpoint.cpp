// The checkpoint: brings the data file up to date with the in-memory graph.
//
// Incremental (the data file is open): changed records are written anew and their old slots tombstoned,
// deleted records tombstoned, a new catalog page written, and every dirty page goes through the page log.
// Full rewrite (no page manager: a new database, or after a failed checkpoint): the whole graph is
// written into the temporary sibling, which is renamed over the data file and opened again.
//
// A failed checkpoint of either way leaves the database without a page manager, so the next one is a
// full rewrite, and leaves the change sets in the graph, so close still writes them.

#include "core/storage/checkpoint.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <type_traits>
#include <utility>

#include "core/graph/graph.h"
#include "core/storage/catalog.h"
#include "core/storage/checkpoint_pages.h"
#include "core/storage/file_names.h"
#include "core/storage/page_log.h"
#include "core/storage/page_manager.h"
#include "core/storage/records.h"
#include "core/storage/rlog/rlog.h"
#include "core/storage/section_record.h"
#include "core/storage/snapshot.h"
#include "core/tx/shared_state.h"
#include "core/tx/transaction.h"

namespace pelmanor {

namespace {

std::atomic<CheckpointTestHook> g_test_hook{nullptr};
std::atomic<std::size_t> g_batch{0};
std::atomic<std::size_t> g_piece{0};

}  // namespace

void reach_checkpoint_step(CheckpointStep step) {
    if (CheckpointTestHook hook = g_test_hook.load(std::memory_order_acquire)) hook(step);
}

namespace {

void reach(CheckpointStep step) {
    reach_checkpoint_step(step);
}

bool fits(const PageView& page, PageType type, std::size_t len) {
    return page.type_byte() == static_cast<std::uint8_t>(type) && page.free_space() >= len + kSlotEntrySize;
}

CoreResult<RecordLocation> insert_into(PageManager& pm, std::uint64_t page_no,
                                       std::span<const std::uint8_t> record) {
    auto page = pm.page_mut(page_no);
    if (!page) return core_fail(std::move(page.error()));
    auto slot = page->insert(record);
    if (!slot) return core_fail(std::move(slot.error()));
    return RecordLocation{page_no, *slot};
}

// The current page when it exists, has the type and has room for the record.
bool current_fits(const PageManager& pm, const std::optional<std::uint64_t>& current, PageType type,
                  std::size_t len) {
    if (!current || *current >= pm.num_pages()) return false;
    auto page = pm.page(*current);
    return page && fits(*page, type, len);
}

CoreResult<void> write_catalog(PageManager& pm, const CatalogRecords& records) {
    const std::uint64_t page_no = pm.allocate_page(PageType::Catalog);
    auto page = pm.page_mut(page_no);
    if (!page) return core_fail(std::move(page.error()));
    if (auto r = fill_catalog_page(*page, records); !r) return r;
    pm.header().catalog_page = page_no;
    return {};
}

// Encodes the record of every entry of an id map, in the map's order, and places them through the
// writer. Batches of records are encoded on the pool, each piece of a batch by one task into a buffer of
// its own; `archive_size` gives the room a record's encoding needs beforehand.
template <typename Map, typename Size, typename Encode>
CoreResult<void> append_records(const Map& map, Size archive_size, Encode encode_into, RecordPageWriter& out,
                                PageType type, LocationMap& locs) {
    const std::size_t kBatch = g_batch.load() != 0 ? g_batch.load() : std::size_t{1} << 17;
    const std::size_t kPiece = g_piece.load() != 0 ? g_piece.load() : 2048;
    std::vector<EncodedPiece> pieces;
    std::vector<typename Map::const_iterator> starts;
    auto it = map.begin();
    while (it != map.end()) {
        starts.clear();
        std::size_t n = 0;
        for (; it != map.end() && n < kBatch; ++it, ++n) {
            if (n % kPiece == 0) starts.push_back(it);
        }
        if (pieces.size() < starts.size()) pieces.resize(starts.size());
        tbb::parallel_for(std::size_t{0}, starts.size(), [&](std::size_t p) {
            EncodedPiece& piece = pieces[p];
            piece.clear();
            const std::size_t count = std::min(kPiece, n - p * kPiece);
            piece.ends.reserve(count);
            piece.ids.reserve(count);
            auto at = starts[p];
            for (std::size_t k = 0; k < count; ++k, ++at) {
                const auto& [id, record] = *at;
                std::uint8_t* dst = piece.room(archive_size(record) + 1);
                auto len = encode_into(dst, id, record);
                if (!len) {
                    piece.error = std::move(len.error());
                    return;
                }
                piece.size += *len;
                piece.ends.push_back(static_cast<std::uint32_t>(piece.size));
                piece.ids.push_back(id);
            }
        });
        if (auto r = out.place(std::span(pieces.data(), starts.size()), type, locs); !r) return r;
    }
    return {};
}

}  // namespace

void set_checkpoint_test_hook(CheckpointTestHook hook) {
    g_test_hook.store(hook, std::memory_order_release);
}

void set_rewrite_batch_for_tests(std::size_t batch, std::size_t piece) {
    g_batch = batch;
    g_piece = piece;
}

CoreResult<RecordLocation> place_record(PageManager& pm, std::span<const std::uint8_t> record, PageType type,
                                        std::optional<std::uint64_t>& current, PlacementHint* hint) {
    if (current_fits(pm, current, type, record.size())) return insert_into(pm, *current, record);
    const std::uint64_t start = hint != nullptr && record.size() >= hint->len ? hint->from : 0;
    std::uint64_t p = start;
    for (; p < pm.num_pages(); ++p) {
        if (current && p == *current) continue;
        auto page = pm.page(p);
        if (page && fits(*page, type, record.size())) break;
    }
    if (p < pm.num_pages()) {
        if (hint != nullptr) *hint = {p, record.size()};
        current = p;
        return insert_into(pm, p, record);
    }
    // A fresh or recycled page may lie below what the hint passed over.
    if (hint != nullptr) *hint = {};
    current = pm.allocate_page(type);
    return insert_into(pm, *current, record);
}

CoreResult<RecordLocation> append_record(PageManager& pm, std::span<const std::uint8_t> record, PageType type,
                                         std::optional<std::uint64_t>& current) {
    if (!current_fits(pm, current, type, record.size())) current = pm.allocate_page(type);
    return insert_into(pm, *current, record);
}

CoreResult<void> tombstone_location(PageManager& pm, RecordLocation loc,
                                    std::optional<std::uint64_t>& node_page,
                                    std::optional<std::uint64_t>& edge_page) {
    if (loc.page >= pm.num_pages()) return core_fail(CoreError::page_not_found(loc.page));
    auto page = pm.page_mut(loc.page);
    if (!page) return core_fail(std::move(page.error()));
    if (loc.slot >= page->slot_count()) return core_fail(CoreError::page_not_found(loc.page));
    if (auto r = page->tombstone(loc.slot); !r) return r;
    if (page->live_slots() == 0) {
        pm.free_page(loc.page);
        if (node_page == loc.page) node_page.reset();
        if (edge_page == loc.page) edge_page.reset();
    }
    return {};
}

CoreResult<void> Database::checkpoint() {
    // The writer mutex is not re-entrant: waiting for it on the thread of the open transaction would
    // never return.
    if (WriteTransaction::held_by_current_thread(*state_)) {
        return core_fail(CoreError::write_conflict(
            "the database: a checkpoint cannot run on the thread that holds the open write transaction"));
    }
    std::lock_guard writer(state_->writer_mutex);
    return checkpoint_locked();
}

CoreResult<void> Database::checkpoint_locked() {
    if (auto owner = check_owner(); !owner) return owner;
    const std::uint64_t lsn = rlog_next_lsn(state_->rlog.get());
    if (pm_) return checkpoint_incremental(lsn);
    return checkpoint_full(lsn);
}

CoreResult<void> Database::checkpoint_incremental(std::uint64_t lsn) {
    Graph& g = state_->graph;
    ChangeSets taken = g.take_change_sets();
    if (taken.dirty_nodes.empty() && taken.dirty_edges.empty() && taken.deleted_nodes.empty() &&
        taken.deleted_edges.empty() && !taken.schema_changed) {
        return {};
    }
    PageManager pm = std::move(*pm_);
    pm_.reset();

    // Removes an id's location and tombstones its record, when it has one.
    auto drop = [&](LocationMap& locs, std::uint64_t id) -> CoreResult<void> {
        auto it = locs.find(id);
        if (it == locs.end()) return {};
        const RecordLocation loc = it->second;
        locs.erase(it);
        return tombstone_location(pm, loc, current_node_page_, current_edge_page_);
    };
    PlacementHint node_hint, edge_hint;
    auto rewrite = [&](LocationMap& locs, std::uint64_t id, CoreResult<std::vector<std::uint8_t>> bytes,
                       PageType type, std::optional<std::uint64_t>& current) -> CoreResult<void> {
        if (!bytes) return core_fail(std::move(bytes.error()));
        if (auto r = drop(locs, id); !r) return r;
        auto loc = place_record(pm, *bytes, type, current, type == PageType::Node ? &node_hint : &edge_hint);
        if (!loc) return core_fail(std::move(loc.error()));
        locs[id] = *loc;
        return {};
    };

    auto run = [&]() -> CoreResult<void> {
        for (NodeId id : taken.deleted_nodes) {
            if (auto r = drop(node_locations_, id); !r) return r;
        }
        for (EdgeId id : taken.deleted_edges) {
            if (auto r = drop(edge_locations_, id); !r) return r;
        }
        for (NodeId id : taken.dirty_nodes) {
            auto rec = g.node(id);
            if (!rec) continue;
            const NodeRecord& n = **rec;
            auto bytes = encode_node_record(id, std::span(n.labels.data(), n.labels.size()), n.properties);
            if (auto r = rewrite(node_locations_, id, std::move(bytes), PageType::Node, current_node_page_);
                !r) {
                return r;
            }
        }
        for (EdgeId id : taken.dirty_edges) {
            auto ref = g.edge(id);
            if (!ref) continue;
            const EdgeRecord& e = **ref;
            auto bytes = encode_edge_record(id, e.edge_type, e.source, e.target, e.properties);
            if (auto r = rewrite(edge_locations_, id, std::move(bytes), PageType::Edge, current_edge_page_);
                !r) {
                return r;
            }
        }
        auto records = encode_catalog_records(GraphSnapshot::capture(g).catalog);
        if (!records) return core_fail(std::move(records.error()));
        const std::uint64_t old_catalog = pm.header().catalog_page;
        pm.free_page(old_catalog);
        if (current_node_page_ == old_catalog) current_node_page_.reset();
        if (current_edge_page_ == old_catalog) current_edge_page_.reset();
        if (auto r = write_catalog(pm, *records); !r) return r;
        pm.header().checkpoint_lsn = lsn;
        reach(CheckpointStep::PagesPrepared);
        return write_pages_via_page_log(pm);
    };

    if (auto r = run(); !r) {
        // The page manager is dropped with the half-applied changes; the next checkpoint rewrites all.
        g.restore_change_sets(std::move(taken));
        return r;
    }
    rlog_prune_segments(state_->rlog.get(), lsn);
    seq_floor_ = pm.running_seq();
    pm_.emplace(std::move(pm));
    return {};
}

CoreResult<void> Database::checkpoint_full(std::uint64_t lsn) {
    Graph& g = state_->graph;
    auto records = encode_catalog_records(GraphSnapshot::capture(g).catalog);
    if (!records) return core_fail(std::move(records.error()));

    const std::string tmp = temp_path(path_);
    pm_.reset();
    auto created = create_data_file(tmp);
    if (!created) return core_fail(std::move(created.error()));
    PageManager& pm = *created;
    pm.continue_sequence(seq_floor_);

    LocationMap node_locs;
    LocationMap edge_locs;
    std::optional<std::uint64_t> node_page;
    std::optional<std::uint64_t> edge_page;

    const CompactProps no_props;
    const auto node_size = [](const NodeRecord& n) {
        return node_archive_size(n.labels.size(), n.properties.bytes.size());
    };
    const auto encode_node = [](std::uint8_t* out, NodeId id, const NodeRecord& n) {
        return encode_node_record_into(out, id, std::span(n.labels.data(), n.labels.size()), n.properties);
    };
    const auto full_size = [](const EdgeRecord& e) { return edge_archive_size(e.properties.bytes.size()); };
    const auto encode_full = [](std::uint8_t* out, EdgeId id, const EdgeRecord& e) {
        return encode_edge_record_into(out, id, e.edge_type, e.source, e.target, e.properties);
    };
    const auto compact_size = [](const CompactEdgeRecord&) { return edge_archive_size(0); };
    const auto encode_compact = [&no_props](std::uint8_t* out, EdgeId id, const CompactEdgeRecord& e) {
        return encode_edge_record_into(out, id, e.edge_type, e.source, e.target, no_props);
    };
    {
        // Node pages come first, then edge pages; the writer closes the last node page when the first
        // edge arrives, as the sequential placement would have left it.
        RecordPageWriter pages(pm);
        auto placed = [&]() -> CoreResult<void> {
            if (auto r = append_records(g.node_map(), node_size, encode_node, pages, PageType::Node, node_locs);
                !r) {
                return r;
            }
            if (auto r = append_records(g.full_edge_map(), full_size, encode_full, pages, PageType::Edge,
                                        edge_locs);
                !r) {
                return r;
            }
            if (auto r = append_records(g.compact_edge_map(), compact_size, encode_compact, pages,
                                        PageType::Edge, edge_locs);
                !r) {
                return r;
            }
            return pages.finish();
        }();
        if (!placed) return placed;
        node_page = pages.last_page(PageType::Node);
        edge_page = pages.last_page(PageType::Edge);
    }
    if (auto r = write_catalog(pm, *records); !r) return r;
    pm.header().checkpoint_lsn = lsn;
    pm.header().aux_page = 0;
    if (!aux_.empty()) {
        const std::uint64_t aux_page = pm.allocate_page(PageType::Aux);
        auto page = pm.page_mut(aux_page);
        if (!page) return core_fail(std::move(page.error()));
        if (auto slot = page->insert(SectionRecord::encode(aux_)); !slot)
            return core_fail(std::move(slot.error()));
        pm.header().aux_page = aux_page;
    }
    // The temporary file needs no page log of its own: until the rename below nothing reads it, and a
    // crash before then leaves the old data file in place and the temporary one to be deleted at open.
    if (auto r = write_pages_unlogged(pm); !r) return r;
    const std::uint64_t seq = pm.running_seq();
    reach(CheckpointStep::TempFileWritten);
    // The new file is locked before it takes the data path, so no moment leaves it unguarded.
    auto new_lock = lock_data_file(tmp, path_);
    if (!new_lock) return core_fail(std::move(new_lock.error()));

    // A page log left by a failed incremental checkpoint belongs to the old file: replayed over the new
    // one it would corrupt it, so it goes (durably) before the rename.
    const std::string dir = parent_dir(path_);
    const std::string stale_log = page_log_path(path_);
    if (auto exists = path_exists(stale_log); !exists || *exists) {
        (void)remove_file(stale_log);
        (void)sync_dir(dir);
    }
    if (auto r = rename_path(tmp, path_); !r) return r;
    data_lock_ = std::move(*new_lock);
    seq_floor_ = seq;
    if (auto r = sync_dir(dir); !r) return r;
    reach(CheckpointStep::Renamed);

    // The manager that wrote the file holds exactly what is on disk now (every page written and stamped,
    // no free page, the header as written) and its descriptor follows the file through the rename, so it
    // becomes the database's manager instead of reading the whole file back.
    pm.renamed(path_);
    pm_.emplace(std::move(pm));
    node_locations_ = std::move(node_locs);
    edge_locations_ = std::move(edge_locs);
    current_node_page_ = node_page;
    current_edge_page_ = edge_page;
    g.clear_dirty_sets();
    rlog_prune_segments(state_->rlog.get(), lsn);
    return {};
}

}  // namespace pelmanor
