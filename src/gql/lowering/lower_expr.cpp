// GQL expressions as Cypher expressions. IS type predicates become comparisons of typename(x), IS LABELED
// tests a node's labels or a relationship's type, IS NORMALIZED and TRIM call built-ins of their own.

#include "cypher/parser/parser.h"
#include "cypher/text_case.h"
#include "gql/lowering/lowering.h"

namespace pelmanor::gql {

namespace {

// The view is copied into a string of its own, because a Cypher literal must own its text and may
// not point into the GQL tree.
cy::Expr literal_string(std::string_view text) {
    return cy::Literal::string(std::string(text));
}

cy::Expr boolean(bool value) {
    return cy::Literal::boolean(value);
}

// The vector is filled with push_back because a braced initializer list would copy the argument,
// and a whole expression tree with it, where this moves it.
cy::Expr call1(std::string name, cy::Expr arg) {
    std::vector<cy::Expr> args;
    args.reserve(1);
    args.push_back(std::move(arg));
    return cy::Expr::call(std::move(name), std::move(args));
}

// A Cypher comparison is a first operand followed by a chain of operator and operand pairs. A GQL
// comparison has two operands, so the chain built here has one entry: `a < b` becomes a with the
// chain [(Lt, b)].
cy::Expr compare(cy::Expr first, cy::ComparisonKind op, cy::Expr second) {
    std::vector<std::pair<cy::ComparisonKind, cy::Expr>> chain;
    chain.emplace_back(op, std::move(second));
    return cy::Expr::Comparison{Box<cy::Expr>(std::move(first)), std::move(chain)};
}

cy::Expr negate(cy::Expr e) {
    return cy::Expr::UnaryOp{cy::UnaryOpKind::Not, Box<cy::Expr>(std::move(e))};
}

// Function names are kept in lower case by the full Unicode mapping, under which U+0130 becomes two
// characters (i and a combining dot above) where the simple mapping gives i alone.
std::string lower_function_name(std::string_view name) {
    // These are the UTF-8 bytes of U+0130, so the search below works on bytes and its match is two
    // bytes long.
    constexpr std::string_view kDottedCapitalI = "\xC4\xB0";
    std::string out;
    std::size_t from = 0;
    // Text between two dotted capitals goes through the simple mapping, and the capital itself is
    // replaced by hand. For "F", U+0130, "X" the first pass finds it at 1, appends "f", then i
    // with the combining dot, and goes on from byte 3; the second pass finds none, appends "x" and
    // returns. A name that ends in U+0130 finishes with an empty piece.
    while (true) {
        const std::size_t at = name.find(kDottedCapitalI, from);
        out += unicode_lower(name.substr(from, at == std::string_view::npos ? name.npos : at - from));
        if (at == std::string_view::npos) return out;
        out += "i\xCC\x87";
        from = at + kDottedCapitalI.size();
    }
}

// This is a plain string comparison, so type_name has to match the result of typename letter for
// letter.
cy::Expr typename_is(cy::Expr x, std::string_view type_name) {
    return compare(call1("typename", std::move(x)), cy::ComparisonKind::Eq, literal_string(type_name));
}

// Some names differ between the languages: Edge is RELATIONSHIP, and the zoned time and datetime
// have the names without a prefix, TIME and DATE_TIME. There is no default case, so a new
// SimpleType needs a case here or it falls through to the empty view.
std::string_view simple_type_name(SimpleType t) {
    switch (t) {
        case SimpleType::Boolean: return "BOOLEAN";
        case SimpleType::String: return "STRING";
        case SimpleType::Integer: return "INTEGER";
        case SimpleType::Float: return "FLOAT";
        case SimpleType::Node: return "NODE";
        case SimpleType::Edge: return "RELATIONSHIP";
        case SimpleType::Path: return "PATH";
        case SimpleType::List: return "LIST";
        case SimpleType::Map: return "MAP";
        case SimpleType::Date: return "DATE";
        case SimpleType::LocalTime: return "LOCAL_TIME";
        case SimpleType::ZonedTime: return "TIME";
        case SimpleType::LocalDatetime: return "LOCAL_DATE_TIME";
        case SimpleType::ZonedDatetime: return "DATE_TIME";
        case SimpleType::Duration: return "DURATION";
        // These three have no single type name. lower_type_predicate answers them in cases of its
        // own, before its default case calls this function.
        case SimpleType::Number:
        case SimpleType::Any:
        case SimpleType::Nothing: break;
    }
    return {};
}

// The operands joined by AND or OR as a balanced tree, so that a list of any length nests only as deep as
// its logarithm and a later recursive walk over the expression stays shallow. Empty lists are the
// operator's unit.
cy::Expr balanced(std::vector<cy::Expr>& operands, std::size_t first, std::size_t last, cy::BinaryOpKind op) {
    // The range must hold at least one operand. An empty one would split into itself and recurse
    // without end, which is why joined answers the empty list before it calls this function.
    if (last - first == 1) return std::move(operands[first]);
    // The halves do not overlap, so each operand is moved out once, and their order is kept. Five
    // operands split at 2 and give (a0 op a1) op (a2 op (a3 op a4)), three levels where a
    // left-leaning chain would have four.
    const std::size_t middle = first + (last - first) / 2;
    cy::Expr left = balanced(operands, first, middle, op);
    return cy::Expr::binary(std::move(left), op, balanced(operands, middle, last, op));
}

cy::Expr joined(std::vector<cy::Expr> operands, cy::BinaryOpKind op) {
    // With no operands AND gives true and OR gives false, the values that change nothing when
    // combined with a further operand.
    if (operands.empty()) return boolean(op == cy::BinaryOpKind::And);
    return balanced(operands, 0, operands.size(), op);
}

// The label test of x: a node has its labels, a relationship its type as its one label.
cy::Expr label_predicate(const LabelExpr& labels, const cy::Expr& x) {
    // x is copied into every leaf test, so the result grows with the label expression: `A&B` holds
    // two copies of x, and a lone wildcard two as well. This is why x is taken by const reference
    // and not moved.
    return std::visit(
        [&](const auto& node) -> cy::Expr {
            using T = std::decay_t<decltype(node)>;
            if constexpr (std::is_same_v<T, LabelName>) {
                std::vector<cy::Expr> args;
                args.reserve(2);
                args.push_back(x);
                args.push_back(literal_string(node.name.view()));
                return cy::Expr::call("__has_label", std::move(args));
            } else if constexpr (std::is_same_v<T, LabelWildcard>) {
                // Every relationship has a type; a node needs a label.
                cy::Expr::Case c;
                // The relationship test stands first so that labels(x) is left to the ELSE branch
                // and is not asked of a relationship.
                c.whens.emplace_back(typename_is(x, "RELATIONSHIP"), boolean(true));
                c.else_expr = Box<cy::Expr>(
                    compare(call1("size", call1("labels", x)), cy::ComparisonKind::Gt, cy::Expr::integer(0)));
                return cy::Expr(std::move(c));
            } else if constexpr (std::is_same_v<T, LabelNegation>) {
                return negate(label_predicate(*node.operand, x));
            } else {
                // What is left is a conjunction or a disjunction, both with a list of operands.
                // `A&B` becomes __has_label(x, 'A') AND __has_label(x, 'B'), and nested operands
                // recurse through the same function.
                constexpr bool kAnd = std::is_same_v<T, LabelConjunction>;
                std::vector<cy::Expr> operands;
                operands.reserve(node.operands.size());
                for (const LabelExpr& operand : node.operands) operands.push_back(label_predicate(operand, x));
                return joined(std::move(operands), kAnd ? cy::BinaryOpKind::And : cy::BinaryOpKind::Or);
            }
        },
        labels.node);
}

LowerResult<cy::Expr> lower_type_predicate(const Expr& operand, const GqlType& kind, bool negated,
                                           LoweringContext& cx) {
    // NOT (typename(x) = 'T' OR ...) and coalesce(... IN labels(x), false): a few nodes above the operand.
    LoweringDepth depth(cx, 4);
    if (auto deep = depth.check(operand.span())) return std::unexpected(std::move(*deep));
    // A union lowers the operand once per member (which lowers it first): no copy of its own is needed.
    const auto* u = std::get_if<UnionType>(&kind.kind);
    // For a union with members x is a null literal that merely fills the slot, as the union branch
    // does not read it. An empty union still has its operand lowered, so an error in the operand
    // is reported, and its predicate then comes out as false from joined.
    auto x = u != nullptr && !u->alternatives.empty() ? LowerResult<cy::Expr>(cy::Literal::null()) : lower_expr(operand, cx);
    if (!x) return x;
    auto predicate = std::visit(
        [&](const auto& k) -> LowerResult<cy::Expr> {
            using T = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<T, SimpleType>) {
                switch (k) {
                    // ANY holds for every value but null and NOTHING for null alone, so both
                    // become null tests and need no typename.
                    case SimpleType::Any: return cy::Expr(cy::Expr::IsNotNull{Box<cy::Expr>(std::move(*x))});
                    case SimpleType::Nothing: return cy::Expr(cy::Expr::IsNull{Box<cy::Expr>(std::move(*x))});
                    case SimpleType::Number: {
                        // The first comparison is built in a statement of its own because it
                        // copies *x while the second moves it. As two arguments of one call they
                        // could be evaluated in either order, and the copy might be taken from an
                        // operand already moved away.
                        cy::Expr integer = typename_is(*x, "INTEGER");
                        return cy::Expr::binary(std::move(integer), cy::BinaryOpKind::Or,
                                                typename_is(std::move(*x), "FLOAT"));
                    }
                    default: return typename_is(std::move(*x), simple_type_name(k));
                }
            } else if constexpr (std::is_same_v<T, LabeledType>) {
                // A label test that comes out as null counts as false. The coalesce sits inside
                // the negation added at the end, so the negated predicate gives true in that case
                // and not null.
                std::vector<cy::Expr> args;
                args.reserve(2);
                args.push_back(label_predicate(k.labels, *x));
                args.push_back(boolean(false));
                return cy::Expr::call("coalesce", std::move(args));
            } else if constexpr (std::is_same_v<T, NormalizedType>) {
                std::vector<cy::Expr> args;
                args.push_back(std::move(*x));
                // A form is passed on when one was written; otherwise the built-in gets one
                // argument and applies its own default.
                if (k.form) args.push_back(literal_string(*k.form));
                return cy::Expr::call("gql_is_normalized", std::move(args));
            } else {
                // Each member lowers the operand again, so each holds its own copy.
                std::vector<cy::Expr> members;
                members.reserve(k.alternatives.size());
                for (const GqlType& member : k.alternatives) {
                    // Members are lowered without negation, and the finished OR is negated once.
                    // NOT over INTEGER or STRING thus means neither of them; negating each member
                    // and joining with OR would hold for an integer too, since it is not a string.
                    auto m = lower_type_predicate(operand, member, false, cx);
                    if (!m) return m;
                    members.push_back(std::move(*m));
                }
                return joined(std::move(members), cy::BinaryOpKind::Or);
            }
        },
        kind.kind);
    // An error and a plain predicate leave here unchanged, so the dereference below meets a
    // successful result.
    if (!predicate || !negated) return predicate;
    return negate(std::move(*predicate));
}

// Call this after comparison has returned none. A comparison operator that got here would fall
// into the default and silently become Concat, and so would a new BinaryOp that is given no case
// in either switch.
cy::BinaryOpKind arithmetic_or_logic(BinaryOp op) {
    switch (op) {
        case BinaryOp::Or: return cy::BinaryOpKind::Or;
        case BinaryOp::Xor: return cy::BinaryOpKind::Xor;
        case BinaryOp::And: return cy::BinaryOpKind::And;
        case BinaryOp::Add: return cy::BinaryOpKind::Add;
        case BinaryOp::Sub: return cy::BinaryOpKind::Sub;
        case BinaryOp::Mul: return cy::BinaryOpKind::Mul;
        case BinaryOp::Div: return cy::BinaryOpKind::Div;
        case BinaryOp::Mod: return cy::BinaryOpKind::Mod;
        default: return cy::BinaryOpKind::Concat;
    }
}

// None means that the operator is not a comparison, and lower_expr then turns to
// arithmetic_or_logic.
std::optional<cy::ComparisonKind> comparison(BinaryOp op) {
    switch (op) {
        case BinaryOp::Eq: return cy::ComparisonKind::Eq;
        case BinaryOp::Neq: return cy::ComparisonKind::Neq;
        case BinaryOp::Lt: return cy::ComparisonKind::Lt;
        case BinaryOp::Lte: return cy::ComparisonKind::Lte;
        case BinaryOp::Gt: return cy::ComparisonKind::Gt;
        case BinaryOp::Gte: return cy::ComparisonKind::Gte;
        default: return std::nullopt;
    }
}

Box<cy::Expr> boxed(cy::Expr e) {
    return Box<cy::Expr>(std::move(e));
}

}  // namespace

