#pragma once
// DELETE and DETACH DELETE: the nodes and relationships that the expressions name on every input row
// (drained first) are collected, then the relationships are deleted, then the nodes, each once. The input
// rows pass on unchanged.
//
// An entity already gone when its turn comes was deleted earlier in the statement: it is passed over and
// not counted. Every other failure ends the statement (a node that still has relationships under plain
// DELETE among them); the counters hold only what was deleted.

#include "cypher/exec/operator.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

class DeleteOp final : public BufferedOperator {
  public:
    DeleteOp(const Plan& plan, const Plan::Delete& del) : BufferedOperator(plan), delete_(del) {}

  protected:
    CypherResult<std::vector<Row>> compute(GraphView& graph, const Frame& frame) override;

  private:
    const Plan::Delete& delete_;
};

}  // namespace pelmanor
