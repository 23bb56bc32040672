#pragma once
// Structural k-nearest neighbours (`knn`): every node keeps its topK (at least 1) most Jaccard-similar
// nodes among those sharing an undirected neighbour with it. Every kept entry is a triple (node, partner,
// score): a pair kept by both of its nodes comes out twice. Triples are grouped by ascending source,
// best score first within a source.

#include "algorithms/similarity/helpers.h"

namespace pelmanor {

// topK and similarityCutoff (default 0.0; pairs scoring below it are dropped, NaN drops none).
using KnnConfig = TopKCutoffConfig;

// Reads topK and similarityCutoff.
AlgoResult<KnnConfig> parse_knn_config(AlgoConfigMap map);
// Cancelled "timeout" when the deadline has passed before or after the neighbour lists.
AlgoResult<NodePairs> knn_compute(const AlgorithmGraph& graph, const KnnConfig& config);

AlgorithmEntries knn_entries();

}  // namespace pelmanor
