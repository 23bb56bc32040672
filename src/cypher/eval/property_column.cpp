#include "cypher/eval/property_column.h"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <limits>
#include <mutex>
#include <optional>

#include "core/graph/dense_id_map.h"
#include "core/graph/derived_data.h"
#include "core/graph/records.h"
#include "cypher/eval/eval_internal.h"

namespace pelmanor {

namespace {

// One relationship column is laid out at a time: the pool lays it out, and the readers that ask meanwhile
// read the records instead of laying out the same column beside it.
std::mutex relationship_layout;

// The tallies of add_column_demand, a key and entity count to a slot: each names the state it counts for.
struct DemandTally {
    std::atomic<std::uint64_t> tag{0};
    std::atomic<std::uint64_t> reads{0};
};
constexpr std::size_t kDemandTallies = 64;
std::array<DemandTally, kDemandTallies> demand_tallies;

// Where a request to lay out a relationships' column last found the layout lock taken, per thread.
thread_local bool layout_lock_refused = false;

// The tally of a key, entity count, state and layout, with the tag that tells it counts for them.
std::pair<DemandTally&, std::uint64_t> demand_tally(InternId key, std::uint64_t ids, std::uint64_t stamp,
                                                    ColumnLayout layout) noexcept {
    // A tag of 0 is an unused slot; the tag mixes in the state, so that a change of the graph starts afresh.
    const std::uint64_t tag = (static_cast<std::uint64_t>(key) * 0x9e3779b97f4a7c15ULL ^ ids * 0xc2b2ae3d27d4eb4fULL ^
                               stamp * 0x165667b19e3779f9ULL ^
                               (static_cast<std::uint64_t>(layout) + 1) * 0x27d4eb2f165667c5ULL) |
                              1u;
    return {demand_tallies[(key ^ (ids >> 10) ^ (static_cast<std::uint64_t>(layout) << 5)) % kDemandTallies], tag};
}

}  // namespace

bool PropertyColumn::layout_refused() noexcept { return layout_lock_refused; }
void PropertyColumn::forget_layout_refusal() noexcept { layout_lock_refused = false; }

void reopen_column_demand(InternId key, std::uint64_t ids, std::uint64_t stamp, std::uint32_t step,
                          ColumnLayout layout) noexcept {
    auto [tally, tag] = demand_tally(key, ids, stamp, layout);
    if (tally.tag.load(std::memory_order_relaxed) != tag) return;
    // Readers step on past the threshold meanwhile: the tally goes back to one step short of it.
    const std::uint64_t short_of = kColumnAfterReads > step ? kColumnAfterReads - step : 0;
    std::uint64_t reads = tally.reads.load(std::memory_order_relaxed);
    while (reads > short_of && !tally.reads.compare_exchange_weak(reads, short_of, std::memory_order_relaxed)) {
    }
}

ColumnDemand add_column_demand(InternId key, std::uint64_t ids, std::uint64_t stamp, std::uint32_t step,
                               ColumnLayout layout) noexcept {
    auto [tally, tag] = demand_tally(key, ids, stamp, layout);
    // Two readers starting a tally at once may lose a step of each other: the tally only paces layouts.
    if (tally.tag.load(std::memory_order_relaxed) != tag) {
        tally.reads.store(0, std::memory_order_relaxed);
        tally.tag.store(tag, std::memory_order_relaxed);
    }
    const std::uint64_t before = tally.reads.fetch_add(step, std::memory_order_relaxed);
    if (before >= kColumnAfterReads) return ColumnDemand::Past;
    return before + step >= kColumnAfterReads ? ColumnDemand::Reached : ColumnDemand::Below;
}

void PropertyColumn::set(std::uint64_t id, const Value& v) {
    switch (v.kind()) {
        case ValueKind::Null: kinds_[id] = Kind::Absent; break;
        case ValueKind::Integer:
            kinds_[id] = Kind::Integer;
            bits_[id] = v.as_int();
            break;
        case ValueKind::Float:
            kinds_[id] = Kind::Float;
            bits_[id] = std::bit_cast<std::int64_t>(v.as_float());
            break;
        case ValueKind::Bool:
            kinds_[id] = Kind::Bool;
            bits_[id] = v.as_bool() ? 1 : 0;
            break;
        default: kinds_[id] = Kind::Other; break;
    }
}

template <typename Cell>
void PropertyColumn::read_ints_as(const Cell* cells, std::span<const std::uint64_t> ids, std::int64_t* out,
                                  std::uint8_t* held) const noexcept {
    // One loop per layout, the test of whether an id holds an integer chosen once.
    const auto each = [&](auto holds_int) {
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const std::uint64_t id = ids[i];
            const bool in = id < size_ && holds_int(id);
            held[i] = in;
            out[i] = in ? static_cast<std::int64_t>(cells[id]) : 0;
        }
    };
    if (kinds_ != nullptr) {
        each([&](std::uint64_t id) { return kinds_[id] == Kind::Integer; });
    } else if (present_.empty()) {
        each([](std::uint64_t) { return true; });
    } else {
        each([&](std::uint64_t id) { return present(id); });
    }
}

