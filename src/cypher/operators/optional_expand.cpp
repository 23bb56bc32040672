/*
 * Collects all input rows, then answers them either through one operator chain seeded with the
 * whole batch or by running the inner plan for each row. Both paths return the rows in input
 * order, with an unmatched row standing in its own place among the matches. The choice is made per
 * call from the switch, the shape of the inner plan and the width of the rows.
 */
#include "cypher/operators/optional_expand.h"

#include <algorithm>
#include <atomic>

#include "cypher/exec/build_operator.h"
#include "cypher/exec/deadline.h"
#include "cypher/exec/drain.h"
#include "cypher/exec/row_block.h"
#include "cypher/exec/seed_row.h"
#include "cypher/operators/batch_plan.h"

namespace pelmanor {

namespace {

std::atomic<bool> g_batched{true};

// Whether the plan is a chain of single-hop expansions and filters over an EmptyRow leaf: each of its rows
// is a whole copy of one row the leaf yields (later cells included), and the rows come in the leaf's order.
bool chain_over_seed(const Plan& plan) {
    for (const Plan* p = &plan;;) {
        switch (p->kind()) {
            case PlanKind::EmptyRow:
                return true;
            case PlanKind::ExpandAll:
            case PlanKind::ExpandInto:
            case PlanKind::ExpandBoth: {
                const auto& e = *p->as<Plan::Expand>();
                if (e.range) return false;
                p = e.input.get();
                break;
            }
            case PlanKind::Filter:
                p = p->as<Plan::Filter>()->input.get();
                break;
            default:
                return false;
        }
    }
}

CypherResult<std::vector<Row>> row_by_row(const Plan& inner, std::vector<Row>& rows, GraphView& graph,
                                          const Frame& frame) {
    std::vector<Row> out;
    std::uint64_t count = 0;
    for (Row& row : rows) {
        // The plan gets a copy of the row, because the original is still needed as the output if
        // nothing matches.
        auto matches = run_batch_plan(inner, row_from_slots(row.slots()), graph, frame);
        if (!matches) return cypher_fail(std::move(matches.error()));
        if (matches->empty()) {
            out.push_back(std::move(row));
        } else {
            for (Row& m : *matches) out.push_back(std::move(m));
        }
        if (++count % kDeadlineCheckRows == 0) {
            if (auto ok = check_query_deadline(); !ok) return cypher_fail(std::move(ok.error()));
        }
    }
    return out;
}

// The chain built once over every row, each numbered in the cell at `width`.
CypherResult<std::vector<Row>> all_rows_at_once(const Plan& inner, std::vector<Row>& rows, GraphView& graph,
                                                const Frame& frame) {
    const std::size_t width = frame.width();
    // The number lands at index `width` only because compute has checked that each row has exactly
    // that many cells.
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i].cells().push_back(Slot::integer(static_cast<std::int64_t>(i)));
    OperatorPtr op;
    {
        ScopedSeedBatch scope(rows);
        op = build_operator(inner);
    }
    std::vector<Row> out;
    std::size_t next = 0;  // the first seed not yet answered
    // Emits the seeds before `end` that had no match. With four seeds and matches numbered 1, 1,
    // 3: the first match releases seed 0 and sets next to 2, the second releases nothing, the
    // third releases seed 2 and sets next to 4. This relies on the numbers never decreasing.
    auto unmatched_until = [&](std::size_t end) {
        for (; next < end; ++next) {
            rows[next].cells().resize(width);
            out.push_back(std::move(rows[next]));
        }
    };
    RowBlock block;
    auto pulled = pull_rows(*op, graph, frame, block, [&](RowBlock& b) {
        for (Row& m : b.rows()) {
            const auto seed = static_cast<std::size_t>(m[width].as_int());
            unmatched_until(seed);
            next = std::max(next, seed + 1);
            // Cuts the seed number off again, so the row leaves with the frame's width.
            m.cells().resize(width);
            out.push_back(std::move(m));
        }
        b.clear();
    });
    if (!pulled) return cypher_fail(std::move(pulled.error()));
    // Seeds after the last matched one are released here, which is all of them when nothing
    // matched.
    unmatched_until(rows.size());
    return out;
}

}  // namespace

void set_optional_expand_batched(bool on) noexcept {
    // Relaxed order is enough, as the flag publishes no other data.
    g_batched.store(on, std::memory_order_relaxed);
}

CypherResult<std::vector<Row>> OptionalExpandOp::compute(GraphView& graph, const Frame& frame) {
    const auto* p = plan().as<Plan::OptionalExpand>();
    if (p == nullptr) return cypher_fail(unreachable_error(""));
    auto rows = collect_plan_rows(*p->input, graph, frame);
    if (!rows) return rows;
    // A single row of another width sends the whole input row by row, since its number would not
    // sit at the expected index.
    const bool at_once = g_batched.load(std::memory_order_relaxed) && chain_over_seed(*p->inner) &&
                         std::all_of(rows->begin(), rows->end(),
                                     [&](const Row& r) { return r.size() == frame.width(); });
    if (at_once) return all_rows_at_once(*p->inner, *rows, graph, frame);
    return row_by_row(*p->inner, *rows, graph, frame);
}

}  // namespace pelmanor
