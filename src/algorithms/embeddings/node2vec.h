#pragma once
// node2vec (`node2vec`): dense 32-bit float vectors learned from random walks. The projection is taken as
// a simple undirected graph; walksPerNode second-order walks of walkLength steps start at every node (the
// return factor p and the in-out factor q bias each step towards going back, staying near the previous
// node or moving away), and a skip-gram model with negative sampling is trained over the walks by
// stochastic gradient descent; the trained centre vectors are the embeddings.
//
// Walks depend on the seed and the start node only. Training updates the shared vectors in place without
// locks (each component read and written whole), so with one worker a seed gives the same vectors on every
// run, and with more workers the interleaving of updates may vary them slightly. randomSeed 0 seeds from
// the wall clock.

#include <cstdint>

#include "algorithms/runtime/live_runner.h"

namespace pelmanor {

struct Node2VecConfig {
    std::int64_t embedding_dimension = 128;
    std::int64_t walks_per_node = 10;
    std::int64_t walk_length = 80;
    std::int64_t window_size = 10;
    std::int64_t negative_sampling_rate = 5;  // a negative rate trains positive pairs only
    std::int64_t iterations = 1;
    double return_factor = 1.0;
    double in_out_factor = 1.0;
    double initial_learning_rate = 0.025;
    double min_learning_rate = 0.0001;
    std::uint64_t random_seed = 0;
};

AlgoResult<Node2VecConfig> parse_node2vec_config(AlgoConfigMap config);

// Fails with Cancelled "timeout" (checked before the neighbour lists, before the walks, before the vectors
// and at every pass over the walks), when a node id does not fit 32 bits, or when the walks or the two
// node-by-dimension arrays cannot be had.
AlgoResult<NodeEmbeddings> node2vec_compute(const AlgorithmGraph& graph, const Node2VecConfig& config);

AlgoResult<AlgoRows> node2vec_run_live(AlgoConfigMap config, GraphView& graph, RunMode mode,
                                       const RequestedColumns& requested);
AlgoResult<AlgoRows> node2vec_run_on_graph(AlgoConfigMap config, const AlgorithmGraph& graph, RunMode mode,
                                           const RequestedColumns& requested);

AlgorithmEntries node2vec_entries();

}  // namespace pelmanor
