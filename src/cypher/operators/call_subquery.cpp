/*
 * Each call of next hands out one joined row from pending_, and refills that buffer from a single
 * input row when it runs empty. The constructor decides whether the interpreter or the operators
 * run the body. Both ways share the same steps: build a seed row, run the body to its end, then
 * copy the yielded columns into a copy of the input row. Slots are found by name in the one frame,
 * so input, seed and body rows must share its layout.
 */
#include "cypher/operators/call_subquery.h"

#include "cypher/exec/deadline.h"
#include "cypher/exec/drain.h"
#include "cypher/optimizer/plan_inspection.h"
#include "cypher/planner/plan_vars.h"
#include "cypher/subquery/subquery_body.h"

namespace pelmanor {

namespace {

// The outer names the body sees: the listed imports, else everything the input binds.
NameSet imported_names(const Plan::CallSubquery& plan) {
    NameSet names;
    if (plan.imports) {
        for (const std::string& name : *plan.imports) names.insert(name);
    } else {
        plan_output_variables(*plan.input, names);
    }
    return names;
}

}  // namespace

// seed_leaves changes the private copy of the body, and the interpreter's refusal test has to see
// that changed copy. A refusal leaves runner_ empty, which sends next down the operator path.
CallSubqueryOp::CallSubqueryOp(OperatorPtr child, const Plan::CallSubquery& plan)
    : child_(std::move(child)),
      plan_(plan),
      body_(*plan.body),
      returns_rows_(plan_returns_rows(*plan.body)),
      collect_input_(plan_may_write_anywhere(*plan.body)) {
    seed_leaves(body_);
    if (!subquery_refusal(body_)) runner_.emplace(body_, imported_names(plan));
}

Row body_seed_row(const Row& input, const std::optional<std::vector<std::string>>& imports, const Frame& frame) {
    if (!imports) return input;
    // The seed is as wide as the input, so a slot number means the same in both. A listed name
    // with no slot, or with a slot past the input's end, is skipped.
    Row seed = row_acquire(input.size());
    for (const std::string& name : *imports)
        if (auto slot = frame_slot_of(frame, name); slot && *slot < input.size()) seed[*slot] = input[*slot];
    return seed;
}

Row join_body_row(const Row& input, const Row& body_row, const std::vector<std::string>& yields,
                  const Frame& frame) {
    Row out = input;
    if (out.size() < frame.width()) out.cells().resize(frame.width());
    for (const std::string& name : yields)
        if (auto slot = frame_slot_of(frame, name); slot && *slot < body_row.size()) out[*slot] = body_row[*slot];
    return out;
}

Row join_body_bindings(const Row& input, const Bindings& body_row, const std::vector<std::string>& yields,
                       const Frame& frame) {
    Row out = input;
    if (out.size() < frame.width()) out.cells().resize(frame.width());
    for (const std::string& name : yields) {
        auto slot = frame_slot_of(frame, name);
        if (!slot || *slot >= out.size()) continue;
        // A yielded name the body row lacks clears the slot, whereas join_body_row leaves the
        // input's cell alone when the body row is too short.
        auto it = body_row.find(name);
        out[*slot] = it == body_row.end() ? Slot() : value_to_slot(it->second);
    }
    return out;
}

NextRow CallSubqueryOp::pull_input(GraphView& graph, const Frame& frame) {
    if (!collect_input_) return child_->next(graph, frame);
    if (!collected_) {
        auto rows = drain_operator(*child_, graph, frame);
        if (!rows) return cypher_fail(std::move(rows.error()));
        collected_ = std::move(*rows);
    }
    // Rows are moved out of the collected input, so next_input_ must go past each one and never
    // back.
    if (next_input_ < collected_->size()) return std::optional<Row>(std::move((*collected_)[next_input_++]));
    return std::optional<Row>{};
}

NextRow CallSubqueryOp::next(GraphView& graph, const Frame& frame) {
    for (;;) {
        // Body row counts of 2, 0 and 1 for three input rows give three output rows: the empty
        // buffer after the second input sends the loop on instead of ending the stream.
        if (next_ < pending_.size()) return std::optional<Row>(std::move(pending_[next_++]));
        pending_.clear();
        next_ = 0;
        if (auto ok = charge_work(1); !ok) return cypher_fail(std::move(ok.error()));
        auto input = pull_input(graph, frame);
        if (!input) return input;
        if (!*input) return std::optional<Row>{};
        const Row seed = body_seed_row(**input, plan_.imports, frame);
        if (runner_) {
            auto maps = runner_->run(row_to_bindings(seed, frame), graph);
            if (!maps) return cypher_fail(std::move(maps.error()));
            if (!returns_rows_) return std::optional<Row>(std::move(**input));
            pending_.reserve(maps->size());
            for (const Bindings& m : *maps) pending_.push_back(join_body_bindings(**input, m, plan_.yields, frame));
            continue;
        }
        auto rows = run_body_rows(body_, frame, seed, graph);
        if (!rows) return cypher_fail(std::move(rows.error()));
        if (!returns_rows_) return std::optional<Row>(std::move(**input));
        pending_.reserve(rows->size());
        for (const Row& r : *rows) pending_.push_back(join_body_row(**input, r, plan_.yields, frame));
    }
}

}  // namespace pelmanor
