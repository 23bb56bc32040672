#pragma once
// The small path syntax that picks a part of a value read from JSON: "$" (optional, any number), then
// ".key" steps into maps and "[index]" steps into lists. A step that finds nothing answers Null.

#include <string_view>

#include "cypher/value/value.h"

namespace pelmanor {

Value json_path_get(const Value& value, std::string_view path);

}  // namespace pelmanor
