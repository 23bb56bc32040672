#pragma once
// A string test on n.property (=, STARTS WITH, ENDS WITH, CONTAINS) answered from the text index of
// (label, property). The index yields candidates; the Filter above re-checks the predicate. A value that
// is not a String, or a missing index, makes the scan read the whole label instead.

#include <optional>
#include <vector>

#include "cypher/exec/operator.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

class NodeTextIndexScanOp final : public Operator {
  public:
    explicit NodeTextIndexScanOp(const Plan::NodeTextIndexScan& plan) : plan_(plan) {}
    NextRow next(GraphView& graph, const Frame& frame) override;

  private:
    const Plan::NodeTextIndexScan& plan_;
    std::optional<std::vector<NodeId>> ids_;
    std::size_t position_ = 0;
    std::size_t slot_ = 0;
};

}  // namespace pelmanor
