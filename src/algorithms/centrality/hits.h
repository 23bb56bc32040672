#pragma once
// HITS (`hits`): hubs and authorities. A node's authority is the sum of the hub scores of the nodes that
// point to it, its hub score the sum of the (new, not yet rescaled) authorities of the nodes it points
// to; both vectors are rescaled to unit Euclidean length after every iteration, and a vector of (almost)
// no length becomes all zero. The projection's orientation decides what points where (REVERSE swaps the
// roles); weights play no part.
//
// Keys: `maxIterations` (integer, 50) and `tolerance` (float, 1e-7, on the combined L1 change of both
// vectors). The result has the fields "auth" and "hub". Scores are the same bit for bit with any number
// of workers.

#include <cstdint>

#include "algorithms/runtime/two_score_writers.h"

namespace pelmanor {

struct HitsConfig {
    std::int64_t max_iterations = 50;
    double tolerance = 1e-7;
};

AlgoResult<HitsConfig> parse_hits_config(AlgoConfigMap config);
AlgoResult<TwoNodeScores> hits_compute(const AlgorithmGraph& graph, const HitsConfig& config);
AlgorithmEntries hits_entries();

}  // namespace pelmanor
