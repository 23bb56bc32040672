#include "cypher/aggregation/pure_expr.h"

#include <algorithm>
#include <string_view>

#include "cypher/planner/names.h"

namespace pelmanor {

bool is_pure(const Expr& e) {
    if (e.as<Literal>() != nullptr || e.as<Expr::Variable>() != nullptr || e.as<Expr::Parameter>() != nullptr)
        return true;
    if (const auto* p = e.as<Expr::Property>()) return is_pure(*p->base);
    if (const auto* b = e.as<Expr::BinaryOp>()) return is_pure(*b->left) && is_pure(*b->right);
    if (const auto* u = e.as<Expr::UnaryOp>()) return is_pure(*u->operand);
    if (const auto* c = e.as<Expr::Comparison>()) {
        if (!is_pure(*c->first)) return false;
        for (const auto& [op, operand] : c->chain)
            if (!is_pure(operand)) return false;
        return true;
    }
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
        if (std::find(std::begin(kPure), std::end(kPure), call->name) == std::end(kPure)) return false;
        for (const Expr& a : call->args)
            if (!is_pure(a)) return false;
        return true;
    }
    return false;
}

std::optional<std::string> sole_variable_of_pure(const std::vector<const Expr*>& exprs) {
    NameSet reads;
    for (const Expr* e : exprs) {
        if (!is_pure(*e)) return std::nullopt;
        collect_expr_variables(*e, reads);
    }
    if (reads.size() != 1) return std::nullopt;
    return *reads.begin();
}

}  // namespace pelmanor
