/*
 * Validates the projection part of WITH and RETURN: items, aliases, grouping, DISTINCT, ORDER BY,
 * SKIP and LIMIT. check_with also builds the scope that the clauses after it see, while
 * check_return just accepts or refuses. Grouping is decided by comparing text: collect_refs spells
 * what an expression reads outside its aggregates as n or n.age, grouping_key_names spells the
 * keys the same way, and expr_key_text does it for aggregate calls, so these spellings have to
 * change together. The checks stop at the first violation.
 */
#include "cypher/semantic/projection_checks.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>

#include "core/graph/id_hash.h"
#include "cypher/parser/parse_util.h"
#include "cypher/semantic/aggregate_detect.h"
#include "cypher/semantic/expr_checks.h"

namespace pelmanor {

namespace {

using ExprFn = std::function<void(const Expr&)>;

// Calls `fn` on the direct operands of the expression kinds that introduce no variable of their own:
// property bases, operator and comparison operands, call arguments, list and map elements, CASE parts,
// IN, null and type tests, string operators, indexing and slicing. Comprehensions, quantifiers, reduce,
// map projections and subqueries are not looked into.
void for_each_operand(const Expr& e, const ExprFn& fn) {
    auto opt = [&fn](const std::optional<Box<Expr>>& x) {
        if (x) fn(**x);
    };
    // A kind without a branch is passed over silently. A new kind with operands needs one here, or
    // the references and aggregates beneath it go unseen by the collectors.
    std::visit(
        [&](const auto& n) {
            using T = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<T, Expr::Property>) {
                fn(*n.base);
            } else if constexpr (std::is_same_v<T, Expr::BinaryOp> || std::is_same_v<T, Expr::StringOp>) {
                fn(*n.left);
                fn(*n.right);
            } else if constexpr (std::is_same_v<T, Expr::UnaryOp> || std::is_same_v<T, Expr::IsNull> ||
                                 std::is_same_v<T, Expr::IsNotNull>) {
                fn(*n.operand);
            } else if constexpr (std::is_same_v<T, Expr::IsTyped>) {
                fn(*n.expr);
            } else if constexpr (std::is_same_v<T, Expr::Comparison>) {
                fn(*n.first);
                for (const auto& link : n.chain) fn(link.second);
            } else if constexpr (std::is_same_v<T, Expr::FunctionCall>) {
                for (const Expr& a : n.args) fn(a);
            } else if constexpr (std::is_same_v<T, Expr::ListLiteral>) {
                for (const Expr& a : n.elements) fn(a);
            } else if constexpr (std::is_same_v<T, Expr::MapLiteral>) {
                for (const auto& entry : n.entries) fn(entry.second);
            } else if constexpr (std::is_same_v<T, Expr::Case>) {
                opt(n.operand);
                for (const auto& [when, then] : n.whens) {
                    fn(when);
                    fn(then);
                }
                opt(n.else_expr);
            } else if constexpr (std::is_same_v<T, Expr::In>) {
                fn(*n.element);
                fn(*n.list);
            } else if constexpr (std::is_same_v<T, Expr::ListIndex>) {
                fn(*n.list);
                fn(*n.index);
            } else if constexpr (std::is_same_v<T, Expr::ListSlice>) {
                fn(*n.list);
                opt(n.start);
                opt(n.end);
            }
        },
        e.node);
}

const Expr::Variable* as_variable(const Expr& e) { return e.as<Expr::Variable>(); }

bool is_aggregate_call(const Expr& e) {
    const auto* f = e.as<Expr::FunctionCall>();
    return f != nullptr && is_aggregate_function(f->name);
}

// Declared early because it and collect_scoped_refs call each other.
void collect_refs(const Expr& e, std::vector<std::string>& out);

// The references inside an expression that binds variables of its own (list comprehension, quantifier,
// reduce), less those to the names it binds; false for every other kind. An aggregate inside such an
// expression aggregates the group, so the other variables it reads must group it too.
bool collect_scoped_refs(const Expr& e, std::vector<std::string>& out) {
    // Parts evaluated while the bound names exist; their references are filtered below. For [x IN
    // n.list WHERE x > m.min | x.v] they give x, m.min and x.v, of which m.min is kept, next to
    // n.list from the source.
    std::vector<const Expr*> parts;
    std::vector<std::string_view> bound;
    auto opt = [&parts](const std::optional<Box<Expr>>& x) {
        if (x) parts.push_back(&**x);
    };
    if (const auto* c = e.as<Expr::ListComprehension>()) {
        // The source list is evaluated outside the binding, so the x after IN in [x IN x | x] is
        // the outer variable and stays a reference.
        collect_refs(*c->list_expr, out);
        bound = {c->variable};
        opt(c->filter);
        opt(c->map_expr);
    } else if (const auto* q = e.as<Expr::QuantifierExpr>()) {
        collect_refs(*q->list_expr, out);
        bound = {q->variable};
        parts.push_back(&*q->predicate);
    } else if (const auto* r = e.as<Expr::Reduce>()) {
        collect_refs(*r->initial, out);
        collect_refs(*r->list_expr, out);
        bound = {r->accumulator, r->variable};
        parts.push_back(&*r->update_expr);
    } else {
        return false;
    }
    std::vector<std::string> inner;
    for (const Expr* part : parts) collect_refs(*part, inner);
    for (std::string& ref : inner) {
        // A reference without a dot keeps its full length, as find then returns npos: x gives x,
        // and x.name gives x too. The view points into ref, so the move must come after the
        // comparison.
        const std::string_view base = std::string_view(ref).substr(0, ref.find('.'));
        if (std::find(bound.begin(), bound.end(), base) == bound.end()) out.push_back(std::move(ref));
    }
    return true;
}

void collect_refs(const Expr& e, std::vector<std::string>& out) {
    // Binding expressions come first because for_each_operand does not enter them; left to it,
    // their references would be lost.
    if (collect_scoped_refs(e, out)) return;
    if (const auto* m = e.as<Expr::MapProjection>()) {
        collect_refs(*m->expr, out);
        for (const auto& entry : m->literal_entries) collect_refs(entry.second, out);
        return;
    }
    if (const auto* v = as_variable(e)) {
        out.push_back(v->name);
        return;
    }
    if (const auto* p = e.as<Expr::Property>()) {
        // A property read directly from a variable is one reference, n.age, without a separate n.
        // For n.a.b the outer base is no variable, so the recursion goes one level down and yields
        // n.a.
        if (const auto* base = as_variable(*p->base)) {
            out.push_back(fmt::format("{}.{}", base->name, p->key));
            return;
        }
    }
    // Arguments of an aggregate are read per row and not per group, so they need no grouping key:
    // n.age + count(m) gives n.age alone.
    if (is_aggregate_call(e)) return;
    for_each_operand(e, [&out](const Expr& c) { collect_refs(c, out); });
}

void collect_aggregate_texts(const Expr& e, std::vector<std::string>& out) {
    // Stops at the aggregate, so its text stands for the whole call: sum(n.x) + count(m) gives two
    // texts.
    if (is_aggregate_call(e)) {
        out.push_back(expr_key_text(e));
        return;
    }
    for_each_operand(e, [&out](const Expr& c) { collect_aggregate_texts(c, out); });
}

// Where a pattern predicate may stand: its truth counts in boolean positions only.
bool value_pattern_at(const Expr& e, bool value_position) {
    bool found = false;
    auto at = [&found](const Expr& c, bool value) { found = found || value_pattern_at(c, value); };
    std::visit(
        [&](const auto& n) {
            using T = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<T, Expr::PatternPredicate>) {
                found = value_position;
            } else if constexpr (std::is_same_v<T, Expr::UnaryOp>) {
                // NOT makes its operand a boolean position even where the whole is a value, and so
                // do AND, OR and XOR below. A pattern under NOT is therefore accepted in RETURN,
                // while one under + is not.
                at(*n.operand, n.op != UnaryOpKind::Not);
            } else if constexpr (std::is_same_v<T, Expr::BinaryOp>) {
                bool logical = n.op == BinaryOpKind::And || n.op == BinaryOpKind::Or || n.op == BinaryOpKind::Xor;
                at(*n.left, !logical);
                at(*n.right, !logical);
            } else if constexpr (std::is_same_v<T, Expr::Property>) {
                at(*n.base, true);
            } else if constexpr (std::is_same_v<T, Expr::Comparison>) {
                at(*n.first, true);
                for (const auto& link : n.chain) at(link.second, true);
            } else if constexpr (std::is_same_v<T, Expr::IsNull> || std::is_same_v<T, Expr::IsNotNull>) {
                at(*n.operand, true);
            } else if constexpr (std::is_same_v<T, Expr::FunctionCall>) {
                // exists(pattern) is the boolean form the messages recommend.
                for (const Expr& a : n.args) at(a, n.name != "exists");
            } else if constexpr (std::is_same_v<T, Expr::ListLiteral>) {
                for (const Expr& a : n.elements) at(a, true);
            } else if constexpr (std::is_same_v<T, Expr::Case>) {
                if (n.operand) at(**n.operand, true);
                for (const auto& [when, then] : n.whens) {
                    // Without a CASE operand WHEN holds a condition, where a pattern may stand;
                    // with one it holds a value to compare.
                    at(when, n.operand.has_value());
                    at(then, true);
                }
                if (n.else_expr) at(**n.else_expr, true);
            } else if constexpr (std::is_same_v<T, Expr::ListComprehension>) {
                at(*n.list_expr, true);
                if (n.filter) at(**n.filter, false);
                if (n.map_expr) at(**n.map_expr, true);
            }
        },
        e.node);
    return found;
}

