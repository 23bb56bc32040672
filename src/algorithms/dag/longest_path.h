#pragma once
// Longest path (`longestPath`): every node of a directed acyclic projection scores the largest cost of a
// path ending at it, the number of relationships when the projection is unweighted and the sum of the
// weights otherwise. The empty path counts, so no node scores below 0.0, and a NaN weight never raises
// a cost. The nodes are taken in the Kahn order of topological sort and each relationship is relaxed
// once. A projection with a cycle fails. It has no keys of its own; relationshipWeightProperty weights it.

#include "algorithms/runtime/live_runner.h"

namespace pelmanor {

// The costs, one per node id slot (NaN outside the projection).
AlgoResult<NodeScores> longest_path_compute(const AlgorithmGraph& graph);

AlgoResult<AlgoRows> longest_path_run_live(AlgoConfigMap config, GraphView& graph, RunMode mode,
                                           const RequestedColumns& requested);
AlgoResult<AlgoRows> longest_path_run_on_graph(AlgoConfigMap config, const AlgorithmGraph& graph, RunMode mode,
                                               const RequestedColumns& requested);

AlgorithmEntries longest_path_entries();

}  // namespace pelmanor
