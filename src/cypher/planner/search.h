#pragma once
// A MATCH whose single node is found through a vector index (SEARCH ... IN ... LIMIT ...).

#include <vector>

#include "cypher/cypher_error.h"
#include "cypher/parser/ast_pattern.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

// A VectorSearch over the current plan followed by Filters for the node pattern's labels, dynamic labels,
// property map and inline WHERE. Fails with a Semantic error when the pattern is not a single node bound
// to the search variable, or when the query vector depends on that variable.
CypherResult<Plan> plan_search_clause(const std::vector<PatternPart>& parts, const SearchClause& search,
                                      Plan current);

}  // namespace pelmanor
