/*
 * Interprets a plan subtree for one seed row, materializing the rows of each step. run_batch_plan
 * switches on the plan's kind and recurses through run_input, so the seed travels down to a leaf
 * and whole row vectors come back up. A node with an input either feeds those rows to a streaming
 * operator through RowsSource or passes them to a kernel function. The first error ends the run.
 * Kinds without a case of their own go to the subquery interpreter together with their inputs.
 */
#include "cypher/operators/batch_plan.h"

#include <fmt/format.h>

#include "cypher/eval/label_names.h"

#include "cypher/exec/deadline.h"
#include "cypher/exec/drain.h"
#include "cypher/exec/key_value.h"
#include "cypher/operators/bind_path.h"
#include "cypher/operators/bind_qpp_groups.h"
#include "cypher/operators/bind_var_lists.h"
#include "cypher/operators/bindings_interpreter.h"
#include "cypher/operators/expand.h"
#include "cypher/operators/expand_batched.h"
#include "cypher/operators/filter.h"
#include "cypher/operators/hash_join.h"
#include "cypher/operators/slots.h"
#include "cypher/operators/vector_search.h"

namespace pelmanor {

namespace {

// Hands out rows computed beforehand.
class RowsSource final : public Operator {
  public:
    explicit RowsSource(std::vector<Row> rows) : rows_(std::move(rows)) {}
    NextRow next(GraphView&, const Frame&) override {
        // Rows are moved out one by one, so a source can be read only once. Past the last row it
        // keeps answering the empty optional that marks the end.
        if (position_ >= rows_.size()) return std::optional<Row>{};
        return std::optional<Row>(std::move(rows_[position_++]));
    }

