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

// The joined rows of two row sets already computed, in the operator's order: for each right row, its
// matching left rows overlaid by it. The subquery interpreter joins its bodies' two sides with it too.
CypherResult<std::vector<Row>> hash_join_rows(const Plan::HashJoin& join, const std::vector<Row>& left,
                                              const std::vector<Row>& right, GraphView& graph, const Frame& frame);

}  // namespace pelmanor
