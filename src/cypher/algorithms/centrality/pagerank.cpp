/*
 * Ranks the nodes of a graph by letting every node hand a share of its score along its outgoing
 * relationships, pass after pass, until the scores settle or the passes run out. PageRank and
 * ArticleRank share one loop: each turns its config into a RankIteration, and they differ only in
 * start score, constant term, treatment of nodes without outgoing relationships, and divisor.
 * Within the loop a refresh of the contributions must precede every scoring pass, since that pass
 * reads contributions and not scores. Arrays are indexed by node id up to the graph's bound, so
 * ids outside the projection keep slots of their own.
 */
#include "cypher/algorithms/centrality/pagerank.h"

#include <cmath>
#include <utility>
#include <vector>

#include "cypher/algorithms/centrality/score_passes.h"

namespace pelmanor {

namespace {

// One run of the shared iteration: every node starts at `initial`; an iteration gives node p
// ((d × Σ contribution of its in-neighbours) + base) + share, where a node contributes its score divided
// by (out-degree + degree_offset) when that is positive, and share is d × (the dangling score) × inv_n
// when dangling mass is spread, else 0.
struct RankIteration {
    double damping = 0.85;
    double initial = 0.0;
    double base = 0.0;
    bool spread_dangling = false;
    // Read only when spread_dangling is set.
    double inv_n = 0.0;
    // Replaced by the mean out-degree when the run is asked to use the average.
    double degree_offset = 0.0;
    // An upper bound; with zero the initial scores are returned as they are.
    std::int64_t iterations = 0;
    // Compared strictly with the summed absolute change, so 0 never ends a run early.
    double tolerance = 0.0;
};

// Expects `ids` not to be empty, because the average offset divides by their number; both callers
// return before that.
AlgoResult<NodeScores> run_rank_iteration(const AlgorithmGraph& graph, const std::vector<NodeId>& ids,
                                          const RankIteration& it, bool offset_is_average) {
    const std::uint64_t bound = graph.node_id_bound();
    auto member = projection_membership(graph, ids);
    if (!member) return algo_fail(std::move(member.error()));
    auto scores = allocate_algorithm_buffer<double>(bound, 0.0, "rank scores");
    if (!scores) return algo_fail(std::move(scores.error()));
    auto next = allocate_algorithm_buffer<double>(bound, 0.0, "rank scores");
    if (!next) return algo_fail(std::move(next.error()));
    // What each node passes along one relationship in the current iteration: its score divided once
    // per node rather than once per relationship (the same quotient).
    auto contribution = allocate_algorithm_buffer<double>(bound, 0.0, "rank contributions");
    if (!contribution) return algo_fail(std::move(contribution.error()));
    auto out_degree = allocate_algorithm_buffer<std::uint32_t>(bound, 0, "out-degrees");
    if (!out_degree) return algo_fail(std::move(out_degree.error()));

    const std::uint8_t* in = member->data();
    std::uint32_t* degree = out_degree->data();
    ranged_pass(bound, [&](std::uint64_t first, std::uint64_t last) {
        for (NodeId v = first; v < last; ++v)
            if (in[v]) degree[v] = graph.out_degree(v);
    });
    double offset = it.degree_offset;
    if (offset_is_average) {
        double total = 0.0;
        for (NodeId v : ids) total += static_cast<double>(degree[v]);
        // Out-degrees 0, 1 and 2 average 1, so those nodes divide their scores by 1, 2 and 3.
        offset = total / static_cast<double>(ids.size());
    }
    for (NodeId v : ids) (*scores)[v] = it.initial;

    const double d = it.damping;
    // Recomputes the contributions from the given scores and returns the score held by nodes with
    // out-degree 0, both in one pass over the ids.
    auto refresh = [&](const double* current) {
        double* c = contribution->data();
        return ranged_sum(bound, [&](std::uint64_t first, std::uint64_t last) {
            double dangling = 0.0;
            for (NodeId v = first; v < last; ++v) {
                if (!in[v]) continue;
                const double w = static_cast<double>(degree[v]) + offset;
                // The weight is 0 for a node without outgoing relationships and no offset; the
                // test avoids dividing by zero.
                c[v] = w > 0.0 ? current[v] / w : 0.0;
                if (degree[v] == 0) dangling += current[v];
            }
            return dangling;
        });
    };
    // The first pass needs contributions and dangling mass taken from the initial scores.
    double dangling = refresh(scores->data());
    for (std::int64_t done = 0; done < it.iterations; ++done) {
        if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));
        // With dangling mass 0.4, damping 0.85 and four nodes, every node gets 0.4 × 0.85 × 0.25 =
        // 0.085.
        const double share = it.spread_dangling ? (dangling * d) * it.inv_n : 0.0;
        const double* c = contribution->data();
        const double* old = scores->data();
        double* fresh = next->data();
        const double delta = ranged_sum(bound, [&](std::uint64_t first, std::uint64_t last) {
            double change = 0.0;
            for (NodeId p = first; p < last; ++p) {
                if (!in[p]) {
                    fresh[p] = 0.0;
                    continue;
                }
                const double sum = sum_over_in_neighbors(graph, p, [c](NodeId u) { return c[u]; });
                // Reads only the last pass's contributions and writes to the other buffer, so the
                // order in which nodes are visited does not change what they read.
                fresh[p] = ((d * sum) + it.base) + share;
                change += std::fabs(fresh[p] - old[p]);
            }
            return change;
        });
        // Swapping before the exit test leaves the newest scores in `scores` whichever way the
        // loop ends.
        std::swap(*scores, *next);
        // Leaving here on the last pass also saves a refresh that nothing would read.
        if (delta < it.tolerance || done + 1 == it.iterations) break;
        dangling = refresh(scores->data());
    }
    return scores_of_members(*scores, ids, bound);
}

