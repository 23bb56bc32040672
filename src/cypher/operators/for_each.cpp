/*
 * Runs the loop's updates by turning list elements into seed rows and draining a private copy of
 * the update plan over them. compute() collects the input, builds the seeds, puts them in place of
 * the plan's source found by update_source(), and returns the input rows.
 */
#include "cypher/operators/for_each.h"

#include "cypher/eval/evaluator.h"
#include "cypher/exec/drain.h"
#include "cypher/operators/seeded_rows.h"

namespace pelmanor {

namespace {

// The update plan's own source: the first node below the chain of update and row-shaping nodes.
PlanBox* update_source(PlanBox& root) {
    // Returns the box that owns the source, not the node inside it, so the caller can replace the
    // source in place.
    PlanBox* slot = &root;
    for (;;) {
        switch ((*slot)->kind()) {
            case PlanKind::Filter:
            case PlanKind::Unwind:
            case PlanKind::ForEach:
            case PlanKind::CreateNode:
            case PlanKind::CreateRelationship:
            case PlanKind::SetProperty:
            case PlanKind::Remove:
            case PlanKind::Delete:
            case PlanKind::Merge: {
                PlanBox* next = (*slot)->input_slot();
                if (next == nullptr) return slot;
                slot = next;
                break;
            }
            default:
                return slot;
        }
    }
}

void put(Row& row, std::optional<std::size_t> slot, const Value& v) {
    if (!slot) return;
    // A row may be narrower than the slot needs: 3 cells and slot 4 give 5 cells.
    if (*slot >= row.size()) row.cells().resize(*slot + 1);
    row.set(*slot, value_to_slot(v));
}

}  // namespace

CypherResult<std::vector<Row>> ForEachOp::compute(GraphView& graph, const Frame& frame) {
    auto rows = collect_plan_rows(*for_each_.input, graph, frame);
    if (!rows) return cypher_fail(std::move(rows.error()));
    const std::optional<std::size_t> slot = frame_slot_of(frame, for_each_.variable);

    std::vector<Row> seeds;
    for (const Row& row : *rows) {
        auto list = eval_expr(for_each_.list, row, graph, frame);
        if (!list) return cypher_fail(std::move(list.error()));
        // Null adds no seed, and a value that is not a list counts as a single element. Inputs of
        // [1, 2], null and 7 give three seeds.
        if (list->is_null()) continue;
        if (!list->is(ValueKind::List)) {
            seeds.push_back(row);
            put(seeds.back(), slot, *list);
            continue;
        }
        for (const Value& element : list->as_list()) {
            seeds.push_back(row);
            put(seeds.back(), slot, element);
        }
    }

    if (!seeds.empty()) {
        // The body is cloned because its source is overwritten, and the shared plan must stay
        // usable for another run.
        PlanBox updates(plan_clone(*for_each_.body));
        PlanBox* source = update_source(updates);
        *source = PlanBox(Plan(Plan::SeededRows{SeededRowsHolder(std::make_unique<RowBatch>(std::move(seeds)))}));
        // The rows the updates produce are dropped; only a failure matters.
        auto done = collect_plan_rows(*updates, graph, frame);
        if (!done) return cypher_fail(std::move(done.error()));
    }
    return std::move(*rows);
}

}  // namespace pelmanor
