#pragma once
// SET: every item of the clause applied, in clause order, to every input row (drained before the first
// write); a later item sees what earlier items wrote. After each write the changed entity is read back
// into the row and checked against the constraints.

#include "cypher/exec/operator.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

// Applies one item to one row. A variable that is absent or null changes nothing (a property value, the
// map of SET v = ... and a dynamic key are still evaluated and checked first). On success every entity the
// item changed holds its re-read value in the row.
CypherResult<void> apply_set_item(const SetItem& item, Row& row, GraphView& graph, const Frame& frame);

class SetPropertyOp final : public BufferedOperator {
  public:
    SetPropertyOp(const Plan& plan, const Plan::SetProperty& set) : BufferedOperator(plan), set_(set) {}

  protected:
    CypherResult<std::vector<Row>> compute(GraphView& graph, const Frame& frame) override;

  private:
    const Plan::SetProperty& set_;
};

}  // namespace pelmanor