// A variable read through property bases, operands and call arguments.
bool refers_to_variable(const Expr& e) {
    if (e.kind() == ExprKind::Variable) return true;
    if (const auto* p = e.as<Expr::Property>()) return refers_to_variable(*p->base);
    if (const auto* b = e.as<Expr::BinaryOp>()) return refers_to_variable(*b->left) || refers_to_variable(*b->right);
    if (const auto* u = e.as<Expr::UnaryOp>()) return refers_to_variable(*u->operand);
    if (const auto* f = e.as<Expr::FunctionCall>())
        return std::any_of(f->args.begin(), f->args.end(), refers_to_variable);
    return false;
}

// Literals other than null, negated constants and lists of constants (the empty list included).
bool is_constant(const Expr& e) {
    // Null is left out, so [1, -2] is constant and [1, null] is not.
    if (const auto* l = e.as<Literal>()) return l->kind != LiteralKind::Null;
    if (const auto* u = e.as<Expr::UnaryOp>()) return u->op == UnaryOpKind::Neg && is_constant(*u->operand);
    if (const auto* l = e.as<Expr::ListLiteral>()) return std::all_of(l->elements.begin(), l->elements.end(), is_constant);
    return false;
}

// The kind a projected name gets. A plain variable carries its kind along under the new name, and
// one the scope does not know becomes Scalar.
VariableKind projected_kind(const Expr& e, const VariableScope& scope) {
    if (const auto* v = as_variable(e)) return scope_lookup(scope, v->name).value_or(VariableKind::Scalar);
    // Comes before the list test, so [1, 2] is a LiteralScalar while [1, n] falls through to
    // ListScalar. Maps are not constants to is_constant, so a map literal is a MapScalar whatever
    // it holds.
    if (is_constant(e)) return VariableKind::LiteralScalar;
    if (e.kind() == ExprKind::MapLiteral) return VariableKind::MapScalar;
    if (e.kind() == ExprKind::ListLiteral) return VariableKind::ListScalar;
    return VariableKind::Scalar;
}

