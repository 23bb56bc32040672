#pragma once
// The level-by-level search that Bellman-Ford and delta-stepping run on a projection without weights:
// hops instead of weights. With a target it keeps predecessors and answers the target's whole path
// (costs 0, 1, 2, ...); without one it keeps only each node's level and answers one record per reached
// node other than the source, in ascending node id order, carrying the hop count as its total cost and
// no nodes, relationships or costs. The search always runs until no new node is reached.

#include <optional>

#include "algorithms/paths/path_records.h"

namespace pelmanor {

// The source must be below the node-id bound and projected. Fails only with Cancelled "timeout",
// looked at once per level.
AlgoResult<PathResult> unweighted_path_search(const AlgorithmGraph& graph, NodeId source,
                                               std::optional<NodeId> target);

}  // namespace pelmanor
