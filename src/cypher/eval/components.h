#pragma once
// Property access with a dot on a value that is already a runtime value: a key of a map (points are
// maps), a property of a full node or relationship, or a component of a temporal value or a duration.

#include <string_view>

#include "cypher/cypher_error.h"
#include "cypher/value/value.h"

namespace pelmanor {

// Keys match exactly. A missing key or an unknown component name gives Null; a value of a kind without
// keys fails with the Type error "Type mismatch: expected a map, node, relationship, point or temporal
// value for property access, got {}". Node and relationship references are not read here: the caller reads
// their properties through the graph.
CypherResult<Value> value_component(const Value& v, std::string_view key);

}  // namespace pelmanor