// The result has one expression per input, in the same order, and is empty for an empty list. The
// first element that fails ends the work, and what was lowered before it is dropped.
LowerResult<std::vector<cy::Expr>> lower_expr_list(const std::vector<Expr>& exprs, LoweringContext& cx) {
    std::vector<cy::Expr> out;
    out.reserve(exprs.size());
    for (const Expr& e : exprs) {
        auto lowered = lower_expr(e, cx);
        if (!lowered) return std::unexpected(std::move(lowered.error()));
        out.push_back(std::move(*lowered));
    }
    return out;
}

// Recurses over the GQL tree and builds each Cypher node from its lowered children. Children are
// lowered from left to right and the first error is passed up unchanged, so of two faulty operands
// the left one is reported. The depth check comes before the recursion, so nesting beyond the
// limit is refused as an error.
LowerResult<cy::Expr> lower_expr(const Expr& expr, LoweringContext& cx) {
    LoweringDepth depth(cx);
    if (auto deep = depth.check(expr.span())) return std::unexpected(std::move(*deep));
    return std::visit(
        [&](const auto& e) -> LowerResult<cy::Expr> {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, IntegerLit>) {
                return cy::Expr::integer(e.value);
            } else if constexpr (std::is_same_v<T, FloatLit>) {
                return cy::Expr(cy::Literal::floating(e.value));
            } else if constexpr (std::is_same_v<T, StringLit>) {
                return literal_string(e.value.view());
            } else if constexpr (std::is_same_v<T, BoolLit>) {
                return boolean(e.value);
            } else if constexpr (std::is_same_v<T, NullLit>) {
                return cy::Expr(cy::Literal::null());
            } else if constexpr (std::is_same_v<T, Variable>) {
                return cy::Expr::variable(e.name.str());
            } else if constexpr (std::is_same_v<T, ParameterRef>) {
                return cy::Expr(cy::Expr::Parameter{e.name.str()});
            } else if constexpr (std::is_same_v<T, PropertyAccess>) {
                auto base = e.with_base([&](const Expr& b) { return lower_expr(b, cx); });
                if (!base) return base;
                return cy::Expr(cy::Expr::Property{boxed(std::move(*base)), std::string(e.key())});
            } else if constexpr (std::is_same_v<T, Binary>) {
                auto lhs = lower_expr(*e.lhs, cx);
                if (!lhs) return lhs;
                auto rhs = lower_expr(*e.rhs, cx);
                if (!rhs) return rhs;
                // Comparisons are not merged into one Cypher chain. In `(a < b) < c` the inner
                // comparison stays the first operand of the outer one, which keeps the grouping of
                // the GQL tree.
                if (auto cmp = comparison(e.op)) return compare(std::move(*lhs), *cmp, std::move(*rhs));
                return cy::Expr::binary(std::move(*lhs), arithmetic_or_logic(e.op), std::move(*rhs));
            } else if constexpr (std::is_same_v<T, Unary>) {
                auto operand = lower_expr(*e.operand, cx);
                if (!operand) return operand;
                const auto op = e.op == UnaryOp::Neg ? cy::UnaryOpKind::Neg : cy::UnaryOpKind::Not;
                return cy::Expr(cy::Expr::UnaryOp{op, boxed(std::move(*operand))});
            } else if constexpr (std::is_same_v<T, Paren>) {
                // Parentheses get no node of their own, since the shape of the tree already holds
                // the grouping: `(a + b) * c` is a Mul whose left operand is an Add.
                return lower_expr(*e.inner, cx);
            } else if constexpr (std::is_same_v<T, Box<FunctionCall>>) {
                std::string name = lower_function_name(e->name.view());
                // The name is compared after lowering the case, so TRIM and Trim are caught as
                // well. The replacement bypasses canonical_function_name, which handles the other
                // names.
                name = name == "trim" ? std::string("gql_trim") : canonical_function_name(std::move(name));
                auto args = lower_expr_list(e->args, cx);
                if (!args) return std::unexpected(std::move(args.error()));
                return cy::Expr(cy::Expr::FunctionCall{std::move(name), std::move(*args), e->distinct});
            } else if constexpr (std::is_same_v<T, ListLit>) {
                auto items = lower_expr_list(e.items, cx);
                if (!items) return std::unexpected(std::move(items.error()));
                return cy::Expr(cy::Expr::ListLiteral{std::move(*items)});
            } else if constexpr (std::is_same_v<T, MapLit>) {
                cy::Expr::MapLiteral map;
                map.entries.reserve(e.entries.size());
                for (const auto& [key, value] : e.entries) {
                    auto v = lower_expr(value, cx);
                    if (!v) return v;
                    // Entries keep their written order, and a repeated key is passed on as it
                    // stands, not merged.
                    map.entries.emplace_back(key.str(), std::move(*v));
                }
                return cy::Expr(std::move(map));
            } else if constexpr (std::is_same_v<T, Box<CaseExpr>>) {
                cy::Expr::Case out;
                // With an operand the WHEN parts are values to compare with it; without one they
                // are conditions, and out.operand stays unset to tell the two forms apart.
                if (e->operand) {
                    auto operand = lower_expr(**e->operand, cx);
                    if (!operand) return operand;
                    out.operand = boxed(std::move(*operand));
                }
                out.whens.reserve(e->arms.size());
                // The order of the arms must be kept, because CASE takes the first arm that
                // matches.
                for (const CaseArm& arm : e->arms) {
                    auto when = lower_expr(arm.when, cx);
                    if (!when) return when;
                    auto then = lower_expr(arm.then, cx);
                    if (!then) return then;
                    out.whens.emplace_back(std::move(*when), std::move(*then));
                }
                // A missing ELSE stays unset; no null literal is put in its place.
                if (e->else_) {
                    auto otherwise = lower_expr(**e->else_, cx);
                    if (!otherwise) return otherwise;
                    out.else_expr = boxed(std::move(*otherwise));
                }
                return cy::Expr(std::move(out));
            } else if constexpr (std::is_same_v<T, IndexExpr>) {
                auto base = lower_expr(*e.base, cx);
                if (!base) return base;
                auto index = lower_expr(*e.index, cx);
                if (!index) return index;
                return cy::Expr(cy::Expr::ListIndex{boxed(std::move(*base)), boxed(std::move(*index))});
            } else if constexpr (std::is_same_v<T, IsNull>) {
                auto operand = lower_expr(*e.operand, cx);
                if (!operand) return operand;
                // The negated form picks the opposite node and adds no NOT around the test, unlike
                // the type predicates.
                if (e.negated) return cy::Expr(cy::Expr::IsNotNull{boxed(std::move(*operand))});
                return cy::Expr(cy::Expr::IsNull{boxed(std::move(*operand))});
            } else if constexpr (std::is_same_v<T, ExistsSubquery>) {
                // The conditional makes a copy of the visible variables, so the body can refer to
                // them while the scope of the surrounding expression stays as it was. Without a
                // current scope the body starts with an empty one.
                auto body = lower_query_body(*e.body, cx, cx.scope != nullptr ? *cx.scope : Scope{});
                if (!body) return std::unexpected(std::move(body.error()));
                return cy::Expr(cy::Expr::FullExistentialSubquery{Box<cy::SingleQuery>(std::move(*body))});
            } else {
                // TypePredicate has to be the last alternative left. A new kind of expression
                // without a branch above stops the build here and is not mistaken for a type
                // predicate.
                static_assert(std::is_same_v<T, TypePredicate>);
                return lower_type_predicate(*e.operand, *e.kind, e.negated, cx);
            }
        },
        expr.node);
}

}  // namespace pelmanor::gql