void PropertyColumn::read_ints(std::span<const std::uint64_t> ids, std::int64_t* out,
                               std::uint8_t* held) const noexcept {
    // Without kinds per id the column holds the one kind only_ (or nothing a read answers).
    if (cells_ == nullptr || (kinds_ == nullptr && only_ != Kind::Integer)) {
        std::fill_n(out, ids.size(), std::int64_t{0});
        std::fill_n(held, ids.size(), std::uint8_t{0});
        return;
    }
    switch (width_) {
        case 1: return read_ints_as(static_cast<const std::int8_t*>(cells_), ids, out, held);
        case 2: return read_ints_as(static_cast<const std::int16_t*>(cells_), ids, out, held);
        case 4: return read_ints_as(static_cast<const std::int32_t*>(cells_), ids, out, held);
        default: return read_ints_as(static_cast<const std::int64_t*>(bits_), ids, out, held);
    }
}

void PropertyColumn::settle() {
    // Ids past the last record read from the records (as ids past the column do): a column of a table
    // without gaps then needs no bit per id to tell them.
    while (size_ > 0 && kinds_[size_ - 1] == Kind::Missing) --size_;
    narrow_cells();
    settle_kinds();
}

void PropertyColumn::settle_kinds() {
    std::array<bool, 6> seen{};
    for (std::uint64_t id = 0; id < size_; ++id) seen[static_cast<std::size_t>(kinds_[id])] = true;
    // A cell of another kind goes on to the record as a missing one does: neither needs a kind byte.
    std::optional<Kind> only;
    for (const Kind k : {Kind::Absent, Kind::Integer, Kind::Float, Kind::Bool}) {
        if (!seen[static_cast<std::size_t>(k)]) continue;
        if (only) return;
        only = k;
    }
    if (!only && !seen[static_cast<std::size_t>(Kind::Other)]) return;
    present_.clear();
    if (!only) {
        // Every read goes on to the record: neither the cells nor which ids have a record are needed.
        only_ = Kind::Other;
        cells_ = nullptr;
        bits_ = nullptr;
        bits_memory_ = BulkMemory();
        narrow_memory_ = BulkMemory();
    } else {
        only_ = *only;
        if (seen[static_cast<std::size_t>(Kind::Missing)] || seen[static_cast<std::size_t>(Kind::Other)]) {
            present_.assign((size_ + 63) / 64, 0);
            for (std::uint64_t id = 0; id < size_; ++id)
                if (kinds_[id] == only_) present_[id / 64] |= std::uint64_t{1} << (id % 64);
        }
    }
    kinds_ = nullptr;
    kinds_memory_ = BulkMemory();
}

void PropertyColumn::narrow_cells() {
    std::int64_t low = 0;
    std::int64_t high = 0;
    for (std::uint64_t id = 0; id < size_; ++id) {
        switch (kinds_[id]) {
            case Kind::Float: return;
            case Kind::Integer:
            case Kind::Bool:
                low = std::min(low, bits_[id]);
                high = std::max(high, bits_[id]);
                break;
            default: break;
        }
    }
    auto fits = [&]<typename T>(T) {
        return low >= std::numeric_limits<T>::min() && high <= std::numeric_limits<T>::max();
    };
    const std::uint8_t width = fits(std::int8_t{}) ? 1 : fits(std::int16_t{}) ? 2 : fits(std::int32_t{}) ? 4 : 8;
    if (width == 8) return;
    CoreResult<BulkMemory> narrow = BulkMemory::make(size_ * width);
    if (!narrow) return;
    // Cells without a value of the column's own (absent, other, missing) have bits no read looks at.
    auto copy = [&]<typename T>(T* to) {
        for (std::uint64_t id = 0; id < size_; ++id) {
            const bool held = kinds_[id] == Kind::Integer || kinds_[id] == Kind::Bool;
            to[id] = held ? static_cast<T>(bits_[id]) : T{0};
        }
    };
    void* const to = narrow->data();
    switch (width) {
        case 1: copy(static_cast<std::int8_t*>(to)); break;
        case 2: copy(static_cast<std::int16_t*>(to)); break;
        default: copy(static_cast<std::int32_t*>(to)); break;
    }
    narrow_memory_ = std::move(*narrow);
    cells_ = narrow_memory_.data();
    width_ = width;
    bits_memory_ = BulkMemory();
    bits_ = nullptr;
}

