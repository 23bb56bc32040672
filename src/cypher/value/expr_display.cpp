/*
 * Turns an expression tree into one line of text by recursion: expr_display_text picks a branch by
 * node kind, calls itself for the operands, and takes operator words and function spellings from
 * the small lookup helpers above it. No state is kept between calls, so the order of calls does
 * not matter. Different trees can give the same text, since grouping is not shown: the sum of a
 * and b times c reads "a + b * c", just like a plus the product. The result is therefore a label
 * and not something to parse back. The clone functions at the end lean on the copy constructors of
 * the syntax tree.
 */
#include "cypher/value/expr_display.h"

#include <fmt/format.h>

#include <array>
#include <string_view>
#include <utility>

#include "cypher/parser/ast_expr.h"
#include "cypher/parser/ast_query.h"
#include "cypher/value/value_text.h"

namespace pelmanor {

namespace {

// The word goes between two operands and carries no blanks of its own; the caller's format string
// adds them. With no default case, a compiler that warns about unhandled enumerators can point
// here when an operator is added.
std::string_view binary_op_text(BinaryOpKind op) {
    switch (op) {
        case BinaryOpKind::Add: return "+";
        case BinaryOpKind::Sub: return "-";
        case BinaryOpKind::Mul: return "*";
        case BinaryOpKind::Div: return "/";
        case BinaryOpKind::Mod: return "%";
        case BinaryOpKind::Pow: return "^";
        case BinaryOpKind::Concat: return "||";
        case BinaryOpKind::And: return "AND";
        case BinaryOpKind::Or: return "OR";
        case BinaryOpKind::Xor: return "XOR";
    }
    // Reached only by a value that has no case above; without this return the function would run
    // off its end, which is undefined behaviour.
    return "?";
}

std::string_view string_op_text(StringOpKind op) {
    switch (op) {
        case StringOpKind::StartsWith: return "STARTS WITH";
        case StringOpKind::EndsWith: return "ENDS WITH";
        case StringOpKind::Contains: return "CONTAINS";
        case StringOpKind::Regex: return "=~";
    }
    return "?";
}

// Gives the sign for one link of a comparison chain, so "1 < x <= 10" asks for "<" first and for
// "<=" on the second call.
std::string_view comparison_text(ComparisonKind op) {
    switch (op) {
        case ComparisonKind::Eq: return "=";
        case ComparisonKind::Neq: return "<>";
        case ComparisonKind::Lt: return "<";
        case ComparisonKind::Lte: return "<=";
        case ComparisonKind::Gt: return ">";
        case ComparisonKind::Gte: return ">=";
    }
    return "?";
}

// Stored (lower-case) function names shown in their usual spelling; every other name is shown as stored.
std::string_view function_display_name(std::string_view name) {
    // Matching is exact and case-sensitive, so keys must be written in lower case like the stored
    // names. Several keys may share one spelling ("toint" and "tointeger" both show as toInteger),
    // so the shown name cannot be mapped back. The array size has to follow the number of pairs.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kNames = {{
        {"toint", "toInteger"},
        {"tointeger", "toInteger"},
        {"tofloat", "toFloat"},
        {"toboolean", "toBoolean"},
        {"tostring", "toString"},
        {"toupper", "toUpper"},
        {"touppercase", "toUpper"},
        {"tolower", "toLower"},
        {"tolowercase", "toLower"},
        {"startnode", "startNode"},
        {"endnode", "endNode"},
        {"valuetype", "valueType"},
        {"typename", "valueType"},
        {"localtime", "localTime"},
        {"localdatetime", "localDateTime"},
        {"stdev", "stDev"},
        {"stdevp", "stDevP"},
        {"percentilecont", "percentileCont"},
        {"percentiledisc", "percentileDisc"},
    }};
    for (const auto& [stored, shown] : kNames) {
        if (stored == name) return shown;
    }
    // This view points into the caller's string, while a hit in the table points at static
    // storage; use the result only while the name passed in is alive.
    return name;
}

// Separators go before each item but the first, so an empty list gives an empty string and the
// list literal around it reads "[]".
std::string joined(const std::vector<Expr>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        out += expr_display_text(items[i]);
    }
    return out;
}

