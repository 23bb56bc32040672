#pragma once
// The value of a subquery inside an expression. Declared here, below the subqueries, so that the
// evaluator can reach them; defined with the subquery bodies (cypher/subquery/subquery_body.cpp), which
// plan and run a body through the operators that evaluate expressions in turn.

#include "cypher/cypher_error.h"
#include "cypher/exec/row.h"
#include "cypher/value/value.h"

namespace pelmanor {

class GraphView;
struct Expr;

// The value of an EXISTS { }, COUNT { } or COLLECT { } subquery, a pattern predicate or a pattern
// comprehension for one row. The outer variables the body names and the row binds are imported into it.
CypherResult<Value> eval_subquery_expr(const Expr& expr, const Row& row, const GraphView& graph,
                                       const Frame& frame);

}  // namespace pelmanor
