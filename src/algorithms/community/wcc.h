#pragma once
// Weakly connected components (`wcc`): every projected node gets the smallest node id among the nodes
// that projected relationships connect it to, whatever their direction. A lock-free union-find over an
// array of parents (each parent never above its node, so a root is the smallest id of its tree) is built
// in four parallel passes: link every node with two of its neighbours, compress, link along every
// relationship, compress. The query deadline is looked at before each pass. No keys of its own; weights
// change nothing.

#include "algorithms/runtime/community_writers.h"

namespace pelmanor {

// The component id of every projected node (-1 for the other ids), or Cancelled "timeout".
AlgoResult<CommunityAssignment> wcc_compute(const AlgorithmGraph& graph);

AlgoResult<AlgoRows> wcc_run_live(AlgoConfigMap config, GraphView& graph, RunMode mode,
                                  const RequestedColumns& requested);
AlgoResult<AlgoRows> wcc_run_on_graph(AlgoConfigMap config, const AlgorithmGraph& graph, RunMode mode,
                                      const RequestedColumns& requested);

// The five descriptor entries.
AlgorithmEntries wcc_entries();

}  // namespace pelmanor
