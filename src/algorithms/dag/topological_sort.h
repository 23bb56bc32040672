#pragma once
// Topological sort (`topologicalSort`): every node of a directed acyclic projection scores its zero-based
// position in Kahn's order. Ties among the sources follow the order of the ids; later ties follow the
// order in which each node's last incoming relationship was visited. A projection with a cycle (a
// self-loop included) fails. Weights play no part.
//
// Its second flavour (the key `__gds_mode` holding true, set by the gds procedure) scores each node with
// the longest hop distance from a source instead: 0 for a source, else one more than the largest distance
// of its in-neighbours. The nodes, their order and the cycle failure are those of the first flavour.

#include "algorithms/runtime/live_runner.h"

namespace pelmanor {

// The positions, one per node id slot (NaN outside the projection).
AlgoResult<NodeScores> topological_sort_compute(const AlgorithmGraph& graph);
// The longest hop distances of the second flavour.
AlgoResult<NodeScores> topological_distance_compute(const AlgorithmGraph& graph);

AlgoResult<AlgoRows> topological_sort_run_live(AlgoConfigMap config, GraphView& graph, RunMode mode,
                                               const RequestedColumns& requested);
AlgoResult<AlgoRows> topological_sort_run_on_graph(AlgoConfigMap config, const AlgorithmGraph& graph,
                                                   RunMode mode, const RequestedColumns& requested);

AlgorithmEntries topological_sort_entries();

}  // namespace pelmanor
