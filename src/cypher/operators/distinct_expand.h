#pragma once
// The distinct nodes reachable from each input row's start node by walks of between `min_hops` and
// `max_hops` steps, without enumerating paths: one output row per reached node that carries the target
// label and passes the target filter, with the node in `to`. With global de-duplication a node is produced
// for the first input row that reaches it and passes the tests. A Null start node yields no rows. The rows
// of one input row come in ascending node id order.

#include "cypher/exec/operator.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

class DistinctExpandOp final : public BufferedOperator {
  public:
    explicit DistinctExpandOp(const Plan& plan) : BufferedOperator(plan) {}

  protected:
    CypherResult<std::vector<Row>> compute(GraphView& graph, const Frame& frame) override;
};

// The nodes reached from `start` by a walk of exactly d steps for some d in [min_hops, max_hops]; the start
// itself when the minimum is 0.
CypherResult<NodeIdSet> reachable_by_walks(const GraphView& graph, NodeId start, std::uint64_t min_hops,
                                           std::uint64_t max_hops, Direction direction, TypeIdFilter types);

}  // namespace pelmanor
