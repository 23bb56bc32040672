/*
 * Fixes its list of candidate node ids on the first pull, then hands out one row per id on each
 * later call until the list runs out.
 */
#include "cypher/operators/node_text_index_scan.h"

#include "cypher/eval/evaluator.h"
#include "cypher/operators/node_index_scan.h"
#include "cypher/operators/slots.h"

namespace pelmanor {

NextRow NodeTextIndexScanOp::next(GraphView& graph, const Frame& frame) {
    if (!ids_) {
        auto slot = required_slot(frame, plan_.variable);
        if (!slot) return cypher_fail(std::move(slot.error()));
        slot_ = *slot;
        auto value = eval_expr(plan_.value, row_acquire(frame.width()), graph, frame);
        if (!value) return cypher_fail(std::move(value.error()));
        std::optional<std::vector<NodeId>> found;
        if (value->is(ValueKind::String)) {
            found = graph.text_search(plan_.label, plan_.property, static_cast<std::uint8_t>(plan_.predicate),
                                      value->as_string());
        }
        // Only an absent result falls back to the label; an empty list from the index stands as no
        // candidates.
        std::vector<NodeId> ids = found ? std::move(*found) : graph.nodes_with_label(plan_.label);
        drop_missing_nodes(graph, ids);
        // Set last, so a failed evaluation leaves the ids unset.
        ids_ = std::move(ids);
    }
    if (position_ >= ids_->size()) return std::optional<Row>{};
    return std::optional<Row>(node_row(frame, slot_, (*ids_)[position_++]));
}

}  // namespace pelmanor
