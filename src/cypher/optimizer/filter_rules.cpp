/*
 * Simplifies Filter predicates while planning and reshapes the Filter nodes that hold them.
 * fold_constants and the fold helpers call each other, so operands are folded before the operator
 * above them is decided. Conjuncts travel as a vector: collect_conjuncts moves them out of an And
 * tree and conjoin builds a tree again. The plan rules hand back a node they do not match
 * unchanged, and no state is kept between calls.
 */
#include "cypher/optimizer/filter_rules.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace pelmanor {

namespace {

// Null for anything but a Bool literal, a Null literal included, so is_true and is_false can both
// be false for one expression.
const Literal* as_bool_literal(const Expr& e) {
    const auto* lit = e.as<Literal>();
    return lit != nullptr && lit->kind == LiteralKind::Bool ? lit : nullptr;
}
bool is_true(const Expr& e) {
    const auto* lit = as_bool_literal(e);
    return lit != nullptr && lit->bool_value;
}
bool is_false(const Expr& e) {
    const auto* lit = as_bool_literal(e);
    return lit != nullptr && !lit->bool_value;
}
Expr bool_expr(bool v) { return Literal::boolean(v); }

template <typename T>
std::optional<bool> apply_order(ComparisonKind op, const T& a, const T& b) {
    switch (op) {
        case ComparisonKind::Eq:
            return a == b;
        case ComparisonKind::Neq:
            return a != b;
        case ComparisonKind::Lt:
            return a < b;
        case ComparisonKind::Lte:
            return a <= b;
        case ComparisonKind::Gt:
            return a > b;
        case ComparisonKind::Gte:
            return a >= b;
    }
    return std::nullopt;
}

// NaN: every ordering comparison and Eq are false, Neq is true; otherwise the plain float comparison.
std::optional<bool> compare_floats(ComparisonKind op, double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return op == ComparisonKind::Neq;
    return apply_order(op, a, b);
}

double as_double(const Literal& l) {
    return l.kind == LiteralKind::Integer ? static_cast<double>(l.int_value) : l.float_value;
}

// The value of `left op right` for two literals, or nothing when the pair is not folded.
std::optional<bool> fold_literal_comparison(const Literal& left, ComparisonKind op, const Literal& right) {
    const LiteralKind lk = left.kind;
    const LiteralKind rk = right.kind;
    if (lk == LiteralKind::Bool && rk == LiteralKind::Bool) {
        // Booleans fold only for equality and inequality; an ordering such as true < false stays
        // in the plan as written.
        if (op == ComparisonKind::Eq) return left.bool_value == right.bool_value;
        if (op == ComparisonKind::Neq) return left.bool_value != right.bool_value;
        return std::nullopt;
    }
    // Two Integers are compared as integers, without the rounding that large values would suffer
    // in a double. Only pairs with at least one Float reach the numeric case below, where 1 = 1.0
    // folds to true.
    if (lk == LiteralKind::Integer && rk == LiteralKind::Integer) {
        return apply_order(op, left.int_value, right.int_value);
    }
    const bool l_num = lk == LiteralKind::Integer || lk == LiteralKind::Float;
    const bool r_num = rk == LiteralKind::Integer || rk == LiteralKind::Float;
    if (l_num && r_num) return compare_floats(op, as_double(left), as_double(right));
    if (lk == LiteralKind::String && rk == LiteralKind::String) {
        // std::string compares bytes as unsigned char and orders a proper prefix first.
        return apply_order(op, left.string_value, right.string_value);
    }
    // Null literals and mixed kinds such as 1 = 'a' end here, so the comparison stays in the
    // predicate.
    return std::nullopt;
}

// One deciding operand settles the result whatever the other is: false AND x is false even when x
// is null or reads a variable. Operators other than And and Or are rebuilt with their operands
// folded.
Expr fold_binary(Expr::BinaryOp b) {
    Expr left = fold_constants(std::move(*b.left));
    Expr right = fold_constants(std::move(*b.right));
    if (b.op == BinaryOpKind::And) {
        if (is_false(left) || is_false(right)) return bool_expr(false);
        // A neutral operand drops out and the other is returned as it stands, so true AND null
        // gives null. null AND null matches no case and is rebuilt.
        if (is_true(left)) return right;
        if (is_true(right)) return left;
    } else if (b.op == BinaryOpKind::Or) {
        if (is_true(left) || is_true(right)) return bool_expr(true);
        if (is_false(left)) return right;
        if (is_false(right)) return left;
    }
    return Expr::binary(std::move(left), b.op, std::move(right));
}

Expr fold_not(Expr::UnaryOp u) {
    Expr operand = fold_constants(std::move(*u.operand));
    if (const auto* lit = operand.as<Literal>()) {
        // NOT null is null, so the operand itself is the result.
        if (lit->kind == LiteralKind::Null) return operand;
        if (lit->kind == LiteralKind::Bool) return bool_expr(!lit->bool_value);
    }
    return Expr::UnaryOp{UnaryOpKind::Not, std::move(operand)};
}

Expr fold_comparison(Expr::Comparison c) {
    *c.first = fold_constants(std::move(*c.first));
    for (auto& link : c.chain) link.second = fold_constants(std::move(link.second));
    // Longer chains such as 1 < 2 < 3 get their operands folded but are not evaluated as a whole.
    if (c.chain.size() == 1) {
        const auto* l = c.first->as<Literal>();
        const auto* r = c.chain.front().second.as<Literal>();
        if (l != nullptr && r != nullptr) {
            if (auto v = fold_literal_comparison(*l, c.chain.front().first, *r)) return bool_expr(*v);
        }
    }
    return Expr(std::move(c));
}

// Collects the labels of an Or tree whose leaves are all label checks on the variable, duplicates
// included. Any other leaf clears ok and stops the walk; labels may then be partly filled, so
// callers must test ok first.
void collect_or_labels(const Expr& e, std::string_view variable, std::vector<std::string>& labels, bool& ok) {
    if (!ok) return;
    if (const auto* b = e.as<Expr::BinaryOp>(); b != nullptr && b->op == BinaryOpKind::Or) {
        collect_or_labels(*b->left, variable, labels, ok);
        collect_or_labels(*b->right, variable, labels, ok);
        return;
    }
    if (auto label = label_check_label(e, variable)) {
        labels.emplace_back(*label);
        return;
    }
    ok = false;
}

}  // namespace

