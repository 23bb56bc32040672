#pragma once
// Eigenvector centrality (`eigenvector`): power iteration of the adjacency matrix. A node's new score is
// the sum of its in-neighbours' scores (each times the relationship's weight when the projection has a
// weight key), and the vector is rescaled to unit Euclidean length after every iteration. When the new
// vector's squared length falls below 2^-52 (for example on a graph without cycles) the run stops with
// the vector it had. There is no damping, no shift and no sign fix: on a bipartite graph the vector can
// alternate, and `maxIterations` decides which of the two is returned.
//
// Keys: `maxIterations` (integer, 100) and `tolerance` (float, 1e-7, on the L1 change of an iteration).

#include <cstdint>

#include "algorithms/runtime/live_runner.h"

namespace pelmanor {

struct EigenvectorConfig {
    std::int64_t max_iterations = 100;
    double tolerance = 1e-7;
};

AlgoResult<EigenvectorConfig> parse_eigenvector_config(AlgoConfigMap config);
AlgoResult<NodeScores> eigenvector_compute(const AlgorithmGraph& graph, const EigenvectorConfig& config);
AlgorithmEntries eigenvector_entries();

}  // namespace pelmanor
