/*
 * Builds frozen adjacency copies of a graph, either straight from a store view or from query rows,
 * and serves reads of the finished copy. Both builders fix the node set first, because every later
 * step turns store ids into dense indexes through it. Each direction is then made in the same
 * stages: entries are counted per node, the counts are summed into offsets, the arrays are
 * allocated and the entries are placed. Failures travel up as error text, and the caller then gets
 * no graph. Property columns are the one part changed later, under a lock and with an undo step
 * recorded before the change.
 */
#include "algorithms/catalog/materialized_graph.h"

#include <absl/container/flat_hash_map.h>
#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <new>

#include "algorithms/runtime/algo_error.h"
#include "core/util/registry_journal.h"
#include "core/graph/interner.h"
#include "cypher/value/value_store.h"

namespace pelmanor {

namespace {

// Counts are compared with this in 64 bits and refused when equal or above, so the largest
// accepted count, 4294967295, still fits a 32-bit index or offset.
constexpr std::uint64_t k32BitLimit = std::uint64_t{1} << 32;

std::string too_many_nodes(std::uint64_t n) {
    return fmt::format("a materialized graph holds fewer than 4294967296 nodes; this projection has {}", n);
}

std::string too_many_entries(std::uint64_t m) {
    return fmt::format(
        "a materialized graph holds fewer than 4294967296 relationships per direction; this projection has {}", m);
}

// A vector of `count` copies of `fill`, or the builder's error when the memory cannot be had.
template <typename T>
std::expected<std::vector<T>, std::string> allocate(std::uint64_t count, const T& fill, std::string_view what) {
    auto buffer = allocate_algorithm_buffer<T>(count, fill, what);
    if (!buffer) return std::unexpected(buffer.error().to_string());
    return std::move(*buffer);
}

// Reserves the arrays of one direction with m entries; the offsets are given.
std::expected<void, std::string> allocate_entries(CsrAdjacency& a, std::uint64_t m, bool weighted) {
    // Neighbours and ids are both obtained before either is stored, so a failure in one leaves the
    // arrays in a as they were.
    auto neighbors = allocate<std::uint32_t>(m, 0, "materialized neighbours");
    if (!neighbors) return std::unexpected(std::move(neighbors.error()));
    auto ids = allocate<std::uint64_t>(m, 0, "materialized relationship ids");
    if (!ids) return std::unexpected(std::move(ids.error()));
    a.neighbors = std::move(*neighbors);
    a.relationship_ids = std::move(*ids);
    if (weighted) {
        // The fill of 1.0 is the default weight itself: read_direction leaves it in place when the
        // weight property's name is unknown to the store.
        auto weights = allocate<double>(m, 1.0, "materialized weights");
        if (!weights) return std::unexpected(std::move(weights.error()));
        a.weights = std::move(*weights);
    }
    return {};
}

// Turns per-node counts held in offsets[i + 1] into offsets; fails when the total needs more than 32 bits.
std::expected<std::uint64_t, std::string> prefix_sums(std::vector<std::uint32_t>& offsets) {
    // The sum is kept in 64 bits and checked before it is narrowed, so it cannot wrap unnoticed.
    // offsets[0] must already be 0. For example, counts stored as 0, 2, 0, 3 become offsets 0, 2,
    // 2, 5 with total 5, and the second node gets the empty range 2 to 2.
    std::uint64_t total = 0;
    for (std::size_t i = 1; i < offsets.size(); ++i) {
        total += offsets[i];
        if (total >= k32BitLimit) return std::unexpected(too_many_entries(total));
        offsets[i] = static_cast<std::uint32_t>(total);
    }
    return total;
}

}  // namespace

// Fills the private fields for the two builders.
struct MaterializedGraphBuilder {
    static std::shared_ptr<MaterializedGraph> make() { return std::make_shared<MaterializedGraph>(); }

