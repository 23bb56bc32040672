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

// Expressions whose evaluation cannot fail on a row whose variables hold nodes, relationships or Null:
// literals, variables, parameters the statement has, properties of variables, and comparisons, null tests,
// string matches (a regular expression aside), IN over a list written out and label tests of those. A path
// that leaves rows out unevaluated relies on it: the row path would have raised no error on them either.
bool never_fails(const Expr& e);

// The same for an expression that must give a boolean or Null (a filter, an operand of AND, OR, XOR or
// NOT): only the forms above that give one.
bool never_fails_as_condition(const Expr& e);

}  // namespace pelmanor
