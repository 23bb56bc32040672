/*
 * Runs the shared structural pair computation with cosine scores, after its own parser has read
 * topK and the cutoff.
 */
#include "algorithms/similarity/cosine_similarity.h"

namespace pelmanor {

AlgoResult<CosineSimilarityConfig> parse_cosine_similarity_config(AlgoConfigMap map) {
    return parse_top_k_cutoff(map, "similarityCutoff", 1e-42);
}

AlgoResult<NodePairs> cosine_similarity_compute(const AlgorithmGraph& graph, const CosineSimilarityConfig& config) {
    StructuralPairRun run;
    // The last field keeps (x, y) only for y > x, but after the lists are filled: smaller ids
    // still take up places.
    run.selection = PartnerSelection{PairScore::Cosine, CutoffRule::DropBelow, config.cutoff,
                                     effective_top_k(config.top_k), true};
    run.order = PairOrder::ByDescendingScore;
    return compute_structural_pairs(graph, run);
}

AlgorithmEntries cosine_similarity_entries() {
    return pair_algorithm_entries(with_own_config<NodePairs, CosineSimilarityConfig>(
        parse_cosine_similarity_config, cosine_similarity_compute));
}

}  // namespace pelmanor