    // Sorted, de-duplicated ids become the node set and its id map.
    static std::expected<void, std::string> set_nodes(MaterializedGraph& g, std::vector<NodeId> ids) {
        // Sorting makes the dense index follow the store id order, and the builders rely on the
        // last id being the largest. For example, ids 7, 3, 7 become 3, 7, so store id 3 gets
        // index 0 and store id 7 gets index 1.
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        if (ids.size() >= k32BitLimit) return std::unexpected(too_many_nodes(ids.size()));
        try {
            g.index_of_.reserve(ids.size());
            for (std::size_t i = 0; i < ids.size(); ++i) g.index_of_.emplace(ids[i], static_cast<std::uint32_t>(i));
        } catch (const std::bad_alloc&) {
            return std::unexpected(allocation_failed("the materialized node map", ids.size()).to_string());
        }
        // Moved in last, because the loop that fills the map and the error message still read ids.
        g.node_ids_ = std::move(ids);
        return {};
    }

    static CsrAdjacency& out(MaterializedGraph& g) { return g.out_; }
    static CsrAdjacency& in(MaterializedGraph& g) { return g.in_; }
    static void set_counts(MaterializedGraph& g, std::uint64_t relationships, bool undirected) {
        g.relationship_count_ = relationships;
        g.undirected_ = undirected;
    }
};

// Answers the dense indexes 0 to n − 1, not store ids; algorithms working on the copy pass these
// back as node arguments.
std::vector<NodeId> MaterializedGraph::node_ids() const {
    std::vector<NodeId> out(node_ids_.size());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = i;
    return out;
}

void MaterializedGraph::visit_range(const CsrAdjacency& a, NodeId index, NeighborVisitor visit) {
    // With n nodes there are n + 1 offsets, so index n − 1 passes and index n visits nothing. A
    // graph whose offsets were never filled visits nothing either.
    if (index + 1 >= a.offsets.size()) return;
    const std::uint32_t end = a.offsets[index + 1];
    for (std::uint32_t p = a.offsets[index]; p < end; ++p)
        visit(a.neighbors[p], a.relationship_ids[p], a.weights ? (*a.weights)[p] : 1.0);
}

std::optional<PropertyValue> MaterializedGraph::node_property(NodeId index, std::string_view key) const {
    // The value is converted inside the callback, while the shared lock is held, so a concurrent
    // column replacement cannot pull it away. An unknown key and a column too short for the index
    // both answer none.
    return read_property_columns([&](const PropertyColumns& columns) -> std::optional<PropertyValue> {
        auto it = columns.find(key);
        if (it == columns.end() || index >= it->second.size()) return std::nullopt;
        return property_from_value(it->second[index]);
    });
}

std::optional<std::uint32_t> MaterializedGraph::index_of(NodeId id) const {
    auto it = index_of_.find(id);
    if (it == index_of_.end()) return std::nullopt;
    return it->second;
}

std::uint64_t MaterializedGraph::size_in_bytes() const {
    // Counts elements rather than reserved capacity, and leaves the property columns out. For
    // example, 3 nodes with 2 unweighted NATURAL relationships give 48 for the map, 24 for the
    // node ids and 4 * (4 + 2) + 8 * 2 = 40 per direction, 152 in all.
    const auto direction = [](const CsrAdjacency& a) {
        return 4 * (a.offsets.size() + a.neighbors.size()) + 8 * a.relationship_ids.size() +
               (a.weights ? 8 * a.weights->size() : 0);
    };
    return 16 * index_of_.size() + 8 * node_ids_.size() + direction(out_) + direction(in_);
}

void MaterializedGraph::record_columns(std::span<const std::string> names) const {
    // Without a recording journal nothing could be undone, so the cost of copying whole columns is
    // avoided.
    if (!registry_journal_recording()) return;
    std::vector<std::pair<std::string, std::optional<std::vector<Value>>>> before;
    before.reserve(names.size());
    for (const std::string& name : names) {
        auto it = columns_.find(name);
        // An empty optional means the column did not exist, which tells the undo step to erase it
        // instead of restoring values.
        before.emplace_back(name, it == columns_.end() ? std::nullopt : std::optional(it->second));
    }
    // The copy may be gone from the catalog and from every run by the time the step runs.
    registry_journal_record([graph = weak_from_this(), before = std::move(before)]() mutable {
        // The weak pointer is to a const graph because the recording method is const, hence the
        // cast. The graph must be owned by a shared_ptr, as the builder's make() ensures;
        // otherwise the lock yields null and the step does nothing.
        auto g = std::const_pointer_cast<MaterializedGraph>(graph.lock());
        if (!g) return;
        // The step takes the lock itself, so it must run after the call that recorded it has
        // released the mutex, which is not recursive.
        std::unique_lock lock(g->columns_mutex_);
        for (auto& [name, column] : before) {
            if (column) {
                g->columns_.insert_or_assign(name, std::move(*column));
            } else {
                g->columns_.erase(name);
            }
        }
    });
}

void MaterializedGraph::put_property_column(std::string name, std::vector<Value> column) {
    std::unique_lock lock(columns_mutex_);
    // Recording has to come before the change, since it saves the present column, and before name
    // is moved from, since the span points at it.
    record_columns(std::span<const std::string>(&name, 1));
    columns_.insert_or_assign(std::move(name), std::move(column));
}

std::uint64_t MaterializedGraph::remove_property_columns(std::span<const std::string> names) {
    std::unique_lock lock(columns_mutex_);
    record_columns(names);
    std::uint64_t removed = 0;
    for (const std::string& name : names) {
        auto it = columns_.find(name);
        // A name that is absent, or listed a second time after its column was erased, is skipped
        // and not counted.
        if (it == columns_.end()) continue;
        columns_.erase(it);
        ++removed;
    }
    return removed;
}

namespace {

// The node set of a native projection: the listed labels' nodes, or every existing node.
std::vector<NodeId> projection_nodes(const GraphView& view, std::span<const std::string> labels) {
    if (labels.empty()) return view.node_ids();
    std::vector<NodeId> ids;
    // A node carrying several of the listed labels is appended once per label; set_nodes removes
    // the repeats.
    for (const std::string& label : labels) {
        std::vector<NodeId> part = view.nodes_with_label(label);
        ids.insert(ids.end(), part.begin(), part.end());
    }
    return ids;
}

// How each relationship type of the store stands in the copy; a type not projected stands nowhere.
class TypeOrientations {
  public:
    TypeOrientations(const GraphView& view, std::span<const ProjectedRelationshipType> types) : all_(types.empty()) {
        const Interner& interner = view.interner();
        // A type listed twice takes its last orientation.
        for (const ProjectedRelationshipType& t : types)
            if (auto id = interner.lookup(t.name)) by_type_.insert_or_assign(static_cast<std::uint32_t>(*id), t.orientation);
        // An empty list means every type as NATURAL, so it is not undirected; otherwise a single
        // listed type with another orientation makes the copy count as directed.
        undirected_ = !types.empty();
        for (const ProjectedRelationshipType& t : types)
            if (t.orientation != Orientation::Undirected) undirected_ = false;
    }
    std::optional<Orientation> of(std::uint32_t type) const {
        if (all_) return Orientation::Natural;
        auto it = by_type_.find(type);
        if (it == by_type_.end()) return std::nullopt;
        return it->second;
    }
    bool all_undirected() const { return undirected_; }

