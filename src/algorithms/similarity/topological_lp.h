#pragma once
// Topological link prediction: commonNeighbors, totalNeighbors, preferentialAttachment, adamicAdar and
// resourceAllocation score every two nodes that share an undirected neighbour from their distinct
// neighbour sets (relationships in parallel or in both directions count once, self-loops not at all).
// A pair is kept when its score is at least `cutoff` (adamicAdar, resourceAllocation and totalNeighbors
// drop NaN and infinite scores first); every node keeps its best topK partners (at least 1), and a pair
// (u, v), u < v, comes out once when v is in u's list. The triples are sorted by descending score.
//
// The per-pair score itself (helpers.h: pair_score and common_neighbor_term) is shared with whatever
// scores single pairs.

#include <optional>
#include <string_view>

#include "algorithms/similarity/helpers.h"

namespace pelmanor {

// topK and cutoff (default 1e-42).
using LinkPredictionConfig = TopKCutoffConfig;

// The score kind of one of the five algorithm ids; none for any other id.
std::optional<PairScore> link_prediction_score_of(std::string_view id);

AlgoResult<LinkPredictionConfig> parse_link_prediction_config(AlgoConfigMap map);
// Cancelled "timeout" when the deadline has passed before or after the neighbour lists or after the
// scoring.
AlgoResult<NodePairs> link_prediction_compute(const AlgorithmGraph& graph, PairScore kind,
                                              const LinkPredictionConfig& config);

AlgorithmEntries link_prediction_entries(PairScore kind);

}  // namespace pelmanor
