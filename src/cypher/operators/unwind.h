#pragma once
// UNWIND: one output row per element of a list evaluated on each input row, the element bound to the
// alias. Null yields nothing, an empty list nothing, any other non-list value one row; nested lists are
// bound as they are. Streams: it holds one input row and its elements at a time.

#include <optional>
#include <vector>

#include "cypher/exec/operator.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

class UnwindOp final : public Operator {
  public:
    UnwindOp(OperatorPtr child, const Plan::Unwind& plan) : child_(std::move(child)), plan_(plan) {}
    NextRow next(GraphView& graph, const Frame& frame) override;

  private:
    OperatorPtr child_;
    const Plan::Unwind& plan_;
    std::optional<std::size_t> alias_slot_;
    std::vector<Value> pending_;  // the current list; an element handed out is left Null
    std::size_t next_ = 0;
    std::optional<Row> current_;
};

}  // namespace pelmanor
