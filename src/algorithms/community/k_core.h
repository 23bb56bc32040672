#pragma once
// k-core decomposition (`kCore`): every projected node gets its core value, the greatest k such that the
// node lies in a subgraph where every node has at least k neighbour entries. The projection is read as
// undirected: a node's entries are those of its outgoing visit followed by those of its incoming visit,
// self-loops left out and parallel relationships kept (so a pair joined twice counts twice, and under
// UNDIRECTED, where both visits meet every relationship, every value doubles). Bucket peeling in the
// manner of Batagelj and Zaversnik, linear in nodes plus entries; the core values go out as community
// ids. No keys of its own; weights change nothing.

#include "algorithms/runtime/community_writers.h"

namespace pelmanor {

// The core value of every projected node (-1 for the other ids), or Cancelled "timeout" (looked at
// twice before the peeling, when a node is projected, and after every level).
AlgoResult<CommunityAssignment> k_core_compute(const AlgorithmGraph& graph);

AlgoResult<AlgoRows> k_core_run_live(AlgoConfigMap config, GraphView& graph, RunMode mode,
                                     const RequestedColumns& requested);
AlgoResult<AlgoRows> k_core_run_on_graph(AlgoConfigMap config, const AlgorithmGraph& graph, RunMode mode,
                                         const RequestedColumns& requested);

// The five descriptor entries.
AlgorithmEntries k_core_entries();

}  // namespace pelmanor
