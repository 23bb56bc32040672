/*
 * Holds a Cypher expression as a tree of values: an Expr wraps a variant whose alternatives are
 * the expression forms, and the forms keep their operands in boxes, vectors or optionals of Expr.
 * Parsers build a payload and let it convert to an Expr; readers branch on kind() or ask as<T>()
 * for the payload. Subquery and pattern forms box MatchClause and SingleQuery, which are only
 * declared here because their own headers include this one.
 */
#pragma once
// Expressions of the Cypher syntax tree. Every node owns its children; copies are deep.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "cypher/parser/box.h"

namespace pelmanor {

struct MatchClause;  // patterns, see ast_pattern.h
struct SingleQuery;  // queries, see ast_query.h

// False when V is not a std::variant; the specialization below compares T with each alternative,
// so kIsAlternative<bool, std::variant<int, bool>> is true. The match is exact, so const and
// references must be stripped first.
template <typename T, typename V>
inline constexpr bool kIsAlternative = false;
template <typename T, typename... Ts>
inline constexpr bool kIsAlternative<T, std::variant<Ts...>> = (std::is_same_v<T, Ts> || ...);

enum class LiteralKind : std::uint8_t { Null, Bool, Integer, Float, String };

// Only the value field that matches kind carries meaning. The factories leave the others at their
// defaults: integer(7) has int_value 7, float_value 0.0 and an empty string_value. A
// default-constructed Literal is null.
struct Literal {
    LiteralKind kind = LiteralKind::Null;
    bool bool_value = false;
    std::int64_t int_value = 0;
    double float_value = 0.0;
    std::string string_value;

    static Literal null() { return {}; }
    static Literal boolean(bool v) { return {LiteralKind::Bool, v, 0, 0.0, {}}; }
    static Literal integer(std::int64_t v) { return {LiteralKind::Integer, false, v, 0.0, {}}; }
    static Literal floating(double v) { return {LiteralKind::Float, false, 0, v, {}}; }
    static Literal string(std::string v) { return {LiteralKind::String, false, 0, 0.0, std::move(v)}; }
};

enum class BinaryOpKind : std::uint8_t { Add, Sub, Mul, Div, Mod, Pow, Concat, And, Or, Xor };
enum class UnaryOpKind : std::uint8_t { Not, Neg };
enum class ComparisonKind : std::uint8_t { Eq, Neq, Lt, Lte, Gt, Gte };

// The comparison seen from the other side: a < b is b > a.
constexpr ComparisonKind mirrored(ComparisonKind op) {
    // This swaps the sides and does not negate: Lt gives Gt, not Gte, so 2 < x can be handled as x
    // > 2. Eq and Neq read the same from both sides and take the default.
    switch (op) {
        case ComparisonKind::Lt: return ComparisonKind::Gt;
        case ComparisonKind::Lte: return ComparisonKind::Gte;
        case ComparisonKind::Gt: return ComparisonKind::Lt;
        case ComparisonKind::Gte: return ComparisonKind::Lte;
        default: return op;
    }
}
// `a op b` for two numbers of one type, as the comparison answers them (a NaN is only unequal).
template <typename T>
constexpr bool compare_numbers(T a, ComparisonKind op, T b) {
    // One T is deduced from both operands, so an integer beside a float does not compile until the
    // caller converts one. With a NaN on either side Lt and Gte are both false, so !(a < b) does
    // not stand for a >= b.
    switch (op) {
        case ComparisonKind::Eq: return a == b;
        case ComparisonKind::Neq: return a != b;
        case ComparisonKind::Lt: return a < b;
        case ComparisonKind::Lte: return a <= b;
        case ComparisonKind::Gt: return a > b;
        case ComparisonKind::Gte: return a >= b;
    }
    return false;
}
enum class StringOpKind : std::uint8_t { StartsWith, EndsWith, Contains, Regex };
enum class QuantifierKind : std::uint8_t { All, Any, None, Single };

// The kind numbers follow the order of the alternatives of Expr::Node.
enum class ExprKind : std::uint8_t {
    // kind() casts the variant index to this enum unchecked: Property is alternative 3 and so must
    // be number 3 here. A new form goes into both lists at the same place.
    Literal,
    Variable,
    Parameter,
    Property,
    BinaryOp,
    UnaryOp,
    Comparison,
    FunctionCall,
    ListLiteral,
    MapLiteral,
    Case,
    In,
    IsNull,
    IsNotNull,
    IsTyped,
    StringOp,
    ListIndex,
    ListSlice,
    ListComprehension,
    ExistentialSubquery,
    FullExistentialSubquery,
    PatternPredicate,
    CountSubquery,
    CollectSubquery,
    QuantifierExpr,
    PatternComprehension,
    Reduce,
    MapProjection,
};

struct Expr {
    struct Variable {
        std::string name;
    };
    struct Parameter {
        std::string name;
    };
    struct Property {
        Box<Expr> base;
        std::string key;
    };
    struct BinaryOp {
        Box<Expr> left;
        BinaryOpKind op;
        Box<Expr> right;
    };
    struct UnaryOp {
        UnaryOpKind op;
        Box<Expr> operand;
    };
    // A chain such as a < b <= c is held flat, with first a and chain {(Lt, b), (Lte, c)}: each
    // operator is stored with the operand to its right.
    struct Comparison {
        Box<Expr> first;
        std::vector<std::pair<ComparisonKind, Expr>> chain;
    };
    struct FunctionCall {
        std::string name;
        std::vector<Expr> args;
        bool distinct = false;
    };
    struct ListLiteral {
        std::vector<Expr> elements;
    };
    struct MapLiteral {
        std::vector<std::pair<std::string, Expr>> entries;
    };
    // With an operand, the first of each whens pair is a value to compare with it; without one, it
    // is a condition. The second is the result.
    struct Case {
        std::optional<Box<Expr>> operand;
        std::vector<std::pair<Expr, Expr>> whens;
        std::optional<Box<Expr>> else_expr;
    };
    struct In {
        Box<Expr> element;
        Box<Expr> list;
    };
    struct IsNull {
        Box<Expr> operand;
    };
    struct IsNotNull {
        Box<Expr> operand;
    };
    struct IsTyped {
        Box<Expr> expr;
        std::string type_name;
        bool negated = false;
        bool not_null = false;
    };
    struct StringOp {
        Box<Expr> left;
        StringOpKind op;
        Box<Expr> right;
    };
    struct ListIndex {
        Box<Expr> list;
        Box<Expr> index;
    };
    struct ListSlice {
        Box<Expr> list;
        std::optional<Box<Expr>> start;
        std::optional<Box<Expr>> end;
    };
    // The variable is bound to each element of list_expr in turn and is in scope in filter and
    // map_expr. It is a plain string and not a Variable node, so a pass that renames variables has
    // to change it separately.
    struct ListComprehension {
        std::string variable;
        Box<Expr> list_expr;
        std::optional<Box<Expr>> filter;
        std::optional<Box<Expr>> map_expr;
    };
    struct ExistentialSubquery {
        Box<MatchClause> match;
    };
    struct FullExistentialSubquery {
        Box<SingleQuery> query;
    };
    struct PatternPredicate {
        Box<MatchClause> match;
    };
    struct CountSubquery {
        Box<MatchClause> match;
    };
    struct CollectSubquery {
        Box<SingleQuery> query;
    };
    struct QuantifierExpr {
        QuantifierKind kind;
        std::string variable;
        Box<Expr> list_expr;
        Box<Expr> predicate;
    };
    struct PatternComprehension {
        std::optional<std::string> variable;
        Box<MatchClause> match_clause;
        Box<Expr> projection;
    };
    // For reduce(s = 0, x IN [1, 2] | s + x) the accumulator is s, initial is 0, variable is x and
    // update_expr is s + x.
    struct Reduce {
        std::string accumulator;
        Box<Expr> initial;
        std::string variable;
        Box<Expr> list_expr;
        Box<Expr> update_expr;
    };
    struct MapProjection {
        Box<Expr> expr;
        std::vector<std::string> properties;
        bool all_properties = false;
        std::vector<std::pair<std::string, Expr>> literal_entries;
    };

