/*
 * Reduces a predicate on one property of one variable to that variable, the key and a list of
 * strings, from an IN over a literal list, its negation, or equalities joined by OR. The matchers
 * fill the result only once the whole expression has fitted, so a mismatch at any point returns it
 * untouched. Parameters are read at their current values, so a result holds only for those values.
 */
#include "cypher/eval/string_list_filter.h"

#include "cypher/exec/query_state.h"

namespace pelmanor {

namespace {

// The text of a string literal, or of a parameter whose current value is a string.
std::optional<std::string> accepted_string(const Expr& e) {
    if (const auto* lit = e.as<Literal>()) {
        if (lit->kind == LiteralKind::String) return lit->string_value;
        return std::nullopt;
    }
    if (const auto* param = e.as<Expr::Parameter>()) {
        const Value* v = find_query_parameter(param->name);
        if (v != nullptr && v->is(ValueKind::String)) return v->as_string();
    }
    return std::nullopt;
}

// `v.k` with v a variable: the variable and the key.
const Expr::Variable* property_of_variable(const Expr& e, std::string_view& key) {
    const auto* prop = e.as<Expr::Property>();
    if (prop == nullptr) return nullptr;
    const auto* var = prop->base->as<Expr::Variable>();
    if (var != nullptr) key = prop->key;
    return var;
}

}  // namespace

StringListFilter match_in_string_list(const Expr& expr) {
    StringListFilter out;
    const auto* in = expr.as<Expr::In>();
    if (in == nullptr) return out;
    std::string_view key;
    const auto* var = property_of_variable(*in->element, key);
    const auto* list = in->list->as<Expr::ListLiteral>();
    if (var == nullptr || list == nullptr) return out;
    std::vector<std::string> values;
    values.reserve(list->elements.size());
    for (const Expr& element : list->elements) {
        auto text = accepted_string(element);
        if (!text) return out;
        values.push_back(std::move(*text));
    }
    // An empty list literal matches too: variable and key are set while values stays empty.
    out.variable = var->name;
    out.key = key;
    out.values = std::move(values);
    return out;
}

// The result looks like that of the positive form, so the caller has to keep track of the
// negation.
StringListFilter match_not_in_string_list(const Expr& expr) {
    const auto* u = expr.as<Expr::UnaryOp>();
    if (u == nullptr || u->op != UnaryOpKind::Not) return {};
    return match_in_string_list(*u->operand);
}

std::vector<const Expr*> collect_or_operands(const Expr& expr) {
    std::vector<const Expr*> out;
    std::vector<const Expr*> pending{&expr};
    while (!pending.empty()) {
        const Expr* e = pending.back();
        pending.pop_back();
        const auto* b = e->as<Expr::BinaryOp>();
        if (b != nullptr && b->op == BinaryOpKind::Or) {
            // Right is pushed first so that left is popped first, which keeps source order: (a OR
            // b) OR c yields a, b, c.
            pending.push_back(&*b->right);
            pending.push_back(&*b->left);
        } else {
            out.push_back(e);
        }
    }
    return out;
}

StringListFilter match_or_equals_string_list(const Expr& expr) {
    StringListFilter out;
    const std::vector<const Expr*> operands = collect_or_operands(expr);
    if (operands.size() < 2) return out;
    std::vector<std::string> values;
    std::string_view variable, key;
    for (const Expr* operand : operands) {
        const auto* c = operand->as<Expr::Comparison>();
        // Chained comparisons are refused, and the property must stand on the left: 'x' = n.k does
        // not match.
        if (c == nullptr || c->chain.size() != 1 || c->chain.front().first != ComparisonKind::Eq) return out;
        std::string_view this_key;
        const auto* var = property_of_variable(*c->first, this_key);
        if (var == nullptr) return out;
        auto text = accepted_string(c->chain.front().second);
        if (!text) return out;
        // Each accepted operand adds a value, so no values yet marks the first operand, whose
        // variable and key the rest must share: n.k = 'a' OR m.k = 'b' is refused.
        if (values.empty()) {
            variable = var->name;
            key = this_key;
        } else if (var->name != variable || this_key != key) {
            return out;
        }
        values.push_back(std::move(*text));
    }
    out.variable = variable;
    out.key = key;
    out.values = std::move(values);
    return out;
}

}  // namespace pelmanor
