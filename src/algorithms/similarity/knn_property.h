#pragma once
// K-nearest neighbours by node properties (`knnProperty`): every node's feature vector is made of the
// numeric values of the properties `nodeProperties` names (a List property fills as many columns as the
// first List of that property found in node order), and two nodes are as similar as 1 / (1 + their
// Euclidean distance), all in 32-bit floats. Every node starts with k partners drawn at random (seeded
// per node, so the same seed gives the same draws on any number of workers); each iteration offers every
// node the partners of its partners, against the lists of the previous iteration, and stops early when
// no list changes. The result lists, for every node in node order, its partners best first.

#include <cstdint>
#include <string>
#include <vector>

#include "algorithms/similarity/pair_results.h"

namespace pelmanor {

struct KnnPropertyConfig {
    std::vector<std::string> node_properties;
    std::int64_t top_k = 10;
    std::int64_t max_iterations = 5;
    double similarity_cutoff = 0.0;
    std::int64_t random_seed = 42;
};

// Reads nodeProperties (required: a text or a list whose texts are the names, other elements skipped),
// topK, maxIterations, similarityCutoff and randomSeed, in that order.
AlgoResult<KnnPropertyConfig> parse_knn_property_config(AlgoConfigMap map);
// Cancelled "timeout" when the deadline has passed at one of the checks between the phases (not looked
// at without nodes); Other when the features or the lists would not fit in memory, or when there are
// 2^32 - 1 nodes or more.
AlgoResult<NodePairs> knn_property_compute(const AlgorithmGraph& graph, const KnnPropertyConfig& config);

AlgorithmEntries knn_property_entries();

}  // namespace pelmanor
