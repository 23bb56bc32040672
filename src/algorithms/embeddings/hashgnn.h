#pragma once
// HashGNN (`hashGnn`): every node gets a vector of bits, returned as 0.0 and 1.0. A node starts with up to
// embeddingDensity random bits drawn from its id and the seed; each iteration min-hashes, with
// embeddingDensity hash functions, the node's own set bits together with a random sample (kept with
// probability neighborInfluence) of its neighbours' set bits, in both directions. Every random number comes
// from the seed, the iteration and the node id alone, so a seed gives the same bits at any worker count.
// Relationship weights play no part. randomSeed 0 seeds from the wall clock.

#include <cstdint>

#include "algorithms/runtime/live_runner.h"

namespace pelmanor {

struct HashGnnConfig {
    std::int64_t embedding_dimension = 128;
    std::int64_t embedding_density = 2;
    std::int64_t iterations = 3;
    double neighbor_influence = 1.0;
    std::uint64_t random_seed = 0;
};

AlgoResult<HashGnnConfig> parse_hashgnn_config(AlgoConfigMap config);

// Fails with Cancelled "timeout" (checked before the initial bits, before the presence flags and at every
// iteration) or when the bit buffers or the result cannot be had.
AlgoResult<NodeEmbeddings> hashgnn_compute(const AlgorithmGraph& graph, const HashGnnConfig& config);

AlgoResult<AlgoRows> hashgnn_run_live(AlgoConfigMap config, GraphView& graph, RunMode mode,
                                      const RequestedColumns& requested);
AlgoResult<AlgoRows> hashgnn_run_on_graph(AlgoConfigMap config, const AlgorithmGraph& graph, RunMode mode,
                                          const RequestedColumns& requested);

AlgorithmEntries hashgnn_entries();

}  // namespace pelmanor
