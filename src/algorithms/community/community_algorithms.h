#pragma once
// The descriptor entries of the community algorithms this build carries, by algorithm id.

#include <optional>
#include <string_view>

#include "algorithms/runtime/registry.h"

namespace pelmanor {

// The five entries of the community algorithm with that id, or none when it is not one of them.
std::optional<AlgorithmEntries> community_algorithm_entries(std::string_view id);

}  // namespace pelmanor
