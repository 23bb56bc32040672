/*
 * Renders an expression tree as short text by walking it recursively and appending to one string.
 * Each node writes its own symbols and calls append for its children, so the output follows the
 * tree from left to right. The result serves as a label, not as text to parse again.
 */
#include "cypher/parser/expr_text.h"

#include <fmt/format.h>

#include <array>

#include "cypher/parser/ast_expr.h"
#include "cypher/parser/debug_text.h"

namespace pelmanor {

namespace {

std::string_view symbol(BinaryOpKind op) {
    // The enum value is the index, so the table must keep the order in which BinaryOpKind declares
    // its members. The comparison table below depends on ComparisonKind in the same way.
    static constexpr std::array<std::string_view, 10> symbols = {"+", "-",  "*",   "/",  "%",
                                                                 "^", "||", "AND", "OR", "XOR"};
    return symbols[static_cast<std::size_t>(op)];
}

std::string_view symbol(ComparisonKind op) {
    static constexpr std::array<std::string_view, 6> symbols = {"=", "<>", "<", "<=", ">", ">="};
    return symbols[static_cast<std::size_t>(op)];
}

void append(std::string& out, const Expr& e) {
    // The lambda is instantiated for each node type, and if constexpr keeps just the branch that
    // fits, so a branch may use members that other types lack.
    std::visit(
        [&out](const auto& n) {
            using T = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<T, Literal>) {
                switch (n.kind) {
                    case LiteralKind::Null: out += "null"; break;
                    case LiteralKind::Bool: out += n.bool_value ? "true" : "false"; break;
                    case LiteralKind::Integer:
                        fmt::format_to(std::back_inserter(out), "{}", n.int_value);
                        break;
                    case LiteralKind::Float: append_plain_float(out, n.float_value); break;
                    case LiteralKind::String:
                        out.push_back('"');
                        // The stored characters go out as they are, without the escapes
                        // append_quoted would add.
                        out += n.string_value;
                        out.push_back('"');
                        break;
                }
            } else if constexpr (std::is_same_v<T, Expr::Variable>) {
                out += n.name;
            } else if constexpr (std::is_same_v<T, Expr::Property>) {
                append(out, *n.base);
                out.push_back('.');
                out += n.key;
            } else if constexpr (std::is_same_v<T, Expr::BinaryOp>) {
                // Grouping is not shown: a product whose left side is the sum a + b prints as a +
                // b * c.
                append(out, *n.left);
                fmt::format_to(std::back_inserter(out), " {} ", symbol(n.op));
                append(out, *n.right);
            } else if constexpr (std::is_same_v<T, Expr::UnaryOp>) {
                out += n.op == UnaryOpKind::Not ? "NOT " : "- ";
                append(out, *n.operand);
            } else if constexpr (std::is_same_v<T, Expr::Comparison>) {
                append(out, *n.first);
                // A chained comparison is one node: 1 < x <= 5 has 1 as first and the pairs (<, x)
                // and (<=, 5) in the chain.
                for (const auto& [op, operand] : n.chain) {
                    fmt::format_to(std::back_inserter(out), " {} ", symbol(op));
                    append(out, operand);
                }
            } else if constexpr (std::is_same_v<T, Expr::FunctionCall>) {
                out += n.name;
                out += n.distinct ? "(DISTINCT " : "(";
                // An empty argument list shows as a star, so a call named count without arguments
                // reads count(*).
                if (n.args.empty()) out.push_back('*');
                for (std::size_t i = 0; i < n.args.size(); ++i) {
                    if (i > 0) out += ", ";
                    append(out, n.args[i]);
                }
                out.push_back(')');
            } else if constexpr (std::is_same_v<T, Expr::IsNull>) {
                append(out, *n.operand);
                out += " IS NULL";
            } else if constexpr (std::is_same_v<T, Expr::IsNotNull>) {
                append(out, *n.operand);
                out += " IS NOT NULL";
            } else {
                // Every remaining kind ends here, also when nested: a property k of a parameter
                // reads expr.k.
                out += "expr";
            }
        },
        e.node);
}

}  // namespace

std::string expr_to_cypher(const Expr& e) {
    std::string out;
    append(out, e);
    return out;
}

}  // namespace pelmanor