bool any_item_aggregates(const Projection& p) {
    return p.kind == Projection::Kind::Explicit &&
           std::any_of(p.items.begin(), p.items.end(),
                       [](const ProjectionItem& i) { return contains_aggregate(i.expr); });
}

// The item's expression, which may not use a pattern predicate as a value.
CypherResult<void> check_item_expr(const ProjectionItem& item, const VariableScope& scope, std::string_view clause) {
    PELMANOR_CHECK(check_expr(item.expr, scope));
    if (contains_value_pattern(item.expr))
        return semantic_check_fail(fmt::format(
            "Pattern expressions are not allowed in a {} clause (wrap in exists() or use a boolean context)", clause));
    return {};
}

// Records the alias as it tests it, so one set has to serve all the items of a projection.
CypherResult<void> check_unique_alias(const ProjectionItem& item, absl::flat_hash_set<std::string>& aliases) {
    if (item.alias && !aliases.insert(*item.alias).second)
        return semantic_check_fail(
            fmt::format("Multiple result columns with the same name are not supported: `{}`", *item.alias));
    return {};
}

// Items that aggregate may read other variables only through the grouping keys.
CypherResult<void> check_ambiguous_aggregation(const std::vector<ProjectionItem>& items) {
    if (std::none_of(items.begin(), items.end(), [](const ProjectionItem& i) { return contains_aggregate(i.expr); }))
        return {};
    // With n.name as the key, the item n.name + count(m) passes and n.age + count(m) fails. The
    // match is on the exact spelling of the reference.
    auto keys = grouping_key_names(items);
    for (const ProjectionItem& item : items) {
        if (!contains_aggregate(item.expr)) continue;
        for (const std::string& ref : nonaggregated_refs(item.expr))
            if (!keys.contains(ref))
                return semantic_check_fail(
                    "Ambiguous aggregation expression: contains both aggregation and non-aggregated variables");
    }
    return {};
}

