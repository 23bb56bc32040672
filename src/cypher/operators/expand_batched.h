#pragma once
// The variable-length expansion: for each input row, one output row per path of the row's `from` node
// within the plan's hop range, with the path's relationships as a list in `rel` and its end node in `to`.
// A row whose `to` already holds a node keeps only the paths that end there. Paths never reuse the
// relationships bound in the uniqueness variables, and a Null start node yields no rows. Rows are produced
// as the search finds them, so a limit hint stops the search early.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "cypher/exec/operator.h"
#include "cypher/operators/var_length.h"
#include "cypher/operators/slots.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

class ExpandBatchedOp final : public Operator {
  public:
    ExpandBatchedOp(OperatorPtr child, const Plan::Expand& plan) : child_(std::move(child)), plan_(plan) {}
    NextRow next(GraphView& graph, const Frame& frame) override;
    void set_limit_hint(std::uint64_t n) override {
        if (!started_) limit_hint_ = n;
    }

  private:
    CypherResult<void> init(const Frame& frame);

    OperatorPtr child_;
    const Plan::Expand& plan_;
    std::optional<std::uint64_t> limit_hint_;
    bool started_ = false;
    ExpandSlots slots_;
    VarLengthSpec spec_;
    std::optional<Row> current_;
    std::optional<NodeId> required_end_;
    std::unique_ptr<VarLengthSearch> search_;
    std::uint64_t emitted_ = 0;
};

// Every output row of an expansion plan (single hop or variable length) over its input, in order; with a
// limit, input is read only until that many rows are held.
CypherResult<std::vector<Row>> run_expand_plan(const Plan::Expand& plan, GraphView& graph,
                                               std::optional<std::uint64_t> limit, const Frame& frame);

}  // namespace pelmanor