// The matched node is moved out of expr and a new one is returned. Function arguments and property
// bases are not entered, so constants inside them stay unfolded.
Expr fold_constants(Expr expr) {
    if (auto* b = expr.as<Expr::BinaryOp>()) return fold_binary(std::move(*b));
    if (auto* u = expr.as<Expr::UnaryOp>(); u != nullptr && u->op == UnaryOpKind::Not) {
        return fold_not(std::move(*u));
    }
    if (auto* c = expr.as<Expr::Comparison>()) return fold_comparison(std::move(*c));
    return expr;
}

void collect_conjuncts(Expr expr, std::vector<Expr>& out) {
    if (auto* b = expr.as<Expr::BinaryOp>(); b != nullptr && b->op == BinaryOpKind::And) {
        collect_conjuncts(std::move(*b->left), out);
        collect_conjuncts(std::move(*b->right), out);
        return;
    }
    out.push_back(std::move(expr));
}

// Calling front() on an empty vector is undefined, so callers must pass at least one conjunct. For
// a, b, c the result is (a AND b) AND c.
Expr conjoin(std::vector<Expr> conjuncts) {
    Expr result = std::move(conjuncts.front());
    for (std::size_t i = 1; i < conjuncts.size(); ++i) {
        result = Expr::binary(std::move(result), BinaryOpKind::And, std::move(conjuncts[i]));
    }
    return result;
}

// The returned view points into expr and is valid only while that expression lives unchanged. The
// function name is matched with exact case.
std::optional<std::string_view> label_check_variable(const Expr& expr) {
    const auto* call = expr.as<Expr::FunctionCall>();
    if (call == nullptr || call->name != "__has_label" || call->distinct || call->args.size() != 2) {
        return std::nullopt;
    }
    const auto* var = call->args[0].as<Expr::Variable>();
    const auto* lit = call->args[1].as<Literal>();
    if (var == nullptr || lit == nullptr || lit->kind != LiteralKind::String) return std::nullopt;
    return std::string_view(var->name);
}

