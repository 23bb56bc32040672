#pragma once
// SHOW PROCEDURES: the fixed catalogue of built-in database procedures, sorted by name, with the columns
// name, description, signature, mode.

#include "cypher/operators/show_rows.h"

namespace pelmanor {

class ShowProceduresOp final : public ShowRowsOp {
  protected:
    CypherResult<std::vector<Row>> build(const GraphView& graph, const Frame& frame) override;
};

}  // namespace pelmanor
