#pragma once
// Statements answered in column form: a caller that converts every cell itself (the Python binding) takes
// a million rows as a few arrays rather than a million rows of values. Only some plan shapes answer so;
// every other statement answers in rows as usual.

#include <optional>
#include <string>
#include <vector>

#include "core/graph/graph_view.h"
#include "cypher/cypher_error.h"
#include "cypher/exec/result_set.h"
#include "cypher/exec/row.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

// While it lives, the next top-level plan run on this thread may answer in column form. Only that first
// run takes it: statements nested in it (and any after it) answer in rows.
class ColumnFormScope {
  public:
    ColumnFormScope() noexcept;
    ~ColumnFormScope();
    ColumnFormScope(const ColumnFormScope&) = delete;
    ColumnFormScope& operator=(const ColumnFormScope&) = delete;
};

// Whether the caller welcomes column form; the welcome is used up by asking.
bool take_column_form_welcome() noexcept;

// The plan's rows in column form for result columns `columns`, when the plan has a shape that answers so:
// every node of a scan (with or without a label), sorted in full by stored properties of the node and
// projected to stored properties of it, possibly through projections that pass the node on (WITH n).
// None otherwise, or where the stored values are of kinds the column form does not carry; the caller then
// runs the plan as usual.
CypherResult<std::optional<ResultColumns>> plan_column_form(const Plan& plan, GraphView& graph, const Frame& frame,
                                                            const std::vector<std::string>& columns);

}  // namespace pelmanor
