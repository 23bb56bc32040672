#pragma once
// Strongly connected components (`scc`): every projected node gets the smallest node id among the nodes
// that reach it and that it reaches along the projection's outgoing visit. Tarjan's algorithm with a
// search stack of its own, so the length of a path is limited by memory only; it runs on the calling
// thread and looks at the query deadline whenever a search starts from a node not yet met. No keys of
// its own; weights change nothing.

#include "algorithms/runtime/community_writers.h"

namespace pelmanor {

// The component id of every projected node (-1 for the other ids), or Cancelled "timeout".
AlgoResult<CommunityAssignment> scc_compute(const AlgorithmGraph& graph);

AlgoResult<AlgoRows> scc_run_live(AlgoConfigMap config, GraphView& graph, RunMode mode,
                                  const RequestedColumns& requested);
AlgoResult<AlgoRows> scc_run_on_graph(AlgoConfigMap config, const AlgorithmGraph& graph, RunMode mode,
                                      const RequestedColumns& requested);

// The five descriptor entries.
AlgorithmEntries scc_entries();

}  // namespace pelmanor
