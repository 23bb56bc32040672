#include "algorithms/centrality/pagerank.h"

#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include "algorithms/centrality/score_passes.h"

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
    double inv_n = 0.0;
    double degree_offset = 0.0;
    std::int64_t iterations = 0;
    double tolerance = 0.0;
};

// One pass over the node id slots per iteration. The slots are cut into the fixed ranges of
// ranged_sums; a node's new score depends only on its own old score and the contributions of its
// in-neighbours, so each range updates its own slots of `score` in place, and writes the contributions of
// the next iteration into the second buffer while the first is read. The L1 change and the dangling mass
// of the new scores are the pass's two partial sums. Nothing is shared between ranges but what they read,
// and the sums are added in range order: the scores are the same bit for bit with any number of workers.
AlgoResult<NodeScores> run_rank_iteration(const AlgorithmGraph& graph, const RankIteration& it,
                                          bool offset_is_average) {
    const std::uint64_t bound = graph.node_id_bound();
    auto member = projection_membership(graph);
    if (!member) return algo_fail(std::move(member.error()));
    auto score = allocate_algorithm_buffer<double>(bound, 0.0, "rank scores");
    if (!score) return algo_fail(std::move(score.error()));
    // What each node passes along one relationship: its score divided once per node rather than once per
    // relationship (the same quotient). One buffer is read while the other is written.
    std::array<std::vector<double>, 2> contribution;
    for (std::vector<double>& c : contribution) {
        auto buffer = allocate_algorithm_buffer<double>(bound, 0.0, "rank contributions");
        if (!buffer) return algo_fail(std::move(buffer.error()));
        c = std::move(*buffer);
    }
    auto out_degree = allocate_algorithm_buffer<std::uint32_t>(bound, 0, "out-degrees");
    if (!out_degree) return algo_fail(std::move(out_degree.error()));

    const std::uint8_t* in = member->data();
    std::uint32_t* degree = out_degree->data();
    // Degrees summed as doubles: exact, since they are integers far below 2^53.
    const double total_degree = ranged_sum(bound, [&](std::uint64_t first, std::uint64_t last) {
        double total = 0.0;
        for (NodeId v = first; v < last; ++v) {
            if (!in[v]) continue;
            degree[v] = graph.out_degree(v);
            total += static_cast<double>(degree[v]);
        }
        return total;
    });
    const double offset =
        offset_is_average ? total_degree / static_cast<double>(graph.node_count()) : it.degree_offset;

    // Writes node v's score and its contribution to the next iteration; answers its dangling mass.
    double* s = score->data();
    auto settle = [&](NodeId v, double value, double* next) {
        s[v] = value;
        const double w = static_cast<double>(degree[v]) + offset;
        next[v] = w > 0.0 ? value / w : 0.0;
        return degree[v] == 0 ? value : 0.0;
    };
    double dangling = ranged_sum(bound, [&](std::uint64_t first, std::uint64_t last) {
        double mass = 0.0;
        for (NodeId v = first; v < last; ++v)
            if (in[v]) mass += settle(v, it.initial, contribution[0].data());
        return mass;
    });
    const double d = it.damping;
    for (std::int64_t done = 0; done < it.iterations; ++done) {
        if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));
        const double share = it.spread_dangling ? (dangling * d) * it.inv_n : 0.0;
        const double* c = contribution[done % 2].data();
        double* next = contribution[(done + 1) % 2].data();
        const auto [delta, mass] = ranged_sums<2>(bound, [&](std::uint64_t first, std::uint64_t last) {
            double change = 0.0;
            double dangling_mass = 0.0;
            for (NodeId p = first; p < last; ++p) {
                if (!in[p]) continue;
                const double sum = sum_over_in_neighbors(graph, p, [c](NodeId u) { return c[u]; });
                const double fresh = ((d * sum) + it.base) + share;
                change += std::fabs(fresh - s[p]);
                dangling_mass += settle(p, fresh, next);
            }
            return std::array<double, 2>{change, dangling_mass};
        });
        dangling = mass;
        if (delta < it.tolerance) break;
    }
    mark_unscored(*score, in);
    return NodeScores{std::move(*score), "score"};
}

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
    const std::uint64_t n = graph.node_count();
    if (n == 0) return unscored_slots(graph.node_id_bound());
    const double d = config.damping_factor;
    const double inv_n = 1.0 / static_cast<double>(n);
    RankIteration it;
    it.damping = d;
    it.tolerance = config.tolerance;
    if (config.gds_mode) {
        it.initial = 1.0 - d;
        it.base = 1.0 - d;
        it.iterations = std::max<std::int64_t>(config.max_iterations - 1, 0);
    } else {
        it.initial = inv_n;
        it.base = (1.0 - d) * inv_n;
        it.spread_dangling = true;
        it.inv_n = inv_n;
        it.iterations = config.max_iterations;
    }
    return run_rank_iteration(graph, it, false);
}

AlgoResult<NodeScores> article_rank_compute(const AlgorithmGraph& graph, const ArticleRankConfig& config) {
    if (graph.node_count() == 0) return unscored_slots(graph.node_id_bound());
    RankIteration it;
    it.damping = config.damping_factor;
    it.initial = 1.0 - config.damping_factor;
    it.base = 1.0 - config.damping_factor;
    it.iterations = config.max_iterations;
    it.tolerance = config.tolerance;
    return run_rank_iteration(graph, it, true);
}

AlgorithmEntries pagerank_entries() {
    return algorithm_entries<NodeScores>(with_own_config<NodeScores, PageRankConfig>(parse_pagerank_config, pagerank_compute));
}

AlgorithmEntries article_rank_entries() {
    return algorithm_entries<NodeScores>(
        with_own_config<NodeScores, ArticleRankConfig>(parse_article_rank_config, article_rank_compute));
}

}  // namespace pelmanor
