#pragma once
// Static checks of one expression against a variable scope: variables defined (once the scope is strict),
// property access on paths and constants, literal operand types, nested aggregates, unknown functions,
// and the scoping of the variables that comprehensions, quantifiers and reduce introduce.

#include <optional>
#include <string_view>

#include "cypher/cypher_error.h"
#include "cypher/parser/ast_expr.h"
#include "cypher/semantic/scope.h"

namespace pelmanor {

// Success or the first violation found, as a Syntax error at position 0.
CypherResult<void> check_expr(const Expr& expr, const VariableScope& scope);
CypherResult<void> check_expr(const std::optional<Expr>& expr, const VariableScope& scope);

// Arithmetic operands of literal types that cannot be added, subtracted, ... (Add also accepts string and
// list literals on either side, for concatenation).
CypherResult<void> check_numeric_operands(const Expr& left, const Expr& right, BinaryOpKind op);
// A literal operand of AND, OR, XOR or NOT that cannot be a boolean.
CypherResult<void> check_boolean_operand(const Expr& operand);

// The common static type name of a non-empty list literal's elements when they are all Boolean, String,
// List or Map literals ("BOOLEAN", "STRING", "LIST", "MAP"); nothing otherwise.
std::optional<std::string_view> list_literal_type_name(const Expr& list);

// The name is a function of the built-in library (lower-case names as the parser keeps them).
bool is_known_function(std::string_view name);

// The aggregate detector shared with the planner, under the name the checks use.
bool contains_aggregate(const Expr& expr);

}  // namespace pelmanor