std::size_t PropertyColumn::bytes() const noexcept {
    return (kinds_ != nullptr ? size_ * sizeof(Kind) : 0) + present_.size() * sizeof(std::uint64_t) +
           (cells_ != nullptr ? size_ * width_ : 0);
}

bool PropertyColumn::make_room(std::uint64_t n) {
    CoreResult<BulkMemory> kinds = BulkMemory::make(n * sizeof(Kind));
    CoreResult<BulkMemory> bits = BulkMemory::make(n * sizeof(std::int64_t));
    if (!kinds || !bits) return false;
    kinds_memory_ = std::move(*kinds);
    bits_memory_ = std::move(*bits);
    kinds_ = static_cast<Kind*>(kinds_memory_.data());
    bits_ = static_cast<std::int64_t*>(bits_memory_.data());
    cells_ = bits_;
    width_ = 8;
    size_ = n;
    std::fill_n(kinds_, n, Kind::Missing);
    return true;
}

std::shared_ptr<const PropertyColumn> PropertyColumn::kept_for_nodes(const GraphView& graph, InternId key,
                                                                     bool lay_out) {
    DerivedData* const derived = graph.derived_data();
    const DenseIdMap<NodeRecord>* const records = graph.node_records();
    if (derived == nullptr || records == nullptr) return nullptr;
    const std::string name = fmt::format("node property column {}", key);
    if (std::shared_ptr<const void> found = derived->find(name))
        return std::static_pointer_cast<const PropertyColumn>(std::move(found));
    if (!lay_out) return nullptr;
    auto column = std::make_shared<PropertyColumn>();
    column->stamp_ = derived->stamp();
    const std::uint64_t n = graph.next_node_id();
    if (!column->make_room(n)) return nullptr;
    for (NodeId id = 0; id < n; ++id) {
        const NodeRecord* record = records->get(id);
        if (record != nullptr) column->set(id, record_property(*record, key));
    }
    column->settle();
    derived->keep(name, column, column->bytes(), column->stamp_);
    return column;
}

std::shared_ptr<const PropertyColumn> PropertyColumn::kept_for_relationships(const GraphView& graph, InternId key,
                                                                             bool lay_out) {
    DerivedData* const derived = graph.derived_data();
    const GraphView::EdgeTables tables = graph.edge_records();
    if (derived == nullptr || tables.full == nullptr || tables.compact == nullptr) return nullptr;
    const std::string name = fmt::format("relationship property column {}", key);
    if (std::shared_ptr<const void> found = derived->find(name))
        return std::static_pointer_cast<const PropertyColumn>(std::move(found));
    if (!lay_out) return nullptr;
    const std::size_t directories = std::max(tables.full->directory_count(), tables.compact->directory_count());
    const std::uint64_t n = directories * DenseIdMap<EdgeRecord>::kIdsPerDirectory;
    // A column the graph would not keep is not worth laying out for one reader.
    if (n * (sizeof(Kind) + sizeof(std::int64_t)) > derived->budget()) return nullptr;
    std::unique_lock lock(relationship_layout, std::try_to_lock);
    if (!lock.owns_lock()) {
        layout_lock_refused = true;
        return nullptr;
    }
    // Laid out by another thread while this one waited to ask.
    if (std::shared_ptr<const void> found = derived->find(name))
        return std::static_pointer_cast<const PropertyColumn>(std::move(found));
    auto column = std::make_shared<PropertyColumn>();
    column->stamp_ = derived->stamp();
    // Ids without a record stay Missing: reading them goes to the tables, which tell a deleted relationship.
    if (!column->make_room(n)) return nullptr;
    // Disjoint directories are walked side by side; the walk waits for its own parts only, never taking up
    // other work of the pool while it waits.
    tbb::this_task_arena::isolate([&] {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, directories), [&](const tbb::blocked_range<std::size_t>& r) {
            tables.full->for_each_in_directories(r.begin(), r.end(), [&](std::uint64_t id, const EdgeRecord& record) {
                column->set(id, block_property(record.properties, key));
                return true;
            });
            tables.compact->for_each_in_directories(r.begin(), r.end(), [&](std::uint64_t id, const CompactEdgeRecord&) {
                column->kinds_[id] = Kind::Absent;
                return true;
            });
        });
    });
    column->settle();
    derived->keep(name, column, column->bytes(), column->stamp_);
    return column;
}

