#pragma once
// REMOVE: properties of nodes and relationships and labels of nodes, every item applied to every input row
// (drained before the first change). An item whose variable does not hold an entity of the right kind is
// skipped without error.

#include "cypher/exec/operator.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

class RemoveOp final : public BufferedOperator {
  public:
    RemoveOp(const Plan& plan, const Plan::Remove& remove) : BufferedOperator(plan), remove_(remove) {}

  protected:
    CypherResult<std::vector<Row>> compute(GraphView& graph, const Frame& frame) override;

  private:
    const Plan::Remove& remove_;
};

}  // namespace pelmanor
