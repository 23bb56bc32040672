/*
 * Decides whether an expression tree holds an aggregate call by walking it recursively until one
 * is found. expr_contains_aggregate picks the children of each node kind and calls itself on them,
 * directly or through the helpers for lists and optional parts. The walk ends in
 * is_aggregate_function, which checks a call's name against a fixed table. Nothing is cached or
 * changed, so the cost grows with the size of the tree.
 */
#include "cypher/semantic/aggregate_detect.h"

#include <algorithm>
#include <array>

#include "cypher/parser/ast_expr.h"

namespace pelmanor {

namespace {

// The size must change along with the list: an extra name would not compile, and a missing one
// would leave an empty entry at the end.
constexpr std::array<std::string_view, 21> kAggregateNames = {
    "sum",
    "avg",
    "min",
    "max",
    "count",
    "stdev",
    "stdevp",
    "collect",
    "percentiledisc",
    "percentilecont",
    "apoc.agg.nth",
    "apoc.agg.last",
    "apoc.agg.first",
    "apoc.agg.slice",
    "apoc.agg.graph",
    "apoc.agg.median",
    "apoc.agg.product",
    "apoc.agg.maxitems",
    "apoc.agg.minitems",
    "apoc.agg.statistics",
    "apoc.agg.percentiles",
};

bool any_of_exprs(const std::vector<Expr>& exprs) {
    return std::any_of(exprs.begin(), exprs.end(), [](const Expr& e) { return expr_contains_aggregate(e); });
}

// The first dereference opens the optional, the second the box. An absent part counts as holding
// no aggregate.
bool opt_contains(const std::optional<Box<Expr>>& e) {
    return e && expr_contains_aggregate(**e);
}

}  // namespace

// The whole qualified name has to match: "apoc.agg.median" is found, plain "median" is not.
bool is_aggregate_function(std::string_view name) {
    return std::find(kAggregateNames.begin(), kAggregateNames.end(), name) != kAggregateNames.end();
}

// The branches must be if constexpr, since each uses members that only its own node type has. A
// node kind without a branch falls through to the last one and reports false, so a new kind with
// child expressions needs its own branch here.
bool expr_contains_aggregate(const Expr& expr) {
    return std::visit(
        [](const auto& n) -> bool {
            using T = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<T, Expr::Property>) {
                return expr_contains_aggregate(*n.base);
            } else if constexpr (std::is_same_v<T, Expr::BinaryOp> || std::is_same_v<T, Expr::StringOp>) {
                return expr_contains_aggregate(*n.left) || expr_contains_aggregate(*n.right);
            } else if constexpr (std::is_same_v<T, Expr::UnaryOp>) {
                return expr_contains_aggregate(*n.operand);
            } else if constexpr (std::is_same_v<T, Expr::IsNull> || std::is_same_v<T, Expr::IsNotNull>) {
                return expr_contains_aggregate(*n.operand);
            } else if constexpr (std::is_same_v<T, Expr::IsTyped>) {
                return expr_contains_aggregate(*n.expr);
            } else if constexpr (std::is_same_v<T, Expr::Comparison>) {
                if (expr_contains_aggregate(*n.first)) return true;
                // A chained comparison such as a < b < count(x) keeps a in first and the later
                // operands in the links, so each link has to be searched.
                for (const auto& link : n.chain)
                    if (expr_contains_aggregate(link.second)) return true;
                return false;
            } else if constexpr (std::is_same_v<T, Expr::FunctionCall>) {
                // In abs(1 + sum(x)) the name abs does not match, so the search goes through the
                // argument to the addition and finds sum on its right. A matching name settles the
                // answer without looking at the arguments.
                return is_aggregate_function(n.name) || any_of_exprs(n.args);
            } else if constexpr (std::is_same_v<T, Expr::ListLiteral>) {
                return any_of_exprs(n.elements);
            } else if constexpr (std::is_same_v<T, Expr::MapLiteral>) {
                for (const auto& entry : n.entries)
                    if (expr_contains_aggregate(entry.second)) return true;
                return false;
            } else if constexpr (std::is_same_v<T, Expr::Case>) {
                if (opt_contains(n.operand) || opt_contains(n.else_expr)) return true;
                for (const auto& [when, then] : n.whens)
                    if (expr_contains_aggregate(when) || expr_contains_aggregate(then)) return true;
                return false;
            } else if constexpr (std::is_same_v<T, Expr::In>) {
                return expr_contains_aggregate(*n.element) || expr_contains_aggregate(*n.list);
            } else if constexpr (std::is_same_v<T, Expr::ListIndex>) {
                return expr_contains_aggregate(*n.list) || expr_contains_aggregate(*n.index);
            } else if constexpr (std::is_same_v<T, Expr::ListSlice>) {
                // Either bound may be left out, as in list[..3], which has no start.
                return expr_contains_aggregate(*n.list) || opt_contains(n.start) || opt_contains(n.end);
            } else if constexpr (std::is_same_v<T, Expr::ListComprehension>) {
                return expr_contains_aggregate(*n.list_expr) || opt_contains(n.filter) ||
                       opt_contains(n.map_expr);
            } else if constexpr (std::is_same_v<T, Expr::QuantifierExpr>) {
                return expr_contains_aggregate(*n.list_expr) || expr_contains_aggregate(*n.predicate);
            } else if constexpr (std::is_same_v<T, Expr::Reduce>) {
                return expr_contains_aggregate(*n.initial) || expr_contains_aggregate(*n.list_expr) ||
                       expr_contains_aggregate(*n.update_expr);
            } else if constexpr (std::is_same_v<T, Expr::MapProjection>) {
                if (expr_contains_aggregate(*n.expr)) return true;
                // Only the values of literal entries are searched, besides the projected
                // expression itself; their keys are not.
                for (const auto& entry : n.literal_entries)
                    if (expr_contains_aggregate(entry.second)) return true;
                return false;
            } else {
                // Literals, variables, parameters, and the subquery and pattern forms, whose bodies
                // aggregate on their own.
                return false;
            }
        },
        expr.node);
}

}  // namespace pelmanor
