#pragma once
// The algorithm graph over the live store: a node bit set, a set of relationship type ids, an orientation
// and an optional weight key, applied on the fly to the store's adjacency spans. Nothing proportional to
// the relationships is copied; the mask costs one bit per node id below the bound.
//
// Two filters apply to every adjacency entry before it is counted, visited or summed: the type filter
// (with a type set, the entry's type must be in it) and the neighbour filter (with a label mask, the
// neighbour must be below the bound with its bit set). The node whose adjacency is read is never tested.
//
// Only existing nodes belong to a projection: without labels, a store whose ids have gaps (deleted nodes)
// gets a mask of its existing nodes. Such a mask does not filter neighbours, since every relationship
// joins two existing nodes, so the raw spans stay available.
//
// The weight of a relationship is 1.0 without a weight key; with one, an INTEGER value is converted, a
// FLOAT used as it is, and a missing or non-numeric value weighs 1.0. A relationship the store no longer
// has is skipped.

#include <absl/container/flat_hash_set.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "algorithms/runtime/algo_config.h"
#include "algorithms/runtime/algo_error.h"
#include "algorithms/runtime/algorithm_graph.h"

namespace pelmanor {

class ProjectedGraph final : public AlgorithmGraph {
  public:
    std::uint64_t node_count() const override { return node_count_; }
    std::uint64_t relationship_count() const override;
    std::uint64_t node_id_bound() const override { return bound_; }
    bool contains_node(NodeId id) const override;
    std::uint32_t out_degree(NodeId id) const override;
    std::uint32_t in_degree(NodeId id) const override;
    void for_each_out_neighbor(NodeId id, NeighborVisitor visit) const override;
    void for_each_in_neighbor(NodeId id, NeighborVisitor visit) const override;
    std::optional<std::span<const AdjacencyEntry>> raw_out_edges(NodeId id) const override;
    std::optional<std::span<const AdjacencyEntry>> raw_in_edges(NodeId id) const override;
    bool is_unweighted() const override { return !weight_key_; }
    bool is_undirected() const override { return orientation_ == Orientation::Undirected; }
    std::vector<NodeId> node_ids() const override;
    const GraphView& store() const override { return store_; }
    std::optional<PropertyValue> node_property(NodeId id, std::string_view key) const override;

    Orientation orientation() const { return orientation_; }
    // Whether the projection has a node mask (of labels, or of the existing nodes).
    bool has_node_mask() const { return node_mask_.has_value(); }
    // The bytes the projection holds beyond the store (the mask and the type set).
    std::uint64_t memory_bytes() const;

  private:
    friend AlgoResult<std::unique_ptr<ProjectedGraph>> build_projected_graph(const GraphView& store,
                                                                           const CommonAlgoConfig& config);
    explicit ProjectedGraph(const GraphView& store) : store_(store) {}

    bool in_mask(std::uint64_t id) const {
        return id < bound_ && (((*node_mask_)[id >> 6] >> (id & 63)) & 1u) != 0;
    }
    bool passes(const AdjacencyEntry& e) const {
        if (type_filter_ && !type_filter_->contains(e.edge_type)) return false;
        return !filters_neighbors_ || in_mask(e.neighbor);
    }
    bool filters_entries() const { return type_filter_.has_value() || filters_neighbors_; }
    // An empty type list lets no relationship through: nothing needs to be read.
    bool passes_nothing() const { return type_filter_.has_value() && type_filter_->empty(); }
    std::uint32_t count_passing(std::span<const AdjacencyEntry> span, std::optional<std::uint32_t> skip) const;
    void visit_span(std::span<const AdjacencyEntry> span, std::optional<std::uint32_t> skip,
                    NeighborVisitor visit) const;
    double weight_of(EdgeId edge, bool& found) const;
    std::uint64_t count_relationships() const;

    const GraphView& store_;
    std::optional<std::vector<std::uint64_t>> node_mask_;
    bool filters_neighbors_ = false;
    std::optional<absl::flat_hash_set<std::uint32_t>> type_filter_;
    std::optional<InternId> weight_key_;
    std::uint64_t bound_ = 0;
    std::uint64_t node_count_ = 0;
    Orientation orientation_ = Orientation::Natural;
    mutable std::once_flag count_once_;
    mutable std::uint64_t relationship_count_ = 0;
};

// Builds the projection of the configuration's labels, types, weight key and orientation over the store.
// Fails with SnapshotUnavailable while the store holds pending changes, with UnknownLabel, UnknownEdgeType
// or UnknownProperty for a name that was never interned, and with Other when the id space cannot be held
// by the store's 32-bit adjacency entries with all ones left free to mark "none" (a node id of 4294967295).
AlgoResult<std::unique_ptr<ProjectedGraph>> build_projected_graph(const GraphView& store,
                                                                 const CommonAlgoConfig& config);

}  // namespace pelmanor
