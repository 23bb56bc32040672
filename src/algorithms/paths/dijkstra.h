#pragma once
// Dijkstra's single-source shortest paths (`dijkstra`) over non-negative weights, with a binary heap and
// lazy deletion: from the source to every node it reaches (one record per node in ascending id order,
// the source left out) or to a target alone, stopping once the target is settled. Without a weight
// property every relationship costs 1. A negative weight met while expanding a settled node fails the
// run; weights the search never expands are never examined. Keys: `sourceNodeId` (required) and
// `targetNodeId`.

#include <optional>

#include "algorithms/paths/path_records.h"

namespace pelmanor {

using DijkstraConfig = SourceTargetConfig;

AlgoResult<PathResult> dijkstra_compute(const AlgorithmGraph& graph, const DijkstraConfig& config);

// Stream and stats over the live graph and over a given graph; no write entry.
AlgorithmEntries dijkstra_entries();

}  // namespace pelmanor
