/*
 * Hands the ConstraintsRemoved counter to the base class on construction, leaving only the removal
 * itself to run.
 */
#pragma once
// DROP CONSTRAINT by name.

#include "cypher/operators/schema_command.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

class DropConstraintOp final : public SchemaCommandOp {
  public:
    explicit DropConstraintOp(const Plan::DropConstraint& command) : SchemaCommandOp(StatCounter::ConstraintsRemoved), command_(command) {}

  protected:
    CypherResult<bool> run(GraphView& graph) override;

  private:
    // A reference, so the plan node must outlive the operator.
    const Plan::DropConstraint& command_;
};

}  // namespace pelmanor
