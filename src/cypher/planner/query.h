#pragma once
// Planning of the query structure around the clauses: UNION trees, the chain of query parts separated by
// WITH, and the projecting tail of each part (aggregation, DISTINCT, ORDER BY, SKIP, LIMIT and WHERE).

#include <string>
#include <vector>

#include "cypher/cypher_error.h"
#include "cypher/parser/ast_query.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

class IndexCatalog;
class NameSet;

// Refuses a plan deeper than kMaxPlanDepth (a statement of tens of thousands of clauses or pattern
// elements) with a Semantic error, so later stages never walk a tree deeper than the stack allows.
CypherResult<Plan> limit_plan_depth(CypherResult<Plan> plan);

// Left-deep Union tree over the branches: q1 UNION q2 UNION ALL q3 is Union(all, Union(q1, q2), q3).
CypherResult<Plan> plan_query(const RegularQuery& query, const IndexCatalog& catalog);
// One single query, starting from an EmptyRow.
CypherResult<Plan> plan_single_query(const SingleQuery& query, const IndexCatalog& catalog);
// The same for a body whose rows arrive already carrying the `imported` names (a CALL subquery with an
// import list): patterns start from those names instead of matching them anew.
CypherResult<Plan> plan_query(const RegularQuery& query, const IndexCatalog& catalog,
                              const NameSet& imported);
CypherResult<Plan> plan_single_query(const SingleQuery& query, const IndexCatalog& catalog,
                                     const NameSet& imported);

// The projection of a WITH onto the plan of its part's clauses. Shapes from the bottom up:
//   aggregation: EagerAggregation, Sort, Skip, Limit, Filter(WHERE)
//   DISTINCT:    Projection(distinct), Sort, Skip, Limit, then the WHERE (in the Projection when there is no
//                SKIP or LIMIT, else a Filter above the Limit)
//   plain:       Sort, Skip, Limit, Projection(WHERE)
// The WHERE thus always applies after ORDER BY, SKIP and LIMIT.
CypherResult<Plan> plan_with_projection(const WithClause& with, Plan input);
// The final RETURN; like WITH without WHERE, plus a reordering Projection when a grouping key follows an
// aggregate in the written column list.
CypherResult<Plan> plan_return_projection(const ReturnClause& ret, Plan input);

// The projection shape shared by WITH, RETURN and the YIELD part of SHOW commands.
struct ProjectionSpec {
    bool distinct = false;
    const Projection* items = nullptr;
    const std::optional<std::vector<SortItem>>* order_by = nullptr;
    const std::optional<Expr>* skip = nullptr;
    const std::optional<Expr>* limit = nullptr;
    const std::optional<Expr>* where = nullptr;  // null for RETURN
    bool is_return = false;
};
Plan plan_projection(const ProjectionSpec& spec, Plan input);

// A copy of the expression in which a variable naming an item's alias is replaced by that item's
// expression (the first item with that alias), whose comprehension, quantifier and reduce variables are
// renamed to names of their position. The planner renames the sort key's own such variables alike before
// inlining, so a name they bind is never taken for an alias, nor captures an inlined variable.
Expr inline_sort_aliases(const Expr& expr, const std::vector<ProjectionItem>& items);
// A copy of the expression in which a sub-expression equal (by key text) to an item's expression becomes a
// variable naming that item's column.
Expr replace_projected_expressions(const Expr& expr, const std::vector<ProjectionItem>& items);

// The column name of an item: its alias, else its text as written, else the expression's display text.
std::string projection_column_name(const ProjectionItem& item);

}  // namespace pelmanor
