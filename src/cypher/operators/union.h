#pragma once
// UNION and UNION ALL: the rows of the first branch, then those of the second; without ALL, every row that
// repeats an earlier row (duplicates inside one branch included) is dropped. Both branches share the Frame,
// so a column has the same slot in either branch.

#include "cypher/exec/operator.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

class UnionOp final : public BufferedOperator {
  public:
    using BufferedOperator::BufferedOperator;

  protected:
    CypherResult<std::vector<Row>> compute(GraphView& graph, const Frame& frame) override;
};

}  // namespace pelmanor
