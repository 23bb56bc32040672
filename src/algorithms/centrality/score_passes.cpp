/*
 * Prepares and finishes the per-slot vectors of the power iterations, from membership bytes at the
 * start to NaN in the slots that hold no projected node. A result comes about either by masking a
 * working vector in place or by copying listed members into fresh NaN slots. The parallel passes
 * write disjoint ranges, so they need no locking.
 */
#include "algorithms/centrality/score_passes.h"

#include <limits>

namespace pelmanor {

AlgoResult<std::vector<std::uint8_t>> projection_membership(const AlgorithmGraph& graph) {
    auto member = allocate_algorithm_buffer<std::uint8_t>(graph.node_id_bound(), 0, "membership flags");
    if (!member) return algo_fail(std::move(member.error()));
    std::uint8_t* in = member->data();
    ranged_pass(graph.node_id_bound(), [&](std::uint64_t first, std::uint64_t last) {
        // Workers write neighbouring slots at the same time, which whole bytes allow and a packed
        // bool vector would not.
        for (NodeId v = first; v < last; ++v) in[v] = graph.contains_node(v) ? 1 : 0;
    });
    return member;
}

void mark_unscored(std::vector<double>& values, const std::uint8_t* member) {
    double* out = values.data();
    ranged_pass(values.size(), [&](std::uint64_t first, std::uint64_t last) {
        for (std::uint64_t v = first; v < last; ++v)
            if (!member[v]) out[v] = std::numeric_limits<double>::quiet_NaN();
    });
}

AlgoResult<IterationKeys> parse_iteration_keys(AlgoConfigMap config, std::int64_t default_iterations) {
    // Read first, so its error is the one answered when both keys are bad.
    auto iterations = config_get_integer(config, "maxIterations", default_iterations);
    if (!iterations) return algo_fail(algo_error_from_config(iterations.error()));
    auto tolerance = config_get_float(config, "tolerance", 1e-7);
    if (!tolerance) return algo_fail(algo_error_from_config(tolerance.error()));
    return IterationKeys{*iterations, *tolerance};
}

AlgoResult<NodeScores> unscored_slots(std::uint64_t bound) {
    auto out = allocate_algorithm_buffer<double>(bound, std::numeric_limits<double>::quiet_NaN(), "scores");
    if (!out) return algo_fail(std::move(out.error()));
    return NodeScores{std::move(*out), "score"};
}

AlgoResult<NodeScores> scores_of_members(const std::vector<double>& values, const std::vector<NodeId>& ids,
                                         std::uint64_t bound) {
    auto out = unscored_slots(bound);
    if (!out) return out;
    // Nothing is checked here: each id must lie below both bound and the size of values.
    for (NodeId v : ids) out->scores[v] = values[v];
    return out;
}

}  // namespace pelmanor
