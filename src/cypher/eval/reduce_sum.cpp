/*
 * Recognises the addition of accumulator and list variable by the shape of its expression tree,
 * then sums the elements in one loop without evaluating the expression per element. The shape is
 * checked first, so a mismatch costs no walk over the list. An empty optional hands the work back
 * to the caller; an optional holding a null Value is an answer, the sum itself being null.
 */
#include "cypher/eval/reduce_sum.h"

namespace pelmanor {

namespace {

bool names_variable(const Expr& e, std::string_view name) {
    const auto* v = e.as<Expr::Variable>();
    return v != nullptr && v->name == name;
}

// The default of coalesce(variable, <integer literal>), or none for any other shape.
std::optional<std::int64_t> coalesce_default(const Expr& e, std::string_view variable) {
    const auto* call = e.as<Expr::FunctionCall>();
    if (call == nullptr || call->name != "coalesce" || call->args.size() != 2 || call->distinct) return std::nullopt;
    if (!names_variable(call->args[0], variable)) return std::nullopt;
    const auto* lit = call->args[1].as<Literal>();
    if (lit == nullptr || lit->kind != LiteralKind::Integer) return std::nullopt;
    return lit->int_value;
}

}  // namespace

CypherResult<std::optional<Value>> reduce_sum_direct(std::string_view accumulator, const Value& initial,
                                                     std::string_view variable, const Expr& update,
                                                     std::span<const Value> elements) {
    const std::optional<Value> unhandled;
    const auto* add = update.as<Expr::BinaryOp>();
    if (add == nullptr || add->op != BinaryOpKind::Add || !initial.is(ValueKind::Integer)) return unhandled;
    // One name for both: each element replaces the accumulator, which is no sum.
    if (accumulator == variable) return unhandled;
    const Expr* other = nullptr;
    if (names_variable(*add->left, accumulator)) {
        other = &*add->right;
    } else if (names_variable(*add->right, accumulator)) {
        other = &*add->left;
    } else {
        return unhandled;
    }
    // Left empty, this means the operand is the plain variable, as other shapes return just below.
    std::optional<std::int64_t> null_default;
    if (!names_variable(*other, variable)) {
        null_default = coalesce_default(*other, variable);
        if (!null_default) return unhandled;
    }

    std::int64_t sum = initial.as_int();
    double fsum = 0.0;
    bool floating = false;
    for (const Value& element : elements) {
        std::optional<std::int64_t> int_term;
        std::optional<double> float_term;
        switch (element.kind()) {
            case ValueKind::Integer: int_term = element.as_int(); break;
            case ValueKind::Float: float_term = element.as_float(); break;
            case ValueKind::Null:
                // Null plus anything is null, so the rest of the list is not looked at: [1, null,
                // 'a'] gives null, while [1, 'a'] is unhandled.
                if (!null_default) return std::optional<Value>(Value());
                int_term = *null_default;
                break;
            default: return unhandled;
        }
        // The first float moves the total to a double for good; integers before it are added
        // exactly. From 1 over [2, 0.5, 3], sum reaches 3, then fsum goes 3.0, 3.5, 6.5.
        if (!floating && float_term) {
            floating = true;
            fsum = static_cast<double>(sum);
        }
        if (floating) {
            fsum += float_term ? *float_term : static_cast<double>(*int_term);
        } else if (__builtin_add_overflow(sum, *int_term, &sum)) {
            return cypher_fail(CypherError::type("long overflow"));
        }
    }
    return std::optional<Value>(floating ? Value::floating(fsum) : Value::integer(sum));
}

}  // namespace pelmanor
