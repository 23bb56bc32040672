#pragma once
// The one entry to the built-in function library, and the materialisation of node and relationship
// references that every call into it goes through first.

#include <span>
#include <string_view>
#include <vector>

#include "cypher/cypher_error.h"
#include "cypher/value/value.h"

namespace pelmanor {

class GraphView;
struct BuiltinFunction;

// Selects the function by its exact lower-case name, checks the number of arguments and runs it.
// A name the library does not know fails with Semantic "unknown function: {}"; a count outside the
// function's range fails with its count message before the body runs.
CypherResult<Value> call_builtin_function(std::string_view name, std::span<const Value> args);

// The same call for an entry already found by its name (find_builtin_function), as a caller that looks the
// name up once and calls it many times does: the count check, then the body.
CypherResult<Value> call_builtin_function(const BuiltinFunction& f, std::span<const Value> args);

// Rewrites the arguments in place: a node reference becomes the full node read through the graph (Null
// when the graph no longer has it); a relationship reference becomes the full relationship, or, when the
// graph no longer has it, a relationship built from the reference (type name, id, ends, no properties).
// Other values, and references nested in lists or maps, are left as they are.
void materialize_function_args(std::vector<Value>& args, const GraphView& graph);

}  // namespace pelmanor
