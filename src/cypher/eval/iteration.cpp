// The list kinds: list comprehension, the four quantifiers and reduce. Each binds its variable on a private
// copy of the row, made once per evaluation; only the variable's cell changes between elements, so the
// outer row keeps its own value of a shadowed name.

#include <fmt/format.h>

#include "cypher/eval/binary_ops.h"
#include "cypher/eval/eval_internal.h"
#include "cypher/eval/reduce_sum.h"
#include "cypher/parser/parse_util.h"

namespace pelmanor {

namespace {

// The cell of an iteration variable. The frame of a plan holds every variable its expressions bind, so a
// missing cell is a fault of whoever built the frame.
CypherResult<std::size_t> variable_cell(const std::string& name, const Row& row, const EvalContext& ctx) {
    auto slot = frame_slot_of(ctx.frame, name);
    if (!slot || *slot >= row.size())
        return cypher_fail(
            CypherError::runtime(fmt::format("internal error: no row cell for the iteration variable {}", name)));
    return *slot;
}

// The list to iterate: Null passes through (as none), any other non-list is the kind's Type error.
CypherResult<std::optional<Value>> iteration_list(const Expr& list_expr, const Row& row, const EvalContext& ctx,
                                                  unsigned depth, std::string_view message) {
    PELMANOR_TRY_REF(list, eval_nested(list_expr, row, ctx, depth));
    if (list.is_null()) return std::optional<Value>();
    if (!list.is(ValueKind::List))
        return cypher_fail(CypherError::type(fmt::format(fmt::runtime(message), value_type_name(list))));
    return std::optional<Value>(std::move(list));
}

// Whether lists and maps nest deeper than `limit` levels inside the value; stops descending at the limit.
bool nests_deeper_than(const Value& v, unsigned limit) {
    if (v.is(ValueKind::List)) {
        if (limit == 0) return true;
        for (const Value& item : v.as_list())
            if (nests_deeper_than(item, limit - 1)) return true;
    } else if (v.is(ValueKind::Map)) {
        if (limit == 0) return true;
        for (const auto& [key, item] : v.as_map())
            if (nests_deeper_than(item, limit - 1)) return true;
    }
    return false;
}

// The update of a reduce that extends its accumulator, `acc + x` or `acc || x`, or none.
const Expr::BinaryOp* appending_update(const Expr::Reduce& e) {
    const auto* op = e.update_expr->as<Expr::BinaryOp>();
    if (op == nullptr || (op->op != BinaryOpKind::Add && op->op != BinaryOpKind::Concat)) return nullptr;
    const auto* acc = op->left->as<Expr::Variable>();
    return acc != nullptr && acc->name == e.accumulator ? op : nullptr;
}

}  // namespace

CypherResult<Value> eval_list_comprehension(const Expr::ListComprehension& e, const Row& row,
                                            const EvalContext& ctx, unsigned depth) {
    PELMANOR_TRY_REF(list, iteration_list(*e.list_expr, row, ctx, depth, "list comprehension requires a list, got {}"));
    if (!list) return Value();
    PELMANOR_TRY_REF(cell, variable_cell(e.variable, row, ctx));
    Value::List& items = list->mut_list();
    Row scratch = row_from_slots(row.slots());
    Value::List out;
    out.reserve(items.size());
    for (Value& item : items) {
        scratch.set(cell, value_to_slot(std::move(item)));
        if (e.filter) {
            PELMANOR_TRY_REF(keep, eval_nested(**e.filter, scratch, ctx, depth));
            if (!value_counts_true(keep)) continue;
        }
        if (e.map_expr) {
            PELMANOR_TRY_REF(mapped, eval_nested(**e.map_expr, scratch, ctx, depth));
            out.push_back(std::move(mapped));
        } else {
            out.push_back(slot_to_value(scratch[cell]));
        }
    }
    return Value::list(std::move(out));
}

CypherResult<Value> eval_quantifier(const Expr::QuantifierExpr& e, const Row& row, const EvalContext& ctx,
                                    unsigned depth) {
    PELMANOR_TRY_REF(list, iteration_list(*e.list_expr, row, ctx, depth, "quantifier expects a list, got {}"));
    if (!list) return Value();
    PELMANOR_TRY_REF(cell, variable_cell(e.variable, row, ctx));
    Row scratch = row_from_slots(row.slots());
    std::size_t trues = 0;
    bool met_null = false;
    for (Value& item : list->mut_list()) {
        scratch.set(cell, value_to_slot(std::move(item)));
        PELMANOR_TRY_REF(outcome, eval_nested(*e.predicate, scratch, ctx, depth));
        if (outcome.is_null()) {
            met_null = true;
            continue;
        }
        const bool truth = !(outcome.is(ValueKind::Bool) && !outcome.as_bool());
        switch (e.kind) {
            case QuantifierKind::All:
                if (!truth) return Value::boolean(false);
                break;
            case QuantifierKind::Any:
                if (truth) return Value::boolean(true);
                break;
            case QuantifierKind::None:
                if (truth) return Value::boolean(false);
                break;
            case QuantifierKind::Single:
                if (truth && ++trues > 1) return Value::boolean(false);
                break;
        }
    }
    if (met_null) return Value();
    switch (e.kind) {
        case QuantifierKind::All:
        case QuantifierKind::None: return Value::boolean(true);
        case QuantifierKind::Any: return Value::boolean(false);
        case QuantifierKind::Single: return Value::boolean(trues == 1);
    }
    return Value();
}

CypherResult<Value> eval_reduce(const Expr::Reduce& e, const Row& row, const EvalContext& ctx, unsigned depth) {
    PELMANOR_TRY_REF(list, iteration_list(*e.list_expr, row, ctx, depth, "reduce requires a list, got {}"));
    if (!list) return Value();
    PELMANOR_TRY_REF(initial, eval_nested(*e.initial, row, ctx, depth));
    PELMANOR_TRY_REF(acc_cell, variable_cell(e.accumulator, row, ctx));
    PELMANOR_TRY_REF(var_cell, variable_cell(e.variable, row, ctx));
    PELMANOR_TRY_REF(direct, reduce_sum_direct(e.accumulator, initial, e.variable, *e.update_expr, list->as_list()));
    if (direct) return std::move(*direct);
    const Expr::BinaryOp* append = appending_update(e);
    Row scratch = row_from_slots(row.slots());
    scratch.set(acc_cell, value_to_slot(std::move(initial)));
    std::uint64_t step = 0;
    for (Value& item : list->mut_list()) {
        scratch.set(var_cell, value_to_slot(std::move(item)));
        Value next;
        if (append != nullptr) {
            // The accumulator's cell is the only holder of its value and is overwritten below: the value
            // is taken out of it and extended in place rather than copied on every step.
            PELMANOR_TRY_REF(tail, eval_nested(*append->right, scratch, ctx, depth));
            Slot& cell = scratch[acc_cell];
            next = cell.tag() == SlotTag::Boxed ? std::move(cell.boxed_value()) : slot_to_value(cell);
            PELMANOR_CHECK(append_into(next, append->op, std::move(tail)));
        } else {
            PELMANOR_TRY_REF(updated, eval_nested(*e.update_expr, scratch, ctx, depth));
            next = std::move(updated);
        }
        // The accumulator is the one place where an expression can nest a value deeper with every element
        // ([acc] per step); a value nested without bound would exhaust the stack of every later walk over
        // it. Checked at steps 1, 2, 4, 8, ... so the checks cost no more than the values they read.
        ++step;
        if ((step & (step - 1)) == 0 && nests_deeper_than(next, kMaxBuiltValueDepth))
            return cypher_fail(CypherError::runtime(
                fmt::format("reduce built a value nested more than {} levels deep", kMaxBuiltValueDepth)));
        scratch.set(acc_cell, value_to_slot(std::move(next)));
    }
    return slot_to_value(scratch[acc_cell]);
}

}  // namespace pelmanor
