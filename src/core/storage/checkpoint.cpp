// The checkpoint: brings the data file up to date with the in-memory graph.
//
// Incremental (the data file is open): changed records are written anew and their old slots tombstoned,
// deleted records tombstoned, a new catalog page written, and every dirty page goes through the page log.
// Full rewrite (no page manager: a new database, or after a failed checkpoint): the whole graph is
// written into the temporary sibling (records encoded on the pool, their pages filled and written while
// later records are still being encoded, each page's buffer reused once it is written), which is synced,
// mapped read-only and renamed over the data file; the manager that wrote it stays as the database's.
// The rewrite keeps no record locations, only each page's span of ids: an incremental checkpoint after it
// reads the locations it needs back from the pages whose span holds their ids.
//
// A failed checkpoint of either way leaves the database without a page manager, so the next one is a
// full rewrite, and leaves the change sets in the graph, so close still writes them.

#include "core/storage/checkpoint.h"

#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_group.h>

#include <fmt/core.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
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

// With PELMANOR_CHECKPOINT_TRACE set, a checkpoint (either way) prints the time since its start and the
// process's resident memory after each stage to stderr.
class StageTrace {
  public:
    StageTrace() : on_(std::getenv("PELMANOR_CHECKPOINT_TRACE") != nullptr) {}
    void mark(const char* stage) {
        if (!on_) return;
        const auto now = std::chrono::steady_clock::now();
        const double ms = std::chrono::duration<double, std::milli>(now - start_).count();
        long resident = 0;
        if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
            long size = 0;
            if (std::fscanf(f, "%ld %ld", &size, &resident) != 2) resident = 0;
            std::fclose(f);
        }
        const double mb = static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1048576.0;
        fmt::print(stderr, "checkpoint {:<24} {:9.1f} ms {:9.1f} MB resident\n", stage, ms, mb);
    }

  private:
    bool on_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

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

// The records' encodings: the room each needs beforehand, and the encoding itself.
std::size_t node_size(const NodeRecord& n) {
    return node_archive_size(n.labels.size(), n.properties.bytes.size());
}
CoreResult<std::size_t> encode_node(std::uint8_t* out, NodeId id, const NodeRecord& n) {
    return encode_node_record_into(out, id, std::span(n.labels.data(), n.labels.size()), n.properties);
}
std::size_t full_size(const EdgeRecord& e) {
    return edge_archive_size(e.properties.bytes.size());
}
CoreResult<std::size_t> encode_full(std::uint8_t* out, EdgeId id, const EdgeRecord& e) {
    return encode_edge_record_into(out, id, e.edge_type, e.source, e.target, e.properties);
}
std::size_t compact_size(const CompactEdgeRecord&) {
    return edge_archive_size(0);
}
CoreResult<std::size_t> encode_compact(std::uint8_t* out, EdgeId id, const CompactEdgeRecord& e) {
    static const CompactProps no_props;
    return encode_edge_record_into(out, id, e.edge_type, e.source, e.target, no_props);
}

// Appends one record's encoding to a piece; false (the error kept in the piece) when it failed.
template <typename Record, typename Size, typename Encode>
bool add_encoded(EncodedPiece& piece, std::uint64_t id, const Record& record, Size archive_size,
                 Encode encode_into) {
    auto len = encode_into(piece.room(archive_size(record) + 1), id, record);
    if (!len) {
        piece.error = std::move(len.error());
        return false;
    }
    piece.size += *len;
    piece.ends.push_back(static_cast<std::uint32_t>(piece.size));
    piece.ids.push_back(id);
    return true;
}

