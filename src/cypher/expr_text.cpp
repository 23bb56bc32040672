/*
 * Turns an expression tree into one line of Cypher-like text. A single recursive function visits
 * each node, writes its operators and names and calls itself for the operands, so the pieces land
 * in one shared string from left to right. Floats and operator symbols have helpers of their own,
 * and node types without a branch come out as a fixed word.
 */
#include "cypher/expr_text.h"

#include <fmt/format.h>

#include <array>
#include <cmath>

#include "cypher/ast_expr.h"
#include "cypher/debug_text.h"

namespace pelmanor {

namespace {

// The shortest decimal that reads back as the value, never in exponent form, without a fraction for
// whole values.
void append_plain_float(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }
    // The sign bit is tested instead of value < 0 because negative zero is not less than zero; it
    // prints as -0. From here on only the magnitude matters.
    if (std::signbit(value)) out.push_back('-');
    double mag = std::fabs(value);
    if (mag == 0.0) {
        out.push_back('0');
        return;
    }
    std::string digits;
    // The digits come without a point, and the result is the power of ten of the first one.
    // 0.00125 gives "125" and -3, so two zeros follow "0." before the digits.
    int exp10 = shortest_digits(mag, digits);
    if (exp10 < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-exp10 - 1), '0');
        out += digits;
        return;
    }
    // The count of digits before the point. 1500 has digits "15" and exponent 3, so two zeros fill
    // it up to four places; 12.5 has "125" and exponent 1, so the point goes after two digits.
    auto int_len = static_cast<std::size_t>(exp10) + 1;
    if (digits.size() <= int_len) {
        out += digits;
        out.append(int_len - digits.size(), '0');
        return;
    }
    out.append(digits, 0, int_len);
    out.push_back('.');
    out.append(digits, int_len);
}

std::string_view symbol(BinaryOpKind op) {
    // Indexed by the enumerator's value, so the order must match the declaration of BinaryOpKind,
    // and a new operator needs an entry here or the read runs past the array. The comparison table
    // below has the same tie to its enum.
    static constexpr std::array<std::string_view, 10> symbols = {"+", "-",  "*",   "/",  "%",
                                                                 "^", "||", "AND", "OR", "XOR"};
    return symbols[static_cast<std::size_t>(op)];
}

std::string_view symbol(ComparisonKind op) {
    static constexpr std::array<std::string_view, 6> symbols = {"=", "<>", "<", "<=", ">", ">="};
    return symbols[static_cast<std::size_t>(op)];
}

// Only adds to the string and never clears it, which the recursion depends on. The branch is
// picked at compile time by node type; a new type without one still compiles and falls to the last
// branch.
void append(std::string& out, const Expr& e) {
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
                append(out, *n.left);
                fmt::format_to(std::back_inserter(out), " {} ", symbol(n.op));
                append(out, *n.right);
            } else if constexpr (std::is_same_v<T, Expr::UnaryOp>) {
                out += n.op == UnaryOpKind::Not ? "NOT " : "- ";
                append(out, *n.operand);
            } else if constexpr (std::is_same_v<T, Expr::Comparison>) {
                // The chain holds an operator with its right operand, so a < b <= c is a first,
                // then (<, b) and (<=, c).
                append(out, *n.first);
                for (const auto& [op, operand] : n.chain) {
                    fmt::format_to(std::back_inserter(out), " {} ", symbol(op));
                    append(out, operand);
                }
            } else if constexpr (std::is_same_v<T, Expr::FunctionCall>) {
                out += n.name;
                out += n.distinct ? "(DISTINCT " : "(";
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
