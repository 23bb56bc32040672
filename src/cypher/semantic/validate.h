#pragma once
// Semantic analysis of a parsed statement, run once per statement before planning (and on every nested
// statement): variables defined and used consistently, projections, orderings and aggregations well
// formed, pattern clauses within the rules of CREATE, MERGE and DELETE, literal operand types, and
// procedure calls that fit their signatures. Every failure is a Syntax error at position 0.

#include <optional>
#include <string>
#include <vector>

#include "cypher/cypher_error.h"
#include "cypher/parser/ast_statement.h"
#include "cypher/semantic/scope.h"

namespace pelmanor {

// Checks a query statement (every other statement kind passes untouched) and returns the first error.
// Procedures called with implicit arguments find them among the calling thread's query parameters, which
// the statement runner installs before it validates.
CypherResult<void> validate_statement(const Statement& statement);

// One single query from a fresh scope, which holds no variables and checks every reference.
CypherResult<void> validate_single_query(const SingleQuery& query);

// A query nested in a clause (the body of CALL { ... }), validated as a whole query whose every branch
// starts from a copy of `scope`; answers the scope the first branch's RETURN saw.
CypherResult<VariableScope> validate_nested_query(const RegularQuery& query, const VariableScope& scope);

// The body of a subquery expression (EXISTS { query }, COLLECT { query }), validated as a single query
// that starts from a copy of the scope around the expression.
CypherResult<void> validate_subquery_body(const SingleQuery& query, const VariableScope& scope);

// The result column names of a single query: the alias of each RETURN item, else the column name of its
// expression; nothing without a RETURN or for RETURN *.
std::optional<std::vector<std::string>> return_column_names(const SingleQuery& query);

}  // namespace pelmanor
