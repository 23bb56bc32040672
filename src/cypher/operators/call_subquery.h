#pragma once
// CALL { } per input row: the body runs once for each input row, starting from that row (only the imported
// names when the call lists them). A body that returns rows gives one output row per body row: the input
// row with the returned columns added; a body without RETURN runs for its effects and passes the input row
// through once. A read-only body streams over its input, holding one input row's body rows at a time; a body
// that may write takes every input row first, so its writes never reach the reads that make its input.
//
// A body the subquery interpreter runs goes through it over the input row's bindings; a body holding what
// the interpreter refuses (writes, nested CALL subqueries, shortest paths, ...) runs through its operators
// started from the input row, so every body answers what the same query answers at the top of a statement.

#include <cstddef>
#include <optional>
#include <vector>

#include "cypher/exec/operator.h"
#include "cypher/operators/bindings_interpreter.h"
#include "cypher/planner/plan.h"
#include "cypher/subquery/plan_cache.h"

namespace pelmanor {

class CallSubqueryOp final : public Operator {
  public:
    CallSubqueryOp(OperatorPtr child, const Plan::CallSubquery& plan);
    NextRow next(GraphView& graph, const Frame& frame) override;

  private:
    OperatorPtr child_;
    const Plan::CallSubquery& plan_;
    Plan body_;  // the body with every leaf starting from the body's starting row
    ScopedPlanRoot body_root_{&body_};
    bool returns_rows_;
    std::optional<SubqueryRunner> runner_;  // present when the interpreter runs the whole body
    std::vector<Row> pending_;
    std::size_t next_ = 0;
    bool collect_input_;                        // the body may write
    std::optional<std::vector<Row>> collected_;  // the whole input, once taken
    std::size_t next_input_ = 0;

    NextRow pull_input(GraphView& graph, const Frame& frame);
};

// The row a body starts from: a copy of the input row, or with an import list only the listed names.
Row body_seed_row(const Row& input, const std::optional<std::vector<std::string>>& imports, const Frame& frame);

// The input row with each yielded column taken from the body row.
Row join_body_row(const Row& input, const Row& body_row, const std::vector<std::string>& yields,
                  const Frame& frame);

// The same with the body row given by name.
Row join_body_bindings(const Row& input, const Bindings& body_row, const std::vector<std::string>& yields,
                       const Frame& frame);

}  // namespace pelmanor
