/*
 * Classifies expression trees by recursion for aggregation paths that evaluate an expression once
 * for many rows or leave rows out unevaluated. Two separate questions are answered: is_pure tells
 * whether the value rests only on what the expression reads, never_fails whether evaluating it
 * could raise an error. never_fails and never_fails_as_condition call each other, the first for
 * operands that may have any value, the second where a boolean or Null is required. A form that no
 * branch names gets false.
 */
#include "cypher/aggregation/pure_expr.h"

#include <algorithm>
#include <string_view>

#include "cypher/exec/query_state.h"
#include "cypher/planner/names.h"

namespace pelmanor {

namespace {

// Whether every operand of the comparison chain passes `test`.
template <typename Test>
bool every_operand(const Expr::Comparison& c, const Test& test) {
    if (!test(*c.first)) return false;
    for (const auto& [op, operand] : c.chain)
        if (!test(operand)) return false;
    return true;
}

}  // namespace

bool is_pure(const Expr& e) {
    if (e.as<Literal>() != nullptr || e.as<Expr::Variable>() != nullptr || e.as<Expr::Parameter>() != nullptr)
        return true;
    if (const auto* p = e.as<Expr::Property>()) return is_pure(*p->base);
    if (const auto* b = e.as<Expr::BinaryOp>()) return is_pure(*b->left) && is_pure(*b->right);
    if (const auto* u = e.as<Expr::UnaryOp>()) return is_pure(*u->operand);
    if (const auto* c = e.as<Expr::Comparison>()) return every_operand(*c, is_pure);
    if (const auto* n = e.as<Expr::IsNull>()) return is_pure(*n->operand);
    if (const auto* n = e.as<Expr::IsNotNull>()) return is_pure(*n->operand);
    if (const auto* in = e.as<Expr::In>()) return is_pure(*in->element) && is_pure(*in->list);
    if (const auto* l = e.as<Expr::ListLiteral>()) {
        for (const Expr& x : l->elements)
            if (!is_pure(x)) return false;
        return true;
    }
    if (const auto* so = e.as<Expr::StringOp>()) return is_pure(*so->left) && is_pure(*so->right);
    if (const auto* call = e.as<Expr::FunctionCall>()) {
        static constexpr std::string_view kPure[] = {"__has_label", "id", "labels", "type", "size", "tointeger",
                                                     "tofloat", "tostring", "coalesce", "abs", "tolower", "toupper"};
        // Names are compared letter for letter with this lower-case list; a function not on it
        // makes the whole expression impure, whatever its arguments.
        if (std::find(std::begin(kPure), std::end(kPure), call->name) == std::end(kPure)) return false;
        for (const Expr& a : call->args)
            if (!is_pure(a)) return false;
        return true;
    }
    return false;
}

std::optional<std::string> sole_variable_of_pure(const std::vector<const Expr*>& exprs) {
    // Being a set, it counts n.a and n.b as one variable and the answer is n; n.a with m.b gives
    // none, and so do literals alone, which read no variable.
    NameSet reads;
    for (const Expr* e : exprs) {
        if (!is_pure(*e)) return std::nullopt;
        collect_expr_variables(*e, reads);
    }
    if (reads.size() != 1) return std::nullopt;
    return *reads.begin();
}

bool never_fails_as_condition(const Expr& e) {
    if (const auto* l = e.as<Literal>()) return l->kind == LiteralKind::Null || l->kind == LiteralKind::Bool;
    if (const auto* b = e.as<Expr::BinaryOp>()) {
        if (b->op != BinaryOpKind::And && b->op != BinaryOpKind::Or && b->op != BinaryOpKind::Xor) return false;
        return never_fails_as_condition(*b->left) && never_fails_as_condition(*b->right);
    }
    if (const auto* u = e.as<Expr::UnaryOp>()) return u->op == UnaryOpKind::Not && never_fails_as_condition(*u->operand);
    // Operands need a value, not a boolean, hence never_fails: n.age > 3 passes, but n.age + 1 > 3
    // does not, since the addition comes back to the BinaryOp test above and is no AND, OR or XOR.
    if (const auto* c = e.as<Expr::Comparison>()) return every_operand(*c, never_fails);
    if (const auto* n = e.as<Expr::IsNull>()) return never_fails(*n->operand);
    if (const auto* n = e.as<Expr::IsNotNull>()) return never_fails(*n->operand);
    if (const auto* so = e.as<Expr::StringOp>())
        return so->op != StringOpKind::Regex && never_fails(*so->left) && never_fails(*so->right);
    if (const auto* in = e.as<Expr::In>()) {
        // With x IN n.list the right side could turn out to be no list, so only a list written out
        // passes.
        const auto* list = in->list->as<Expr::ListLiteral>();
        if (list == nullptr || !never_fails(*in->element)) return false;
        for (const Expr& x : list->elements)
            if (!never_fails(x)) return false;
        return true;
    }
    if (const auto* call = e.as<Expr::FunctionCall>()) {
        // A label test of a variable by the label's name.
        if (call->name != "__has_label" || call->distinct || call->args.empty() ||
            call->args[0].as<Expr::Variable>() == nullptr)
            return false;
        for (std::size_t i = 1; i < call->args.size(); ++i) {
            const auto* name = call->args[i].as<Literal>();
            if (name == nullptr || name->kind != LiteralKind::String) return false;
        }
        return true;
    }
    return false;
}

bool never_fails(const Expr& e) {
    if (e.as<Literal>() != nullptr || e.as<Expr::Variable>() != nullptr) return true;
    // Looked up among the query's parameters, so the answer holds for the running statement and
    // not for the expression in general.
    if (const auto* p = e.as<Expr::Parameter>()) return find_query_parameter(p->name) != nullptr;
    // n.a passes and n.a.b does not: n holds a node, a relationship or Null, while n.a may hold a
    // value that has no properties.
    if (const auto* p = e.as<Expr::Property>()) return p->base->as<Expr::Variable>() != nullptr;
    return never_fails_as_condition(e);
}

}  // namespace pelmanor
