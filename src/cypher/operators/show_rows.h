#pragma once
// What the SHOW operators share: rows of text columns placed into the frame slots of the same names,
// built once on the first pull and handed out one by one.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/exec/operator.h"

namespace pelmanor {

// The five columns of SHOW INDEXES and SHOW CONSTRAINTS, in order.
inline constexpr std::array<std::string_view, 5> kSchemaShowColumns = {"name", "type", "entityType",
                                                                       "labelsOrTypes", "properties"};

// A row as wide as the frame; each value goes to the slot of its column's name when the frame has one.
Row show_row(const Frame& frame, std::span<const std::string_view> columns, std::vector<Value> values);

class ShowRowsOp : public Operator {
  public:
    NextRow next(GraphView& graph, const Frame& frame) final;

  protected:
    // Every row, in order, as the registries stand at the first pull.
    virtual CypherResult<std::vector<Row>> build(const GraphView& graph, const Frame& frame) = 0;

  private:
    std::optional<std::vector<Row>> rows_;
    std::size_t position_ = 0;
};

}  // namespace pelmanor
