#pragma once
// GraphSAGE with the mean aggregator (`graphSage`), untrained: every node starts from a feature vector
// (numeric node properties named by featureProperties, normalised, or a sparse random ±√3 vector from
// the seed and the node id), and each layer replaces a node's vector by the mean of its own and its
// neighbours' vectors of the previous layer (both directions, every relationship counted), normalised to
// unit length. The output is the last layer, or every layer side by side with concatenateLayers. The
// result does not depend on the number of workers, and randomSeed 0 is a seed like any other.

#include <cstdint>
#include <string>
#include <vector>

#include "algorithms/runtime/live_runner.h"

namespace pelmanor {

struct GraphSageConfig {
    std::vector<std::string> feature_properties;
    std::int64_t embedding_dimension = 64;
    std::int64_t num_layers = 2;
    std::uint64_t random_seed = 42;
    bool concatenate_layers = false;
};

AlgoResult<GraphSageConfig> parse_graphsage_config(AlgoConfigMap config);

// Fails with Cancelled "timeout" (checked before the initial features and at every layer) or when the
// layer buffers or the output cannot be had.
AlgoResult<NodeEmbeddings> graphsage_compute(const AlgorithmGraph& graph, const GraphSageConfig& config);

AlgoResult<AlgoRows> graphsage_run_live(AlgoConfigMap config, GraphView& graph, RunMode mode,
                                        const RequestedColumns& requested);
AlgoResult<AlgoRows> graphsage_run_on_graph(AlgoConfigMap config, const AlgorithmGraph& graph, RunMode mode,
                                            const RequestedColumns& requested);

AlgorithmEntries graphsage_entries();

}  // namespace pelmanor