  private:
    bool all_ = true;
    bool undirected_ = false;
    absl::flat_hash_map<std::uint32_t, Orientation> by_type_;
};

// Reads the copy's entries straight from the store's adjacency, in the order the live projection of the
// same orientation visits them, so that algorithms see the same neighbours in the same order.
class NativeReader {
  public:
    NativeReader(const GraphView& view, const MaterializedGraph& g, const TypeOrientations& types,
                 std::optional<InternId> weight_key)
        : view_(view), g_(g), types_(types), weight_key_(weight_key) {
        const auto ids = g.stored_node_ids();
        // The ids are sorted and unique, so a last id of size − 1 proves they are exactly 0 to n −
        // 1. Then a store id is its own dense index and neighbor() needs no hash lookup. For
        // example, 0, 1, 2 qualifies (2 == 3 − 1), while 0, 2 does not (2 != 2 − 1).
        identity_ = ids.empty() || ids.back() == ids.size() - 1;
    }

    // Visits (neighbour index, relationship id) of the entries of one direction of node index i.
    template <typename Fn>
    void visit(std::uint32_t i, bool outgoing, Fn&& fn) const {
        const NodeId id = g_.stored_node_ids()[i];
        // Outgoing: the out-list's NATURAL and UNDIRECTED entries, then the in-list's REVERSE ones and
        // its UNDIRECTED ones that are no self-loop (those were met in the out-list). Incoming mirrors it.
        const auto first = outgoing ? view_.out_adjacency(id) : view_.in_adjacency(id);
        const auto second = outgoing ? view_.in_adjacency(id) : view_.out_adjacency(id);
        // In both directions this loop walks the out-list and the next one the in-list; only the
        // orientations taken differ. For example, a stored 1 → 2 of an UNDIRECTED type gives node
        // 1 its outgoing neighbour 2 here, and gives node 2 its outgoing neighbour 1 in the second
        // loop.
        for (const AdjacencyEntry& e : outgoing ? first : second) {
            const auto o = types_.of(e.edge_type);
            if (!o) continue;
            // Incoming entries found in the out-list are the REVERSE ones, because a stored a → b
            // then stands as b → a and arrives at a, and the UNDIRECTED ones.
            const bool take = outgoing ? (*o != Orientation::Reverse) : (*o != Orientation::Natural);
            if (!take) continue;
            if (auto n = neighbor(e.neighbor)) fn(*n, e.edge);
        }
        for (const AdjacencyEntry& e : outgoing ? second : first) {
            const auto o = types_.of(e.edge_type);
            if (!o) continue;
            const Orientation own = outgoing ? Orientation::Reverse : Orientation::Natural;
            // An UNDIRECTED self-loop is in both lists of its node and was already taken from the
            // out-list, so taking it here would enter it twice.
            const bool take = *o == own || (*o == Orientation::Undirected && e.neighbor != id);
            if (!take) continue;
            if (auto n = neighbor(e.neighbor)) fn(*n, e.edge);
        }
    }

