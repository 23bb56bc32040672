#pragma once
// Kahn's ordering of a directed projection, shared by the DAG algorithms: in-degree counters, a
// first-in first-out queue seeded with the sources in the order of the projection's ids, and a node
// appended when the last of its incoming relationships has been visited (parallel relationships count
// once each). Nodes on or behind a cycle never become ready, so fewer nodes come out than went in.

#include <vector>

#include "algorithms/runtime/algo_error.h"
#include "algorithms/runtime/algorithm_graph.h"

namespace pelmanor {

struct KahnOrder {
    // The nodes in the order they left the queue.
    std::vector<NodeId> order;
    // How many nodes the projection lists.
    std::uint64_t node_count = 0;
    bool complete() const { return order.size() == node_count; }
};

// Orders `ids` (the projection's node ids). When `check_each` is set the query deadline is consulted
// once for every node taken from the queue, before it is appended. Fails only with Cancelled "timeout"
// or when the working buffers cannot be had.
AlgoResult<KahnOrder> kahn_order(const AlgorithmGraph& graph, const std::vector<NodeId>& ids, bool check_each);

// Other "<algorithm> requires a DAG; cycle detected (<ordered> of <nodes> nodes ordered)".
AlgoError cycle_detected(std::string_view algorithm, const KahnOrder& order);

// Calls `visit(target)` for every out-neighbour of `u`, from the raw adjacency when the projection
// offers it and through the visitor otherwise.
template <typename Visit>
void for_each_out_target(const AlgorithmGraph& graph, NodeId u, Visit&& visit) {
    if (auto raw = graph.raw_out_edges(u)) {
        for (const AdjacencyEntry& entry : *raw) visit(static_cast<NodeId>(entry.neighbor));
        return;
    }
    if (auto ids = graph.out_neighbor_ids(u)) {
        for (std::uint32_t v : *ids) visit(static_cast<NodeId>(v));
        return;
    }
    graph.for_each_out_neighbor(u, [&](NodeId v, EdgeId, double) { visit(v); });
}

}  // namespace pelmanor
