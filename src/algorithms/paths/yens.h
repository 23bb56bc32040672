#pragma once
// Yen's k shortest loopless paths (`yens`) from a source to a target, cheapest first. The first is a
// Dijkstra shortest path; every further one comes from spur searches that branch off the path accepted
// last at each of its nodes, with the nodes of the shared prefix blocked and the relationships that
// accepted paths with the same prefix took at that point removed. Paths are told apart by their node
// sequences alone, so parallel relationships never make a second path; candidates of equal cost are
// accepted in the order they were found. Keys: `sourceNodeId`, `targetNodeId` (both required) and `k`
// (at least 1, default 3).

#include "algorithms/paths/path_records.h"

namespace pelmanor {

struct YensConfig {
    NodeId source = 0;
    NodeId target = 0;
    std::uint64_t k = 3;
};

AlgoResult<YensConfig> parse_yens_config(AlgoConfigMap map);
// Up to k records in order of acceptance.
AlgoResult<PathResult> yens_compute(const AlgorithmGraph& graph, const YensConfig& config);

// Stream and stats over the live graph and over a given graph; no write entry.
AlgorithmEntries yens_entries();

}  // namespace pelmanor
