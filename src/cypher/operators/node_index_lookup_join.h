#pragma once
// The index nested-loop join: for every input row, the nodes of (label, property) whose value equals a
// key computed from that row, each bound into a copy of the row. An input row without a match yields
// nothing.

#include <optional>
#include <vector>

#include "cypher/exec/operator.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

class NodeIndexLookupJoinOp final : public Operator {
  public:
    NodeIndexLookupJoinOp(OperatorPtr child, const Plan::NodeIndexLookupJoin& plan)
        : child_(std::move(child)), plan_(plan) {}
    NextRow next(GraphView& graph, const Frame& frame) override;

  private:
    OperatorPtr child_;
    const Plan::NodeIndexLookupJoin& plan_;
    std::optional<Row> current_;
    std::vector<NodeId> candidates_;
    std::size_t position_ = 0;
};

}  // namespace pelmanor