  private:
    std::vector<Row> rows_;
    std::size_t position_ = 0;
};

CypherResult<std::vector<Row>> run_input(const PlanBox& input, Row seed, GraphView& graph, const Frame& frame) {
    return run_batch_plan(*input, std::move(seed), graph, frame);
}

// The streaming operator of `plan`, fed with the rows its input produced from the seed.
template <typename Op, typename P>
CypherResult<std::vector<Row>> stream_over_input(const P& p, Row seed, GraphView& graph, const Frame& frame) {
    auto rows = run_input(p.input, std::move(seed), graph, frame);
    if (!rows) return rows;
    Op op(std::make_unique<RowsSource>(std::move(*rows)), p);
    return drain_operator(op, graph, frame);
}

// The seed's cell for the scan variable decides the work: a node reference yields one row or none,
// a Null cell enumerates.
CypherResult<std::vector<Row>> scan_from_seed(const Plan::AllNodesScan& scan, Row seed, GraphView& graph,
                                              const Frame& frame) {
    auto slot = required_slot(frame, scan.variable);
    if (!slot) return cypher_fail(std::move(slot.error()));
    std::vector<Row> out;
    const Slot& cell = seed[*slot];
    if (cell.tag() == SlotTag::NodeRef) {
        if (scan.label) {
            auto node = graph.node(cell.as_node_ref());
            if (!node) return cypher_fail(CypherError(std::move(node.error())));
            const auto& labels = (*node)->labels;
            if (!labels_contain_name(std::span<const InternId>(labels.data(), labels.size()), graph, *scan.label))
                return out;
        }
        // `cell` refers into the seed, so every read of it must come before the seed is moved into
        // the output.
        out.push_back(std::move(seed));
        return out;
    }
    if (!cell.is_null()) {
        out.push_back(std::move(seed));
        return out;
    }
    // The cell is Null here, and each node gets its own copy of the seed. With three nodes to
    // enumerate, the three rows differ only in this slot.
    for (NodeId id : scan.label ? graph.nodes_with_label(*scan.label) : graph.node_ids()) {
        Row row = row_from_slots(seed.slots());
        row[*slot] = Slot::node_ref(id);
        out.push_back(std::move(row));
        // The count is tested after the push, so it is never zero here; a long scan can thus stop
        // between rows once the deadline check fails.
        if (out.size() % kDeadlineCheckRows == 0) {
            if (auto ok = check_query_deadline(); !ok) return cypher_fail(std::move(ok.error()));
        }
    }
    return out;
}

// A leaf scan's rows joined with the seed: a row whose bound cells all agree with the seed's, overlaid on
// the seed.
CypherResult<std::vector<Row>> leaf_joined_with_seed(const Plan& plan, const Row& seed, GraphView& graph,
                                                     const Frame& frame) {
    // The leaf runs without knowing the seed, so the two sets of bindings are reconciled
    // afterwards.
    auto rows = collect_plan_rows(plan, graph, frame);
    if (!rows) return rows;
    std::vector<Row> out;
    for (const Row& row : *rows) {
        bool agrees = true;
        // Null on either side counts as agreement, and the first mismatch ends the loop. With the
        // seed holding node 7 in slot 0 and Null in slot 1, a row (7, 9) is kept and a row (8, 9)
        // is dropped.
        for (std::size_t i = 0; i < row.size() && agrees; ++i)
            if (!row[i].is_null() && !seed[i].is_null()) agrees = key_from_slot(row[i]) == key_from_slot(seed[i]);
        if (agrees) out.push_back(overlay_row(seed, row));
    }
    return out;
}

CypherResult<std::vector<Row>> product_from_seed(const Plan::CartesianProduct& c, Row seed, GraphView& graph,
                                                 const Frame& frame) {
    // The left side gets a copy because the right side still needs the seed. The right side runs
    // even when the left answers no rows, so its errors are still reported.
    auto left = run_batch_plan(*c.left, row_from_slots(seed.slots()), graph, frame);
    if (!left) return left;
    auto right = run_batch_plan(*c.right, std::move(seed), graph, frame);
    if (!right) return right;
    std::vector<Row> out;
    // Left rows vary slowest: 2 left and 3 right rows give 6, the first 3 built on the first left
    // row.
    for (const Row& l : *left)
        for (const Row& r : *right) out.push_back(overlay_row(l, r));
    return out;
}

// Any other kind: the subquery interpreter runs the whole subtree from the row's bindings, and each map it
// answers is written back over a copy of the row (names the frame lacks are dropped).
CypherResult<std::vector<Row>> delegate_to_subquery_interpreter(const Plan& plan, const Row& seed,
                                                                 GraphView& graph, const Frame& frame) {
    auto maps = execute_subquery_plan(plan, row_to_bindings(seed, frame), graph);
    if (!maps) return cypher_fail(std::move(maps.error()));
    std::vector<Row> out;
    out.reserve(maps->size());
    for (const Bindings& bindings : *maps) {
        // Starting from the seed keeps its cells for names the map does not hold.
        Row row = row_from_slots(seed.slots());
        for (const auto& [name, value] : bindings) {
            const auto slot = frame_slot_of(frame, name);
            if (!slot) continue;
            // A slot beyond the row's end widens the row first: slot 5 in a row of 3 cells grows
            // it to 6.
            if (*slot >= row.size()) row.cells().resize(*slot + 1);
            row.set(*slot, value_to_slot(value));
        }
        out.push_back(std::move(row));
    }
    return out;
}

}  // namespace

CypherResult<std::vector<Row>> run_batch_plan(const Plan& plan, Row seed, GraphView& graph, const Frame& frame) {
    switch (plan.kind()) {
        case PlanKind::EmptyRow: {
            std::vector<Row> out;
            out.push_back(std::move(seed));
            return out;
        }
        case PlanKind::AllNodesScan:
            return scan_from_seed(*plan.as<Plan::AllNodesScan>(), std::move(seed), graph, frame);
        case PlanKind::ExpandAll:
        case PlanKind::ExpandInto:
        case PlanKind::ExpandBoth: {
            const auto& e = *plan.as<Plan::Expand>();
            // The three expand kinds share one plan struct, so the presence of a range, not the
            // kind, picks the operator.
            if (e.range) return stream_over_input<ExpandBatchedOp>(e, std::move(seed), graph, frame);
            return stream_over_input<ExpandOp>(e, std::move(seed), graph, frame);
        }
        case PlanKind::Filter: {
            const auto& f = *plan.as<Plan::Filter>();
            auto rows = run_input(f.input, std::move(seed), graph, frame);
            if (!rows) return rows;
            // FilterOp takes the predicate rather than the plan node, which is why
            // stream_over_input does not fit here.
            FilterOp op(std::make_unique<RowsSource>(std::move(*rows)), f.predicate);
            return drain_operator(op, graph, frame);
        }
        case PlanKind::BindPath: {
            const auto& p = *plan.as<Plan::BindPath>();
            auto rows = run_input(p.input, std::move(seed), graph, frame);
            if (!rows) return rows;
            return bind_path_kernel(std::move(*rows), p.variable, p.nodes, p.rels, frame);
        }
        case PlanKind::BindVarLists: {
            const auto& p = *plan.as<Plan::BindVarLists>();
            auto rows = run_input(p.input, std::move(seed), graph, frame);
            if (!rows) return rows;
            return bind_var_lists_kernel(std::move(*rows), p.vars, frame);
        }
        case PlanKind::BindQppGroups: {
            const auto& p = *plan.as<Plan::BindQppGroups>();
            auto rows = run_input(p.input, std::move(seed), graph, frame);
            if (!rows) return rows;
            return bind_qpp_groups_kernel(std::move(*rows), p.from, p.rel, p.src, p.dst, frame);
        }
        case PlanKind::CartesianProduct:
            return product_from_seed(*plan.as<Plan::CartesianProduct>(), std::move(seed), graph, frame);
        case PlanKind::NodeIndexScan:
        case PlanKind::NodeIndexRangeScan:
        case PlanKind::NodeByIdSeek:
        case PlanKind::NodeByIdRangeScan:
        case PlanKind::EdgeTypeScan:
        case PlanKind::ContextSeed:
            return leaf_joined_with_seed(plan, seed, graph, frame);
        case PlanKind::VectorSearch:
            return stream_over_input<VectorSearchOp>(*plan.as<Plan::VectorSearch>(), std::move(seed), graph, frame);
        default:
            return delegate_to_subquery_interpreter(plan, seed, graph, frame);
    }
}

}  // namespace pelmanor
