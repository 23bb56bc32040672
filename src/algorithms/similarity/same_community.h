#pragma once
// Same community (`sameCommunity`): every two projected nodes whose `communityProperty` (default
// "communityId") holds the same integral value form a pair scored 1.0, listed once with the smaller id
// first. An Int is its own value; a Float counts when it is finite and integral, converted with
// saturation, so 3 and 3.0 are one community; any other kind, or no value, puts the node in none.
// Communities follow one another in ascending value order, and within one the pairs come in ascending
// order of their first and then their second node.

#include <optional>
#include <string>

#include "algorithms/similarity/pair_results.h"

namespace pelmanor {

struct SameCommunityConfig {
    std::string community_property = "communityId";
};

AlgoResult<SameCommunityConfig> parse_same_community_config(AlgoConfigMap map);
// The community value of a property value, or none.
std::optional<std::int64_t> community_value(const PropertyValue& value);
// Cancelled "timeout" when the deadline has passed before or after the grouping (not looked at when the
// graph has no node); Other when there would be more than 2^27 pairs, or they would not fit in memory.
AlgoResult<NodePairs> same_community_compute(const AlgorithmGraph& graph, const SameCommunityConfig& config);

AlgorithmEntries same_community_entries();

}  // namespace pelmanor