// Encodes the record of every entry of an id map, in the map's order, and places them through the
// writer. Batches of records are encoded on the pool, each piece of a batch by one task into a buffer of
// its own (`archive_size` gives the room a record's encoding needs beforehand), the next batch while this
// thread lays out and fills the pages of the previous one.
template <typename Map, typename Size, typename Encode>
CoreResult<void> append_records(const Map& map, Size archive_size, Encode encode_into, RecordPageWriter& out,
                                PageType type) {
    // A batch of 32Ki records (about 2 MB encoded) keeps the pool and the writer busy; the memory in
    // flight (two batches of encodings, the runs being written) grows with it, and the rewrite of a bulk
    // load runs while the graph stands at its largest.
    const std::size_t batch_size = g_batch.load() != 0 ? g_batch.load() : std::size_t{1} << 15;
    const std::size_t piece_size = g_piece.load() != 0 ? g_piece.load() : 2048;
    struct Batch {
        std::vector<typename Map::const_iterator> starts;  // the first record of each piece
        std::size_t count = 0;
        std::vector<EncodedPiece> pieces;
    };
    Batch batches[2];
    auto it = map.begin();
    const auto gather = [&](Batch& b) {
        b.starts.clear();
        b.count = 0;
        for (; it != map.end() && b.count < batch_size; ++it, ++b.count) {
            if (b.count % piece_size == 0) b.starts.push_back(it);
        }
        if (b.pieces.size() < b.starts.size()) b.pieces.resize(b.starts.size());
    };
    const auto encode = [&](Batch& b) {
        tbb::parallel_for(std::size_t{0}, b.starts.size(), [&](std::size_t p) {
            EncodedPiece& piece = b.pieces[p];
            piece.clear();
            const std::size_t count = std::min(piece_size, b.count - p * piece_size);
            piece.ends.reserve(count);
            piece.ids.reserve(count);
            auto at = b.starts[p];
            for (std::size_t k = 0; k < count; ++k, ++at) {
                const auto& [id, record] = *at;
                if (!add_encoded(piece, id, record, archive_size, encode_into)) return;
            }
        });
    };
    int cur = 0;
    gather(batches[cur]);
    encode(batches[cur]);
    while (batches[cur].count != 0) {
        Batch& next = batches[1 - cur];
        gather(next);
        tbb::task_group ahead;
        if (next.count != 0) ahead.run([&] { encode(next); });
        auto placed = out.place(std::span(batches[cur].pieces.data(), batches[cur].starts.size()), type, nullptr);
        ahead.wait();
        if (!placed) return placed;
        cur = 1 - cur;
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

namespace {

// The longest record a page takes: its free space less a slot entry; -1 for a page of another type.
std::int32_t room_of(const PageView& page, PageType type) {
    if (page.type_byte() != static_cast<std::uint8_t>(type)) return -1;
    return static_cast<std::int32_t>(page.free_space()) - static_cast<std::int32_t>(kSlotEntrySize);
}

}  // namespace

void PlacementHint::set(std::uint64_t page_no, std::int32_t room) {
    room_[page_no] = room;
    const std::size_t b = page_no / kBlock;
    const std::size_t end = std::min(room_.size(), (b + 1) * kBlock);
    block_max_[b] = *std::max_element(room_.begin() + static_cast<std::ptrdiff_t>(b * kBlock),
                                      room_.begin() + static_cast<std::ptrdiff_t>(end));
}

void PlacementHint::seed(std::vector<std::int32_t> room) {
    room_ = std::move(room);
    block_max_.assign((room_.size() + kBlock - 1) / kBlock, -1);
    for (std::size_t p = 0; p < room_.size(); ++p) block_max_[p / kBlock] = std::max(block_max_[p / kBlock], room_[p]);
}

void PlacementHint::cover(const PageManager& pm, PageType type) {
    // Pages this hint has not seen yet (all of them at the first search) are read once.
    std::uint8_t header[kPageHeaderSize];
    for (std::uint64_t p = room_.size(); p < pm.num_pages(); ++p) {
        // Only the header is read, and from the file for a page still in the mapping, so the scan does not
        // bring the whole file back into memory.
        const bool read = pm.read_page_header(p, header).has_value();
        room_.push_back(read ? room_of(PageView(header, p), type) : room_of(*pm.page(p), type));
        if (p % kBlock == 0) block_max_.push_back(-1);
        block_max_.back() = std::max(block_max_.back(), room_.back());
    }
}

std::optional<std::uint64_t> PlacementHint::first_fit(const PageManager& pm, PageType type, std::size_t len) {
    cover(pm, type);
    const auto need = static_cast<std::int64_t>(len);
    for (std::size_t b = 0; b < block_max_.size(); ++b) {
        if (block_max_[b] < need) continue;
        const std::size_t end = std::min(room_.size(), (b + 1) * kBlock);
        for (std::size_t p = b * kBlock; p < end; ++p) {
            if (room_[p] < need) continue;
            const std::int32_t room = room_of(*pm.page(p), type);
            if (room >= need) return p;
            set(p, room);  // stale: the page filled up or changed type
        }
    }
    return std::nullopt;
}

void PlacementHint::update(const PageManager& pm, std::uint64_t page_no, PageType type) {
    cover(pm, type);
    if (page_no < room_.size()) set(page_no, room_of(*pm.page(page_no), type));
}

CoreResult<RecordLocation> place_record(PageManager& pm, std::span<const std::uint8_t> record, PageType type,
                                        std::optional<std::uint64_t>& current, PlacementHint* hint) {
    std::optional<std::uint64_t> found;
    if (current_fits(pm, current, type, record.size())) {
        found = current;
    } else if (hint != nullptr) {
        // The current page lacks room, so first fit passes over it as the plain scan does.
        found = hint->first_fit(pm, type, record.size());
    } else {
        for (std::uint64_t p = 0; p < pm.num_pages(); ++p) {
            if (current && p == *current) continue;
            auto page = pm.page(p);
            if (page && fits(*page, type, record.size())) {
                found = p;
                break;
            }
        }
    }
    // A page gains room only here; after an insert its bound may stay above the truth until a search
    // looks at it again.
    const bool allocated = !found;
    if (allocated) found = pm.allocate_page(type);
    if (allocated && hint != nullptr) hint->update(pm, *found, type);
    current = found;
    return insert_into(pm, *found, record);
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
    // A graph that an interrupted undo left with uncommitted changes must never reach the data file.
    if (state_->undo_incomplete.load()) return core_fail(CoreError::io_message(kUndoIncompleteMessage));
    // A bulk load's edges still on their way into the maps belong in this checkpoint.
    state_->graph.drain_edge_stores();
    const std::uint64_t lsn = rlog_next_lsn(state_->rlog.get());
    try {
        if (pm_) return checkpoint_incremental(lsn);
        return checkpoint_full(lsn);
    } catch (const std::bad_alloc&) {
        // Memory ran out part way: the change sets taken and the page manager's state are not to be
        // trusted, so the next checkpoint writes the whole graph into a new file, as after any failed
        // one. The data file on disk is untouched or recoverable from its page log, and the graph in
        // memory is whole; the caller reports the failure.
        pm_.reset();
        throw;
    }
}

CoreResult<void> Database::checkpoint_incremental(std::uint64_t lsn) {
    Graph& g = state_->graph;
    StageTrace trace;
    ChangeSets taken = g.take_change_sets();
    if (taken.dirty_nodes.empty() && taken.dirty_edges.empty() && taken.deleted_nodes.empty() &&
        taken.deleted_edges.empty() && !taken.schema_changed) {
        return {};
    }
    // Only the changed and deleted records' old locations are needed.
    const auto ids_of = [](const DenseIdSet& a, const DenseIdSet& b) {
        std::vector<std::uint64_t> ids;
        ids.reserve(a.size() + b.size());
        std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(ids));
        return ids;
    };
    if (auto read = locate_records(ids_of(taken.dirty_nodes, taken.deleted_nodes),
                                   ids_of(taken.dirty_edges, taken.deleted_edges));
        !read) {
        // Failed as a checkpoint does: the next one rewrites everything.
        pm_.reset();
        forget_page_room();
        g.restore_change_sets(std::move(taken));
        return read;
    }
    trace.mark("locations read");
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
    // Changed records are encoded on the pool in id order, a batch at a time, and placed in that order
    // here, each after its old slot was tombstoned.
    std::vector<EncodedPiece> pieces;
    auto rewrite = [&](auto& ids, auto encode_one, LocationMap& locs, PageType type,
                       std::optional<std::uint64_t>& current) -> CoreResult<void> {
        std::vector<std::uint64_t> sorted;
        sorted.reserve(ids.size());
        for (std::uint64_t id : ids) sorted.push_back(id);
        tbb::parallel_sort(sorted.begin(), sorted.end());
        PlacementHint& hint = type == PageType::Node ? node_hint_ : edge_hint_;
        constexpr std::size_t kBatch = std::size_t{1} << 16;
        constexpr std::size_t kPiece = 1024;
        for (std::size_t from = 0; from < sorted.size(); from += kBatch) {
            const std::size_t n = std::min(kBatch, sorted.size() - from);
            const std::size_t count = (n + kPiece - 1) / kPiece;
            if (pieces.size() < count) pieces.resize(count);
            tbb::parallel_for(std::size_t{0}, count, [&](std::size_t p) {
                EncodedPiece& piece = pieces[p];
                piece.clear();
                const std::size_t end = from + std::min(n, (p + 1) * kPiece);
                for (std::size_t k = from + p * kPiece; k < end; ++k) {
                    if (!encode_one(piece, sorted[k])) return;
                }
            });
            for (std::size_t p = 0; p < count; ++p) {
                const EncodedPiece& piece = pieces[p];
                std::uint32_t begin = 0;
                for (std::size_t k = 0; k < piece.ids.size(); ++k) {
                    const std::uint64_t id = piece.ids[k];
                    if (auto r = drop(locs, id); !r) return r;
                    const std::span<const std::uint8_t> rec(piece.bytes.get() + begin, piece.ends[k] - begin);
                    auto loc = place_record(pm, rec, type, current, &hint);
                    if (!loc) return core_fail(std::move(loc.error()));
                    locs[id] = *loc;
                    begin = piece.ends[k];
                }
                if (piece.error) return core_fail(*piece.error);
            }
        }
        return {};
    };
    // A changed id without a record was deleted after its change; its deletion was handled above.
    const auto encode_changed_node = [&g](EncodedPiece& piece, NodeId id) {
        auto rec = g.node(id);
        return !rec || add_encoded(piece, id, **rec, node_size, encode_node);
    };
    const auto encode_changed_edge = [&g](EncodedPiece& piece, EdgeId id) {
        auto ref = g.edge(id);
        return !ref || add_encoded(piece, id, **ref, full_size, encode_full);
    };

    auto run = [&]() -> CoreResult<void> {
        for (NodeId id : taken.deleted_nodes) {
            if (auto r = drop(node_locations_, id); !r) return r;
        }
        for (EdgeId id : taken.deleted_edges) {
            if (auto r = drop(edge_locations_, id); !r) return r;
        }
        if (auto r = rewrite(taken.dirty_nodes, encode_changed_node, node_locations_, PageType::Node,
                             current_node_page_);
            !r) {
            return r;
        }
        if (auto r = rewrite(taken.dirty_edges, encode_changed_edge, edge_locations_, PageType::Edge,
                             current_edge_page_);
            !r) {
            return r;
        }
        trace.mark("records placed");
        auto records = encode_catalog_records(GraphSnapshot::capture(g).catalog);
        if (!records) return core_fail(std::move(records.error()));
        trace.mark("catalog encoded");
        const std::uint64_t old_catalog = pm.header().catalog_page;
        pm.free_page(old_catalog);
        if (current_node_page_ == old_catalog) current_node_page_.reset();
        if (current_edge_page_ == old_catalog) current_edge_page_.reset();
        if (auto r = write_catalog(pm, *records); !r) return r;
        pm.header().checkpoint_lsn = lsn;
        reach(CheckpointStep::PagesPrepared);
        auto written = write_pages_via_page_log(pm);
        trace.mark("pages written");
        return written;
    };

    if (auto r = run(); !r) {
        // The page manager is dropped with the half-applied changes; the next checkpoint rewrites all.
        forget_page_room();
        g.restore_change_sets(std::move(taken));
        return r;
    }
    rlog_prune_segments(state_->rlog.get(), lsn);
    seq_floor_ = pm.running_seq();
    // The checkpoint read pages all over the file's mapping (the placement looks at their room); they need
    // not stay resident.
    pm.release_mapped_pages();
    pm_.emplace(std::move(pm));
    trace.mark("done");
    return {};
}

CoreResult<void> Database::locate_records(std::span<const std::uint64_t> node_ids,
                                          std::span<const std::uint64_t> edge_ids) const {
    if (!locations_on_file_) return {};
    if (!pm_) return core_fail(CoreError::invalid_format("record locations: the data file is not open"));
    const PageManager& pm = *pm_;
    // The ids whose location is not held yet, and the pages whose span holds one of them.
    std::vector<std::uint64_t> nodes;
    std::vector<std::uint64_t> edges;
    for (std::uint64_t id : node_ids) {
        if (!node_locations_.contains(id)) nodes.push_back(id);
    }
    for (std::uint64_t id : edge_ids) {
        if (!edge_locations_.contains(id)) edges.push_back(id);
    }
    std::vector<std::uint64_t> pages = page_spans_.pages_holding(nodes);
    {
        std::vector<std::uint64_t> more = page_spans_.pages_holding(edges);
        std::vector<std::uint64_t> both;
        both.reserve(pages.size() + more.size());
        std::set_union(pages.begin(), pages.end(), more.begin(), more.end(), std::back_inserter(both));
        pages = std::move(both);
    }
    if (pages.empty()) return {};
    struct Found {
        std::vector<std::pair<std::uint64_t, RecordLocation>> nodes;
        std::vector<std::pair<std::uint64_t, RecordLocation>> edges;
        std::optional<CoreError> error;
    };
    std::vector<Found> found(pages.size());
    tbb::parallel_for(std::size_t{0}, pages.size(), [&](std::size_t i) {
        Found& f = found[i];
        auto read = for_each_record_id(pm, pages[i], [&](bool node, std::uint64_t id, RecordLocation loc) {
            const auto& wanted = node ? nodes : edges;
            if (std::binary_search(wanted.begin(), wanted.end(), id)) (node ? f.nodes : f.edges).emplace_back(id, loc);
        });
        if (!read) f.error = std::move(read.error());
    });
    for (const Found& f : found) {
        if (f.error) return core_fail(*f.error);
    }
    // In page order, as read_locations enters them.
    for (const Found& f : found) {
        for (const auto& [id, loc] : f.nodes) node_locations_[id] = loc;
        for (const auto& [id, loc] : f.edges) edge_locations_[id] = loc;
    }
    return {};
}

CoreResult<void> Database::read_locations() const {
    if (!locations_on_file_) return {};
    if (!pm_) return core_fail(CoreError::invalid_format("record locations: the data file is not open"));
    const PageManager& pm = *pm_;
    LocationMap nodes;
    LocationMap edges;
    // Waves of pages are read on the pool, each page's live slots decoded for their ids, and entered in
    // page order; a wave's pages (given back to the mapping once read) and its locations are all that is
    // held besides the maps.
    constexpr std::uint64_t kWave = 1024;
    constexpr std::uint64_t kBlock = 64;
    struct Found {
        std::vector<std::pair<std::uint64_t, RecordLocation>> nodes;
        std::vector<std::pair<std::uint64_t, RecordLocation>> edges;
        std::optional<CoreError> error;
    };
    std::vector<Found> found(kWave / kBlock);
    for (std::uint64_t wave = 0; wave < pm.num_pages(); wave += kWave) {
        const std::uint64_t end = std::min(pm.num_pages(), wave + kWave);
        const std::uint64_t blocks = (end - wave + kBlock - 1) / kBlock;
        tbb::parallel_for(std::uint64_t{0}, blocks, [&](std::uint64_t b) {
            Found& f = found[b];
            f.nodes.clear();
            f.edges.clear();
            f.error.reset();
            for (std::uint64_t p = wave + b * kBlock; p < std::min(end, wave + (b + 1) * kBlock); ++p) {
                auto read = for_each_record_id(pm, p, [&](bool node, std::uint64_t id, RecordLocation loc) {
                    (node ? f.nodes : f.edges).emplace_back(id, loc);
                });
                if (!read) {
                    f.error = std::move(read.error());
                    return;
                }
            }
        });
        pm.release_mapped_pages(wave, end - wave);
        const std::span<const Found> done(found.data(), blocks);
        for (const Found& f : done) {
            if (f.error) return core_fail(*f.error);
        }
        for (const Found& f : done) {
            for (const auto& [id, loc] : f.nodes) nodes[id] = loc;
            for (const auto& [id, loc] : f.edges) edges[id] = loc;
        }
    }
    node_locations_ = std::move(nodes);
    edge_locations_ = std::move(edges);
    locations_on_file_ = false;
    page_spans_.clear();
    return {};
}

CoreResult<void> Database::checkpoint_full(std::uint64_t lsn) {
    Graph& g = state_->graph;
    StageTrace trace;
    trace.mark("start");
    auto records = encode_catalog_records(GraphSnapshot::capture(g).catalog);
    if (!records) return core_fail(std::move(records.error()));
    trace.mark("catalog encoded");

    const std::string tmp = temp_path(path_);
    pm_.reset();
    forget_page_room();
    auto created = create_data_file(tmp);
    if (!created) return core_fail(std::move(created.error()));
    PageManager& pm = *created;
    pm.continue_sequence(seq_floor_);

    std::optional<std::uint64_t> node_page;
    std::optional<std::uint64_t> edge_page;
    RecordPageSummary summary;

    {
        // Node pages come first, then edge pages; the writer closes the last node page when the first
        // edge arrives, as the sequential placement would have left it.
        RecordPageWriter pages(pm, &summary);
        auto placed = [&]() -> CoreResult<void> {
            if (auto r = append_records(g.node_map(), node_size, encode_node, pages, PageType::Node); !r) {
                return r;
            }
            if (auto r = append_records(g.full_edge_map(), full_size, encode_full, pages, PageType::Edge); !r) {
                return r;
            }
            if (auto r = append_records(g.compact_edge_map(), compact_size, encode_compact, pages, PageType::Edge);
                !r) {
                return r;
            }
            return pages.finish();
        }();
        if (!placed) return placed;
        trace.mark("record pages written");
        // Every record page has its room in both lists (-1 in the other type's).
        summary.node_room.resize(pm.num_pages(), -1);
        summary.edge_room.resize(pm.num_pages(), -1);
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
    trace.mark("synced");
    // The record pages were dropped as they were written; from now on they are read from the file.
    if (auto r = pm.map_written_pages(); !r) return r;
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
    trace.mark("renamed");
    reach(CheckpointStep::Renamed);

    // The manager that wrote the file serves exactly what is on disk now (the record pages from its
    // mapping of the file, the catalog and auxiliary pages from their buffers; no free page, the header
    // as written) and its descriptor follows the file through the rename, so it becomes the database's
    // manager instead of reading the whole file back.
    pm.renamed(path_);
    pm_.emplace(std::move(pm));
    // The records' locations are not kept: right after a rewrite they are all in the file, in id order
    // within each map, and a checkpoint that needs some reads them back from the pages whose span of ids
    // holds them. A bulk load does not hold them beside the graph it has just built.
    node_locations_ = LocationMap();
    edge_locations_ = LocationMap();
    locations_on_file_ = true;
    page_spans_ = std::move(summary.spans);
    // The pages after the record pages (catalog, auxiliary) are looked at by the first placement.
    node_hint_.seed(std::move(summary.node_room));
    edge_hint_.seed(std::move(summary.edge_room));
    current_node_page_ = node_page;
    current_edge_page_ = edge_page;
    g.clear_dirty_sets();
    rlog_prune_segments(state_->rlog.get(), lsn);
    trace.mark("done");
    return {};
}

}  // namespace pelmanor
