#pragma once
// The one aggregate detector of the query engine. The planner uses it to tell aggregating projections
// from plain ones, semantic analysis to check where aggregates may stand, and the aggregation operators
// to tell aggregate calls from other calls, so all of them agree on what an aggregate is.

#include <string_view>

namespace pelmanor {

struct Expr;

// True exactly for the 21 aggregate function names, compared byte for byte: the syntax tree holds function
// names in lower case, so "COUNT" is not an aggregate name.
bool is_aggregate_function(std::string_view name);

// True when the expression is, or contains, a call of an aggregate function. Every expression kind is
// looked into (operands, arguments of non-aggregate calls, list and map elements, CASE parts, list
// comprehensions, quantifiers, reduce, map projections, type and null tests, string operators); the bodies
// of nested subqueries and pattern comprehensions are not, since they aggregate on their own.
bool expr_contains_aggregate(const Expr& expr);

}  // namespace pelmanor
