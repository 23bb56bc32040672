#pragma once
// The descriptor entries of the pair-scoring algorithms (similarity and link prediction), by id.

#include <optional>
#include <string_view>

#include "algorithms/runtime/registry.h"

namespace pelmanor {

// The four entries of the pair algorithm with that id, or none when it is not one of them.
std::optional<AlgorithmEntries> similarity_algorithm_entries(std::string_view id);

}  // namespace pelmanor
