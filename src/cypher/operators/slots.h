#pragma once
// Slot look-ups shared by the operators.

#include <cstddef>
#include <string_view>

#include "cypher/exec/operator.h"

namespace pelmanor {

// The slot of a variable the planner put into the Frame; its absence is an internal fault.
CypherResult<std::size_t> required_slot(const Frame& frame, std::string_view name);

}  // namespace pelmanor
