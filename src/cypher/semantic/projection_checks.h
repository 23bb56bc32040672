#pragma once
// Checks of the projections that end a query part (WITH) and the query (RETURN): items, aliases, mixed
// aggregation, ORDER BY, SKIP, LIMIT and the WHERE of a WITH.

#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "cypher/cypher_error.h"
#include "cypher/parser/ast_query.h"
#include "cypher/semantic/scope.h"

namespace pelmanor {

// Checks the WITH against the scope before it and returns the scope that follows it.
CypherResult<VariableScope> check_with(const WithClause& with, const VariableScope& scope);
CypherResult<void> check_return(const ReturnClause& ret, const VariableScope& scope);
// `word` is "SKIP" or "LIMIT".
CypherResult<void> check_skip_limit(const Expr& expr, std::string_view word);

// A pattern predicate stands where a value is expected (not where only its truth counts).
bool contains_value_pattern(const Expr& expr);

// The texts that group an aggregating projection: variables, properties of variables and aliases of the
// items without aggregate.
absl::flat_hash_set<std::string> grouping_key_names(const std::vector<ProjectionItem>& items);
// The variables and variable properties the expression reads outside aggregate calls.
std::vector<std::string> nonaggregated_refs(const Expr& expr);
// A text identifying the expression: equal expressions give equal texts.
std::string expr_key_text(const Expr& expr);
// The key texts of the aggregate calls in the expression.
std::vector<std::string> aggregate_call_texts(const Expr& expr);

// The column a projection item names without alias: a variable's name, "base.key", "f()" or "f(...)",
// otherwise "expr".
std::string column_name_of(const Expr& expr);

}  // namespace pelmanor
