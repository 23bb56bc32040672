#pragma once
// CREATE CONSTRAINT: uniqueness, existence, property type or key, on a label or a relationship type,
// over one or several keys. The existing data is checked by the graph before the constraint is kept.

#include "cypher/operators/schema_command.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

class CreateConstraintOp final : public SchemaCommandOp {
  public:
    explicit CreateConstraintOp(const Plan::CreateConstraint& command) : SchemaCommandOp(StatCounter::ConstraintsAdded), command_(command) {}

  protected:
    CypherResult<bool> run(GraphView& graph) override;

  private:
    const Plan::CreateConstraint& command_;
};

}  // namespace pelmanor
