#pragma once
// Topological sort (`topologicalSort`): every node of a directed acyclic projection scores its zero-based
// position in Kahn's order. Ties among the sources follow the order of the ids; later ties follow the
// order in which each node's last incoming relationship was visited. A projection with a cycle (a
// self-loop included) fails. It has no keys of its own; weights play no part.

#include "cypher/algorithms/runtime/live_runner.h"

namespace pelmanor {

// The positions, one per node id slot (NaN outside the projection).
AlgoResult<NodeScores> topological_sort_compute(const AlgorithmGraph& graph);

AlgoResult<AlgoRows> topological_sort_run_live(AlgoConfigMap config, GraphView& graph, RunMode mode,
                                               const RequestedColumns& requested);
AlgoResult<AlgoRows> topological_sort_run_on_graph(AlgoConfigMap config, const AlgorithmGraph& graph,
                                                   RunMode mode, const RequestedColumns& requested);

AlgorithmEntries topological_sort_entries();

}  // namespace pelmanor
