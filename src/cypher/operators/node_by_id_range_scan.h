#pragma once
// The nodes whose ids lie in [lower, upper), in ascending id order, bounded by the graph's next node id;
// with a label, only the nodes carrying it. A bound that is not an integer counts as absent; negative
// bounds clamp to 0.

#include <optional>

#include "cypher/exec/operator.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

class NodeByIdRangeScanOp final : public Operator {
  public:
    explicit NodeByIdRangeScanOp(const Plan::NodeByIdRangeScan& plan) : plan_(plan) {}
    NextRow next(GraphView& graph, const Frame& frame) override;
    CypherResult<bool> next_batch(GraphView& graph, const Frame& frame, RowBlock& batch, std::size_t max) override;

  private:
    CypherResult<void> start(GraphView& graph, const Frame& frame);
    const Plan::NodeByIdRangeScan& plan_;
    bool started_ = false;
    std::size_t slot_ = 0;
    std::uint64_t cursor_ = 0;
    std::uint64_t end_ = 0;
};

}  // namespace pelmanor
