/*
 * Maps an algorithm id to the entries of the algorithm behind it, by exact, case-sensitive
 * comparison.
 */
#include "algorithms/similarity/similarity_algorithms.h"

#include "algorithms/similarity/cosine_similarity.h"
#include "algorithms/similarity/knn.h"
#include "algorithms/similarity/knn_property.h"
#include "algorithms/similarity/node_similarity.h"
#include "algorithms/similarity/same_community.h"
#include "algorithms/similarity/topological_lp.h"

namespace pelmanor {

std::optional<AlgorithmEntries> similarity_algorithm_entries(std::string_view id) {
    if (id == "nodeSimilarity") return node_similarity_entries();
    if (id == "cosineSimilarity") return cosine_similarity_entries();
    if (id == "knn") return knn_entries();
    if (id == "knnProperty") return knn_property_entries();
    if (id == "sameCommunity") return same_community_entries();
    // The link prediction ids share one set of entries that differ only in the score kind, so
    // their names are kept in link_prediction_score_of and a new one needs no branch here.
    if (auto kind = link_prediction_score_of(id)) return link_prediction_entries(*kind);
    return std::nullopt;
}

}  // namespace pelmanor