std::optional<std::string_view> label_check_label(const Expr& expr, std::string_view variable) {
    auto var = label_check_variable(expr);
    if (!var || *var != variable) return std::nullopt;
    // The unchecked casts hold because label_check_variable has already verified both arguments.
    return std::string_view(expr.as<Expr::FunctionCall>()->args[1].as<Literal>()->string_value);
}

Plan rule_fold_filter(Plan plan) {
    auto* f = plan.as<Plan::Filter>();
    if (f == nullptr) return plan;
    f->predicate = fold_constants(std::move(f->predicate));
    // Only a predicate that folds to true removes the Filter. One that folds to false or null
    // stays, since it must still reject the rows.
    if (is_true(f->predicate)) return take_child(f->input);
    return plan;
}

// The first conjunct ends up lowest: a AND b over X becomes Filter(b) over Filter(a) over X.
Plan rule_split_filter_conjuncts(Plan plan) {
    auto* f = plan.as<Plan::Filter>();
    if (f == nullptr) return plan;
    std::vector<Expr> conjuncts;
    collect_conjuncts(std::move(f->predicate), conjuncts);
    if (conjuncts.size() == 1) {
        // The predicate was moved out above, so a single conjunct has to be put back.
        f->predicate = std::move(conjuncts.front());
        return plan;
    }
    Plan current = take_child(f->input);
    for (auto& c : conjuncts) current = Plan::Filter{std::move(c), std::move(current)};
    return current;
}

Plan rule_merge_adjacent_filters(Plan plan) {
    auto* outer = plan.as<Plan::Filter>();
    if (outer == nullptr) return plan;
    auto* inner = outer->input->as<Plan::Filter>();
    if (inner == nullptr) return plan;
    // The inner predicate goes on the left, which keeps the order rule_split_filter_conjuncts
    // gave: Filter(b) over Filter(a) becomes a AND b.
    Expr merged = Expr::binary(std::move(inner->predicate), BinaryOpKind::And, std::move(outer->predicate));
    return Plan::Filter{std::move(merged), take_child(inner->input)};
}

// Looks first for a plain label check among the conjuncts, then for a disjunction of label checks.
// The Filter stays above in both cases, so the labels only narrow what is scanned.
Plan rule_infer_scan_label(Plan plan) {
    auto* f = plan.as<Plan::Filter>();
    if (f == nullptr) return plan;
    auto* scan = f->input->as<Plan::AllNodesScan>();
    if (scan == nullptr || scan->label) return plan;
    std::vector<const Expr*> conjuncts;
    const Expr* e = &f->predicate;
    // The And chain flattened in order without copying.
    std::vector<const Expr*> stack{e};
    while (!stack.empty()) {
        const Expr* top = stack.back();
        stack.pop_back();
        if (const auto* b = top->as<Expr::BinaryOp>(); b != nullptr && b->op == BinaryOpKind::And) {
            // The right operand is pushed first so that the left one is popped first, keeping the
            // written order.
            stack.push_back(b->right.get());
            stack.push_back(b->left.get());
        } else {
            conjuncts.push_back(top);
        }
    }
    for (const Expr* c : conjuncts) {
        if (auto label = label_check_label(*c, scan->variable)) {
            scan->label = std::string(*label);
            return plan;
        }
    }
    for (const Expr* c : conjuncts) {
        std::vector<std::string> labels;
        bool ok = true;
        collect_or_labels(*c, scan->variable, labels, ok);
        // With n:A OR n.x = 1, nodes without label A can also pass, so such a conjunct cannot
        // limit the scan.
        if (!ok || labels.size() < 2) continue;
        // Sorting makes the scans independent of the written order, and a repeated label is
        // scanned once: B, A, B gives scans of A and B.
        std::sort(labels.begin(), labels.end());
        labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
        // Copied because the assignment to *f->input below replaces the scan that owns the name.
        const std::string variable = scan->variable;
        Plan scans = Plan::AllNodesScan{variable, labels.front()};
        for (std::size_t i = 1; i < labels.size(); ++i) {
            // A node with two of the labels comes out of two scans, so these branches can overlap,
            // unlike those rule_index_scan_filter builds with true.
            scans = Plan::Union{false, std::move(scans), Plan(Plan::AllNodesScan{variable, labels[i]})};
        }
        *f->input = std::move(scans);
        return plan;
    }
    return plan;
}

}  // namespace pelmanor
