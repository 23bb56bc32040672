#pragma once
// The hash join of two input plans on equal keys: the left input is the build side, the right the probe
// side. A key vector holding a Null (or a NaN, which equals nothing) never matches; an integer matches the
// float of the same value (1 and 1.0). Output is ordered by the right input, then by the left.

#include <span>

#include "cypher/exec/operator.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

class HashJoinOp final : public BufferedOperator {
  public:
    using BufferedOperator::BufferedOperator;

  protected:
    CypherResult<std::vector<Row>> compute(GraphView& graph, const Frame& frame) override;
};

// A copy of the left row with every non-Null cell of the right row written over it (the right side wins
// where both bind a variable). Both rows have the Frame's width.
Row overlay_row(const Row& left, const Row& right);

}  // namespace pelmanor
