#pragma once
// The distinct neighbours of every projected node, ascending, without the node itself: relationships in
// both directions or in parallel give one entry, self-loops none. Built once per run and read by every
// later pass as a sorted list, so that intersections are linear merges or marker walks.

#include <cstdint>
#include <span>
#include <vector>

#include "algorithms/runtime/algo_config.h"
#include "algorithms/runtime/algorithm_graph.h"

namespace pelmanor {

// One run of ids per node id slot, laid out in a single array; slots of ids the graph does not yield
// have empty runs.
struct NeighborLists {
    std::vector<std::uint64_t> offsets;  // node id bound + 1 entries
    std::vector<std::uint32_t> ids;

    std::span<const std::uint32_t> of(std::uint64_t v) const {
        return {ids.data() + offsets[v], ids.data() + offsets[v + 1]};
    }
    std::uint64_t degree(std::uint64_t v) const { return offsets[v + 1] - offsets[v]; }
    std::uint64_t slot_count() const { return offsets.empty() ? 0 : offsets.size() - 1; }
};

// The lists of `nodes` (the graph's node_ids), built in parallel: NATURAL takes the outgoing visit,
// REVERSE the incoming one, UNDIRECTED both. The store's own adjacency is read when the graph offers it.
// Fails with Other when a buffer cannot be had.
AlgoResult<NeighborLists> build_neighbor_lists(const AlgorithmGraph& graph, const std::vector<NodeId>& nodes,
                                               Orientation orientation);

}  // namespace pelmanor
