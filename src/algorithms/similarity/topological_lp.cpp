/*
 * Runs the neighbourhood-based link prediction scores through one shared path. The id is resolved
 * to a score kind, which is then bound into the config reader and carried along to
 * compute_structural_pairs.
 */
#include "algorithms/similarity/topological_lp.h"

namespace pelmanor {

std::optional<PairScore> link_prediction_score_of(std::string_view id) {
    if (id == "commonNeighbors") return PairScore::CommonNeighbors;
    if (id == "totalNeighbors") return PairScore::TotalNeighbors;
    if (id == "preferentialAttachment") return PairScore::PreferentialAttachment;
    if (id == "adamicAdar") return PairScore::AdamicAdar;
    if (id == "resourceAllocation") return PairScore::ResourceAllocation;
    return std::nullopt;
}

AlgoResult<LinkPredictionConfig> parse_link_prediction_config(AlgoConfigMap map) {
    return parse_top_k_cutoff(map, "cutoff", 1e-42);
}

AlgoResult<NodePairs> link_prediction_compute(const AlgorithmGraph& graph, PairScore kind,
                                              const LinkPredictionConfig& config) {
    StructuralPairRun run;
    run.selection =
        PartnerSelection{kind, CutoffRule::KeepFiniteAtLeast, config.cutoff, effective_top_k(config.top_k), true};
    run.order = PairOrder::ByDescendingScore;
    run.deadline_after_scoring = true;
    return compute_structural_pairs(graph, run);
}

AlgorithmEntries link_prediction_entries(PairScore kind) {
    // The kind comes from the algorithm id and not from the config map, so the reader has to
    // capture it.
    OwnConfigReader<NodePairs> reader = [kind](AlgoConfigMap map) -> AlgoResult<Computation<NodePairs>> {
        auto config = parse_link_prediction_config(map);
        if (!config) return algo_fail(std::move(config.error()));
        // The config is copied into the computation because the parsed one is a local that ends
        // with the reader, before the computation is run.
        return Computation<NodePairs>(
            [kind, c = *config](const AlgorithmGraph& graph) { return link_prediction_compute(graph, kind, c); });
    };
    return pair_algorithm_entries(std::move(reader));
}

}  // namespace pelmanor