    // Relationships that start at node index i and are projected, each counted once.
    std::uint64_t relationships_from(std::uint32_t i) const {
        // Only the out-list is read, whatever the orientation, so an UNDIRECTED relationship
        // between two nodes adds 1 here although it fills two entries per direction.
        std::uint64_t n = 0;
        for (const AdjacencyEntry& e : view_.out_adjacency(g_.stored_node_ids()[i]))
            if (types_.of(e.edge_type) && neighbor(e.neighbor)) ++n;
        return n;
    }

    double weight(EdgeId edge) const {
        auto record = view_.edge(edge);
        if (!record) return 1.0;
        // The key is dereferenced unchecked, so callers must test has_weight_key() first. Integers
        // beyond 2^53 may be rounded by the conversion to double.
        const OptValue v = (*record)->properties.get(*weight_key_);
        if (v && v->kind() == PropertyKind::Int) return static_cast<double>(v->as_int());
        if (v && v->kind() == PropertyKind::Float) return v->as_float();
        return 1.0;
    }
    bool has_weight_key() const { return weight_key_.has_value(); }

  private:
    std::optional<std::uint32_t> neighbor(std::uint32_t store_id) const {
        // None means the node is outside the copy, and visit and relationships_from then leave the
        // relationship out.
        if (identity_) {
            if (store_id < g_.stored_node_ids().size()) return store_id;
            return std::nullopt;
        }
        return g_.index_of(store_id);
    }

