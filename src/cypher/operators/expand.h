#pragma once
// The streaming one-hop expansion: for each input row, one output row per relationship of the row's `from`
// node in the plan's direction and types, with the relationship in `rel` and the other end in `to`. A row
// whose `to` already holds a node keeps only the relationships joining the two. Relationships bound in the
// uniqueness variables are never produced again, and a Null start node yields no rows.

#include <optional>
#include <vector>

#include "core/graph/id_hash.h"
#include "cypher/exec/operator.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

class ExpandOp final : public Operator {
  public:
    ExpandOp(OperatorPtr child, const Plan::Expand& plan) : child_(std::move(child)), plan_(plan) {}
    NextRow next(GraphView& graph, const Frame& frame) override;
    void set_limit_hint(std::uint64_t n) override { limit_hint_ = n; }

  private:
    CypherResult<void> init(const Frame& frame);
    // Fills the candidates of a new input row; false when the row yields nothing (a Null start node).
    CypherResult<bool> load_candidates(const Row& row, GraphView& graph);

    OperatorPtr child_;
    const Plan::Expand& plan_;
    std::optional<std::uint64_t> limit_hint_;
    bool initialised_ = false;
    std::size_t from_slot_ = 0;
    std::size_t rel_slot_ = 0;
    std::size_t to_slot_ = 0;
    std::vector<std::size_t> unique_slots_;
    std::vector<std::string> types_;  // the plan's type names without repeats, in plan order
    std::vector<AdjacentEdgeRecord> candidates_;
    std::size_t position_ = 0;
    std::optional<Row> current_;
    EdgeIdSet seen_;   // self-loops already produced for the current row
    EdgeIdSet bound_;  // relationships bound in the current row's uniqueness slots
    std::uint64_t emitted_ = 0;
};

}  // namespace pelmanor
