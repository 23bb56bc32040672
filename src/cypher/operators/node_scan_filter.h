#pragma once
// A node scan and the filter directly above it in one operator: each node is tested in one reused row and
// only a passing node gets a row of its own, while the records of the nodes a few places ahead are already
// being fetched. Nodes are tested one at a time as they are pulled, so operators above see every earlier
// row before a later node is read, exactly as with a separate scan and filter.

#include <optional>
#include <vector>

#include "cypher/eval/expr_interpreter.h"
#include "cypher/exec/operator.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

class NodeScanFilterOp final : public Operator {
  public:
    NodeScanFilterOp(const Plan::AllNodesScan& scan, const Expr& predicate) : scan_(scan), predicate_(predicate) {}
    NextRow next(GraphView& graph, const Frame& frame) override;

  private:
    const Plan::AllNodesScan& scan_;
    CompiledPredicate predicate_;
    std::optional<std::vector<NodeId>> ids_;  // fixed on the first pull
    std::size_t position_ = 0;
    std::size_t slot_ = 0;
    Row work_;
};

}  // namespace pelmanor
