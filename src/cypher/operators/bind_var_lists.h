#pragma once
// Gathers, per entry, the values of several element variables into one list variable (a Null element for
// a variable the Frame lacks; an entry whose list variable the Frame lacks is skipped).

#include <vector>

#include "cypher/exec/operator.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

// Rows in, the same rows out with the list variables written; never fails.
std::vector<Row> bind_var_lists_kernel(std::vector<Row> rows, const std::vector<ListVarGroup>& vars,
                                       const Frame& frame);

class BindVarListsOp final : public BufferedOperator {
  public:
    using BufferedOperator::BufferedOperator;

  protected:
    CypherResult<std::vector<Row>> compute(GraphView& graph, const Frame& frame) override;
};

}  // namespace pelmanor
