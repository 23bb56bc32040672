/*
 * Pairs the drop of an edge index with the IndexesRemoved counter, which the base class takes on
 * construction.
 */
#pragma once
// Removal of a relationship-type index by name.

#include "cypher/operators/schema_command.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

class DropEdgeIndexOp final : public SchemaCommandOp {
  public:
    explicit DropEdgeIndexOp(const Plan::DropEdgeIndex& command) : SchemaCommandOp(StatCounter::IndexesRemoved), command_(command) {}

  protected:
    CypherResult<bool> run(GraphView& graph) override;

  private:
    // A reference, so the plan node must outlive the operator.
    const Plan::DropEdgeIndex& command_;
};

}  // namespace pelmanor
