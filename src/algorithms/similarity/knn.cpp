/*
 * Runs the shared structural pair computation with Jaccard scores, leaving its per-node lists
 * unsorted across nodes.
 */
#include "algorithms/similarity/knn.h"

namespace pelmanor {

AlgoResult<KnnConfig> parse_knn_config(AlgoConfigMap map) { return parse_top_k_cutoff(map, "similarityCutoff", 0.0); }

AlgoResult<NodePairs> knn_compute(const AlgorithmGraph& graph, const KnnConfig& config) {
    StructuralPairRun run;
    // False lets both directions of a pair come out, as each end's list is cut on its own.
    run.selection = PartnerSelection{PairScore::Jaccard, CutoffRule::DropBelow, config.cutoff,
                                     effective_top_k(config.top_k), false};
    run.order = PairOrder::BySource;
    return compute_structural_pairs(graph, run);
}

AlgorithmEntries knn_entries() {
    return pair_algorithm_entries(with_own_config<NodePairs, KnnConfig>(parse_knn_config, knn_compute));
}

}  // namespace pelmanor
