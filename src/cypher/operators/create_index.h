#pragma once
// CREATE INDEX over one or several property keys of a label.

#include "cypher/operators/schema_command.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

class CreateIndexOp final : public SchemaCommandOp {
  public:
    explicit CreateIndexOp(const Plan::CreateIndex& command) : SchemaCommandOp(StatCounter::IndexesAdded), command_(command) {}

  protected:
    CypherResult<bool> run(GraphView& graph) override;

  private:
    const Plan::CreateIndex& command_;
};

}  // namespace pelmanor
