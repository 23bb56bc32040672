#include "cypher/operators/unwind.h"

#include "cypher/eval/evaluator.h"
#include "cypher/operators/slots.h"

namespace pelmanor {

NextRow UnwindOp::next(GraphView& graph, const Frame& frame) {
    if (!alias_slot_) {
        auto slot = required_slot(frame, plan_.alias);
        if (!slot) return cypher_fail(std::move(slot.error()));
        alias_slot_ = *slot;
    }
    for (;;) {
        if (next_ < pending_.size()) {
            Value element = std::exchange(pending_[next_++], Value());
            Row out = row_from_slots(current_->slots());
            out.set(*alias_slot_, value_to_slot(std::move(element)));
            return std::optional<Row>(std::move(out));
        }
        auto pulled = child_->next(graph, frame);
        if (!pulled || !*pulled) return pulled;
        Row row = std::move(**pulled);
        Value list;
        const auto* var = plan_.take_source ? plan_.list.as<Expr::Variable>() : nullptr;
        if (var != nullptr) {
            // The list variable is read by nothing later: move the list out of the row instead of copying it.
            auto slot = required_slot(frame, var->name);
            if (!slot) return cypher_fail(std::move(slot.error()));
            Slot taken = row.take(*slot);
            if (taken.tag() == SlotTag::Boxed) {
                list = std::move(taken.boxed_value());
            } else {
                list = slot_to_value(taken);
            }
        } else {
            auto v = eval_expr(plan_.list, row, graph, frame);
            if (!v) return cypher_fail(std::move(v.error()));
            list = std::move(*v);
        }
        if (list.is_null()) continue;
        pending_.clear();
        if (list.is(ValueKind::List)) {
            pending_ = std::move(list.mut_list());
        } else {
            pending_.push_back(std::move(list));
        }
        next_ = 0;
        current_ = std::move(row);
    }
}

}  // namespace pelmanor
