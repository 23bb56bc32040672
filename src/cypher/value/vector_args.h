#pragma once
// The query vector of a vector search, and the lookup of a vector index by name.

#include <optional>
#include <string_view>
#include <vector>

#include "core/graph/secondary_index.h"
#include "cypher/cypher_error.h"
#include "cypher/value/value.h"

namespace pelmanor {

// Integers and floats rounded to the nearest 32-bit float (an integer directly, not through a double); any
// other element fails with the Type error "vector query element must be numeric, got {}".
CypherResult<std::vector<float>> values_to_f32_vector(const std::vector<Value>& values);

// The first description named exactly `name`; takes the list over.
std::optional<VectorIndexDescriptor> take_index_by_name(std::vector<VectorIndexDescriptor>&& indexes,
                                                        std::string_view name);

}  // namespace pelmanor
