#pragma once
// A pattern whose variable-length relationship variable is already bound: keeps the rows whose
// relationship list is non-empty and forms a chain in the pattern's direction, with the endpoint variables
// (when bound to nodes) at the chain's start and end, and binds the endpoints to those two nodes.

#include "cypher/exec/operator.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

class BindPathEndpointsOp final : public BufferedOperator {
  public:
    using BufferedOperator::BufferedOperator;

  protected:
    CypherResult<std::vector<Row>> compute(GraphView& graph, const Frame& frame) override;
};

}  // namespace pelmanor
