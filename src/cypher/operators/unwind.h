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
    // Writes the element rows straight into the batch; the last element of a list takes the input row over.
    CypherResult<bool> next_batch(GraphView& graph, const Frame& frame, RowBlock& batch, std::size_t max) override;

  private:
    // Runs the unwinding until `max` rows were handed to emit(element, last) (`last`: the current row has no
    // further elements, so its cells may be taken over), the end or an error. True when more rows may follow.
    template <typename Emit>
    CypherResult<bool> produce(GraphView& graph, const Frame& frame, std::size_t max, Emit&& emit);
    // Evaluates the list of a new input row and makes the row current; false when the list is Null.
    CypherResult<bool> take_up(Row row, GraphView& graph, const Frame& frame);

    OperatorPtr child_;
    const Plan::Unwind& plan_;
    std::optional<std::size_t> alias_slot_;
    std::vector<Value> pending_;  // the current list; an element handed out is left Null
    std::size_t next_ = 0;
    std::optional<Row> current_;
};

}  // namespace pelmanor
