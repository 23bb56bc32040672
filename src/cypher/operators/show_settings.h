#pragma once
// SHOW SETTINGS: one row per engine setting, with the columns name, value, isDynamic, defaultValue,
// description.

#include "cypher/operators/show_rows.h"

namespace pelmanor {

class ShowSettingsOp final : public ShowRowsOp {
  protected:
    CypherResult<std::vector<Row>> build(const GraphView& graph, const Frame& frame) override;
};

}  // namespace pelmanor
