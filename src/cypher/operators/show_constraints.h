#pragma once
// SHOW CONSTRAINTS: one row per constraint in the registry's order, with the columns name, type,
// entityType, labelsOrTypes, properties.

#include "cypher/operators/show_rows.h"

namespace pelmanor {

class ShowConstraintsOp final : public ShowRowsOp {
  protected:
    CypherResult<std::vector<Row>> build(const GraphView& graph, const Frame& frame) override;
};

}  // namespace pelmanor