CypherResult<void> check_grouped_sort(const Expr& sort, const absl::flat_hash_set<std::string>& keys) {
    for (const std::string& ref : nonaggregated_refs(sort))
        if (!keys.contains(ref)) return semantic_check_fail("Ambiguous aggregation expression in ORDER BY");
    return {};
}

std::unexpected<CypherError> fail_sort_on_aggregate() {
    return semantic_check_fail(
        "In a WITH/RETURN with no aggregation, it is not possible to sort on an aggregation function");
}

CypherResult<void> check_with_order_by(const WithClause& with, const VariableScope& combined) {
    bool aggregating = any_item_aggregates(with.items);
    absl::flat_hash_set<std::string> keys;
    // Texts of whole items, so ORDER BY count(m) needs an item that is exactly count(m); the item
    // count(m) + 1 is kept as (count(m)Add1) and does not match.
    std::vector<std::string> projected_aggregates;
    if (aggregating) {
        keys = grouping_key_names(with.items.items);
        for (const ProjectionItem& item : with.items.items)
            if (contains_aggregate(item.expr)) projected_aggregates.push_back(expr_key_text(item.expr));
    }
    for (const SortItem& sort : *with.order_by) {
        bool sort_aggregates = contains_aggregate(sort.expr);
        if (!aggregating) {
            // Without aggregation a sort key sees the variables before the WITH and its aliases; every
            // variable it names, however deep, must be one of them.
            PELMANOR_CHECK(check_expr(sort.expr, combined));
            if (sort_aggregates) return fail_sort_on_aggregate();
        }
        // Past this line both the projection and the sort key aggregate.
        if (!sort_aggregates) continue;
        PELMANOR_CHECK(check_grouped_sort(sort.expr, keys));
        for (const std::string& text : aggregate_call_texts(sort.expr))
            if (std::find(projected_aggregates.begin(), projected_aggregates.end(), text) ==
                projected_aggregates.end())
                return fail_not_defined(text);
    }
    return {};
}

CypherResult<void> check_skip_and_limit(const std::optional<Expr>& skip, const std::optional<Expr>& limit) {
    if (skip) PELMANOR_CHECK(check_skip_limit(*skip, "SKIP"));
    if (limit) PELMANOR_CHECK(check_skip_limit(*limit, "LIMIT"));
    return {};
}

// Requires ret.order_by to be set. Unlike in WITH, an aggregate in a sort key need not appear
// among the items: RETURN n.name, count(m) ORDER BY max(m.age) passes, because its references sit
// inside the aggregate.
CypherResult<void> check_return_order_by(const ReturnClause& ret, const VariableScope& scope) {
    bool aggregating = any_item_aggregates(ret.items);
    bool all = ret.items.kind == Projection::Kind::All;
    auto keys = grouping_key_names(ret.items.items);
    if (ret.distinct) {
        // Variables returned whole, by name and alias. A row then fixes their properties too, so
        // RETURN DISTINCT n AS p may be sorted by n.age or p.age, although neither is in keys.
        absl::flat_hash_set<std::string> projected;
        if (all) {
            // RETURN DISTINCT * projects every variable in scope.
            for (const auto& [name, kind] : scope.vars) {
                projected.insert(name);
                keys.insert(name);
            }
        }
        for (const ProjectionItem& item : ret.items.items) {
            if (const auto* v = as_variable(item.expr)) {
                projected.insert(v->name);
                if (item.alias) projected.insert(*item.alias);
            }
        }
        for (const SortItem& sort : *ret.order_by) {
            for (const std::string& ref : nonaggregated_refs(sort.expr)) {
                if (keys.contains(ref)) continue;
                auto dot = ref.find('.');
                // For n.age the part before the dot is looked up. RETURN DISTINCT n passes, RETURN
                // DISTINCT n.name does not, since one distinct name could stand for several ages.
                if (dot != std::string::npos && projected.contains(absl_view(std::string_view(ref).substr(0, dot)))) continue;
                return semantic_check_fail(fmt::format(
                    "In a RETURN with DISTINCT, ORDER BY expression `{}` is not part of the RETURN projection", ref));
            }
        }
    }
    // Without aggregation a sort key sees the variables before the RETURN and its aliases.
    VariableScope combined;
    if (!aggregating) {
        combined = clone_scope(scope);
        // Strictness makes check_expr report a variable that is neither in scope nor an alias.
        combined.strict = true;
        // The kind is looked up in the incoming scope, not in combined, so an alias added by an
        // earlier item does not influence a later one.
        for (const ProjectionItem& item : ret.items.items)
            if (item.alias) scope_insert(combined, *item.alias, projected_kind(item.expr, scope));
    }
    for (const SortItem& sort : *ret.order_by) {
        bool sort_aggregates = contains_aggregate(sort.expr);
        if (!aggregating) PELMANOR_CHECK(check_expr(sort.expr, combined));
        if (!aggregating && sort_aggregates) return fail_sort_on_aggregate();
        if (!sort_aggregates) continue;
        PELMANOR_CHECK(check_grouped_sort(sort.expr, keys));
    }
    return {};
}

