#pragma once
// Leiden community detection (`leiden`): every level runs the local-moving sweep, then refines each of
// its communities into smaller well-connected ones (a node alone in its refined community joins a
// neighbouring refined community of the same community only for a strictly positive score, nodes
// taken by descending strength), and aggregates the refined communities, starting the next level from
// their parent communities. Further passes start from the partition found and are kept while they
// raise the modularity (the last one kept gains no more than `tolerance`). The result is always a
// refined partition; every projected node gets the smallest node id of its community. No extra summary
// cells.

#include "algorithms/community/modularity_graph.h"
#include "algorithms/runtime/community_writers.h"

namespace pelmanor {

// The communities, or Cancelled "timeout" (looked at after the first graph is built, at every level,
// every local-moving iteration and before refining every community).
AlgoResult<CommunityAssignment> leiden_compute(const AlgorithmGraph& graph, const LevelConfig& config);

AlgoResult<AlgoRows> leiden_run_live(AlgoConfigMap config, GraphView& graph, RunMode mode,
                                     const RequestedColumns& requested);
AlgoResult<AlgoRows> leiden_run_on_graph(AlgoConfigMap config, const AlgorithmGraph& graph, RunMode mode,
                                         const RequestedColumns& requested);

AlgorithmEntries leiden_entries();

}  // namespace pelmanor
