#pragma once
// Triangle count and local clustering coefficient (`triangleCount`): the projection read as undirected
// and simple (relationships in either direction, parallel ones once, self-loops not at all). Every
// triangle is found once, from its first and its middle node in an order of the nodes by distinct
// neighbour count, by merging the two nodes' later neighbours; its three nodes each count it. A node's coefficient is its count
// over d(d-1)/2 for its d distinct neighbours, 0 with fewer than two. The results are the two fields
// triangleCount and localClusteringCoefficient, both Float. No keys of its own; weights and orientation
// change nothing.

#include "algorithms/runtime/two_score_writers.h"

namespace pelmanor {

// The two values of every projected node (NaN for the other ids), or Cancelled "timeout" (looked at
// after the neighbour sets and after the count).
AlgoResult<TwoNodeScores> triangle_count_compute(const AlgorithmGraph& graph);

AlgoResult<AlgoRows> triangle_count_run_live(AlgoConfigMap config, GraphView& graph, RunMode mode,
                                             const RequestedColumns& requested);
AlgoResult<AlgoRows> triangle_count_run_on_graph(AlgoConfigMap config, const AlgorithmGraph& graph, RunMode mode,
                                                 const RequestedColumns& requested);

// The five descriptor entries.
AlgorithmEntries triangle_count_entries();

}  // namespace pelmanor
