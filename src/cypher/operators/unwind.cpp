/*
 * Hands out one row per list element, keeping a single input row and its elements between calls.
 * Both pull methods run produce, which empties the pending list first and calls take_up for a new
 * input row only once none are left; they differ in the emit callback that builds the output row.
 * A call may stop in the middle of a list, and the next one resumes from the same position.
 */
#include "cypher/operators/unwind.h"

#include "cypher/exec/deadline.h"
#include "cypher/eval/evaluator.h"
#include "cypher/operators/slots.h"

namespace pelmanor {

CypherResult<bool> UnwindOp::take_up(Row row, GraphView& graph, const Frame& frame) {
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
    // The pending list is already used up here, so leaving it untouched makes produce pull another
    // row.
    if (list.is_null()) return false;
    pending_.clear();
    if (list.is(ValueKind::List)) {
        pending_ = std::move(list.mut_list());
    } else {
        pending_.push_back(std::move(list));
    }
    next_ = 0;
    current_ = std::move(row);
    return true;
}

template <typename Emit>
CypherResult<bool> UnwindOp::produce(GraphView& graph, const Frame& frame, std::size_t max, Emit&& emit) {
    // Looked up on the first call and kept; both emit callbacks rely on it being set.
    if (!alias_slot_) {
        auto slot = required_slot(frame, plan_.alias);
        if (!slot) return cypher_fail(std::move(slot.error()));
        alias_slot_ = *slot;
    }
    std::size_t room = max;
    for (;;) {
        while (next_ < pending_.size()) {
            if (room == 0) return true;
            // The position moves on before emit runs, so the comparison below flags the last
            // element: with three elements, the third is read at index 2 and the position becomes
            // 3.
            Value element = std::exchange(pending_[next_++], Value());
            emit(std::move(element), next_ == pending_.size());
            --room;
        }
        // Without this second test, a list ending just as the room runs out would pull an input
        // row nobody has asked for yet.
        if (room == 0) return true;
        // A row whose list is empty gives nothing: the rows pulled are charged as work.
        if (auto ok = charge_work(1); !ok) return cypher_fail(std::move(ok.error()));
        auto pulled = child_->next(graph, frame);
        if (!pulled) return cypher_fail(std::move(pulled.error()));
        if (!*pulled) return false;
        auto taken = take_up(std::move(**pulled), graph, frame);
        if (!taken) return cypher_fail(std::move(taken.error()));
    }
}

NextRow UnwindOp::next(GraphView& graph, const Frame& frame) {
    NextRow result(std::in_place);
    auto more = produce(graph, frame, 1, [&](Value element, bool) {
        Row& out = result->emplace(row_from_slots(current_->slots()));
        out.set(*alias_slot_, value_to_slot(std::move(element)));
    });
    if (!more) result = cypher_fail(std::move(more.error()));
    return result;
}

CypherResult<bool> UnwindOp::next_batch(GraphView& graph, const Frame& frame, RowBlock& batch, std::size_t max) {
    return produce(graph, frame, max, [&](Value element, bool last) {
        // Only the last element may swap the input row's cells away; earlier ones still need them
        // for the rows that follow.
        Row& out = last ? batch.push_swap(*current_) : batch.push_copy(current_->slots());
        out.set(*alias_slot_, value_to_slot(std::move(element)));
    });
}

}  // namespace pelmanor
