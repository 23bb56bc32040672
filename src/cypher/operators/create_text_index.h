#pragma once
// CREATE TEXT INDEX over one property key of a label.

#include "cypher/operators/schema_command.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

class CreateTextIndexOp final : public SchemaCommandOp {
  public:
    explicit CreateTextIndexOp(const Plan::CreateTextIndex& command) : SchemaCommandOp(StatCounter::IndexesAdded), command_(command) {}

  protected:
    CypherResult<bool> run(GraphView& graph) override;

  private:
    const Plan::CreateTextIndex& command_;
};

}  // namespace pelmanor
