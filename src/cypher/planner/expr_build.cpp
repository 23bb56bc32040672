/*
 * Assembles syntax-tree nodes for generated predicates and answers questions about existing
 * expressions, without evaluating anything. Builders mostly take finished operands by value and
 * move them into the new node, so larger predicates come from nesting calls, as same_id does with
 * equals and call_on_variable.
 */
#include "cypher/planner/expr_build.h"

#include "cypher/planner/names.h"

namespace pelmanor {

Expr true_literal() {
    return Literal::boolean(true);
}

bool is_true_literal(const Expr& e) {
    // Matches just the literal itself: an expression that would evaluate to true, such as 1 = 1,
    // is not recognised.
    const auto* lit = e.as<Literal>();
    return lit != nullptr && lit->kind == LiteralKind::Bool && lit->bool_value;
}

Expr property_of(std::string_view variable, std::string_view key) {
    return Expr::Property{Expr::variable(std::string(variable)), std::string(key)};
}

Expr equals(Expr left, Expr right) {
    Expr::Comparison c{std::move(left), {}};
    c.chain.emplace_back(ComparisonKind::Eq, std::move(right));
    return c;
}

Expr call_on_variable(std::string_view fn, std::string_view variable) {
    std::vector<Expr> args;
    args.push_back(Expr::variable(std::string(variable)));
    return Expr::call(std::string(fn), std::move(args));
}

Expr same_id(std::string_view a, std::string_view b) {
    return equals(call_on_variable("id", a), call_on_variable("id", b));
}

Expr has_dynamic_label(std::string_view variable, const Expr& label_expr) {
    std::vector<Expr> args;
    args.push_back(Expr::variable(std::string(variable)));
    args.push_back(label_expr);
    return Expr::call("__has_label", std::move(args));
}

Expr all_in(std::string variable, Expr list, Expr predicate) {
    return Expr::QuantifierExpr{QuantifierKind::All, std::move(variable), std::move(list),
                                std::move(predicate)};
}

Expr none_in(std::string variable, Expr list, Expr predicate) {
    return Expr::QuantifierExpr{QuantifierKind::None, std::move(variable), std::move(list),
                                std::move(predicate)};
}

namespace {
Expr join_left(std::vector<Expr> terms, BinaryOpKind op) {
    // Needs at least one term, because front() on an empty vector is undefined; and_all and or_all
    // return before calling with none. A single term comes back without any operator around it.
    Expr out = std::move(terms.front());
    for (std::size_t i = 1; i < terms.size(); ++i)
        out = Expr::binary(std::move(out), op, std::move(terms[i]));
    return out;
}
}  // namespace

Expr and_all(std::vector<Expr> terms) {
    if (terms.empty()) return true_literal();
    return join_left(std::move(terms), BinaryOpKind::And);
}

Expr or_all(std::vector<Expr> terms) {
    // No alternative can hold, so an empty OR is false, just as an empty AND is true.
    if (terms.empty()) return Literal::boolean(false);
    return join_left(std::move(terms), BinaryOpKind::Or);
}

// The pointers refer into the map's own entries and are valid only while that map lives and its
// entries stay unchanged.
std::vector<const std::pair<std::string, Expr>*> map_entries(const Expr::MapLiteral& map) {
    std::vector<const std::pair<std::string, Expr>*> out;
    const auto& entries = map.entries;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // For {a: 1, b: 2, a: 3} the first a finds a later twin and is dropped, leaving b: 2 and
        // a: 3.
        bool overridden = false;
        for (std::size_t j = i + 1; j < entries.size() && !overridden; ++j)
            overridden = entries[j].first == entries[i].first;
        if (!overridden) out.push_back(&entries[i]);
    }
    return out;
}

bool uses_only(const Expr& e, const NameSet& allowed) {
    NameSet used;
    collect_expr_variables(e, used);
    return used.is_subset(allowed);
}

}  // namespace pelmanor
