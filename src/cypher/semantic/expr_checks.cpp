/*
 * Checks an expression tree before it runs: names must be bound, functions known, and operands
 * whose type is plain from the query text must fit their operator. check_expr visits the tree and
 * calls itself on the children, generally before judging the node itself, so the innermost error
 * tends to be reported first. Type checks act on literals and on the kinds kept in the scope;
 * whatever cannot be decided from these passes and is left to run time. Expressions that bind
 * variables, such as comprehensions, reduce and pattern subqueries, check their inner parts
 * against a cloned scope, so the caller's scope is never changed.
 */
#include "cypher/semantic/expr_checks.h"

#include <fmt/format.h>

#include <algorithm>

#include "cypher/functions/function_table.h"
#include "cypher/parser/ast_pattern.h"
#include "cypher/parser/parse_util.h"
#include "cypher/semantic/aggregate_detect.h"
#include "cypher/semantic/validate.h"

namespace pelmanor {

namespace {

bool is_arithmetic(BinaryOpKind op) {
    return op == BinaryOpKind::Add || op == BinaryOpKind::Sub || op == BinaryOpKind::Mul ||
           op == BinaryOpKind::Div || op == BinaryOpKind::Mod || op == BinaryOpKind::Pow;
}

const Literal* literal_of(const Expr& e) { return e.as<Literal>(); }

bool is_literal_kind(const Expr& e, LiteralKind kind) {
    const Literal* l = literal_of(e);
    return l != nullptr && l->kind == kind;
}

// Null is set apart because it is a legal value wherever a list, map or entity is expected;
// rejecting it would refuse valid queries.
bool is_non_null_literal(const Expr& e) {
    const Literal* l = literal_of(e);
    return l != nullptr && l->kind != LiteralKind::Null;
}

// The static type of literals, list literals and map literals; nothing for null and everything else.
std::optional<std::string_view> static_type_name(const Expr& e) {
    if (const Literal* l = literal_of(e)) {
        switch (l->kind) {
            // Null fits every type, so it must not count as a mismatch; callers read the empty
            // result as "cannot tell".
            case LiteralKind::Null: return std::nullopt;
            case LiteralKind::Bool: return "BOOLEAN";
            case LiteralKind::Integer: return "INTEGER";
            case LiteralKind::Float: return "FLOAT";
            case LiteralKind::String: return "STRING";
        }
    }
    if (e.kind() == ExprKind::ListLiteral) return "LIST";
    if (e.kind() == ExprKind::MapLiteral) return "MAP";
    return std::nullopt;
}

// Boolean, string, list and map literals: the operands that never take part in arithmetic.
bool is_non_numeric_constant(const Expr& e) {
    // Null is left out on purpose, as arithmetic on null is valid and yields null.
    return is_literal_kind(e, LiteralKind::Bool) || is_literal_kind(e, LiteralKind::String) ||
           e.kind() == ExprKind::ListLiteral || e.kind() == ExprKind::MapLiteral;
}

bool is_number_literal(const Expr& e) {
    return is_literal_kind(e, LiteralKind::Integer) || is_literal_kind(e, LiteralKind::Float);
}

// Returns the error alone, without a result type, so callers can return it directly as their own
// result.
std::unexpected<CypherError> fail_numeric(std::string_view left, std::string_view right) {
    return semantic_check_fail(
        fmt::format("Type mismatch: expected numeric operands but got {} and {}", left, right));
}

// The predicate uses `variable` directly as an operand of an arithmetic operator, looking through binary
// operators, unary operands and comparison operands.
bool variable_in_arithmetic(const Expr& e, std::string_view variable) {
    // Matches the bare variable only; `x.y` or `size(x)` may well be numeric even if x is not.
    auto is_var = [&](const Expr& x) {
        const auto* v = x.as<Expr::Variable>();
        return v != nullptr && v->name == variable;
    };
    if (const auto* b = e.as<Expr::BinaryOp>()) {
        // For `x % 2 = 0` the comparison branch below passes on `x % 2`, whose left operand is the
        // variable, so the answer is true. If neither operand is the variable itself, the search
        // goes on inside both.
        if (is_arithmetic(b->op) && (is_var(*b->left) || is_var(*b->right))) return true;
        return variable_in_arithmetic(*b->left, variable) || variable_in_arithmetic(*b->right, variable);
    }
    if (const auto* u = e.as<Expr::UnaryOp>()) return variable_in_arithmetic(*u->operand, variable);
    if (const auto* c = e.as<Expr::Comparison>()) {
        if (variable_in_arithmetic(*c->first, variable)) return true;
        // Each link pairs an operator with its right-hand operand, so the second member is the
        // expression to search.
        for (const auto& link : c->chain)
            if (variable_in_arithmetic(link.second, variable)) return true;
    }
    return false;
}

// A call of rand() or timestamp(), found through property bases, operands and call arguments.
bool calls_non_constant(const Expr& e) {
    // Follows just the node types tested here; under any other kind of expression a call is not
    // looked for, and the answer is false.
    if (const auto* p = e.as<Expr::Property>()) return calls_non_constant(*p->base);
    if (const auto* b = e.as<Expr::BinaryOp>()) return calls_non_constant(*b->left) || calls_non_constant(*b->right);
    if (const auto* u = e.as<Expr::UnaryOp>()) return calls_non_constant(*u->operand);
    if (const auto* f = e.as<Expr::FunctionCall>()) {
        if (f->name == "rand" || f->name == "timestamp") return true;
        return std::any_of(f->args.begin(), f->args.end(), calls_non_constant);
    }
    return false;
}

// Names the parser generates for elements the query leaves anonymous begin with two underscores.
bool is_generated_name(std::string_view name) { return name.starts_with("__"); }

// Arguments come first, then mismatches that the scope or a literal makes certain, then the
// aggregate rules, and last whether the function exists. An unknown function with an undefined
// argument is thus reported for the argument.
CypherResult<void> check_function_call(const Expr::FunctionCall& call, const VariableScope& scope) {
    for (const Expr& arg : call.args) PELMANOR_CHECK(check_expr(arg, scope));
    const std::string& name = call.name;
    if (call.args.size() == 1) {
        const Expr& arg = call.args.front();
        if (const auto* v = arg.as<Expr::Variable>()) {
            // Only a bare variable has a recorded kind. A Scalar may hold anything, so just the
            // kinds that can never suit the function are refused.
            if (auto kind = scope_lookup(scope, v->name)) {
                if (name == "type" && *kind == VariableKind::Node)
                    return semantic_check_fail("Type mismatch: expected Relationship but got Node");
                if (name == "size" && *kind == VariableKind::Path)
                    return semantic_check_fail("Type mismatch: expected String or List but got Path");
                if (name == "length" && (*kind == VariableKind::Node || *kind == VariableKind::Relationship))
                    return semantic_check_fail(fmt::format(
                        "Type mismatch: expected String, Path, or List but got {}", variable_kind_name(*kind)));
                if (name == "labels" && *kind == VariableKind::Path)
                    return semantic_check_fail("Type mismatch: expected Node but got Path");
            }
        }
        if (name == "size" && arg.kind() == ExprKind::PatternPredicate)
            return semantic_check_fail("Type mismatch: expected String or List but got pattern predicate");
        if (name == "properties") {
            // Null has no static type and passes, and a map literal is a valid argument;
            // `properties('a')` fails with STRING.
            if (auto type = static_type_name(arg); type && arg.kind() != ExprKind::MapLiteral)
                return semantic_check_fail(
                    fmt::format("Type mismatch: expected Node, Relationship, or Map but got {}", *type));
        }
    }
    bool aggregate = is_aggregate_function(name);
    if (aggregate) {
        for (const Expr& arg : call.args) {
            // Looks into each argument, so `sum(count(x))` is refused although each of the two
            // calls is fine alone.
            if (contains_aggregate(arg))
                return semantic_check_fail("Can't use aggregate functions inside of aggregate functions.");
            if (calls_non_constant(arg))
                return semantic_check_fail("Can't use non-constant expression with an aggregation function");
        }
    }
    // Names with these two prefixes are accepted without a lookup. Aggregates are accepted by
    // their own test, so they do not depend on is_known_function.
    if (name.starts_with("apoc.") || name.starts_with("gds.") || aggregate || is_known_function(name)) return {};
    return semantic_check_fail(fmt::format("Unknown function: {}", name));
}

// Every variable a pattern predicate names must already be bound: such a pattern cannot introduce any.
CypherResult<void> check_pattern_predicate(const MatchClause& match, const VariableScope& scope) {
    auto bound = [&](const std::optional<std::string>& v) -> CypherResult<void> {
        // Generated names stand for elements the query did not name; they are not in the scope,
        // and without this exception `(a)-->()` would fail as undefined.
        if (v && !is_generated_name(*v) && !scope_contains(scope, *v)) return fail_not_defined(*v);
        return {};
    };
    for (const PatternPart& part : match.pattern.parts) {
        PELMANOR_CHECK(bound(part.element.node.variable));
        for (const PatternChain& hop : part.element.chain) {
            PELMANOR_CHECK(bound(hop.rel.variable));
            PELMANOR_CHECK(bound(hop.node.variable));
        }
    }
    return {};
}

// Declared ahead of its definition because check_element_exprs calls it earlier.
CypherResult<void> check_optional(const std::optional<Box<Expr>>& e, const VariableScope& scope);

// The scope inside a pattern of an expression: the outer variables and those the pattern binds.
VariableScope scope_with_pattern(const VariableScope& scope, const Pattern& pattern) {
    // Works on a copy, so the pattern's variables disappear again when the enclosing expression
    // has been checked.
    VariableScope inner = clone_scope(scope);
    auto add = [&inner](const std::optional<std::string>& v, VariableKind kind) {
        // A name that is already visible refers to the outer variable and keeps its recorded kind;
        // inserting it again could turn a known relationship into a node.
        if (v && !scope_contains(inner, *v)) scope_insert(inner, *v, kind);
    };
    for (const PatternPart& part : pattern.parts) {
        add(part.variable, VariableKind::Path);
        add(part.element.node.variable, VariableKind::Node);
        for (const PatternChain& hop : part.element.chain) {
            add(hop.rel.variable, VariableKind::Relationship);
            add(hop.node.variable, VariableKind::Node);
        }
    }
    return inner;
}

// The property maps, dynamic labels and types and inline WHERE of a pattern's elements.
template <typename ElementPattern>
CypherResult<void> check_element_exprs(const ElementPattern& p, const VariableScope& scope) {
    PELMANOR_CHECK(check_expr(p.properties, scope));
    // Nodes carry dynamic labels and relationships dynamic types. The branch that does not apply
    // is discarded when the template is instantiated, so one function serves both pattern types.
    if constexpr (std::is_same_v<ElementPattern, NodePattern>) {
        for (const Expr& e : p.dynamic_labels) PELMANOR_CHECK(check_expr(e, scope));
    } else {
        for (const Expr& e : p.dynamic_types) PELMANOR_CHECK(check_expr(e, scope));
    }
    return check_optional(p.where_pred, scope);
}

// Expects a scope that already holds the variables of the whole pattern, as scope_with_pattern
// builds it; an element's expressions may then name elements further to the right.
CypherResult<void> check_pattern_exprs(const Pattern& pattern, const VariableScope& scope) {
    for (const PatternPart& part : pattern.parts) {
        PELMANOR_CHECK(check_element_exprs(part.element.node, scope));
        for (const PatternChain& hop : part.element.chain) {
            PELMANOR_CHECK(check_element_exprs(hop.rel, scope));
            PELMANOR_CHECK(check_element_exprs(hop.node, scope));
        }
    }
    return {};
}

// EXISTS { pattern WHERE ... } and COUNT { ... } in their pattern form.
CypherResult<void> check_match_body(const MatchClause& match, const VariableScope& scope) {
    // Both the pattern's own expressions and the WHERE see the inner scope, so in `EXISTS {
    // (a)-->(b) WHERE b.x = 1 }` the variable b needs no outer binding.
    const VariableScope inner = scope_with_pattern(scope, match.pattern);
    PELMANOR_CHECK(check_pattern_exprs(match.pattern, inner));
    return check_expr(match.where_clause, inner);
}

// Like check_match_body, with two additions: the comprehension's path variable and a projection,
// which is evaluated for each match and so sees the same names as the WHERE.
CypherResult<void> check_pattern_comprehension(const Expr::PatternComprehension& pc, const VariableScope& scope) {
    VariableScope inner = scope_with_pattern(scope, pc.match_clause->pattern);
    if (pc.variable) scope_insert(inner, *pc.variable, VariableKind::Path);
    PELMANOR_CHECK(check_pattern_exprs(pc.match_clause->pattern, inner));
    PELMANOR_CHECK(check_expr(pc.match_clause->where_clause, inner));
    return check_expr(*pc.projection, inner);
}

// The boxed counterpart of the check_expr overload for optional expressions: an absent part is
// valid.
CypherResult<void> check_optional(const std::optional<Box<Expr>>& e, const VariableScope& scope) {
    if (e) return check_expr(**e, scope);
    return {};
}

std::unexpected<CypherError> fail_property_base() {
    return semantic_check_fail("Type mismatch: property access requires a node, relationship, or map");
}

// Refuses only bases that can never have properties. Map literals and Scalar variables pass, the
// latter because they may hold a node or map at run time.
CypherResult<void> check_property(const Expr::Property& p, const VariableScope& scope) {
    PELMANOR_CHECK(check_expr(*p.base, scope));
    // The kind is known only if the base is a bare variable. An unbound name yields an empty
    // optional and matches neither test below.
    if (const auto* v = p.base->as<Expr::Variable>()) {
        auto kind = scope_lookup(scope, v->name);
        if (kind == VariableKind::LiteralScalar) return fail_property_base();
        if (kind == VariableKind::Path)
            return semantic_check_fail("Type mismatch: property access on a path is not allowed");
    }
    // `'a'.x` and `[1].x` fail here, while `null.x` passes, since a property of null is null.
    if (is_non_null_literal(*p.base) || p.base->kind() == ExprKind::ListLiteral) return fail_property_base();
    return {};
}

}  // namespace

bool contains_aggregate(const Expr& expr) { return expr_contains_aggregate(expr); }

bool is_known_function(std::string_view name) {
    // The label test the parser writes for label expressions is answered by the evaluator itself.
    return find_builtin_function(name) != nullptr || name == "__has_label";
}

// Gives the one type shared by all elements of a non-empty list literal, and nothing if the list
// is numeric, mixed or has an element of unknown type. `['a', 'b']` gives STRING; `['a', true]`
// and `['a', null]` give nothing.
std::optional<std::string_view> list_literal_type_name(const Expr& list) {
    const auto* l = list.as<Expr::ListLiteral>();
    if (l == nullptr || l->elements.empty()) return std::nullopt;
    std::optional<std::string_view> common;
    for (const Expr& e : l->elements) {
        auto type = static_type_name(e);
        // One number is enough to stop: the result is used to prove that arithmetic on the
        // elements must fail, which does not hold if some element is numeric.
        if (!type || *type == "INTEGER" || *type == "FLOAT") return std::nullopt;
        if (common && *common != *type) return std::nullopt;
        common = type;
    }
    return common;
}

// Fails only if both sides have a static type and at least one is not a number. `true * 2` is
// refused, while `true * n` passes because the type of n is unknown.
CypherResult<void> check_numeric_operands(const Expr& left, const Expr& right, BinaryOpKind op) {
    if (op == BinaryOpKind::Add) {
        // For `+`, a string or list on either side means concatenation, so `1 + 'a'` and `[1] + 2`
        // are valid, whereas `1 - 'a'` goes on to the numeric test.
        auto concatenates = [](const Expr& e) {
            return is_literal_kind(e, LiteralKind::String) || e.kind() == ExprKind::ListLiteral;
        };
        if (concatenates(left) || concatenates(right)) return {};
    }
    // Dereferencing the left type is valid because every constant accepted by
    // is_non_numeric_constant has a static type.
    if (is_non_numeric_constant(left) && static_type_name(right))
        return fail_numeric(*static_type_name(left), *static_type_name(right));
    // Testing the left side for a number suffices: any other typed constant there has already
    // failed above, since the right side is typed too. A null on the left passes.
    if (is_non_numeric_constant(right) && is_number_literal(left))
        return fail_numeric(*static_type_name(left), *static_type_name(right));
    return {};
}

// Literals, lists and maps show their type in the query text; variables, calls and parameters may
// turn out Boolean and are accepted.
CypherResult<void> check_boolean_operand(const Expr& operand) {
    std::string_view got;
    if (const Literal* l = literal_of(operand)) {
        switch (l->kind) {
            case LiteralKind::Integer: got = "Integer"; break;
            case LiteralKind::Float: got = "Float"; break;
            case LiteralKind::String: got = "String"; break;
            // Boolean literals and null end here, both valid in three-valued logic.
            default: return {};
        }
    } else if (operand.kind() == ExprKind::ListLiteral) {
        got = "List";
    } else if (operand.kind() == ExprKind::MapLiteral) {
        got = "Map";
    } else {
        return {};
    }
    return semantic_check_fail(fmt::format("Type mismatch: expected Boolean but was {}", got));
}

// An absent expression, such as a missing property map or LIMIT, counts as valid, so callers need
// no test of their own.
CypherResult<void> check_expr(const std::optional<Expr>& expr, const VariableScope& scope) {
    if (expr) return check_expr(*expr, scope);
    return {};
}

// Dispatches at compile time on the node type held by the variant. A new node type needs a branch
// here; without one it would reach the last branch and pass unchecked.
CypherResult<void> check_expr(const Expr& expr, const VariableScope& scope) {
    return std::visit(
        [&scope](const auto& n) -> CypherResult<void> {
            using T = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<T, Expr::Variable>) {
                // In a scope that is not strict, unknown names are tolerated.
                if (scope.strict && !scope_contains(scope, n.name)) return fail_not_defined(n.name);
                return {};
            } else if constexpr (std::is_same_v<T, Expr::Property>) {
                return check_property(n, scope);
            } else if constexpr (std::is_same_v<T, Expr::BinaryOp>) {
                // Both operands are checked in full before their types are compared, so an
                // undefined name inside one takes precedence over a type mismatch.
                PELMANOR_CHECK(check_expr(*n.left, scope));
                PELMANOR_CHECK(check_expr(*n.right, scope));
                if (is_arithmetic(n.op)) return check_numeric_operands(*n.left, *n.right, n.op);
                // What is neither arithmetic nor Concat is treated as a Boolean connective, so a
                // literal 1 on either side fails with "was Integer".
                if (n.op == BinaryOpKind::Concat) return {};
                PELMANOR_CHECK(check_boolean_operand(*n.left));
                return check_boolean_operand(*n.right);
            } else if constexpr (std::is_same_v<T, Expr::UnaryOp>) {
                PELMANOR_CHECK(check_expr(*n.operand, scope));
                // Negating a number needs no check here; only NOT demands a Boolean.
                if (n.op == UnaryOpKind::Not) return check_boolean_operand(*n.operand);
                return {};
            } else if constexpr (std::is_same_v<T, Expr::Comparison>) {
                PELMANOR_CHECK(check_expr(*n.first, scope));
                // A chain such as `a < b < c` keeps a as the first operand and the others as
                // links, all of which must be visited.
                for (const auto& link : n.chain) PELMANOR_CHECK(check_expr(link.second, scope));
                return {};
            } else if constexpr (std::is_same_v<T, Expr::FunctionCall>) {
                return check_function_call(n, scope);
            } else if constexpr (std::is_same_v<T, Expr::ListLiteral>) {
                for (const Expr& e : n.elements) PELMANOR_CHECK(check_expr(e, scope));
                return {};
            } else if constexpr (std::is_same_v<T, Expr::MapLiteral>) {
                for (const auto& entry : n.entries) PELMANOR_CHECK(check_expr(entry.second, scope));
                return {};
            } else if constexpr (std::is_same_v<T, Expr::Case>) {
                PELMANOR_CHECK(check_optional(n.operand, scope));
                // Serves both forms of CASE: with an operand the WHEN parts are values to compare,
                // without one they are conditions, so their type is not judged.
                for (const auto& [when, then] : n.whens) {
                    PELMANOR_CHECK(check_expr(when, scope));
                    PELMANOR_CHECK(check_expr(then, scope));
                }
                return check_optional(n.else_expr, scope);
            } else if constexpr (std::is_same_v<T, Expr::In>) {
                PELMANOR_CHECK(check_expr(*n.element, scope));
                PELMANOR_CHECK(check_expr(*n.list, scope));
                // `x IN null` is valid and yields null, so only other literals and maps are
                // refused; a variable on the right passes unjudged.
                if (is_non_null_literal(*n.list) || n.list->kind() == ExprKind::MapLiteral)
                    return semantic_check_fail("IN requires a list on the right side");
                return {};
            } else if constexpr (std::is_same_v<T, Expr::IsNull> || std::is_same_v<T, Expr::IsNotNull>) {
                return check_expr(*n.operand, scope);
            } else if constexpr (std::is_same_v<T, Expr::IsTyped>) {
                return check_expr(*n.expr, scope);
            } else if constexpr (std::is_same_v<T, Expr::StringOp>) {
                PELMANOR_CHECK(check_expr(*n.left, scope));
                return check_expr(*n.right, scope);
            } else if constexpr (std::is_same_v<T, Expr::ListIndex>) {
                PELMANOR_CHECK(check_expr(*n.list, scope));
                return check_expr(*n.index, scope);
            } else if constexpr (std::is_same_v<T, Expr::ListSlice>) {
                PELMANOR_CHECK(check_expr(*n.list, scope));
                PELMANOR_CHECK(check_optional(n.start, scope));
                return check_optional(n.end, scope);
            } else if constexpr (std::is_same_v<T, Expr::ListComprehension>) {
                // Checked in the outer scope, because the element variable does not exist while
                // the list itself is evaluated.
                PELMANOR_CHECK(check_expr(*n.list_expr, scope));
                // An aggregate works over rows, while this expression is evaluated once per list
                // element, so the two cannot be combined.
                if (n.map_expr && contains_aggregate(**n.map_expr))
                    return semantic_check_fail("Can't use aggregate functions inside of list comprehensions");
                VariableScope inner = clone_scope(scope);
                scope_insert(inner, n.variable, VariableKind::Scalar);
                PELMANOR_CHECK(check_optional(n.filter, inner));
                return check_optional(n.map_expr, inner);
            } else if constexpr (std::is_same_v<T, Expr::PatternPredicate>) {
                return check_pattern_predicate(*n.match, scope);
            } else if constexpr (std::is_same_v<T, Expr::QuantifierExpr>) {
                PELMANOR_CHECK(check_expr(*n.list_expr, scope));
                // In `any(x IN ['a', 'b'] WHERE x % 2 = 0)` the list type is STRING and x is an
                // operand of `%`, so the query fails before it runs. The test precedes the check
                // of the predicate, so this error wins over an undefined name there.
                if (auto type = list_literal_type_name(*n.list_expr);
                    type && variable_in_arithmetic(*n.predicate, n.variable))
                    return fail_numeric(*type, "INTEGER");
                VariableScope inner = clone_scope(scope);
                scope_insert(inner, n.variable, VariableKind::Scalar);
                return check_expr(*n.predicate, inner);
            } else if constexpr (std::is_same_v<T, Expr::PatternComprehension>) {
                return check_pattern_comprehension(n, scope);
            } else if constexpr (std::is_same_v<T, Expr::Reduce>) {
                // The start value and the list are evaluated before the loop begins, so neither
                // may refer to the accumulator or element that it introduces.
                PELMANOR_CHECK(check_expr(*n.initial, scope));
                PELMANOR_CHECK(check_expr(*n.list_expr, scope));
                // Accumulator and element hold values of any kind.
                VariableScope inner = clone_scope(scope);
                scope_insert(inner, n.accumulator, VariableKind::Scalar);
                scope_insert(inner, n.variable, VariableKind::Scalar);
                return check_expr(*n.update_expr, inner);
            } else if constexpr (std::is_same_v<T, Expr::MapProjection>) {
                // The literal entries are checked in the same scope as the projected expression,
                // since a projection binds no variables.
                PELMANOR_CHECK(check_expr(*n.expr, scope));
                for (const auto& entry : n.literal_entries) PELMANOR_CHECK(check_expr(entry.second, scope));
                return {};
            } else if constexpr (std::is_same_v<T, Expr::ExistentialSubquery> ||
                                 std::is_same_v<T, Expr::CountSubquery>) {
                // These two forms hold a single MATCH and can be checked here; the forms below
                // hold a whole query and go to the query validator with the outer scope.
                return check_match_body(*n.match, scope);
            } else if constexpr (std::is_same_v<T, Expr::FullExistentialSubquery> ||
                                 std::is_same_v<T, Expr::CollectSubquery>) {
                return validate_subquery_body(*n.query, scope);
            } else {
                // Literals and parameters.
                return {};
            }
        },
        expr.node);
}

}  // namespace pelmanor
