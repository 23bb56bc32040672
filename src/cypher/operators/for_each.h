#pragma once
// FOREACH (x IN list | updates): every list is evaluated first, each element becomes a seed row (a copy of
// its input row with the element under the loop variable), and one copy of the update plan runs over all
// seed rows at once. The input rows pass on unchanged.

#include "cypher/exec/operator.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

class ForEachOp final : public BufferedOperator {
  public:
    ForEachOp(const Plan& plan, const Plan::ForEach& for_each) : BufferedOperator(plan), for_each_(for_each) {}

  protected:
    CypherResult<std::vector<Row>> compute(GraphView& graph, const Frame& frame) override;

  private:
    const Plan::ForEach& for_each_;
};

}  // namespace pelmanor
