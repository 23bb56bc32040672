#pragma once
// A row source that hands out copies of rows held by its plan node. FOREACH puts its seed rows into such a
// node when it runs its update clauses.

#include <memory>
#include <vector>

#include "cypher/exec/operator.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

// The executor's rows behind the plan's seeded-row interface.
class RowBatch final : public SeededRowBatch {
  public:
    explicit RowBatch(std::vector<Row> rows) : rows_(std::move(rows)) {}
    std::unique_ptr<SeededRowBatch> clone() const override { return std::make_unique<RowBatch>(rows_); }
    std::size_t size() const override { return rows_.size(); }
    const std::vector<Row>& rows() const { return rows_; }

  private:
    std::vector<Row> rows_;
};

class SeededRowsOp final : public Operator {
  public:
    explicit SeededRowsOp(const Plan::SeededRows& node)
        : rows_(dynamic_cast<const RowBatch*>(node.rows.get())) {}
    NextRow next(GraphView& graph, const Frame& frame) override;

  private:
    const RowBatch* rows_;  // null for a node without rows
    std::size_t position_ = 0;
};

}  // namespace pelmanor
