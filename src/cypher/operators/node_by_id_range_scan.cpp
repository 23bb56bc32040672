/*
 * Walks a range of node ids upwards and emits a row for each id whose node exists with the plan's
 * label. The first pull runs start, which evaluates the bounds and fixes the range. next and
 * next_batch advance the same cursor_, so calls to them can be mixed without repeating a node.
 */
#include "cypher/operators/node_by_id_range_scan.h"

#include <algorithm>

#include "cypher/eval/evaluator.h"
#include "cypher/operators/node_by_id_seek.h"
#include "cypher/operators/node_index_scan.h"
#include "cypher/operators/slots.h"

namespace pelmanor {

namespace {

// The bound's integer, none when it is absent or evaluates to anything else.
CypherResult<std::optional<std::int64_t>> eval_bound(const std::optional<Expr>& bound, const GraphView& graph,
                                                     const Frame& frame) {
    if (!bound) return std::optional<std::int64_t>{};
    auto v = eval_expr(*bound, row_acquire(frame.width()), graph, frame);
    if (!v) return cypher_fail(std::move(v.error()));
    if (!v->is(ValueKind::Integer)) return std::optional<std::int64_t>{};
    return std::optional<std::int64_t>(v->as_int());
}

}  // namespace

CypherResult<void> NodeByIdRangeScanOp::start(GraphView& graph, const Frame& frame) {
    auto slot = required_slot(frame, plan_.variable);
    if (!slot) return cypher_fail(std::move(slot.error()));
    slot_ = *slot;
    // Caps the range at its value on the first pull; nodes given ids from here on during the scan
    // are not visited.
    const std::uint64_t id_bound = graph.next_node_id();
    auto lower = eval_bound(plan_.lower, graph, frame);
    if (!lower) return cypher_fail(std::move(lower.error()));
    auto upper = eval_bound(plan_.upper, graph, frame);
    if (!upper) return cypher_fail(std::move(upper.error()));
    cursor_ = *lower ? static_cast<std::uint64_t>(std::max<std::int64_t>(**lower, 0)) : 0;
    // Negative bounds are raised to 0 before the cast, which would turn them into huge ids. The
    // upper bound is exclusive: 10 with an id_bound of 6 gives 6, and -1 gives an empty range.
    end_ = *upper ? std::min(static_cast<std::uint64_t>(std::max<std::int64_t>(**upper, 0)), id_bound) : id_bound;
    started_ = true;
    return {};
}

NextRow NodeByIdRangeScanOp::next(GraphView& graph, const Frame& frame) {
    if (!started_) {
        if (auto ok = start(graph, frame); !ok) return cypher_fail(std::move(ok.error()));
    }
    while (cursor_ < end_) {
        const NodeId id = cursor_++;
        if (node_exists_with_label(graph, id, plan_.label)) return std::optional<Row>(node_row(frame, slot_, id));
    }
    return std::optional<Row>{};
}

CypherResult<bool> NodeByIdRangeScanOp::next_batch(GraphView& graph, const Frame& frame, RowBlock& batch,
                                                   std::size_t max) {
    if (!started_) {
        if (auto ok = start(graph, frame); !ok) return cypher_fail(std::move(ok.error()));
    }
    // Each node is looked up as it is reached, as one row at a time would.
    for (std::size_t added = 0; cursor_ < end_ && added < max;) {
        const NodeId id = cursor_++;
        if (!node_exists_with_label(graph, id, plan_.label)) continue;
        batch.push_nulls(frame.width())[slot_].set_node_ref(id);
        ++added;
    }
    // True means that ids are left, not nodes. With range 0 to 5, nodes 0 and 1 and max 2, the
    // first call adds two rows and returns true, the second adds none and returns false.
    return cursor_ < end_;
}

}  // namespace pelmanor
