#pragma once
// The leaf that yields one row per node of the graph (or per node carrying a label), with the node bound
// in the scan variable. Inside a parallel pipeline it yields the morsel the pipeline handed to its thread.

#include <optional>
#include <vector>

#include "cypher/exec/operator.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

class AllNodesScanOp final : public Operator {
  public:
    explicit AllNodesScanOp(const Plan::AllNodesScan& plan) : plan_(plan) {}
    NextRow next(GraphView& graph, const Frame& frame) override;
    CypherResult<bool> next_batch(GraphView& graph, const Frame& frame, RowBlock& batch, std::size_t max) override;

  private:
    CypherResult<void> start(GraphView& graph, const Frame& frame);

    const Plan::AllNodesScan& plan_;
    std::optional<std::vector<NodeId>> ids_;  // fixed on the first pull
    std::size_t position_ = 0;
    std::size_t slot_ = 0;
};

}  // namespace pelmanor
