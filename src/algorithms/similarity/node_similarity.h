#pragma once
// Node similarity (`nodeSimilarity`): the Jaccard coefficient |N(u) ∩ N(v)| / |N(u) ∪ N(v)| of every two
// nodes that share a neighbour, over the neighbour sets of the configured orientation (UNDIRECTED
// unless `orientation` names another). Every node keeps its best topK partners (at least 1), by
// descending score and then ascending partner id; each kept entry is a triple (node, partner, score), so
// a pair kept by both of its nodes comes out twice. The triples are sorted by descending score.
//
// The orientation names whose neighbours count: NATURAL the outgoing, REVERSE the incoming ones. Over a
// given graph that is the graph's own sides; on the live graph the projection is already oriented by the
// same key, so a live REVERSE run takes the reversed projection's outgoing side, the stored incoming one.

#include "algorithms/similarity/pair_results.h"

namespace pelmanor {

struct NodeSimilarityConfig {
    std::int64_t top_k = 10;
    double similarity_cutoff = 1e-42;  // pairs scoring below it are dropped; NaN drops none
    Orientation orientation = Orientation::Undirected;
};

// Reads orientation (a text; other kinds are ignored), topK and similarityCutoff.
AlgoResult<NodeSimilarityConfig> parse_node_similarity_config(AlgoConfigMap map);
// Cancelled "timeout" when the deadline has passed before or after the neighbour lists or after the
// selection.
AlgoResult<NodePairs> node_similarity_compute(const AlgorithmGraph& graph, const NodeSimilarityConfig& config);

AlgorithmEntries node_similarity_entries();

}  // namespace pelmanor
