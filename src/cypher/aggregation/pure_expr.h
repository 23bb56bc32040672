#pragma once
// Expressions whose value depends on nothing but the cells they read: the same cells give the same value
// wherever and however often they are evaluated. Aggregation paths that answer an expression once per
// node (a key or a condition on one node, read for every relationship that reaches it) rely on it.

#include <optional>
#include <string>

#include "cypher/parser/ast_query.h"

namespace pelmanor {

// No calls but of a few pure functions, no subqueries, comprehensions or CASE.
bool is_pure(const Expr& e);

// The one variable every expression of the list reads, when they are all pure and read exactly that one
// variable (and parameters or literals); none otherwise.
std::optional<std::string> sole_variable_of_pure(const std::vector<const Expr*>& exprs);

}  // namespace pelmanor
