/*
 * Groups nodes by an integral property value and lists every pair inside each group. Nodes with a
 * usable value are collected as (value, id) and sorted, which makes each community one contiguous
 * run. The runs are then walked twice, first to count the pairs and check the limit, then to fill
 * a buffer of exactly that size.
 */
#include "algorithms/similarity/same_community.h"

#include <fmt/format.h>
#include <tbb/parallel_sort.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace pelmanor {

namespace {

// The pairs of one community grow with the square of its size: one community of about 16,000 nodes
// reaches this many. A run that would list more is refused before anything is allocated for them.
constexpr std::uint64_t kMaxSameCommunityPairs = std::uint64_t{1} << 27;

}  // namespace

AlgoResult<SameCommunityConfig> parse_same_community_config(AlgoConfigMap map) {
    auto name = config_get_string(map, "communityProperty");
    if (!name) return algo_fail(algo_error_from_config(name.error()));
    SameCommunityConfig config;
    // A missing key leaves the default property name in place.
    if (*name) config.community_property = **name;
    return config;
}

std::optional<std::int64_t> community_value(const PropertyValue& value) {
    if (value.kind() == PropertyKind::Int) return value.as_int();
    if (value.kind() != PropertyKind::Float) return std::nullopt;
    const double f = value.as_float();
    // The finite test comes first because trunc leaves an infinity unchanged, so infinities would
    // pass as integral. 2.5 is turned away here, while 3.0 goes on and becomes 3.
    if (!std::isfinite(f) || std::trunc(f) != f) return std::nullopt;
    constexpr double kTwoTo63 = 9223372036854775808.0;
    // Casting a double outside the int64 range is undefined, so both ends are handled before the
    // cast. The bound is 2^63 because a double holds it exactly, unlike the largest int64.
    if (f >= kTwoTo63) return std::numeric_limits<std::int64_t>::max();
    if (f <= -kTwoTo63) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(f);
}

AlgoResult<NodePairs> same_community_compute(const AlgorithmGraph& graph, const SameCommunityConfig& config) {
    const std::vector<NodeId> nodes = graph.node_ids();
    if (nodes.empty()) return NodePairs{};
    if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));
    std::vector<std::pair<std::int64_t, NodeId>> members;
    for (const NodeId id : nodes) {
        auto value = graph.node_property(id, config.community_property);
        if (!value) continue;
        if (auto c = community_value(*value)) members.emplace_back(*c, id);
    }
    if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));
    // Ids are read in ascending order: sorting by (value, id) keeps each community's members in order.
    tbb::parallel_sort(members.begin(), members.end());
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < members.size();) {
        std::size_t j = i;
        while (j < members.size() && members[j].first == members[i].first) ++j;
        const std::uint64_t k = j - i;
        // k is at least 1, since the scan always takes in members[i] itself, so k - 1 cannot wrap.
        // A community of 4 adds 6 pairs and a single node adds none.
        total += k * (k - 1) / 2;
        i = j;
    }
    // For a single community the largest size that passes is 16,384 nodes, with 134,209,536 pairs;
    // 16,385 nodes would give 134,225,920.
    if (total > kMaxSameCommunityPairs)
        return algo_fail(AlgoError::other(
            fmt::format("sameCommunity would list {} pairs, more than the {} a run holds; narrow the projection "
                        "with nodeLabels",
                        total, kMaxSameCommunityPairs)));
    auto buffer = allocate_algorithm_buffer<NodePair>(total, NodePair{}, "same-community pairs");
    if (!buffer) return algo_fail(std::move(buffer.error()));
    NodePairs result{std::move(*buffer)};
    std::size_t at = 0;
    for (std::size_t i = 0; i < members.size();) {
        std::size_t j = i;
        while (j < members.size() && members[j].first == members[i].first) ++j;
        // Starting b after a lists each pair once with the smaller id first: members 1, 4, 9 give
        // (1,4), (1,9), (4,9). The run boundaries must match those of the counting pass, or `at`
        // would not end at total.
        for (std::size_t a = i; a < j; ++a)
            for (std::size_t b = a + 1; b < j; ++b) result.pairs[at++] = NodePair{members[a].second, members[b].second, 1.0};
        i = j;
    }
    return result;
}

AlgorithmEntries same_community_entries() {
    return pair_algorithm_entries(with_own_config<NodePairs, SameCommunityConfig>(parse_same_community_config,
                                                                                  same_community_compute));
}

}  // namespace pelmanor
