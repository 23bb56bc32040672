#pragma once
// A frozen in-memory copy of (part of) the graph in compressed-sparse-row form, made once by a graph
// projection and then read by any number of algorithm runs through the AlgorithmGraph interface.
//
// Nodes are renumbered to dense indexes 0 … n − 1 in ascending order of their store ids; every node
// argument and answer of the AlgorithmGraph operations is such an index, and stored_node_ids() turns one
// back into the store's id. Relationships are held twice, grouped by source (outgoing) and grouped by
// target (incoming), each group in one contiguous range of 32-bit neighbour indexes, with 64-bit
// relationship ids and, for a weighted copy, a 64-bit weight per entry.
//
// Orientation is applied when the copy is made: a NATURAL relationship stands as source → target, a
// REVERSE one as target → source, an UNDIRECTED one in both directions (a self-loop once), exactly as the
// live projection of the same orientation answers it. relationship_count() counts every projected
// relationship once.
//
// Everything but the node-property columns is written by the builder and never changed afterwards, so
// the copy may be read from any number of threads. The columns, filled by mutate runs, sit behind their
// own reader-writer lock; node_property reads them. A column change made inside a statement is recorded in
// the thread's registry journal first, so a statement that fails leaves the columns as it found them.
//
// Indexes, offsets and counts per direction are 32-bit: a projection that would hold 2^32 nodes or
// 2^32 entries in one direction is refused with an error, never wrapped.

#include <absl/container/flat_hash_map.h>

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "algorithms/runtime/algo_config.h"
#include "algorithms/runtime/algorithm_graph.h"
#include "core/graph/graph.h"
#include "cypher/value/value.h"

namespace pelmanor {

// One direction of the adjacency: the entries of index i sit at offsets[i] … offsets[i + 1] − 1.
struct CsrAdjacency {
    std::vector<std::uint32_t> offsets;  // n + 1 entries
    std::vector<std::uint32_t> neighbors;
    std::vector<std::uint64_t> relationship_ids;
    std::optional<std::vector<double>> weights;  // absent for an unweighted copy
};

// Node-property columns: element i belongs to dense index i; Null where the node has no value.
using PropertyColumns = std::map<std::string, std::vector<Value>, std::less<>>;

class MaterializedGraph final : public AlgorithmGraph, public std::enable_shared_from_this<MaterializedGraph> {
  public:
    std::uint64_t node_count() const override { return node_ids_.size(); }
    std::uint64_t relationship_count() const override { return relationship_count_; }
    std::uint64_t node_id_bound() const override { return node_ids_.size(); }
    bool contains_node(NodeId index) const override { return index < node_ids_.size(); }
    std::uint32_t out_degree(NodeId index) const override { return degree(out_, index); }
    std::uint32_t in_degree(NodeId index) const override { return degree(in_, index); }
    void for_each_out_neighbor(NodeId index, NeighborVisitor visit) const override { visit_range(out_, index, visit); }
    void for_each_in_neighbor(NodeId index, NeighborVisitor visit) const override { visit_range(in_, index, visit); }
    std::optional<std::span<const AdjacencyEntry>> raw_out_edges(NodeId) const override { return std::nullopt; }
    std::optional<std::span<const AdjacencyEntry>> raw_in_edges(NodeId) const override { return std::nullopt; }
    std::optional<std::span<const std::uint32_t>> out_neighbor_ids(NodeId index) const override {
        return neighbor_range(out_, index);
    }
    std::optional<std::span<const std::uint32_t>> in_neighbor_ids(NodeId index) const override {
        return neighbor_range(in_, index);
    }
    bool is_unweighted() const override { return !out_.weights.has_value(); }
    bool is_undirected() const override { return undirected_; }
    std::vector<NodeId> node_ids() const override;
    const GraphView& store() const override { return store_; }
    std::optional<PropertyValue> node_property(NodeId index, std::string_view key) const override;

    // The store id of every dense index, ascending.
    std::span<const NodeId> stored_node_ids() const { return node_ids_; }
    // The dense index of a store id, or none when the node is not in the copy.
    std::optional<std::uint32_t> index_of(NodeId id) const;
    const CsrAdjacency& outgoing() const { return out_; }
    const CsrAdjacency& incoming() const { return in_; }
    // Entries per direction (an undirected relationship stands twice, a self-loop once).
    std::uint64_t stored_entry_count() const { return out_.neighbors.size(); }

