#pragma once
// SHOW INDEXES: one row per index, grouped by kind (property, relationship-type, vector, full-text, point,
// text) and by name inside a group, with the columns name, type, entityType, labelsOrTypes, properties.

#include "cypher/operators/show_rows.h"

namespace pelmanor {

class ShowIndexesOp final : public ShowRowsOp {
  protected:
    CypherResult<std::vector<Row>> build(const GraphView& graph, const Frame& frame) override;
};

}  // namespace pelmanor
