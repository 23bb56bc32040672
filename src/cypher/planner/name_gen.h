#pragma once
// Names the planners generate for anonymous and internal variables. Every name takes the next number of
// one process-wide counter (never reset), so numbers are unique within the process, not per query.

#include <cstdint>
#include <string>
#include <string_view>

namespace pelmanor {

// The next number of the process-wide counter (atomic fetch-and-add of 1).
std::uint64_t next_generated_number();

// prefix followed by the next number: "__anon_" gives "__anon_17".
std::string generate_name(std::string_view prefix);

// "__recheck_{variable}_{number}": a fresh binding for a variable that is already bound.
std::string generate_recheck_name(std::string_view variable);

}  // namespace pelmanor
