#pragma once
// CREATE FULLTEXT INDEX over property keys of one or several labels.

#include "cypher/operators/schema_command.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

class CreateFulltextIndexOp final : public SchemaCommandOp {
  public:
    explicit CreateFulltextIndexOp(const Plan::CreateFulltextIndex& command) : SchemaCommandOp(StatCounter::IndexesAdded), command_(command) {}

  protected:
    CypherResult<bool> run(GraphView& graph) override;

  private:
    const Plan::CreateFulltextIndex& command_;
};

}  // namespace pelmanor
