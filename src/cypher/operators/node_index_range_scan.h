#pragma once
// MATCH (n:Label) WHERE n.property < value (<=, >, >=) answered by one range lookup of the property index.
// The range stays within the value's kind (numbers, strings or booleans), as the comparison it replaces
// is never true across kinds; a NaN or a value of another kind gives no rows. Inside a parallel pipeline
// it yields the morsel handed to its thread.

#include <optional>
#include <vector>

#include "cypher/exec/operator.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

class NodeIndexRangeScanOp final : public Operator {
  public:
    explicit NodeIndexRangeScanOp(const Plan::NodeIndexRangeScan& plan) : plan_(plan) {}
    NextRow next(GraphView& graph, const Frame& frame) override;
    CypherResult<bool> next_batch(GraphView& graph, const Frame& frame, RowBlock& block, std::size_t max) override;

  private:
    // Fixes the ids on the first pull.
    CypherResult<void> start(GraphView& graph, const Frame& frame);

    const Plan::NodeIndexRangeScan& plan_;
    std::optional<std::vector<NodeId>> ids_;
    std::size_t position_ = 0;
    std::size_t slot_ = 0;
};

// The ids the range lookup answers for `property op value` (and `property other_op *other` when the plan
// has a second bound and `other` is given), cleaned of missing nodes; none for an `op` other than <, <=, >
// and >=.
CypherResult<std::vector<NodeId>> index_range_ids(const GraphView& graph, const Plan::NodeIndexRangeScan& plan,
                                                  const Value& value, const Value* other = nullptr);

// The values of the plan's bounds for this row: the first, and the second when the plan has one.
struct RangeBoundValues {
    Value value;
    std::optional<Value> other;
};
CypherResult<RangeBoundValues> range_bound_values(const Plan::NodeIndexRangeScan& plan, GraphView& graph,
                                                  const Frame& frame);

}  // namespace pelmanor
