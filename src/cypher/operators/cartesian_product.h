#pragma once
// Every row of the left input paired with every row of the right input (left order outermost), combined
// with overlay_row. An empty side gives no rows.

#include "cypher/exec/operator.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

class CartesianProductOp final : public BufferedOperator {
  public:
    using BufferedOperator::BufferedOperator;

  protected:
    CypherResult<std::vector<Row>> compute(GraphView& graph, const Frame& frame) override;
};

}  // namespace pelmanor
