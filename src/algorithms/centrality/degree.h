#pragma once
// Degree centrality (`degree`): every node of the projection scores the number of its projected
// relationships in the projection's orientation: outgoing under NATURAL, incoming under REVERSE, both
// under UNDIRECTED (a self-loop once). Only relationships whose type passes and whose other end is in
// the projection count; parallel relationships count once each; a weight key changes nothing. It has no
// keys of its own.

#include "algorithms/runtime/live_runner.h"

namespace pelmanor {

// The scores, one per node id slot (NaN outside the projection). Fails only with Cancelled "timeout"
// when the query deadline has passed before the run, or when the score buffer cannot be had.
AlgoResult<NodeScores> degree_compute(const AlgorithmGraph& graph);

AlgoResult<AlgoRows> degree_run_live(AlgoConfigMap config, GraphView& graph, RunMode mode,
                                     const RequestedColumns& requested);
AlgoResult<AlgoRows> degree_run_on_graph(AlgoConfigMap config, const AlgorithmGraph& graph, RunMode mode,
                                         const RequestedColumns& requested);

// The five descriptor entries.
AlgorithmEntries degree_entries();

}  // namespace pelmanor