std::string_view binary_key_name(BinaryOpKind op) {
    // Indexed by the enumerator's value, so the order must follow BinaryOpKind and a new operator
    // needs its name at the same position.
    static constexpr std::string_view kNames[] = {"Add", "Sub", "Mul", "Div", "Mod",
                                                  "Pow", "Concat", "And", "Or", "Xor"};
    return kNames[static_cast<std::size_t>(op)];
}

}  // namespace

// A projected item is itself a value, hence the starting position: (a)-->(b) alone is found,
// exists((a)-->(b)) is not.
bool contains_value_pattern(const Expr& expr) { return value_pattern_at(expr, true); }

// Items with an aggregate give no key. n.age AS a gives n.age and a, so either spelling may be
// used elsewhere; n.x + 1 AS y gives y alone, and without the alias nothing.
absl::flat_hash_set<std::string> grouping_key_names(const std::vector<ProjectionItem>& items) {
    absl::flat_hash_set<std::string> keys;
    for (const ProjectionItem& item : items) {
        if (contains_aggregate(item.expr)) continue;
        if (const auto* v = as_variable(item.expr)) {
            keys.insert(v->name);
        } else if (const auto* p = item.expr.as<Expr::Property>()) {
            if (const auto* base = as_variable(*p->base)) keys.insert(fmt::format("{}.{}", base->name, p->key));
        }
        if (item.alias) keys.insert(*item.alias);
    }
    return keys;
}

std::vector<std::string> nonaggregated_refs(const Expr& expr) {
    std::vector<std::string> out;
    collect_refs(expr, out);
    return out;
}

std::vector<std::string> aggregate_call_texts(const Expr& expr) {
    std::vector<std::string> out;
    collect_aggregate_texts(expr, out);
    return out;
}

// A comparison key, not Cypher text: equal expressions must give equal strings. Each binary
// operation is put in parentheses so that grouping shows: (a + b) * c gives ((aAddb)Mulc), and a +
// b * c gives (aAdd(bMulc)).
std::string expr_key_text(const Expr& expr) {
    if (const auto* l = expr.as<Literal>()) {
        switch (l->kind) {
            case LiteralKind::Null: return "null";
            case LiteralKind::Bool: return l->bool_value ? "true" : "false";
            case LiteralKind::Integer: return fmt::format("{}", l->int_value);
            case LiteralKind::Float: return fmt::format("{}", l->float_value);
            // The quotes keep the string '1' apart from the integer 1.
            case LiteralKind::String: return fmt::format("'{}'", l->string_value);
        }
    }
    if (const auto* v = as_variable(expr)) return v->name;
    if (const auto* p = expr.as<Expr::Property>()) return fmt::format("{}.{}", expr_key_text(*p->base), p->key);
    if (const auto* b = expr.as<Expr::BinaryOp>())
        return fmt::format("({}{}{})", expr_key_text(*b->left), binary_key_name(b->op), expr_key_text(*b->right));
    if (const auto* u = expr.as<Expr::UnaryOp>())
        return fmt::format("{}{}", u->op == UnaryOpKind::Not ? "Not" : "Neg", expr_key_text(*u->operand));
    if (const auto* f = expr.as<Expr::FunctionCall>()) {
        std::string args;
        for (std::size_t i = 0; i < f->args.size(); ++i) {
            if (i > 0) args.push_back(',');
            args += expr_key_text(f->args[i]);
        }
        return fmt::format("{}({})", f->name, args);
    }
    return debug_string(expr);
}

