#pragma once
// Bellman-Ford single-source shortest paths (`bellmanFord`) with negative weights allowed, in its
// queue-based form: a first-in-first-out worklist of the nodes whose distance dropped, each in it at most
// once at a time. A negative cycle reachable from the source fails the run. It is detected by the
// length of the paths: every lowering gives the node the relationship count of its new best path (its
// predecessor's plus one), and a best path of as many relationships as there are projected nodes repeats
// a node, which only a cycle of negative weight can make strictly cheaper. So parallel relationships or
// many lowerings of one node never raise the error. On a projection without weights the level search
// answers instead. Keys: `sourceNodeId` (required) and `targetNodeId` (which only restricts the output).

#include <optional>

#include "algorithms/paths/path_records.h"

namespace pelmanor {

using BellmanFordConfig = SourceTargetConfig;

// Fails with Other "negative cycle reachable from source (node {} relaxed {} times)", naming the node
// whose best path reached the limit and how often its distance was lowered.
AlgoResult<PathResult> bellman_ford_compute(const AlgorithmGraph& graph, const BellmanFordConfig& config);

// Stream and stats over the live graph and over a given graph; no write entry.
AlgorithmEntries bellman_ford_entries();

}  // namespace pelmanor
