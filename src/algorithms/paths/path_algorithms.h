#pragma once
// The descriptor entries of the path and tree algorithms this build carries, by algorithm id.

#include <optional>
#include <string_view>

#include "algorithms/runtime/registry.h"

namespace pelmanor {

// The entries of the path or tree algorithm with that id, or none when it is not one of them.
std::optional<AlgorithmEntries> path_algorithm_entries(std::string_view id);

}  // namespace pelmanor
