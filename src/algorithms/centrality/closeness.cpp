/*
 * Scores nodes by how near the others lie, with one breadth-first search per chosen source. Each
 * compute function lists the projection's nodes, picks sources from the sampling settings and
 * hands score_each_source a callback that turns the levels of one search into one score. The
 * counters live inside the callback, so searches share only values fixed beforehand. The parsers
 * build the configs that the entry functions pair with the compute functions.
 */
#include "algorithms/centrality/closeness.h"

namespace pelmanor {

namespace {

// The sampling keys, then one bool.
template <typename Config>
AlgoResult<Config> parse_sampling_and_flag(AlgoConfigMap map, std::string_view key, bool fallback,
                                           bool Config::*flag) {
    // Sampling is read before the flag, so when both are invalid the sampling error is the one
    // reported.
    auto sampling = parse_source_sampling(map);
    if (!sampling) return algo_fail(std::move(sampling.error()));
    auto value = config_get_bool(map, key, fallback);
    if (!value) return algo_fail(algo_error_from_config(value.error()));
    Config c;
    c.sampling = *sampling;
    c.*flag = *value;
    return c;
}

}  // namespace

AlgoResult<ClosenessConfig> parse_closeness_config(AlgoConfigMap config) {
    return parse_sampling_and_flag<ClosenessConfig>(config, "useWassermanFaust", false,
                                                    &ClosenessConfig::use_wasserman_faust);
}

AlgoResult<HarmonicConfig> parse_harmonic_config(AlgoConfigMap config) {
    return parse_sampling_and_flag<HarmonicConfig>(config, "normalize", true, &HarmonicConfig::normalize);
}

AlgoResult<NodeScores> closeness_compute(const AlgorithmGraph& graph, const ClosenessConfig& config) {
    const std::vector<NodeId> ids = graph.node_ids();
    if (ids.empty()) return unscored_slots(graph.node_id_bound());
    if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));
    // The empty case has already returned, so the unsigned subtraction cannot wrap. The count
    // covers all projected nodes, not just the sampled ones, so sampling leaves the score of a
    // chosen node unchanged.
    const double others = static_cast<double>(ids.size() - 1);
    const bool wf = config.use_wasserman_faust;
    return score_each_source(graph, choose_sources(ids, config.sampling),
                             [&](const OutNeighborLists& lists, LevelScratch& s, NodeId source) {
        std::uint64_t reached = 0;
        std::uint64_t sum = 0;
        breadth_first_levels(lists, s, source, [&](std::uint64_t level) {
            ++reached;
            sum += level;
        });
        // Covers a source that reaches nothing and keeps both divisions below from being 0 / 0,
        // including in a one-node projection where others is 0. For distances 1, 1, 2 among five
        // nodes, reached is 3 and sum is 4: the plain score is 0.75, the other 9 / (4 × 4) =
        // 0.5625.
        if (sum == 0) return 0.0;
        const double r = static_cast<double>(reached);
        const double total = static_cast<double>(sum);
        return wf ? (r * r) / (total * others) : r / total;
    });
}

AlgoResult<NodeScores> harmonic_compute(const AlgorithmGraph& graph, const HarmonicConfig& config) {
    const std::vector<NodeId> ids = graph.node_ids();
    if (ids.empty()) return unscored_slots(graph.node_id_bound());
    if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));
    const double divisor = config.normalize ? static_cast<double>(ids.size() - 1) : 1.0;
    return score_each_source(graph, choose_sources(ids, config.sampling),
                             [&](const OutNeighborLists& lists, LevelScratch& s, NodeId source) {
        double sum = 0.0;
        std::uint64_t last_level = 0;
        double inverse = 0.0;
        breadth_first_levels(lists, s, source, [&](std::uint64_t level) {
            // The division is redone only when the level changes, as neighbouring calls often
            // share one. Levels 1, 1, 2 add 1 + 1 + 0.5 = 2.5, which with five nodes normalizes to
            // 0.625.
            if (level != last_level) {
                last_level = level;
                inverse = 1.0 / static_cast<double>(level);
            }
            sum += inverse;
        });
        return divisor > 0.0 ? sum / divisor : 0.0;
    });
}

AlgorithmEntries closeness_entries() {
    return algorithm_entries<NodeScores>(
        with_own_config<NodeScores, ClosenessConfig>(parse_closeness_config, closeness_compute));
}

AlgorithmEntries harmonic_entries() {
    return algorithm_entries<NodeScores>(
        with_own_config<NodeScores, HarmonicConfig>(parse_harmonic_config, harmonic_compute));
}

}  // namespace pelmanor
