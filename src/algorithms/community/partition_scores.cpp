/*
 * Turns a partition read from a node property into its modularity or its conductance figures. Both
 * scores go through fold_partition, which reads the communities, looks at the deadline and folds
 * the relationships with a step that adds each weight to two per-community sums, first and second.
 * The score is then worked out from those sums and the fold's total alone. An empty projection
 * skips the fold and still answers every cell, as zero.
 */
#include "algorithms/community/partition_scores.h"

#include <cmath>
#include <limits>

namespace pelmanor {

namespace {

// The partition and its fold over the relationships, or none of them for an empty projection.
template <typename Step>
AlgoResult<std::optional<CommunityFold>> fold_partition(const AlgorithmGraph& graph, const std::string& property,
                                                        std::uint32_t& communities, const Step& step) {
    const std::vector<NodeId> nodes = graph.node_ids();
    communities = 0;
    // An empty optional rather than an error: callers leave their scores at the starting values,
    // with communities already 0.
    if (nodes.empty()) return std::optional<CommunityFold>();
    auto partition = read_property_communities(graph, nodes, property);
    if (!partition) return algo_fail(std::move(partition.error()));
    communities = partition->community_count;
    if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));
    auto fold = fold_outgoing_relationships(graph, nodes, *partition, step);
    if (!fold) return algo_fail(std::move(fold.error()));
    return std::optional<CommunityFold>(std::move(*fold));
}

}  // namespace

AlgoResult<PartitionSummary> modularity_compute(const AlgorithmGraph& graph, const std::string& property) {
    // first: the half-weight degree total of each community; second: its inside weight, halved.
    std::uint32_t communities = 0;
    auto fold = fold_partition(graph, property, communities,
                               [](CommunityFold& f, std::uint32_t a, std::uint32_t b, double x) {
                                   // Both ends add x, so a relationship inside a community adds 2x
                                   // to its degree total but x to its inside weight.
                                   f.first[a] += x;
                                   f.first[b] += x;
                                   if (a == b) f.second[a] += x;
                               });
    if (!fold) return algo_fail(std::move(fold.error()));
    double q = 0.0;
    if (*fold) {
        const CommunityFold& f = **fold;
        const double g = f.total;
        // A total of 0 would divide by zero, so q stays 0.0; the negated test lets a NaN total
        // through to q.
        if (!(g <= 0.0)) {
            for (std::uint32_t c = 0; c < communities; ++c) {
                const double share = f.first[c] / (2.0 * g);
                // For degree totals 3 and 1, inside weights 1 and 0 and g = 2 this sums 1/2 - 9/16
                // and 0 - 1/16, giving -0.125.
                q += f.second[c] / g - share * share;
            }
        }
    }
    PartitionSummary out;
    out.cells.insert("modularity", Value::floating(q));
    out.cells.insert("communityCount", Value::integer(communities));
    return out;
}

AlgoResult<PartitionSummary> conductance_compute(const AlgorithmGraph& graph, const std::string& property) {
    // first: the half-weight volume of each community; second: its cut, halved.
    std::uint32_t communities = 0;
    auto fold = fold_partition(graph, property, communities,
                               [](CommunityFold& f, std::uint32_t a, std::uint32_t b, double x) {
                                   f.first[a] += x;
                                   f.first[b] += x;
                                   if (a != b) {
                                       f.second[a] += x;
                                       f.second[b] += x;
                                   }
                               });
    if (!fold) return algo_fail(std::move(fold.error()));
    double smallest = std::numeric_limits<double>::infinity();
    double largest = 0.0;
    double sum = 0.0;
    std::uint64_t counted = 0;
    if (*fold) {
        const CommunityFold& f = **fold;
        const double volume = 2.0 * f.total;
        for (std::uint32_t c = 0; c < communities; ++c) {
            const double vol = f.first[c];
            if (vol == 0.0) continue;
            const double rest = volume - vol;
            // With volume 10 and vol 6 the rest is 4, so a cut of 2 gives 2 / 4 = 0.5. The rest is
            // NaN when both volumes are infinite; vol is used then.
            const double d = std::isnan(rest) ? vol : std::min(vol, rest);
            // A community holding the whole volume has a rest of 0, which must not become the
            // divisor.
            if (d <= 0.0) continue;
            const double phi = f.second[c] / d;
            ++counted;
            if (phi < smallest) smallest = phi;
            if (phi > largest) largest = phi;
            sum += phi;
        }
    }
    PartitionSummary out;
    out.cells.insert("communityCount", Value::integer(communities));
    // With no community counted, smallest is still infinity and is reported as 0.0.
    out.cells.insert("minConductance", Value::floating(std::isfinite(smallest) ? smallest : 0.0));
    out.cells.insert("maxConductance", Value::floating(largest));
    out.cells.insert("meanConductance", Value::floating(counted == 0 ? 0.0 : sum / static_cast<double>(counted)));
    return out;
}

AlgorithmEntries modularity_entries() { return partition_score_entries(modularity_compute); }
AlgorithmEntries conductance_entries() { return partition_score_entries(conductance_compute); }

}  // namespace pelmanor
