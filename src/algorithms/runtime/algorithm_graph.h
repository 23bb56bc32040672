#pragma once
// The one read-only interface through which every graph algorithm reads its input. Implemented over the
// live graph by ProjectedGraph (a filtered, oriented, optionally weighted view of a GraphView) and by
// the in-memory copies of the graph catalog (MaterializedGraph).
//
// All operations may be called from many workers at once; none of them fails.

#include <absl/functional/function_ref.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/graph/adjacency.h"
#include "core/graph/graph_view.h"
#include "core/graph/property_value.h"
#include "core/graph/types.h"

namespace pelmanor {

// Called once per projected neighbour with (neighbour, relationship, weight), synchronously on the
// calling thread; it may change what it captured.
using NeighborVisitor = absl::FunctionRef<void(NodeId, EdgeId, double)>;

class AlgorithmGraph {
  public:
    virtual ~AlgorithmGraph() = default;

    // Nodes of the projection.
    virtual std::uint64_t node_count() const = 0;
    // Relationships of the projection, each counted once whatever the orientation.
    virtual std::uint64_t relationship_count() const = 0;
    // Exclusive upper bound of node ids; per-node arrays are sized with it.
    virtual std::uint64_t node_id_bound() const = 0;
    // Whether the id is one of node_ids(); per-node passes over [0, node_id_bound()) test membership with it.
    virtual bool contains_node(NodeId id) const = 0;
    virtual std::uint32_t out_degree(NodeId id) const = 0;
    virtual std::uint32_t in_degree(NodeId id) const = 0;
    virtual void for_each_out_neighbor(NodeId id, NeighborVisitor visit) const = 0;
    virtual void for_each_in_neighbor(NodeId id, NeighborVisitor visit) const = 0;
    // The store's own adjacency of the node when the projection filters nothing; none otherwise. Raw
    // entries carry no weight.
    virtual std::optional<std::span<const AdjacencyEntry>> raw_out_edges(NodeId id) const = 0;
    virtual std::optional<std::span<const AdjacencyEntry>> raw_in_edges(NodeId id) const = 0;
    // The neighbours of the node's outgoing (incoming) visit as one contiguous array of ids, in visit order,
    // when the graph holds them so (an in-memory copy); none otherwise. Like the raw entries they carry no
    // weight.
    virtual std::optional<std::span<const std::uint32_t>> out_neighbor_ids(NodeId /*id*/) const { return std::nullopt; }
    virtual std::optional<std::span<const std::uint32_t>> in_neighbor_ids(NodeId /*id*/) const { return std::nullopt; }
    virtual bool is_unweighted() const = 0;
    virtual bool is_undirected() const = 0;
    // The projection's node ids in ascending order, in a new list.
    virtual std::vector<NodeId> node_ids() const = 0;
    // The graph the projection reads.
    virtual const GraphView& store() const = 0;
    // The node's value for the key; none when it has none, the node is absent or the read fails.
    virtual std::optional<PropertyValue> node_property(NodeId id, std::string_view key) const = 0;
};

}  // namespace pelmanor
