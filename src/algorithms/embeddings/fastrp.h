#pragma once
// FastRP (`fastRP`): every node gets a dense vector of 32-bit floats. Each node starts from a sparse
// random vector (a third of the components ±√3), the vectors are propagated over the relationships in
// both directions for one level per further iteration weight, every propagated level is scaled by the
// degrees (normalizationStrength) and normalised to unit length per node, and the embedding is the
// weighted sum of the levels. One xorshift64* stream draws the initial vectors in the order of the ids;
// the levels are computed slot by slot without contraction, so a seed gives the same bits at any worker
// count. randomSeed 0 seeds from the wall clock.

#include <cstdint>
#include <vector>

#include "algorithms/runtime/live_runner.h"

namespace pelmanor {

struct FastRpConfig {
    std::vector<double> iteration_weights{0.0, 1.0, 1.0};
    std::int64_t embedding_dimension = 128;
    double normalization_strength = 0.0;
    std::uint64_t random_seed = 0;
};

AlgoResult<FastRpConfig> parse_fastrp_config(AlgoConfigMap config);

// Fails with Cancelled "timeout" (checked before the draws, before the degrees and at every level) or
// when the three node-by-dimension arrays cannot be had.
AlgoResult<NodeEmbeddings> fastrp_compute(const AlgorithmGraph& graph, const FastRpConfig& config);

AlgoResult<AlgoRows> fastrp_run_live(AlgoConfigMap config, GraphView& graph, RunMode mode,
                                     const RequestedColumns& requested);
AlgoResult<AlgoRows> fastrp_run_on_graph(AlgoConfigMap config, const AlgorithmGraph& graph, RunMode mode,
                                         const RequestedColumns& requested);

AlgorithmEntries fastrp_entries();

}  // namespace pelmanor
