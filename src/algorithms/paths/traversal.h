#pragma once
// Breadth-first (`bfs`) and depth-first (`dfs`) search from one source node, weights ignored. Each
// discovered node other than the source gets the path of the search tree that led to it, in discovery
// order: breadth-first layer by layer (a path with the fewest hops), depth-first in the preorder of an
// iterative search that lists each node's neighbours once, when it is entered. Costs count hops (0.0,
// 1.0, ...). With a target only its path is answered, and the search stops once the target is
// discovered. `maxDepth` (0 or more; a negative value means none) caps the layers of the breadth-first
// search and the tree depth of the depth-first one, where a node skipped below the cap may still be
// reached later through a shallower branch.

#include <optional>

#include "algorithms/paths/path_records.h"

namespace pelmanor {

struct TraversalConfig {
    NodeId source = 0;
    std::optional<NodeId> target;
    std::optional<std::int64_t> max_depth;
};

// `sourceNodeId` (required), `targetNodeId`, `maxDepth`, in that order.
AlgoResult<TraversalConfig> parse_traversal_config(AlgoConfigMap map);

AlgoResult<PathResult> bfs_compute(const AlgorithmGraph& graph, const TraversalConfig& config);
AlgoResult<PathResult> dfs_compute(const AlgorithmGraph& graph, const TraversalConfig& config);

// Stream and stats over the live graph and over a given graph; no write entry.
AlgorithmEntries bfs_entries();
AlgorithmEntries dfs_entries();

}  // namespace pelmanor