std::string literal_text(const Literal& l) {
    switch (l.kind) {
        case LiteralKind::Null: return "null";
        case LiteralKind::Bool: return l.bool_value ? "true" : "false";
        case LiteralKind::Integer: return fmt::format("{}", l.int_value);
        case LiteralKind::Float: return float_plain_text(l.float_value);
        case LiteralKind::String: return "\"" + l.string_value + "\"";
    }
    return "null";
}

}  // namespace

// std::visit needs the same return type for each alternative, hence the spelled-out std::string.
// The if constexpr chain compiles only the branch that fits the alternative, so a branch may use
// members the others lack.
std::string expr_display_text(const Expr& e) {
    return std::visit(
        [](const auto& n) -> std::string {
            using T = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<T, Literal>) {
                return literal_text(n);
            } else if constexpr (std::is_same_v<T, Expr::Variable>) {
                return n.name;
            } else if constexpr (std::is_same_v<T, Expr::Property>) {
                // The base may be a property itself: for a.b.c the recursion gives "a.b" and this
                // line adds ".c".
                return fmt::format("{}.{}", expr_display_text(*n.base), n.key);
            } else if constexpr (std::is_same_v<T, Expr::BinaryOp>) {
                return fmt::format("{} {} {}", expr_display_text(*n.left), binary_op_text(n.op),
                                   expr_display_text(*n.right));
            } else if constexpr (std::is_same_v<T, Expr::UnaryOp>) {
                // The parentheses choose the prefix before it is joined to the operand. NOT brings
                // its own blank, while the minus sign sits directly on the operand.
                return (n.op == UnaryOpKind::Not ? "NOT " : "-") + expr_display_text(*n.operand);
            } else if constexpr (std::is_same_v<T, Expr::Comparison>) {
                // Grows the text by one link per pass: "1", then "1 < x", then "1 < x <= 10". An
                // empty chain leaves just the first operand.
                std::string text = expr_display_text(*n.first);
                for (const auto& [op, operand] : n.chain) {
                    text = fmt::format("{} {} {}", text, comparison_text(op), expr_display_text(operand));
                }
                return text;
            } else if constexpr (std::is_same_v<T, Expr::FunctionCall>) {
                const std::string_view name = function_display_name(n.name);
                // An empty argument list shows as a star whatever the function is, which is how
                // count(*) comes out.
                const std::string args = n.args.empty() ? "*" : joined(n.args);
                return fmt::format("{}({}{})", name, n.distinct ? "DISTINCT " : "", args);
            } else if constexpr (std::is_same_v<T, Expr::ListLiteral>) {
                return "[" + joined(n.elements) + "]";
            } else if constexpr (std::is_same_v<T, Expr::In>) {
                return fmt::format("{} IN {}", expr_display_text(*n.element), expr_display_text(*n.list));
            } else if constexpr (std::is_same_v<T, Expr::IsNull>) {
                return expr_display_text(*n.operand) + " IS NULL";
            } else if constexpr (std::is_same_v<T, Expr::IsNotNull>) {
                return expr_display_text(*n.operand) + " IS NOT NULL";
            } else if constexpr (std::is_same_v<T, Expr::StringOp>) {
                return fmt::format("{} {} {}", expr_display_text(*n.left), string_op_text(n.op),
                                   expr_display_text(*n.right));
            } else if constexpr (std::is_same_v<T, Expr::ListIndex>) {
                return fmt::format("{}[{}]", expr_display_text(*n.list), expr_display_text(*n.index));
            } else {
                // Kinds without a branch of their own end here, so a new alternative compiles
                // without a change in this function, and two different expressions of such kinds
                // get the same text.
                return "expr";
            }
        },
        e.node);
}

Expr expr_clone(const Expr& e) {
    return e;  // the syntax tree's copies are deep
}

// The range constructor copies item by item, so the span has to stay valid only during the call.
std::vector<SortItem> clone_sort_items(std::span<const SortItem> items) {
    return std::vector<SortItem>(items.begin(), items.end());
}

}  // namespace pelmanor
