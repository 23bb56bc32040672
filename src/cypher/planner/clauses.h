#pragma once
// The clause planner: each clause of a query part becomes plan nodes stacked on the current plan, and the
// names it binds enter the bound-variable set.

#include <string_view>
#include <variant>
#include <vector>

#include "cypher/cypher_error.h"
#include "cypher/parser/ast_query.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

class NameSet;
class IndexCatalog;

// What follows the clause list: the part's WITH, the final RETURN (null when the final part has none), or
// nothing (the clauses are a FOREACH body).
struct ClosingProjection {
    struct Nothing {};
    std::variant<const WithClause*, const ReturnClause*, Nothing> what = Nothing{};

    static ClosingProjection with(const WithClause& w) { return {&w}; }
    static ClosingProjection ret(const ReturnClause* r) { return {r}; }
    static ClosingProjection nothing() { return {Nothing{}}; }
};

// Plans the clauses in order onto the input plan; an empty list returns the input unchanged. On error the
// bound-variable set may already hold names of the clauses planned before the failure.
CypherResult<Plan> plan_clauses(const std::vector<Clause>& clauses, Plan input, NameSet& bound,
                                const IndexCatalog& catalog, const ClosingProjection& closing);

}  // namespace pelmanor
