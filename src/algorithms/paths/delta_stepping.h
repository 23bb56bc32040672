#pragma once
// Delta-stepping single-source shortest paths (`deltaStepping`) over non-negative weights: nodes wait
// in buckets of width delta by their tentative distance; the lowest non-empty bucket is settled by passes
// over its light relationships (weight at most delta), whose relaxations are collected and applied after
// each pass, and then its heavy relationships are relaxed once. The search always runs to the end; a
// target only restricts the output. On a projection without weights the level search answers instead.
// Keys: `sourceNodeId` (required), `targetNodeId`, `delta` (0, negative or NaN: the largest weight of
// the projection over 16, at least 1.0).
//
// Buckets are held densely up to a bound proportional to the graph and in an ordered map beyond it, so
// a delta tiny against the distances costs time, never memory out of proportion to the nodes.

#include <optional>

#include "algorithms/paths/path_records.h"

namespace pelmanor {

struct DeltaSteppingConfig {
    NodeId source = 0;
    std::optional<NodeId> target;
    double delta = 0.0;
};

AlgoResult<DeltaSteppingConfig> parse_delta_stepping_config(AlgoConfigMap map);
AlgoResult<PathResult> delta_stepping_compute(const AlgorithmGraph& graph, const DeltaSteppingConfig& config);

// Stream and stats over the live graph and over a given graph; no write entry.
AlgorithmEntries delta_stepping_entries();

}  // namespace pelmanor
