/*
 * Joins by pulling one child row, evaluating the key on it, fetching the matching node ids in one
 * lookup and then giving out one id per call. current_, candidates_ and position_ carry that state
 * between calls, so a row with three matches fills three calls before the child is pulled again.
 */
#include "cypher/operators/node_index_lookup_join.h"

#include "cypher/eval/evaluator.h"
#include "cypher/exec/deadline.h"
#include "cypher/operators/node_index_scan.h"
#include "cypher/operators/slots.h"

namespace pelmanor {

NextRow NodeIndexLookupJoinOp::next(GraphView& graph, const Frame& frame) {
    auto slot = required_slot(frame, plan_.variable);
    if (!slot) return cypher_fail(std::move(slot.error()));
    for (;;) {
        if (current_ && position_ < candidates_.size()) {
            Row out = row_from_slots(current_->slots());
            out.set(*slot, Slot::node_ref(candidates_[position_++]));
            return std::optional<Row>(std::move(out));
        }
        current_.reset();
        candidates_.clear();
        // An input row whose key finds no node gives nothing: the rows pulled are charged as work.
        if (auto ok = charge_work(1); !ok) return cypher_fail(std::move(ok.error()));
        auto pulled = child_->next(graph, frame);
        // An error and the end of the input are both passed on as the child gave them.
        if (!pulled || !*pulled) return pulled;
        auto key = eval_expr(plan_.key, **pulled, graph, frame);
        if (!key) return cypher_fail(std::move(key.error()));
        auto ids = index_equal_ids(graph, plan_.label, plan_.property, *key);
        if (!ids) return cypher_fail(std::move(ids.error()));
        candidates_ = std::move(*ids);
        // Moved only now, since the key had to be evaluated on the row first.
        current_ = std::move(**pulled);
        position_ = 0;
    }
}

}  // namespace pelmanor