// Keys shared by both algorithms; a bad damping factor is reported before the iteration keys are
// looked at.
AlgoResult<PageRankConfig> parse_rank_keys(AlgoConfigMap config) {
    PageRankConfig c;
    auto damping = config_get_float(config, "dampingFactor", 0.85);
    if (!damping) return algo_fail(algo_error_from_config(damping.error()));
    auto keys = parse_iteration_keys(config, 20);
    if (!keys) return algo_fail(std::move(keys.error()));
    c.damping_factor = *damping;
    c.max_iterations = keys->max_iterations;
    c.tolerance = keys->tolerance;
    return c;
}

}  // namespace

AlgoResult<PageRankConfig> parse_pagerank_config(AlgoConfigMap config) {
    auto c = parse_rank_keys(config);
    if (!c) return c;
    // Only a Boolean selects the flavour; any other value, or none, means the normal one.
    const Value* mode = config_find(config, "__gds_mode");
    c->gds_mode = mode != nullptr && mode->kind() == ValueKind::Bool && mode->as_bool();
    return c;
}

AlgoResult<ArticleRankConfig> parse_article_rank_config(AlgoConfigMap config) { return parse_rank_keys(config); }

AlgoResult<NodeScores> pagerank_compute(const AlgorithmGraph& graph, const PageRankConfig& config) {
    const std::vector<NodeId> ids = graph.node_ids();
    // Returning here also keeps the division by the node count below from meeting zero.
    if (ids.empty()) return unscored_slots(graph.node_id_bound());
    const double d = config.damping_factor;
    const double inv_n = 1.0 / static_cast<double>(ids.size());
    RankIteration it;
    it.damping = d;
    it.tolerance = config.tolerance;
    if (config.gds_mode) {
        it.initial = 1.0 - d;
        it.base = 1.0 - d;
        // The starting scores take the place of one pass: a maximum of 20 runs 19, and 0 or 1 runs
        // none.
        it.iterations = std::max<std::int64_t>(config.max_iterations - 1, 0);
    } else {
        // The start scores add up to 1: with four nodes each begins at 0.25, and at damping 0.85
        // the base is 0.15 × 0.25 = 0.0375.
        it.initial = inv_n;
        it.base = (1.0 - d) * inv_n;
        it.spread_dangling = true;
        it.inv_n = inv_n;
        it.iterations = config.max_iterations;
    }
    return run_rank_iteration(graph, ids, it, false);
}

AlgoResult<NodeScores> article_rank_compute(const AlgorithmGraph& graph, const ArticleRankConfig& config) {
    const std::vector<NodeId> ids = graph.node_ids();
    if (ids.empty()) return unscored_slots(graph.node_id_bound());
    RankIteration it;
    it.damping = config.damping_factor;
    it.initial = 1.0 - config.damping_factor;
    it.base = 1.0 - config.damping_factor;
    it.iterations = config.max_iterations;
    it.tolerance = config.tolerance;
    // The last argument makes the mean out-degree the offset, which shrinks what nodes of low
    // out-degree pass on.
    return run_rank_iteration(graph, ids, it, true);
}

AlgorithmEntries pagerank_entries() {
    return algorithm_entries<NodeScores>(with_own_config<NodeScores, PageRankConfig>(parse_pagerank_config, pagerank_compute));
}

AlgorithmEntries article_rank_entries() {
    return algorithm_entries<NodeScores>(
        with_own_config<NodeScores, ArticleRankConfig>(parse_article_rank_config, article_rank_compute));
}

}  // namespace pelmanor
