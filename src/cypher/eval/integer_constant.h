#pragma once
// Counts that do not depend on any row: the expressions of SKIP and LIMIT. They are evaluated with nothing
// bound, so parameters are visible and variables read as null.

#include <cstdint>
#include <string_view>

#include "core/graph/graph_view.h"
#include "cypher/cypher_error.h"

namespace pelmanor {

struct Expr;

// The integer value of the expression, whatever its sign; any other value fails with the Type error
// "expected integer, got {}".
CypherResult<std::int64_t> eval_integer_constant(const Expr& e, GraphView& graph);

// The count of a SKIP or LIMIT (`clause` is "SKIP" or "LIMIT"): a negative integer fails with the Semantic
// error "{clause} must be a non-negative integer".
CypherResult<std::uint64_t> eval_row_count(const Expr& e, GraphView& graph, std::string_view clause);

}  // namespace pelmanor
