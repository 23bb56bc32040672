#pragma once
// CREATE POINT INDEX over one property key of a label.

#include "cypher/operators/schema_command.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

class CreatePointIndexOp final : public SchemaCommandOp {
  public:
    explicit CreatePointIndexOp(const Plan::CreatePointIndex& command) : SchemaCommandOp(StatCounter::IndexesAdded), command_(command) {}

  protected:
    CypherResult<bool> run(GraphView& graph) override;

  private:
    const Plan::CreatePointIndex& command_;
};

}  // namespace pelmanor
