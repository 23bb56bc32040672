#pragma once
// Cosine similarity (`cosineSimilarity`): |N(u) ∩ N(v)| / sqrt(|N(u)| · |N(v)|) over undirected
// neighbour sets, for every two nodes that share a neighbour. Every node keeps its best topK partners
// (at least 1); a pair (u, v), u < v, comes out once, when v is in u's list, and the triples are sorted
// by descending score.

#include "algorithms/similarity/helpers.h"

namespace pelmanor {

// topK and similarityCutoff (default 1e-42; pairs scoring below it are dropped, NaN drops none).
using CosineSimilarityConfig = TopKCutoffConfig;

// Reads topK and similarityCutoff.
AlgoResult<CosineSimilarityConfig> parse_cosine_similarity_config(AlgoConfigMap map);
// Cancelled "timeout" when the deadline has passed before or after the neighbour lists.
AlgoResult<NodePairs> cosine_similarity_compute(const AlgorithmGraph& graph, const CosineSimilarityConfig& config);

AlgorithmEntries cosine_similarity_entries();

}  // namespace pelmanor