    using Node = std::variant<Literal, Variable, Parameter, Property, BinaryOp, UnaryOp, Comparison,
                              FunctionCall, ListLiteral, MapLiteral, Case, In, IsNull, IsNotNull, IsTyped,
                              StringOp, ListIndex, ListSlice, ListComprehension, ExistentialSubquery,
                              FullExistentialSubquery, PatternPredicate, CountSubquery, CollectSubquery,
                              QuantifierExpr, PatternComprehension, Reduce, MapProjection>;

    Node node;

    // The constraint strips const and references, so payloads pass as lvalues or temporaries. It
    // also rejects Expr itself, which is no alternative of Node; unconstrained, this template
    // would beat the copy constructor for a non-const Expr and try to build the variant from it.
    template <typename T>
    requires kIsAlternative<std::remove_cvref_t<T>, Node> Expr(T&& payload)
        : node(std::forward<T>(payload)) {}  // NOLINT: every payload is an expression
    // Copy, move and destruction are only declared, because MatchClause and SingleQuery are
    // incomplete at this point and a deep copy of their boxes needs the full types.
    Expr(const Expr&);
    Expr(Expr&&) noexcept;
    Expr& operator=(const Expr&);
    Expr& operator=(Expr&&) noexcept;
    ~Expr();

    ExprKind kind() const { return static_cast<ExprKind>(node.index()); }
    template <typename T>
    const T* as() const {
        // Null when the node holds another form. The pointer leads into node, so it must not be
        // used after this Expr is given another payload or destroyed.
        return std::get_if<T>(&node);
    }
    template <typename T>
    T* as() {
        return std::get_if<T>(&node);
    }

    // Shorthands used by the parsers.
    static Expr variable(std::string name) { return Variable{std::move(name)}; }
    static Expr string(std::string text) { return Literal::string(std::move(text)); }
    static Expr integer(std::int64_t v) { return Literal::integer(v); }
    static Expr call(std::string name, std::vector<Expr> args) {
        return FunctionCall{std::move(name), std::move(args), false};
    }
    static Expr binary(Expr left, BinaryOpKind op, Expr right);
};

// Debug rendering: kind names with positional fields in parentheses, named fields in braces, Some/None,
// vectors in brackets, texts quoted. Structurally equal trees give equal texts. `pretty` spreads the text
// over indented lines.
std::string debug_string(const Expr& e, bool pretty = false);
std::string debug_string(const Literal& l, bool pretty = false);

std::string_view binary_op_name(BinaryOpKind op);
std::string_view comparison_name(ComparisonKind op);

}  // namespace pelmanor
