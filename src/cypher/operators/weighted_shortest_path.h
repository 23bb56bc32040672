#pragma once
// The cheapest path between the two bound endpoints of each input row, the cost of a path being the sum of
// a numeric property of its relationships (Dijkstra's search); one output row per input row that has a
// path, with the path, its relationship list and its total cost. Relationships without the property are
// not walked; a non-numeric or negative weight fails the query. Without a named property every
// relationship costs 1.

#include "cypher/exec/operator.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

class WeightedShortestPathOp final : public BufferedOperator {
  public:
    explicit WeightedShortestPathOp(const Plan& plan) : BufferedOperator(plan) {}

  protected:
    CypherResult<std::vector<Row>> compute(GraphView& graph, const Frame& frame) override;
};

}  // namespace pelmanor
