/*
 * Scores pairs of nodes by the overlap of their neighbour sets, leaving the pair search to
 * compute_structural_pairs and only choosing its settings. A config is parsed from the caller's
 * map, turned into a StructuralPairRun, and run on the graph it is given. Two parsers feed the
 * same compute function, one for a given graph and one for the live graph, because the orientation
 * key acts at different places in the two.
 */
#include "algorithms/similarity/node_similarity.h"

#include <fmt/format.h>

#include "algorithms/similarity/helpers.h"

namespace pelmanor {

AlgoResult<NodeSimilarityConfig> parse_node_similarity_config(AlgoConfigMap map) {
    NodeSimilarityConfig config;
    if (const Value* v = config_find(map, "orientation"); v != nullptr && v->is(ValueKind::String)) {
        auto orientation = parse_orientation(v->as_string());
        if (!orientation)
            return algo_fail(AlgoError::invalid_config(
                fmt::format("orientation must be NATURAL, REVERSE or UNDIRECTED, got `{}`", v->as_string())));
        config.orientation = *orientation;
    }
    auto rest = parse_top_k_cutoff(map, "similarityCutoff", 1e-42);
    if (!rest) return algo_fail(std::move(rest.error()));
    config.top_k = rest->top_k;
    config.similarity_cutoff = rest->cutoff;
    return config;
}

AlgoResult<NodePairs> node_similarity_compute(const AlgorithmGraph& graph, const NodeSimilarityConfig& config) {
    StructuralPairRun run;
    run.orientation = config.orientation;
    // DropBelow is what lets a NaN cutoff drop nothing, and the closing false leaves a pair in the
    // lists of both of its nodes.
    run.selection = PartnerSelection{PairScore::Jaccard, CutoffRule::DropBelow, config.similarity_cutoff,
                                     effective_top_k(config.top_k), false};
    run.order = PairOrder::ByDescendingScore;
    run.deadline_after_scoring = true;
    return compute_structural_pairs(graph, run);
}

namespace {

// On the live graph the shared `orientation` key has already oriented the projection: REVERSE swapped
// its outgoing and incoming sides, so the outgoing side is what REVERSE asks for.
AlgoResult<NodeSimilarityConfig> parse_live_node_similarity_config(AlgoConfigMap map) {
    auto config = parse_node_similarity_config(map);
    // Keeping Reverse would turn the sides a second time and count the stored outgoing neighbours.
    // A failed parse skips this and is returned as it is.
    if (config && config->orientation == Orientation::Reverse) config->orientation = Orientation::Natural;
    return config;
}

}  // namespace

AlgorithmEntries node_similarity_entries() {
    AlgorithmEntries entries = pair_algorithm_entries(
        with_own_config<NodePairs, NodeSimilarityConfig>(parse_node_similarity_config, node_similarity_compute));
    const AlgorithmEntries live = pair_algorithm_entries(with_own_config<NodePairs, NodeSimilarityConfig>(
        parse_live_node_similarity_config, node_similarity_compute));
    // Only the live entries come from the second set; those over a given graph keep the plain
    // parser, since nothing has turned that graph's sides beforehand.
    entries.live_stream = live.live_stream;
    entries.live_stats = live.live_stats;
    return entries;
}

}  // namespace pelmanor
