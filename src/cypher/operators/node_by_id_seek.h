#pragma once
// MATCH (n) WHERE id(n) = value: the one node with that id, when it exists (and carries the label, when one
// is given). The value is evaluated once against an all-Null row; a value that is not a non-negative
// integer (or a Float equal to one) matches nothing.

#include "cypher/exec/operator.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

class NodeByIdSeekOp final : public Operator {
  public:
    explicit NodeByIdSeekOp(const Plan::NodeByIdSeek& plan) : plan_(plan) {}
    NextRow next(GraphView& graph, const Frame& frame) override;

  private:
    const Plan::NodeByIdSeek& plan_;
    bool done_ = false;
};

// True when the node exists and, with a label, carries it (a label name never interned matches nothing).
bool node_exists_with_label(const GraphView& graph, NodeId id, const std::optional<std::string>& label);

}  // namespace pelmanor
