#pragma once
// Running a subquery body for one outer row: the body's plan runs with a frame that starts with the outer
// frame's slots, and its leaves start from a copy of the outer row.

#include <optional>
#include <vector>

#include "core/graph/graph_view.h"
#include "cypher/cypher_error.h"
#include "cypher/exec/row.h"
#include "cypher/parser/ast_expr.h"
#include "cypher/planner/plan.h"
#include "cypher/value/value.h"

namespace pelmanor {

// A body plan with the frame it runs in.
struct PreparedBody {
    Plan plan;
    Frame frame;
    std::optional<std::size_t> column;  // the slot of the listed column (COLLECT, comprehensions)
};

// Lays out the body's variables after the outer frame's own, and makes every leaf of the body start from
// the body's starting row (see seed_leaves).
PreparedBody prepare_body(Plan plan, const Frame& outer);

// The planner starts a pattern that touches no bound name from its own scan, which would drop the names the
// body imports; each such leaf becomes a product with the starting row. The inner plans of OPTIONAL MATCH
// read their seed row themselves and are left alone.
void seed_leaves(Plan& plan);

// Every row of the body, in order, started from a copy of `outer_row`.
CypherResult<std::vector<Row>> run_body_rows(const Plan& body, const Frame& body_frame, const Row& outer_row,
                                             GraphView& graph);

// Whether the body has at least one row, started from a copy of `outer_row`; stops at the first row.
CypherResult<bool> body_has_row(const Plan& body, const Frame& body_frame, const Row& outer_row,
                                GraphView& graph);

// The value of an EXISTS { }, COUNT { } or COLLECT { } subquery, a pattern predicate or a pattern
// comprehension for one row. The outer variables the body names and the row binds are imported into it.
CypherResult<Value> eval_subquery_expr(const Expr& expr, const Row& row, const GraphView& graph,
                                       const Frame& frame);

}  // namespace pelmanor
