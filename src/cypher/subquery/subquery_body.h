#pragma once
// Running a subquery body for one outer row: the body's plan runs with a frame that starts with the outer
// frame's slots, and its leaves start from a copy of the outer row.

#include <optional>
#include <string>
#include <vector>

#include "core/graph/graph_view.h"
#include "cypher/cypher_error.h"
#include "cypher/exec/row.h"
#include "cypher/parser/ast_expr.h"
#include "cypher/planner/names.h"
#include "cypher/planner/plan.h"
#include "cypher/value/value.h"

namespace pelmanor {

// A body plan with the frame it runs in.
struct PreparedBody {
    Plan plan;
    Frame frame;
    std::optional<std::size_t> column{};  // the slot of the listed column (COLLECT, comprehensions)
    bool context_seeded = false;          // its leaves read the context row (see rewrite_plan_tree)
};

class IndexCatalog;

// A body's plan before it is laid out on a frame, with the column a COLLECT or comprehension lists.
struct PlannedBody {
    Plan plan;
    std::optional<std::string> column;
};

// Plans the body of a subquery expression or comprehension with the `imported` names bound. EXISTS, COUNT
// and COLLECT bodies go through the optimizer (seeks by id and index, folded filters) unless that is
// switched off; a COLLECT body that projects other than one column fails.
CypherResult<PlannedBody> plan_subquery_body(const Expr& expr, const NameSet& imported, GraphView& graph,
                                             const IndexCatalog& catalog);

// Switches the optimizing of subquery bodies on or off for the whole process (on by default); the answers
// are the same either way.
void set_subquery_body_optimization(bool enabled) noexcept;
bool subquery_body_optimization_enabled() noexcept;

// Makes a comprehension's plan start from the context row: each EmptyRow leaf becomes a ContextSeed, any
// other leaf a product of a ContextSeed and the leaf. The run installs the outer row as the context row.
void rewrite_plan_tree(Plan& plan);

// Switches the context-seeded plans of pattern comprehensions on or off for the whole process (on by
// default); off, their leaves read the seeded EmptyRow instead. The answers are the same either way.
void set_context_seeded_comprehensions(bool enabled) noexcept;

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

}  // namespace pelmanor
