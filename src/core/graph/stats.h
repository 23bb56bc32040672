#pragma once
// The statistics snapshot the optimizer's estimates read. Computed only on request.

#include <absl/container/flat_hash_map.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace pelmanor {

struct LabelStats {
    std::uint64_t node_count = 0;
    double average_degree = 0.0;
};

struct EdgeTypeStats {
    std::uint64_t edge_count = 0;
    std::uint64_t distinct_sources = 0;
    std::uint64_t distinct_targets = 0;
};

// A comparable copy of a Bool, Int, Float or String value.
struct StatsValue {
    std::variant<bool, std::int64_t, double, std::string> v;
    friend bool operator==(const StatsValue&, const StatsValue&) = default;
};

struct ValueHistogram {
    std::vector<StatsValue> bounds;  // at most 64
    double rows_per_bucket = 0.0;
    std::uint64_t distinct_count = 0;
};

struct PropertyStats {
    std::optional<ValueHistogram> histogram;
    std::optional<StatsValue> min;
    std::optional<StatsValue> max;
    std::uint64_t non_null_count = 0;
    std::uint64_t distinct_count = 0;
};

struct GraphStats {
    absl::flat_hash_map<std::string, LabelStats> label_stats;
    absl::flat_hash_map<std::string, EdgeTypeStats> edge_type_stats;
    absl::flat_hash_map<std::string, PropertyStats> property_stats;  // "Label.key"
    std::uint64_t node_count = 0;
    std::uint64_t edge_count = 0;
    std::uint64_t generation = 0;
};

}  // namespace pelmanor
