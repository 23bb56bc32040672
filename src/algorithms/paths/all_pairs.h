#pragma once
// All-pairs shortest paths (`allShortestPaths`): a Dijkstra search from every projected node, run on the
// worker pool, keeping for each source its `topK` cheapest reachable targets (0, a negative value, or
// more than the targets keeps them all). Rows come grouped by source in ascending id order and, within a
// source, by cost; equal costs by target id, so the answer is the same at any worker count. Each job
// reuses its per-node arrays from source to source, resetting only what the last search touched. A
// failing search fails the whole run.

#include "algorithms/paths/path_records.h"

namespace pelmanor {

// `topK`, default 10.
AlgoResult<std::int64_t> parse_all_shortest_paths_config(AlgoConfigMap map);
AlgoResult<PathResult> all_shortest_paths_compute(const AlgorithmGraph& graph, const std::int64_t& top_k);

// Stream and stats over the live graph and over a given graph; no write entry.
AlgorithmEntries all_shortest_paths_entries();

}  // namespace pelmanor
