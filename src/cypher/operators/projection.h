#pragma once
// The projection step of WITH and RETURN: one output row per input row from the projection items, an
// optional filter over the projected row, optional DISTINCT. Each item writes into the Frame slot that
// carries its column name; every other slot of an output row is Null.
//
// When every item is a plain variable and there is neither DISTINCT nor a filter, rows stream through with
// their cells moved to the items' slots. Otherwise the first pull drains the input and projects it whole,
// reading items of the form v.key straight from the graph.

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "cypher/exec/operator.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

class ProjectionOp final : public Operator {
  public:
    ProjectionOp(OperatorPtr child, const Plan::Projection& plan) : child_(std::move(child)), plan_(plan) {}
    NextRow next(GraphView& graph, const Frame& frame) override;
    CypherResult<bool> next_batch(GraphView& graph, const Frame& frame, RowBlock& block, std::size_t max) override;
    // Passed on unchanged unless the projection is DISTINCT or filtered.
    void set_limit_hint(std::uint64_t n) override;

  private:
    void decide_mapping(const Frame& frame);
    CypherResult<void> fill_buffer(GraphView& graph, const Frame& frame);

    OperatorPtr child_;
    const Plan::Projection& plan_;
    bool started_ = false;
    std::optional<std::vector<std::pair<std::size_t, std::size_t>>> mapping_;  // (source, target) slots
    std::optional<std::vector<Row>> buffer_;
    std::size_t position_ = 0;
    RowBlock input_;  // the input rows of one streamed block
};

// The projected rows of the input (which the caller keeps), filtered by the predicate and made distinct
// as asked, or the first error.
CypherResult<std::vector<Row>> project_rows(std::span<const Row> rows, std::span<const ProjectionItem> items,
                                            bool distinct, const Expr* predicate, const GraphView& graph,
                                            const Frame& frame);

// A stored property as a row cell: Null, Bool, Int and Float inline, every other kind boxed as its runtime
// value.
Slot property_to_slot(const PropertyValue& p);

// The node ids at the slot of those rows whose cell there is a node reference, in row order.
std::vector<NodeId> collect_row_node_ids(std::span<const Row> rows, std::size_t slot);

}  // namespace pelmanor