    // Held by reference: the view, the graph and the orientations must outlive the reader, and the
    // graph's node set must be final before the reader is made.
    const GraphView& view_;
    const MaterializedGraph& g_;
    const TypeOrientations& types_;
    std::optional<InternId> weight_key_;
    bool identity_ = false;
};

// Counts, sums and fills one direction from the reader; the counting and filling run on the worker pool,
// each node writing only its own range.
std::expected<void, std::string> read_direction(const NativeReader& reader, std::uint32_t n, bool outgoing,
                                                bool weighted, CsrAdjacency& a) {
    // n is widened before adding 1, so the largest allowed n, 4294967295, does not wrap to an
    // empty array.
    auto offsets = allocate<std::uint32_t>(std::uint64_t{n} + 1, 0, "materialized offsets");
    if (!offsets) return std::unexpected(std::move(offsets.error()));
    a.offsets = std::move(*offsets);
    // Shifted by one so that node i's count lands in offsets[i + 1], the layout prefix_sums
    // expects.
    std::uint32_t* counts = a.offsets.data() + 1;
    // Atomic because several workers may report an oversized node at once; whichever value is
    // stored last goes into the error message.
    std::atomic<std::uint64_t> too_large{0};
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, n, 1024), [&](const tbb::blocked_range<std::uint32_t>& r) {
        for (std::uint32_t i = r.begin(); i < r.end(); ++i) {
            std::uint64_t c = 0;
            reader.visit(i, outgoing, [&](std::uint32_t, std::uint64_t) { ++c; });
            if (c >= k32BitLimit) too_large = c;
            counts[i] = static_cast<std::uint32_t>(c);
        }
    });
    // Must be tested before the counts are summed: a count of 2^32 + 5 was narrowed to 5 above and
    // would pass the check in prefix_sums.
    if (too_large != 0) return std::unexpected(too_many_entries(too_large));
    auto total = prefix_sums(a.offsets);
    if (!total) return std::unexpected(std::move(total.error()));
    if (auto ok = allocate_entries(a, *total, weighted); !ok) return ok;
    // The second pass must meet the same entries as the first, because each node's range was sized
    // from its count. The view therefore must not change between the passes. As the ranges do not
    // overlap, the workers need no lock.
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, n, 1024), [&](const tbb::blocked_range<std::uint32_t>& r) {
        for (std::uint32_t i = r.begin(); i < r.end(); ++i) {
            std::uint32_t p = a.offsets[i];
            reader.visit(i, outgoing, [&](std::uint32_t neighbor, std::uint64_t relationship) {
                a.neighbors[p] = neighbor;
                a.relationship_ids[p] = relationship;
                if (weighted && reader.has_weight_key()) (*a.weights)[p] = reader.weight(relationship);
                ++p;
            });
        }
    });
    return {};
}

}  // namespace

std::expected<std::shared_ptr<MaterializedGraph>, std::string> build_materialized_graph(
    const GraphView& view, const NativeProjection& projection) {
    auto g = MaterializedGraphBuilder::make();
    // Comes first because the reader decides from the finished node set how neighbours are
    // translated.
    if (auto ok = MaterializedGraphBuilder::set_nodes(*g, projection_nodes(view, projection.labels)); !ok)
        return std::unexpected(std::move(ok.error()));
    const auto ids = g->stored_node_ids();
    // The store's adjacency names nodes by the low 32 bits of their ids.
    if (!ids.empty() && ids.back() >= k32BitLimit)
        return std::unexpected(std::string("a materialized graph reads node ids below 4294967296 only"));
    const auto n = static_cast<std::uint32_t>(ids.size());

    const TypeOrientations types(view, projection.types);
    std::optional<InternId> weight_key;
    // A property name the interner does not know leaves the key empty, yet the copy is still
    // weighted, with 1.0 throughout.
    if (projection.weight_property) weight_key = view.interner().lookup(*projection.weight_property);
    const bool weighted = projection.weight_property.has_value();
    const NativeReader reader(view, *g, types, weight_key);

    if (auto ok = read_direction(reader, n, true, weighted, MaterializedGraphBuilder::out(*g)); !ok)
        return std::unexpected(std::move(ok.error()));
    if (auto ok = read_direction(reader, n, false, weighted, MaterializedGraphBuilder::in(*g)); !ok)
        return std::unexpected(std::move(ok.error()));

    // Each block of nodes gets its own partial sum and std::plus joins them; integer addition
    // gives the same total however the blocks are split.
    const std::uint64_t relationships = tbb::parallel_reduce(
        tbb::blocked_range<std::uint32_t>(0, n, 4096), std::uint64_t{0},
        [&](const tbb::blocked_range<std::uint32_t>& r, std::uint64_t sum) {
            for (std::uint32_t i = r.begin(); i < r.end(); ++i) sum += reader.relationships_from(i);
            return sum;
        },
        std::plus<>());
    MaterializedGraphBuilder::set_counts(*g, relationships, types.all_undirected());
    return g;
}

