#pragma once
// CALL: drains the input on the first pull, routes the procedure name to the handler that owns it, and hands
// out the rows the handler produced. The procedure runs once per operator; a LIMIT above it does not shorten
// its work.
//
// Carried out here: the three vector-property procedures and db.index.vector.createNodeIndex, and table
// procedures an embedding registered on the calling thread; the native algorithm procedures
// (pelmanor.<algorithm>.<mode>) go to the algorithm runtime. The gds., machine-learning, extended,
// database and index-query procedures have no handler in this build: calling one of them answers the
// Runtime error "procedure {} is not available yet". A name no route knows is "ProcedureNotFound:
// procedure {} not found".

#include "cypher/exec/operator.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

class CallProcedureOp final : public BufferedOperator {
  public:
    CallProcedureOp(const Plan& plan, const Plan::ProcedureCall& call) : BufferedOperator(plan), call_(call) {}

  protected:
    CypherResult<std::vector<Row>> compute(GraphView& graph, const Frame& frame) override;

  private:
    const Plan::ProcedureCall& call_;
};

}  // namespace pelmanor
