#pragma once
// The name table of the extended scalar functions that need nothing but their arguments. The entry point,
// call_apoc_function, is declared with the other extended libraries in extended_functions.h.

#include <cstddef>
#include <string_view>

namespace pelmanor {

inline constexpr std::size_t kApocFunctionCount = 204;

// Whether the lower-case name is one of the table's names, built or not.
bool is_apoc_function_name(std::string_view name) noexcept;
// The table's names in order of length, for index 0 to kApocFunctionCount - 1.
std::string_view apoc_function_name_at(std::size_t index) noexcept;

}  // namespace pelmanor
