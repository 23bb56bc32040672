#pragma once
// The gds algorithm names: for each, the native algorithm it runs, the native columns it renames and the
// columns it adds; the four gds modes; and the columns each gds procedure yields, for calls without
// YIELD.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelmanor {

struct GdsColumnRename {
    std::string_view native;
    std::string_view gds;
};

struct GdsAlgorithmMapping {
    std::string_view gds_name;     // the text between "gds." and the mode, matched exactly
    std::string_view registry_id;  // the native algorithm
    std::span<const GdsColumnRename> renames;
    std::span<const std::string_view> added_columns;  // in the order they are added
};

// The mapping of a gds algorithm name, or none.
const GdsAlgorithmMapping* find_gds_mapping(std::string_view gds_name);
// Every mapping, in table order.
std::span<const GdsAlgorithmMapping> gds_algorithm_mappings();

enum class GdsMode : std::uint8_t { Stream = 0, Stats = 1, Write = 2, Mutate = 3 };
// "stream", "stats", "write" or "mutate", exactly; none otherwise.
std::optional<GdsMode> parse_gds_mode(std::string_view text);
std::string_view gds_mode_name(GdsMode mode);

// The gds name a renamed native column takes, or the column itself.
std::string_view gds_column_name(const GdsAlgorithmMapping& mapping, std::string_view native);

// The ordered columns of the nine graph catalog procedures; none for another name.
std::optional<std::span<const std::string_view>> gds_catalog_procedure_columns(std::string_view name);
// The columns of a mutate call, of an estimate call, and the three each algorithm record ends with.
std::span<const std::string_view> gds_mutate_columns();
std::span<const std::string_view> gds_estimate_columns();
std::span<const std::string_view> gds_record_tail_columns();

// The columns a gds procedure yields, in record order, for the planner of a call without YIELD; none for
// a name the gds route does not answer with fixed columns.
std::optional<std::vector<std::string>> gds_procedure_columns(std::string_view name);

}  // namespace pelmanor
