#pragma once
// Subquery bodies over name-to-value rows. The interpreter walks a body's plan for one outer row: every
// leaf starts from a copy of the outer bindings, and each node works on the whole vector of maps its input
// answers. It walks the structure itself (the starting row, node scans over imported names, constant
// filters, unions and products); every chain of other read kinds is handed, with the maps that reach it,
// to the operators of those kinds, so a body answers exactly what the same plan answers at the top of a
// statement.
//
// Writes, FOREACH, schema and SHOW commands, hash joins, SEARCH, shortest paths, nested CALL subqueries,
// CALL IN TRANSACTIONS and procedures outside the read-only gds and pelmanor namespaces are refused before
// anything runs.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/graph/graph_view.h"
#include "cypher/cypher_error.h"
#include "cypher/exec/row.h"
#include "cypher/planner/names.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

// The name the refusal message gives for the first refused node of the tree, or none when the interpreter
// runs the whole tree.
std::optional<std::string> subquery_refusal(const Plan& plan);

// The Runtime error "subquery body contains an operation not yet supported inside CALL/EXISTS/COUNT
// subqueries: {what}".
CypherError subquery_refusal_error(std::string_view what);

// Every row of the body started from `outer`, in order: one map per row, holding the outer names and the
// names the body binds (a name whose value is Null is absent). A refused tree fails before anything runs.
CypherResult<std::vector<Bindings>> execute_subquery_plan(const Plan& plan, const Bindings& outer,
                                                          GraphView& graph);

// One body run for many outer rows (the CALL subquery operator's rows): what does not depend on the row
// is made once. The plan must outlive the runner.
class SubqueryRunner {
  public:
    // `imports`: the outer names in scope in the whole body, also where the outer row holds Null for them.
    explicit SubqueryRunner(const Plan& plan, NameSet imports = {});
    ~SubqueryRunner();
    SubqueryRunner(const SubqueryRunner&) = delete;
    SubqueryRunner& operator=(const SubqueryRunner&) = delete;

    // As execute_subquery_plan.
    CypherResult<std::vector<Bindings>> run(const Bindings& outer, GraphView& graph);

    struct State;

  private:
    const Plan& plan_;
    NameSet imports_;
    std::unique_ptr<State> state_;
};

}  // namespace pelmanor
