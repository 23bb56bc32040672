#pragma once
// The common sums written with reduce, added up straight from the list's elements:
//   reduce(s = <integer>, x IN list | s + x)              (either operand order)
//   reduce(s = <integer>, x IN list | s + coalesce(x, <integer literal>))
// with the same answer the general evaluation gives. Anything else is left to the general evaluation.

#include <optional>
#include <span>
#include <string_view>

#include "cypher/cypher_error.h"
#include "cypher/parser/ast_expr.h"
#include "cypher/value/value.h"

namespace pelmanor {

// The sum (Integer, Float or Null), the Type error "long overflow", or none when the shape or an element
// is not one of the handled ones.
CypherResult<std::optional<Value>> reduce_sum_direct(std::string_view accumulator, const Value& initial,
                                                     std::string_view variable, const Expr& update,
                                                     std::span<const Value> elements);

}  // namespace pelmanor
