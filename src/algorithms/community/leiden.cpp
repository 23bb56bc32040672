#include "algorithms/community/leiden.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace pelmanor {

namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// The refined partition of one level and the scratch of its moves.
struct Refinement {
    std::vector<std::uint32_t> refined;
    std::vector<double> total;
    std::vector<std::uint32_t> size;
    std::vector<double> acc;
    std::vector<std::uint32_t> touched;
};

// Moves the nodes of community `c` (members in visiting order) between refined communities of `c`.
void refine_community(const ModularityGraph& graph, const std::vector<std::uint32_t>& community, std::uint32_t c,
                      std::span<const std::uint32_t> members, Refinement& state) {
    const double m = graph.total_weight;
    for (const std::uint32_t i : members) {
        if (state.size[state.refined[i]] != 1) continue;
        const std::uint32_t own = state.refined[i];
        double w_own = 0.0;
        graph.for_each_entry(i, [&](std::uint32_t t, double w) {
            if (t == i || community[t] != c) return;
            const std::uint32_t r = state.refined[t];
            if (state.acc[r] == 0.0) state.touched.push_back(r);
            state.acc[r] += w;
            if (r == own) w_own += w;
        });
        std::uint32_t best = own;
        if (m > 0.0) {
            const double k = graph.strength[i];
            double best_score = graph.join_score(w_own, state.total[own] - k, k);
            for (const std::uint32_t r : state.touched) {
                const double t = r == own ? state.total[own] - k : state.total[r];
                const double score = graph.join_score(state.acc[r], t, k);
                if (score > best_score) {
                    best_score = score;
                    best = r;
                }
            }
            if (best != own) {
                state.total[own] -= k;
                state.total[best] += k;
                state.size[own] = 0;
                ++state.size[best];
                state.refined[i] = best;
            }
        }
        for (const std::uint32_t r : state.touched) state.acc[r] = 0.0;
        state.touched.clear();
    }
}

// One level's refinement of the dense local-moving partition (K communities); answers the refined
// partition (not yet renumbered), or Cancelled "timeout" before some community.
AlgoResult<std::vector<std::uint32_t>> refine_level(const ModularityGraph& graph,
                                                    const std::vector<std::uint32_t>& community,
                                                    std::uint32_t communities) {
    const std::uint32_t n = graph.n;
    // Members per community in ascending index order, then by descending strength (stable).
    std::vector<std::uint64_t> first(std::uint64_t{communities} + 1, 0);
    for (std::uint32_t c : community) ++first[c + 1];
    for (std::uint32_t c = 0; c < communities; ++c) first[c + 1] += first[c];
    std::vector<std::uint32_t> members(n);
    {
        std::vector<std::uint64_t> fill(first.begin(), first.end() - 1);
        for (std::uint32_t i = 0; i < n; ++i) members[fill[community[i]]++] = i;
    }
    // A NaN strength sorts as the smallest, so the order stays a strict weak one.
    auto key = [&](std::uint32_t i) {
        const double s = graph.strength[i];
        return std::isnan(s) ? -std::numeric_limits<double>::infinity() : s;
    };
    for (std::uint32_t c = 0; c < communities; ++c)
        std::stable_sort(members.begin() + first[c], members.begin() + first[c + 1],
                         [&](std::uint32_t a, std::uint32_t b) { return key(a) > key(b); });

    Refinement state;
    state.refined.resize(n);
    std::iota(state.refined.begin(), state.refined.end(), 0u);
    state.total = graph.strength;
    state.size.assign(n, 1);
    auto acc = allocate_algorithm_buffer<double>(n, 0.0, "refinement accumulators");
    if (!acc) return algo_fail(std::move(acc.error()));
    state.acc = std::move(*acc);
    state.touched.reserve(16);
    for (std::uint32_t c = 0; c < communities; ++c) {
        if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));
        refine_community(graph, community, c,
                         std::span<const std::uint32_t>(members.data() + first[c], first[c + 1] - first[c]), state);
    }
    return std::move(state.refined);
}

// One pass of levels over the first graph, its first level's sweep starting from `start`; answers the
// refined partition of the projected nodes (dense) and the levels that aggregated.
AlgoResult<LevelPass> leiden_pass(const ModularityGraph& first, std::vector<std::uint32_t> start,
                                  const LevelConfig& config) {
    LevelPass out;
    std::vector<std::uint32_t>& node_level = out.partition;
    node_level.resize(first.n);
    std::iota(node_level.begin(), node_level.end(), 0u);
    std::vector<std::uint32_t> level_start = std::move(start);
    ModularityGraph level;  // empty while the level is the first graph itself
    const ModularityGraph* current = &first;
    while (config.max_levels > 0) {
        if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));
        std::vector<std::uint32_t> community = std::move(level_start);
        if (auto ok = local_moving(*current, community, config.max_iterations); !ok)
            return algo_fail(std::move(ok.error()));
        const std::uint32_t communities = renumber_by_first_appearance(community);
        auto refined = refine_level(*current, community, communities);
        if (!refined) return algo_fail(std::move(refined.error()));
        const std::uint32_t refined_count = renumber_by_first_appearance(*refined);
        for (std::uint32_t& r : node_level) r = (*refined)[r];
        if (refined_count == current->n) break;
        ++out.levels;
        // The last level's aggregate would never be read, so it is not built.
        if (out.levels == config.max_levels) break;
        // The next level starts from the parents of the refined communities, numbered by first
        // appearance in refined order.
        std::vector<std::uint32_t> parent(refined_count, kNone);
        for (std::uint32_t i = 0; i < current->n; ++i)
            if (parent[(*refined)[i]] == kNone) parent[(*refined)[i]] = community[i];
        renumber_by_first_appearance(parent);
        level_start = std::move(parent);
        auto next = aggregate_graph(*current, *refined, refined_count);
        if (!next) return algo_fail(std::move(next.error()));
        level = std::move(*next);
        current = &level;
    }
    return out;
}

OwnConfigReader<CommunityAssignment> leiden_reader() {
    return with_own_config<CommunityAssignment, LevelConfig>(read_level_config, leiden_compute);
}

}  // namespace

AlgoResult<CommunityAssignment> leiden_compute(const AlgorithmGraph& graph, const LevelConfig& config) {
    return run_level_finder(graph, config, leiden_pass, false);
}

AlgoResult<AlgoRows> leiden_run_live(AlgoConfigMap config, GraphView& graph, RunMode mode,
                                     const RequestedColumns& requested) {
    return run_live_algorithm<CommunityAssignment>(config, graph, mode, requested, leiden_reader());
}

AlgoResult<AlgoRows> leiden_run_on_graph(AlgoConfigMap config, const AlgorithmGraph& graph, RunMode mode,
                                         const RequestedColumns& requested) {
    return run_algorithm_on_graph<CommunityAssignment>(config, graph, mode, requested, leiden_reader());
}

AlgorithmEntries leiden_entries() { return algorithm_entries<CommunityAssignment>(leiden_reader()); }

}  // namespace pelmanor