    // The bytes of the copy's arrays and id map as the catalog reports them: 16 per id-map entry, 4 per
    // offset and neighbour index, 8 per node id and relationship id, 8 per weight.
    std::uint64_t size_in_bytes() const;

    // Stores a column under the name, replacing one of that name (exclusive lock).
    void put_property_column(std::string name, std::vector<Value> column);
    // Removes the named columns that exist (exclusive lock); answers how many were removed.
    std::uint64_t remove_property_columns(std::span<const std::string> names);
    // Runs `read` with the columns under the shared lock; nothing else may be locked inside.
    template <typename Fn>
    auto read_property_columns(Fn&& read) const {
        std::shared_lock lock(columns_mutex_);
        return read(static_cast<const PropertyColumns&>(columns_));
    }

  private:
    friend struct MaterializedGraphBuilder;

    // Records how to put the named columns back as they are now (exclusive lock held).
    void record_columns(std::span<const std::string> names) const;

    static std::uint32_t degree(const CsrAdjacency& a, NodeId index) {
        return index + 1 < a.offsets.size() ? a.offsets[index + 1] - a.offsets[index] : 0;
    }
    static void visit_range(const CsrAdjacency& a, NodeId index, NeighborVisitor visit);
    static std::span<const std::uint32_t> neighbor_range(const CsrAdjacency& a, NodeId index) {
        if (index + 1 >= a.offsets.size()) return {};
        return std::span<const std::uint32_t>(a.neighbors).subspan(a.offsets[index], degree(a, index));
    }

    std::vector<NodeId> node_ids_;
    absl::flat_hash_map<NodeId, std::uint32_t> index_of_;
    CsrAdjacency out_;
    CsrAdjacency in_;
    std::uint64_t relationship_count_ = 0;
    bool undirected_ = false;
    Graph store_;  // empty: the copy carries no store of its own
    mutable std::shared_mutex columns_mutex_;
    PropertyColumns columns_;
};

// A relationship type of a native projection and how its relationships stand in the copy.
struct ProjectedRelationshipType {
    std::string name;
    Orientation orientation = Orientation::Natural;
};

// What a native projection selects: labels (empty = every node), relationship types (empty = every type,
// NATURAL) and an optional weight property.
struct NativeProjection {
    std::vector<std::string> labels;
    std::vector<ProjectedRelationshipType> types;
    std::optional<std::string> weight_property;
};

// Reads the copy through the view, its uncommitted changes included. Relationships leaving the node set
// are left out; with a weight property an Integer weight is converted, a Float kept, and a missing or
// non-numeric value weighs 1.0 (the copy is then weighted even when no relationship has the property).
// Fails only when the copy would not fit its 32-bit indexes and offsets or its memory cannot be had.
std::expected<std::shared_ptr<MaterializedGraph>, std::string> build_materialized_graph(
    const GraphView& view, const NativeProjection& projection);

// A relationship row of a query projection: store ids of both ends and an optional weight.
struct RelationshipRow {
    NodeId source = 0;
    NodeId target = 0;
    std::optional<double> weight;
};

// Builds from node ids (any order, duplicates allowed) and relationship rows in row order; a relationship
// id is the row's position. Weighted when some row carries a weight (the others weigh 1.0). A row whose
// end is not among the node ids fails with "relationship ({})->({}) references a node outside the node
// query".
std::expected<std::shared_ptr<MaterializedGraph>, std::string> build_materialized_graph_from_rows(
    std::vector<NodeId> node_ids, std::span<const RelationshipRow> rows);

// The builders' intermediate form of one relationship.
struct RelationshipRecord {
    std::uint64_t id = 0;
    std::uint32_t source = 0;
    std::uint32_t target = 0;
    double weight = 1.0;
};

// One direction's arrays by a counting sort that keeps the record order within each node: grouped by
// source, or by target when `by_target` (the neighbour is then the source). Fails when an index is not
// below n or the entries exceed the 32-bit offsets.
std::expected<CsrAdjacency, std::string> build_csr_adjacency(std::span<const RelationshipRecord> records,
                                                             std::uint32_t n, bool by_target, bool keep_weights);

}  // namespace pelmanor
