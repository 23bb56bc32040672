#pragma once
// CALL: drains the input on the first pull, routes the procedure name to the handler that owns it, and hands
// out the rows the handler produced. The procedure runs once per operator; a LIMIT above it does not shorten
// its work.
//
// Carried out here: the three vector-property procedures and db.index.vector.createNodeIndex. The native
// algorithm procedures (pelmanor.<algorithm>.<mode>) go to the algorithm runtime, their records turned into
// rows in parallel. The index queries, the db. and dbms. procedures of the signature table and the table
// procedures an embedding registered on the calling thread go to their handlers in cypher/procedures; the
// machine-learning and graph-catalog families each have a route of their own there, and every name that
// begins with "apoc." goes to the chain of extended procedure stages (cypher/procedures/apoc). A name no
// route knows is "ProcedureNotFound: procedure {} not found".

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
