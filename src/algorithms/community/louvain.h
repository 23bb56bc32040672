#pragma once
// Louvain community detection (`louvain`): a pass runs levels of the local-moving sweep, each followed
// by the aggregation of every community into one node, until a level merges nothing or `maxLevels`
// levels have run. Further passes start from the partition found and are kept while they raise the
// modularity (the last one kept gains no more than `tolerance`). Every projected node gets the smallest
// node id of its community; the summary adds the textbook modularity of the result over the first
// level's graph (`modularity`) and the number of levels of the pass kept (`ranLevels`). The projection
// is read as undirected.

#include "algorithms/community/modularity_graph.h"
#include "algorithms/runtime/community_writers.h"

namespace pelmanor {

// The communities, or Cancelled "timeout" (looked at after the first graph is built, at every level and
// at every local-moving iteration). An empty projection answers no ids and no extra cells.
AlgoResult<CommunityAssignment> louvain_compute(const AlgorithmGraph& graph, const LevelConfig& config);

AlgoResult<AlgoRows> louvain_run_live(AlgoConfigMap config, GraphView& graph, RunMode mode,
                                      const RequestedColumns& requested);
AlgoResult<AlgoRows> louvain_run_on_graph(AlgoConfigMap config, const AlgorithmGraph& graph, RunMode mode,
                                          const RequestedColumns& requested);

AlgorithmEntries louvain_entries();

}  // namespace pelmanor