// Names are not unique: two calls of one function with different arguments share a name such as
// count(...), and kinds without a case here are all called expr. A nested property keeps its path,
// as in n.a.b.
std::string column_name_of(const Expr& expr) {
    if (const auto* v = as_variable(expr)) return v->name;
    if (const auto* p = expr.as<Expr::Property>()) return fmt::format("{}.{}", column_name_of(*p->base), p->key);
    if (const auto* f = expr.as<Expr::FunctionCall>()) return fmt::format("{}({})", f->name, f->args.empty() ? "" : "...");
    return "expr";
}

CypherResult<void> check_skip_limit(const Expr& expr, std::string_view word) {
    // The negative form looked for is Neg directly over an integer literal, as in -1.
    bool negative = false;
    if (const auto* u = expr.as<Expr::UnaryOp>()) {
        const auto* l = u->operand->as<Literal>();
        negative = u->op == UnaryOpKind::Neg && l != nullptr && l->kind == LiteralKind::Integer;
    }
    const auto* l = expr.as<Literal>();
    if (negative || (l != nullptr && l->kind == LiteralKind::Float))
        return semantic_check_fail(fmt::format("{} must be a non-negative integer", word));
    // A count must be the same for all rows, so LIMIT n.x fails. LIMIT 5 + 5 passes, and its value
    // is not computed here.
    if (refers_to_variable(expr))
        return semantic_check_fail(fmt::format("{} must be a non-negative integer constant", word));
    return {};
}

CypherResult<VariableScope> check_with(const WithClause& with, const VariableScope& scope) {
    VariableScope next;
    next.strict = true;
    if (with.items.kind == Projection::Kind::All) {
        next = clone_scope(scope);
        // The assignment replaces the whole scope, flag included, so strict has to be set again.
        next.strict = true;
    } else {
        absl::flat_hash_set<std::string> aliases;
        for (const ProjectionItem& item : with.items.items) {
            // Each item is checked against the incoming scope, so in WITH 1 AS a, a + 1 AS b the
            // second item cannot see the new a.
            PELMANOR_CHECK(check_item_expr(item, scope, "WITH"));
            // Variables and properties can name themselves; anything else, such as count(n), has
            // no name the next clause could use.
            if (!item.alias && item.expr.kind() != ExprKind::Variable && item.expr.kind() != ExprKind::Property)
                return semantic_check_fail("Expression in WITH must be aliased (use AS)");
            std::string name = item.alias ? *item.alias : column_name_of(item.expr);
            PELMANOR_CHECK(check_unique_alias(item, aliases));
            scope_insert(next, name, projected_kind(item.expr, scope));
        }
        // Needs the complete item list, because a key may stand after the item that relies on it.
        PELMANOR_CHECK(check_ambiguous_aggregation(with.items.items));
    }
    // ORDER BY and an unaggregated WHERE see the variables before the WITH as well as the projected ones.
    VariableScope combined = clone_scope(scope);
    for (const auto& [name, kind] : next.vars) scope_insert(combined, name, kind);
    combined.strict = true;
    if (with.order_by) PELMANOR_CHECK(check_with_order_by(with, combined));
    PELMANOR_CHECK(check_skip_and_limit(with.skip, with.limit));
    if (with.where_clause) {
        bool aggregating = any_item_aggregates(with.items);
        // After aggregation the rows from before the WITH are gone: with WITH n.city AS c,
        // count(n) AS k the WHERE may use c and k, but not n.
        PELMANOR_CHECK(check_expr(*with.where_clause, aggregating ? next : combined));
    }
    // combined ends here, so what ORDER BY and WHERE could still read does not reach the next
    // clause unless projected.
    return next;
}

CypherResult<void> check_return(const ReturnClause& ret, const VariableScope& scope) {
    if (ret.items.kind == Projection::Kind::All) {
        if (scope.vars.empty())
            return semantic_check_fail("RETURN * is not allowed when there are no variables in scope");
    } else {
        absl::flat_hash_set<std::string> aliases;
        for (const ProjectionItem& item : ret.items.items) {
            PELMANOR_CHECK(check_item_expr(item, scope, "RETURN"));
            PELMANOR_CHECK(check_unique_alias(item, aliases));
        }
        PELMANOR_CHECK(check_ambiguous_aggregation(ret.items.items));
    }
    // Tested before ORDER BY, the reverse of check_with, so with faults in both the SKIP or LIMIT
    // message is the one returned.
    PELMANOR_CHECK(check_skip_and_limit(ret.skip, ret.limit));
    if (ret.order_by) PELMANOR_CHECK(check_return_order_by(ret, scope));
    return {};
}

}  // namespace pelmanor
