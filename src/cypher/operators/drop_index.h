#pragma once
// DROP INDEX by name, whatever the kind of the index that has it.

#include "cypher/operators/schema_command.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

class DropIndexOp final : public SchemaCommandOp {
  public:
    explicit DropIndexOp(const Plan::DropIndex& command) : SchemaCommandOp(StatCounter::IndexesRemoved), command_(command) {}

  protected:
    CypherResult<bool> run(GraphView& graph) override;

  private:
    const Plan::DropIndex& command_;
};

}  // namespace pelmanor
