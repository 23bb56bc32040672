#pragma once
// SHOW FUNCTIONS: the fixed catalogue of built-in Cypher functions, sorted by name, with the columns name,
// category, description, signature, aggregating.

#include "cypher/operators/show_rows.h"

namespace pelmanor {

class ShowFunctionsOp final : public ShowRowsOp {
  protected:
    CypherResult<std::vector<Row>> build(const GraphView& graph, const Frame& frame) override;
};

}  // namespace pelmanor
