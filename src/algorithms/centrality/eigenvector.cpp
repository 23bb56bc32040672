/*
 * Repeatedly replaces each node's score by the sum over its in-neighbours until the scores settle
 * or the iteration limit is hit. Every round makes two passes over the id slots: the first fills a
 * second buffer and adds up its squared length, the second rescales that buffer and measures the
 * change. The buffers then trade places, so a round always reads finished scores and writes
 * elsewhere.
 */
#include "algorithms/centrality/eigenvector.h"

#include <cmath>
#include <utility>
#include <vector>

#include "algorithms/centrality/score_passes.h"

namespace pelmanor {

namespace {

// 2^-52, the machine epsilon of 64-bit floats.
constexpr double kVanishingNorm = 2.220446049250313e-16;

}  // namespace

AlgoResult<EigenvectorConfig> parse_eigenvector_config(AlgoConfigMap config) {
    // The 100 is the iteration limit used when the key is absent.
    auto keys = parse_iteration_keys(config, 100);
    if (!keys) return algo_fail(std::move(keys.error()));
    return EigenvectorConfig{keys->max_iterations, keys->tolerance};
}

AlgoResult<NodeScores> eigenvector_compute(const AlgorithmGraph& graph, const EigenvectorConfig& config) {
    const std::uint64_t bound = graph.node_id_bound();
    const std::vector<NodeId> ids = graph.node_ids();
    if (ids.empty()) return unscored_slots(bound);
    auto member = projection_membership(graph);
    if (!member) return algo_fail(std::move(member.error()));
    auto scores = allocate_algorithm_buffer<double>(bound, 0.0, "eigenvector scores");
    if (!scores) return algo_fail(std::move(scores.error()));
    auto next = allocate_algorithm_buffer<double>(bound, 0.0, "eigenvector scores");
    if (!next) return algo_fail(std::move(next.error()));
    // Gives the start vector unit length: four nodes get 0.5 each, and the four squares add up to
    // 1.
    const double initial = 1.0 / std::sqrt(static_cast<double>(ids.size()));
    for (NodeId v : ids) (*scores)[v] = initial;

    const std::uint8_t* in = member->data();
    std::int64_t counted = 0;
    while (counted < config.max_iterations) {
        // A passed deadline fails the whole run, and the scores reached so far are dropped.
        if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));
        const bool unweighted = graph.is_unweighted();
        // Both pointers are taken anew each round because the swap below exchanges the buffers.
        const double* old = scores->data();
        double* fresh = next->data();
        const double squared = ranged_sum(bound, [&](std::uint64_t first, std::uint64_t last) {
            double part = 0.0;
            for (NodeId p = first; p < last; ++p) {
                if (!in[p]) {
                    fresh[p] = 0.0;
                    continue;
                }
                double sum = 0.0;
                if (unweighted) {
                    sum = sum_over_in_neighbors(graph, p, [old](NodeId u) { return old[u]; });
                } else {
                    graph.for_each_in_neighbor(p, [&](NodeId u, EdgeId, double w) { sum += w * old[u]; });
                }
                fresh[p] = sum;
                part += sum * sum;
            }
            return part;
        });
        // A vector of (almost) no length has nothing left to say: keep the one we have.
        if (squared < kVanishingNorm) break;
        ++counted;
        // Rescaling needs the total of the whole first pass, hence a second one. Raw scores 3 and
        // 4 give a squared length of 25 and a factor of 0.2, so they become 0.6 and 0.8.
        const double factor = 1.0 / std::sqrt(squared);
        const double delta = ranged_sum(bound, [&](std::uint64_t first, std::uint64_t last) {
            double change = 0.0;
            for (NodeId p = first; p < last; ++p) {
                if (!in[p]) continue;
                fresh[p] *= factor;
                change += std::fabs(fresh[p] - old[p]);
            }
            return change;
        });
        // Swapping before the tolerance test makes the newest vector the result on convergence
        // too. The test is strict, so a tolerance of 0 never ends the run early.
        std::swap(*scores, *next);
        if (delta < config.tolerance) break;
    }
    return scores_of_members(*scores, ids, bound);
}

AlgorithmEntries eigenvector_entries() {
    return algorithm_entries<NodeScores>(
        with_own_config<NodeScores, EigenvectorConfig>(parse_eigenvector_config, eigenvector_compute));
}

}  // namespace pelmanor
