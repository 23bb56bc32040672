#pragma once
// Checks of one clause against the variable scope, recording the variables the clause introduces: pattern
// variables, CREATE and MERGE restrictions, DELETE and SET targets, USING hints, SEARCH, the WHERE of a
// MATCH, UNWIND, LOAD CSV, procedure calls, CALL subqueries and FOREACH.

#include <vector>

#include "cypher/cypher_error.h"
#include "cypher/parser/ast_query.h"
#include "cypher/semantic/scope.h"

namespace pelmanor {

// Makes the scope strict, checks the clause and updates the scope in place. `standalone` is true only for
// the CALL of a query that consists of that procedure call alone.
CypherResult<void> check_clause(const Clause& clause, VariableScope& scope, bool standalone);

// The node of a CREATE pattern; `standalone` when the pattern part has no relationship.
CypherResult<void> check_create_node(const NodePattern& node, VariableScope& scope, bool standalone);
CypherResult<void> check_merge_node(const NodePattern& node, VariableScope& scope);
// SET, ON CREATE SET and ON MATCH SET items.
CypherResult<void> check_set_items(const std::vector<SetItem>& items, const VariableScope& scope);

}  // namespace pelmanor
