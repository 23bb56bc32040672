#pragma once
// Creation of a relationship-type index, plain (the type alone) or over one or several property keys.

#include "cypher/operators/schema_command.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

class CreateEdgeIndexOp final : public SchemaCommandOp {
  public:
    explicit CreateEdgeIndexOp(const Plan::CreateEdgeIndex& command) : SchemaCommandOp(StatCounter::IndexesAdded), command_(command) {}

  protected:
    CypherResult<bool> run(GraphView& graph) override;

  private:
    const Plan::CreateEdgeIndex& command_;
};

}  // namespace pelmanor
