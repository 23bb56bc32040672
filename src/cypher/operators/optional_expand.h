#pragma once
// OPTIONAL MATCH: runs the inner plan once per input row, seeded with that row; the row's matches replace
// it, and a row without matches is kept with the optional variables Null. A Null start node matches
// nothing, so its row comes out unchanged.

#include "cypher/exec/operator.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

class OptionalExpandOp final : public BufferedOperator {
  public:
    using BufferedOperator::BufferedOperator;

  protected:
    CypherResult<std::vector<Row>> compute(GraphView& graph, const Frame& frame) override;
};

}  // namespace pelmanor