std::expected<CsrAdjacency, std::string> build_csr_adjacency(std::span<const RelationshipRecord> records,
                                                             std::uint32_t n, bool by_target, bool keep_weights) {
    // Also keeps the 32-bit counters below from wrapping, since no node can collect more entries
    // than there are records.
    if (records.size() >= k32BitLimit) return std::unexpected(too_many_entries(records.size()));
    CsrAdjacency a;
    auto offsets = allocate<std::uint32_t>(std::uint64_t{n} + 1, 0, "materialized offsets");
    if (!offsets) return std::unexpected(std::move(offsets.error()));
    a.offsets = std::move(*offsets);
    for (const RelationshipRecord& r : records) {
        const std::uint32_t key = by_target ? r.target : r.source;
        const std::uint32_t other = by_target ? r.source : r.target;
        // Both ends are checked: key indexes the offsets here, and other is stored as a neighbour
        // index that algorithms will follow.
        if (key >= n || other >= n)
            return std::unexpected(fmt::format("relationship index {} -> {} is outside {} nodes", r.source, r.target, n));
        ++a.offsets[key + 1];
    }
    if (auto total = prefix_sums(a.offsets); !total) return std::unexpected(std::move(total.error()));
    if (auto ok = allocate_entries(a, records.size(), keep_weights); !ok) return std::unexpected(std::move(ok.error()));
    // Holds the next free position of each node, starting at its offset; the last offset is the
    // total and belongs to no node. For example, records 0 → 1, 2 → 0, 0 → 2 with n = 3, grouped
    // by source, give offsets 0, 2, 2, 3. They go to positions 0, 2 and 1, so the neighbours read
    // 1, 2, 0 and node 0 keeps its record order.
    std::vector<std::uint32_t> cursor(a.offsets.begin(), a.offsets.end() - 1);
    for (const RelationshipRecord& r : records) {
        const std::uint32_t p = cursor[by_target ? r.target : r.source]++;
        a.neighbors[p] = by_target ? r.source : r.target;
        a.relationship_ids[p] = r.id;
        if (keep_weights) (*a.weights)[p] = r.weight;
    }
    return a;
}

std::expected<std::shared_ptr<MaterializedGraph>, std::string> build_materialized_graph_from_rows(
    std::vector<NodeId> node_ids, std::span<const RelationshipRow> rows) {
    auto g = MaterializedGraphBuilder::make();
    if (auto ok = MaterializedGraphBuilder::set_nodes(*g, std::move(node_ids)); !ok)
        return std::unexpected(std::move(ok.error()));
    const auto n = static_cast<std::uint32_t>(g->stored_node_ids().size());
    bool weighted = false;
    // Decided over all rows beforehand, because one weighted row gives every entry of both
    // directions a weight.
    for (const RelationshipRow& row : rows) weighted = weighted || row.weight.has_value();

    std::vector<RelationshipRecord> records;
    try {
        records.reserve(rows.size());
    } catch (const std::bad_alloc&) {
        return std::unexpected(allocation_failed("materialized relationship records", rows.size()).to_string());
    }
    for (const RelationshipRow& row : rows) {
        const auto source = g->index_of(row.source);
        const auto target = g->index_of(row.target);
        if (!source || !target)
            return std::unexpected(fmt::format("relationship ({})->({}) references a node outside the node query",
                                               row.source, row.target));
        // The size before the push is the row's position, as no row is skipped. Repeated rows with
        // the same ends stay separate relationships with their own ids.
        records.push_back(RelationshipRecord{records.size(), *source, *target, row.weight.value_or(1.0)});
    }
    // Both directions come from the same records, so a relationship has the same id and weight in
    // each.
    auto out = build_csr_adjacency(records, n, false, weighted);
    if (!out) return std::unexpected(std::move(out.error()));
    auto in = build_csr_adjacency(records, n, true, weighted);
    if (!in) return std::unexpected(std::move(in.error()));
    MaterializedGraphBuilder::out(*g) = std::move(*out);
    MaterializedGraphBuilder::in(*g) = std::move(*in);
    // Rows are always stored as source → target, so the copy is directed and each row counts as
    // one relationship.
    MaterializedGraphBuilder::set_counts(*g, records.size(), false);
    return g;
}

}  // namespace pelmanor
