/*
 * Computes two mutually dependent scores per node by alternating passes over incoming and outgoing
 * relationships. In each round the authority pass reads the previous hubs, the hub pass reads the
 * authorities just written, and a third pass rescales both and measures their joint change.
 * Current and next vectors are then swapped. Slots outside the projection hold 0 throughout the
 * iteration and become NaN only at the end.
 */
#include "algorithms/centrality/hits.h"

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "algorithms/centrality/score_passes.h"

namespace pelmanor {

namespace {

constexpr double kHitsVanishingNorm = 2.220446049250313e-16;  // 2^-52

// A factor of 0 turns a vector of vanishing length into exact zeros instead of dividing by a
// number at or near zero. A squared length of 25 gives 0.2.
double unit_factor(double squared) {
    return squared > kHitsVanishingNorm ? 1.0 / std::sqrt(squared) : 0.0;
}

}  // namespace

AlgoResult<HitsConfig> parse_hits_config(AlgoConfigMap config) {
    auto keys = parse_iteration_keys(config, 50);
    if (!keys) return algo_fail(std::move(keys.error()));
    return HitsConfig{keys->max_iterations, keys->tolerance};
}

AlgoResult<TwoNodeScores> hits_compute(const AlgorithmGraph& graph, const HitsConfig& config) {
    const std::uint64_t bound = graph.node_id_bound();
    const std::vector<NodeId> ids = graph.node_ids();
    constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();
    TwoNodeScores result;
    // The order matters: the columns are pushed below as authority first, then hub.
    result.fields = {"auth", "hub"};
    // Without nodes the result still has both columns, each with a NaN in every id slot. Returning
    // here also keeps the start value from dividing by zero.
    if (ids.empty()) {
        for (int f = 0; f < 2; ++f) {
            auto column = allocate_algorithm_buffer<double>(bound, kNoValue, "hits scores");
            if (!column) return algo_fail(std::move(column.error()));
            result.values.push_back(std::move(*column));
        }
        return result;
    }

    auto member = projection_membership(graph);
    if (!member) return algo_fail(std::move(member.error()));
    std::vector<double> vectors[4];  // auth, hub, next auth, next hub
    for (auto& v : vectors) {
        auto buffer = allocate_algorithm_buffer<double>(bound, 0.0, "hits scores");
        if (!buffer) return algo_fail(std::move(buffer.error()));
        v = std::move(*buffer);
    }
    // These names stay bound to their array elements; the swaps below exchange the contents, so
    // auth and hub always mean the latest finished round.
    std::vector<double>& auth = vectors[0];
    std::vector<double>& hub = vectors[1];
    std::vector<double>& next_auth = vectors[2];
    std::vector<double>& next_hub = vectors[3];
    const double initial = 1.0 / std::sqrt(static_cast<double>(ids.size()));
    for (NodeId v : ids) auth[v] = hub[v] = initial;

    const std::uint8_t* in = member->data();
    // With zero rounds the start vectors are returned as they are.
    const std::int64_t rounds = std::max<std::int64_t>(config.max_iterations, 0);
    for (std::int64_t done = 0; done < rounds; ++done) {
        if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));
        const double* h = hub.data();
        double* a = next_auth.data();
        const double auth_squared = ranged_sum(bound, [&](std::uint64_t first, std::uint64_t last) {
            double part = 0.0;
            for (NodeId p = first; p < last; ++p) {
                a[p] = in[p] ? sum_over_in_neighbors(graph, p, [h](NodeId u) { return h[u]; }) : 0.0;
                part += a[p] * a[p];
            }
            return part;
        });
        double* hb = next_hub.data();
        // This pass may start only once the authority pass is complete, since it reads authorities
        // from any slot. Their missing rescaling is only a common factor, which the hub's own
        // rescaling removes. With three nodes and relationships 0→2 and 1→2, the first round gives
        // node 2 a raw authority of 1.155 and nodes 0 and 1 the same raw hub; after rescaling
        // these are 1 and 0.707.
        const double hub_squared = ranged_sum(bound, [&](std::uint64_t first, std::uint64_t last) {
            double part = 0.0;
            for (NodeId p = first; p < last; ++p) {
                hb[p] = in[p] ? sum_over_out_neighbors(graph, p, [a](NodeId w) { return a[w]; }) : 0.0;
                part += hb[p] * hb[p];
            }
            return part;
        });
        const double fa = unit_factor(auth_squared);
        const double fh = unit_factor(hub_squared);
        const double* old_a = auth.data();
        const double* old_h = hub.data();
        const double delta = ranged_sum(bound, [&](std::uint64_t first, std::uint64_t last) {
            double change = 0.0;
            for (NodeId p = first; p < last; ++p) {
                if (!in[p]) continue;
                a[p] *= fa;
                hb[p] *= fh;
                change += std::fabs(a[p] - old_a[p]) + std::fabs(hb[p] - old_h[p]);
            }
            return change;
        });
        // Done before the tolerance test so that a converged run returns the round just computed.
        std::swap(auth, next_auth);
        std::swap(hub, next_hub);
        if (delta < config.tolerance) break;
    }
    // The two vectors become the result's columns, without a value outside the projection.
    ranged_pass(bound, [&](std::uint64_t first, std::uint64_t last) {
        // NaN is written only now because the squared-length sums above include the slots outside
        // the projection, and a single NaN there would spoil the total.
        for (NodeId p = first; p < last; ++p)
            if (!in[p]) auth[p] = hub[p] = kNoValue;
    });
    result.values.push_back(std::move(auth));
    result.values.push_back(std::move(hub));
    return result;
}

AlgorithmEntries hits_entries() {
    return algorithm_entries<TwoNodeScores>(with_own_config<TwoNodeScores, HitsConfig>(parse_hits_config, hits_compute));
}

}  // namespace pelmanor