std::shared_ptr<const PropertyColumn> PropertyColumn::kept_in_adjacency_order(const GraphView& graph, InternId key,
                                                                              bool outgoing, bool lay_out) {
    DerivedData* const derived = graph.derived_data();
    // Lists still to be settled would change under the walk (and may not be walked by many threads).
    if (derived == nullptr || graph.has_deferred_work()) return nullptr;
    const std::string name =
        fmt::format("relationship property column {} in {} adjacency order", key, outgoing ? "outgoing" : "incoming");
    if (std::shared_ptr<const void> found = derived->find(name))
        return std::static_pointer_cast<const PropertyColumn>(std::move(found));
    if (!lay_out) return nullptr;
    const std::uint64_t stamp = derived->stamp();
    const std::shared_ptr<const PropertyColumn> by_id = kept_for_relationships(graph, key, true);
    // The column by id must describe the same state of the graph as the lists walked here.
    if (by_id == nullptr || by_id->stamp_ != stamp) return nullptr;
    std::unique_lock lock(relationship_layout, std::try_to_lock);
    if (!lock.owns_lock()) {
        layout_lock_refused = true;
        return nullptr;
    }
    // Laid out by another thread while this one laid out or waited for the column by id.
    if (std::shared_ptr<const void> found = derived->find(name))
        return std::static_pointer_cast<const PropertyColumn>(std::move(found));
    auto list = [&](NodeId node) { return outgoing ? graph.out_adjacency(node) : graph.in_adjacency(node); };
    const std::uint64_t nodes = graph.next_node_id();
    auto column = std::make_shared<PropertyColumn>();
    column->stamp_ = stamp;
    // The lists' starts of this direction and state, shared by every key's column: laid out with the first.
    const std::string starts_name =
        fmt::format("relationship list starts in {} adjacency order", outgoing ? "outgoing" : "incoming");
    if (std::shared_ptr<const void> found = derived->find(starts_name)) {
        column->list_starts_ = std::static_pointer_cast<const std::vector<std::uint64_t>>(std::move(found));
    } else {
        auto starts = std::make_shared<std::vector<std::uint64_t>>(nodes + 1);
        std::uint64_t entries = 0;
        for (NodeId node = 0; node < nodes; ++node) {
            (*starts)[node] = entries;
            entries += list(node).size();
        }
        (*starts)[nodes] = entries;
        if ((nodes + 1) * sizeof(std::uint64_t) > derived->budget()) return nullptr;
        derived->keep(starts_name, starts, starts->size() * sizeof(std::uint64_t), stamp);
        column->list_starts_ = std::move(starts);
    }
    const std::vector<std::uint64_t>& starts = *column->list_starts_;
    // Found kept, the starts are of this state too: every change of the graph empties what is kept.
    if (starts.size() != nodes + 1) return nullptr;
    const std::uint64_t entries = starts[nodes];
    if (entries * (sizeof(Kind) + sizeof(std::int64_t)) > derived->budget()) return nullptr;
    if (!column->make_room(entries)) return nullptr;
    // A cell the column by id leaves to the record stays Missing here too: its read goes on to the record.
    tbb::this_task_arena::isolate([&] {
        tbb::parallel_for(tbb::blocked_range<NodeId>(0, nodes, 4096), [&](const tbb::blocked_range<NodeId>& r) {
            for (NodeId node = r.begin(); node < r.end(); ++node) {
                std::uint64_t at = starts[node];
                for (const AdjacencyEntry& e : list(node)) {
                    if (std::optional<Value> v = by_id->read(e.edge)) column->set(at, *v);
                    ++at;
                }
            }
        });
    });
    column->settle();
    derived->keep(name, column, column->bytes(), column->stamp_);
    return column;
}

}  // namespace pelmanor
