#pragma once
// CREATE of one relationship of a pattern: for every input row one new relationship from the node bound
// to `from` to the node bound to `to`, of the pattern's type (or the type its expression gives), checked
// against the constraints, counted, and bound to the pattern's variable when it has one.

#include "cypher/exec/operator.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

class CreateRelationshipOp final : public BufferedOperator {
  public:
    CreateRelationshipOp(const Plan& plan, const Plan::CreateRelationship& create)
        : BufferedOperator(plan), create_(create) {}

  protected:
    CypherResult<std::vector<Row>> compute(GraphView& graph, const Frame& frame) override;

  private:
    const Plan::CreateRelationship& create_;
};

}  // namespace pelmanor
