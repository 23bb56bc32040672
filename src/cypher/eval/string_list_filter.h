#pragma once
// Recognisers of predicates that test one property of one variable against a fixed set of strings:
// `v.k IN ['a', 'b']`, `NOT v.k IN ['a', 'b']` and `v.k = 'a' OR v.k = 'b'`. An operator that finds one
// among its conjuncts can test the stored property against a set instead of evaluating the expression.
// List elements and right-hand sides are string literals or parameters whose current value is a string;
// parameter values are copied when the recogniser runs.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/parser/ast_expr.h"

namespace pelmanor {

struct StringListFilter {
    std::string_view variable;  // names in the expression; valid while it lives
    std::string_view key;
    std::optional<std::vector<std::string>> values;  // in source order, duplicates kept; none: not recognised
};

// `v.k IN [strings]`.
StringListFilter match_in_string_list(const Expr& expr);
// `NOT v.k IN [strings]`.
StringListFilter match_not_in_string_list(const Expr& expr);
// Two or more `v.k = string` joined by OR, all of the same variable and key.
StringListFilter match_or_equals_string_list(const Expr& expr);
// The operands of a tree of ORs, left to right; any other expression is its own single operand.
std::vector<const Expr*> collect_or_operands(const Expr& expr);

}  // namespace pelmanor
