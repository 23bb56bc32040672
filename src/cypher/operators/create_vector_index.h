#pragma once
// CREATE VECTOR INDEX over one property key of a label; without a given dimension count the first
// stored numeric list of the label gives it.

#include "cypher/operators/schema_command.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

class CreateVectorIndexOp final : public SchemaCommandOp {
  public:
    explicit CreateVectorIndexOp(const Plan::CreateVectorIndex& command) : SchemaCommandOp(StatCounter::IndexesAdded), command_(command) {}

  protected:
    CypherResult<bool> run(GraphView& graph) override;

  private:
    const Plan::CreateVectorIndex& command_;
};

}  // namespace pelmanor
