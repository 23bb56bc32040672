#pragma once
// A pattern whose relationship variable is already bound: binds the pattern's endpoint variables from the
// relationship in each row (two orientations under Both, one for a self-loop). Rows whose relationship
// cell holds no relationship, whose type is not listed or whose endpoints are bound to other nodes are
// dropped.

#include "cypher/exec/operator.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

class BindEdgeEndpointsOp final : public BufferedOperator {
  public:
    using BufferedOperator::BufferedOperator;

  protected:
    CypherResult<std::vector<Row>> compute(GraphView& graph, const Frame& frame) override;
};

// True when the cell may take the node: Null, or the same node (as a node reference or a boxed Node or
// NodeRef), or a boxed Null.
bool endpoint_accepts(const Slot& cell, NodeId node);

// A copy of the row with node references of `from` and `to` in their slots, or none when either cell
// holds something else.
std::optional<Row> bind_endpoints_into_row(const Row& row, std::size_t from_slot, std::size_t to_slot, NodeId from,
                                           NodeId to);

}  // namespace pelmanor
