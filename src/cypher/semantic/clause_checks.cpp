/*
 * Checks one parsed clause against the names visible so far and adds the names it binds, so the
 * next clause can be checked against the same scope. check_clause picks a checker by clause kind;
 * pattern clauses go part by part through node and relationship helpers, which hand embedded
 * expressions to check_expr. A checker stops at its first failure and leaves in the scope what it
 * had added by then, so the scope should not be used after an error. Much depends on whether a
 * name is inserted before or after an expression is checked. Bodies of CALL subqueries and FOREACH
 * get a scope of their own.
 */
#include "cypher/semantic/clause_checks.h"

#include <fmt/format.h>

#include <algorithm>

#include <absl/container/flat_hash_set.h>

#include "cypher/parser/parse_util.h"
#include "cypher/semantic/expr_checks.h"
#include "cypher/semantic/procedure_checks.h"
#include "cypher/semantic/projection_checks.h"
#include "cypher/semantic/validate.h"

namespace pelmanor {

namespace {

// An element without a name is valid and leaves the scope untouched; a conflict can come only from
// declare_variable.
CypherResult<void> declare_optional(VariableScope& scope, const std::optional<std::string>& name, VariableKind kind) {
    if (name) return declare_variable(scope, *name, kind);
    return {};
}

CypherResult<void> check_where(const std::optional<Box<Expr>>& where, const VariableScope& scope) {
    if (where) return check_expr(**where, scope);
    return {};
}

// The variable is declared before the property map is checked, so in a strict scope the map can
// name this node and whatever was declared earlier, but not elements further along the pattern.
CypherResult<void> declare_match_node(const NodePattern& node, VariableScope& scope, VariableKind kind) {
    PELMANOR_CHECK(declare_optional(scope, node.variable, kind));
    return check_expr(node.properties, scope);
}

// Declares names from left to right, starting with the path and cost variables of the part.
// `relationships` belongs to the caller and collects the relationship names of the whole clause,
// so parts must share one set.
CypherResult<void> declare_match_part(const PatternPart& part, VariableScope& scope,
                                      absl::flat_hash_set<std::string>& relationships) {
    PELMANOR_CHECK(declare_optional(scope, part.variable, VariableKind::Path));
    PELMANOR_CHECK(declare_optional(scope, part.total_cost_var, VariableKind::Scalar));
    PELMANOR_CHECK(declare_match_node(part.element.node, scope, VariableKind::Node));
    for (const PatternChain& hop : part.element.chain) {
        if (hop.rel.variable) {
            // Repeating a node variable joins two places of a pattern, but a relationship variable
            // may stand for one relationship only. In `(a)-[r]->(b)-[r]->(c)` the second insert of
            // r returns false and the clause fails.
            if (!relationships.insert(*hop.rel.variable).second)
                return semantic_check_fail(fmt::format(
                    "Cannot use the same relationship variable `{}` for multiple relationships", *hop.rel.variable));
            PELMANOR_CHECK(declare_variable(scope, *hop.rel.variable, VariableKind::Relationship));
        }
        PELMANOR_CHECK(check_expr(hop.rel.properties, scope));
        if (hop.rel.qpp_group) {
            // The end nodes of a quantified group are matched once per repetition, so their
            // variables are declared as lists and not as single nodes.
            PELMANOR_CHECK(declare_match_node((*hop.rel.qpp_group)->start, scope, VariableKind::ListScalar));
            PELMANOR_CHECK(declare_match_node((*hop.rel.qpp_group)->end, scope, VariableKind::ListScalar));
        }
        PELMANOR_CHECK(declare_match_node(hop.node, scope, VariableKind::Node));
    }
    // The remaining list variables of quantified parts are keyed by name; the first member of each
    // entry is that name.
    for (const auto& group : part.qpp_list_groups)
        PELMANOR_CHECK(declare_variable(scope, group.first, VariableKind::ListScalar));
    return {};
}

// Runs as a second pass, after the parts have been declared, because an inline WHERE may name an
// element that appears later. It visits the same elements as declare_match_part and must follow
// the pattern structure in the same way.
CypherResult<void> check_inline_predicates(const PatternPart& part, const VariableScope& scope) {
    PELMANOR_CHECK(check_where(part.element.node.where_pred, scope));
    for (const PatternChain& hop : part.element.chain) {
        PELMANOR_CHECK(check_where(hop.rel.where_pred, scope));
        if (hop.rel.qpp_group) {
            PELMANOR_CHECK(check_where((*hop.rel.qpp_group)->start.where_pred, scope));
            PELMANOR_CHECK(check_where((*hop.rel.qpp_group)->end.where_pred, scope));
        }
        PELMANOR_CHECK(check_where(hop.node.where_pred, scope));
    }
    return {};
}

// Every node of the pattern that the hint names must carry the hint's label, and one must exist.
CypherResult<void> check_hint(const Hint& hint, const Pattern& pattern) {
    bool found = false;
    // Returning success for a node with another name lets the walk go on; `found` separates that
    // case from a hint that matched nothing.
    auto visit = [&](const NodePattern& node) -> CypherResult<void> {
        if (node.variable != hint.variable) return {};
        found = true;
        // One labelled occurrence is not enough: for a hint on `a` with label A, `(a:A)-->(b),
        // (a)` fails at the second `(a)`, whose label list is empty.
        if (std::find(node.labels.begin(), node.labels.end(), hint.label) == node.labels.end())
            return semantic_check_fail(fmt::format("USING hint variable `{}` is not labelled `{}` in the pattern",
                                                   hint.variable, hint.label));
        return {};
    };
    for (const PatternPart& part : pattern.parts) {
        PELMANOR_CHECK(visit(part.element.node));
        for (const PatternChain& hop : part.element.chain) PELMANOR_CHECK(visit(hop.node));
    }
    if (!found) return semantic_check_fail(fmt::format("USING hint refers to unbound variable `{}`", hint.variable));
    return {};
}

// Goes from binding to use: names, inline predicates, hints, SEARCH, then the clause's WHERE.
// Moving a later step forward would reject names that the pattern or SEARCH is about to supply.
CypherResult<void> check_match(const MatchClause& match, VariableScope& scope) {
    // Starts empty for each MATCH, so it catches repeats within this clause; a name bound by an
    // earlier clause is left to declare_variable.
    absl::flat_hash_set<std::string> relationships;
    for (const PatternPart& part : match.pattern.parts) PELMANOR_CHECK(declare_match_part(part, scope, relationships));
    // Needs its own loop: in `MATCH (a WHERE a.x = b.x), (b)` the predicate of the first part
    // names b, which is declared with the second part.
    for (const PatternPart& part : match.pattern.parts) PELMANOR_CHECK(check_inline_predicates(part, scope));
    for (const Hint& hint : match.hints) PELMANOR_CHECK(check_hint(hint, match.pattern));
    if (match.search) {
        const SearchClause& search = *match.search;
        // The pattern is already declared here, so the binding may be one of its variables or one
        // from an earlier clause.
        if (!scope_contains(scope, search.binding))
            return semantic_check_fail(fmt::format("Variable {} not defined", search.binding));
        PELMANOR_CHECK(check_expr(search.query_vector, scope));
        PELMANOR_CHECK(check_expr(search.limit, scope));
        PELMANOR_CHECK(check_expr(search.index_where, scope));
        // Added after the SEARCH expressions are checked, so they cannot rely on the score, while
        // the WHERE below can.
        if (search.score_alias) scope_insert(scope, *search.score_alias, VariableKind::Scalar);
    }
    if (match.where_clause) {
        const Expr& where = *match.where_clause;
        if (contains_aggregate(where)) return semantic_check_fail("Aggregation functions are not allowed in WHERE");
        // A bare variable is a legal predicate if it may hold a Boolean. `MATCH (n) WHERE n` fails
        // because n is known to be a node, whereas a Scalar variable passes, its value being
        // unknown until the query runs.
        if (const auto* v = where.as<Expr::Variable>()) {
            // An unbound name gives an empty optional, which equals neither kind, so it falls
            // through to check_expr and is reported there as undefined.
            auto kind = scope_lookup(scope, v->name);
            if (kind == VariableKind::Node || kind == VariableKind::Relationship)
                return semantic_check_fail(
                    fmt::format("Type mismatch: expected Boolean but got {}", variable_kind_name(*kind)));
        }
        PELMANOR_CHECK(check_expr(where, scope));
    }
    return {};
}

// Inline WHERE and label expressions with |, ! or % (which the parser turns into inline predicates).
CypherResult<void> check_no_inline_predicates(const PatternPart& part, std::string_view clause) {
    // Collects over the whole part before failing; `clause` serves only to word the message.
    bool any = part.element.node.where_pred.has_value();
    for (const PatternChain& hop : part.element.chain)
        any = any || hop.rel.where_pred.has_value() || hop.node.where_pred.has_value();
    if (any)
        return semantic_check_fail(fmt::format(
            "WHERE and label expressions with |, !, % are not allowed inside {} patterns", clause));
    return {};
}

// The relationship of a CREATE or MERGE pattern: its variable must be new.
CypherResult<void> bind_new_relationship(const RelPattern& rel, VariableScope& scope, std::string_view clause) {
    if (rel.variable) {
        // The kind of the earlier binding does not matter: a scalar of that name blocks it just as
        // another relationship does. Node variables differ, as they may be reused to attach a
        // relationship to a node already bound.
        if (scope_contains(scope, *rel.variable))
            return semantic_check_fail(
                fmt::format("Variable `{}` already bound, cannot rebind in {}", *rel.variable, clause));
        scope_insert(scope, *rel.variable, VariableKind::Relationship);
    }
    return check_expr(rel.properties, scope);
}

// Handles parts in order with one scope, so a node created in one part can be an endpoint in the
// next: `CREATE (a), (b), (a)-[:T]->(b)` passes, since the third part reuses a and b without
// labels or properties.
CypherResult<void> check_create(const CreateClause& create, VariableScope& scope) {
    for (const PatternPart& part : create.pattern.parts) {
        PELMANOR_CHECK(check_no_inline_predicates(part, "CREATE"));
        // With a chain the start node may be an existing one to connect from; without a chain,
        // naming a bound node would create nothing.
        PELMANOR_CHECK(check_create_node(part.element.node, scope, part.element.chain.empty()));
        for (const PatternChain& hop : part.element.chain) {
            const RelPattern& rel = hop.rel;
            // Static and dynamic types count together, so one of each gives 2 and is refused as
            // multiple.
            std::size_t types = rel.types.size() + rel.dynamic_types.size();
            if (types == 0) return semantic_check_fail("Relationships must have exactly one type in CREATE");
            if (types > 1) return semantic_check_fail("Relationships must have exactly one type in CREATE, got multiple");
            // A stored relationship has a start and an end node, so the pattern must say which is
            // which.
            if (rel.direction == PatternDirection::Both)
                return semantic_check_fail("Only directed relationships are supported in CREATE");
            if (rel.range || rel.qpp_group)
                return semantic_check_fail("Variable length relationships cannot be used in CREATE");
            PELMANOR_CHECK(bind_new_relationship(rel, scope, "CREATE"));
            PELMANOR_CHECK(check_create_node(hop.node, scope, false));
        }
        // The created path is visible to later clauses.
        PELMANOR_CHECK(declare_optional(scope, part.variable, VariableKind::Path));
    }
    return {};
}

// Unlike CREATE, this declares the path variable before the elements and accepts relationships
// without a direction. The SET lists come last because they may target any variable of the
// pattern.
CypherResult<void> check_merge(const MergeClause& merge, VariableScope& scope) {
    for (const PatternPart& part : merge.pattern.parts) {
        PELMANOR_CHECK(declare_optional(scope, part.variable, VariableKind::Path));
        PELMANOR_CHECK(check_no_inline_predicates(part, "MERGE"));
        const NodePattern& start = part.element.node;
        // Must be tested before check_merge_node, which declares the variable as a Node;
        // afterwards a new `MERGE (n)` would look already bound. A bound node followed by a chain
        // is allowed as an anchor.
        if (part.element.chain.empty() && start.variable &&
            scope_lookup(scope, *start.variable) == VariableKind::Node)
            return semantic_check_fail(
                fmt::format("Variable `{}` already bound, cannot use standalone in MERGE", *start.variable));
        PELMANOR_CHECK(check_merge_node(start, scope));
        for (const PatternChain& hop : part.element.chain) {
            const RelPattern& rel = hop.rel;
            if (rel.types.empty()) return semantic_check_fail("Relationships must have exactly one type in MERGE");
            if (rel.types.size() > 1)
                return semantic_check_fail("Relationships must have exactly one type in MERGE, got multiple");
            if (rel.range || rel.qpp_group)
                return semantic_check_fail("Variable length relationships cannot be used in MERGE");
            PELMANOR_CHECK(bind_new_relationship(rel, scope, "MERGE"));
            PELMANOR_CHECK(check_merge_node(hop.node, scope));
        }
    }
    if (merge.on_create) PELMANOR_CHECK(check_set_items(merge.on_create->items, scope));
    if (merge.on_match) PELMANOR_CHECK(check_set_items(merge.on_match->items, scope));
    return {};
}

// A number, its negation, or arithmetic over such operands: a value DELETE can never remove.
bool is_numeric_expression(const Expr& e) {
    if (const auto* l = e.as<Literal>()) return l->kind == LiteralKind::Integer || l->kind == LiteralKind::Float;
    // For `-(1 + 2.5)` this unwraps the negation, and the addition below then finds an Integer and
    // a Float, so the result is true. `1 + n` gives false, because a variable is no literal.
    if (const auto* u = e.as<Expr::UnaryOp>()) return u->op == UnaryOpKind::Neg && is_numeric_expression(*u->operand);
    if (const auto* b = e.as<Expr::BinaryOp>()) {
        bool arithmetic = b->op == BinaryOpKind::Add || b->op == BinaryOpKind::Sub || b->op == BinaryOpKind::Mul ||
                          b->op == BinaryOpKind::Div || b->op == BinaryOpKind::Mod || b->op == BinaryOpKind::Pow;
        return arithmetic && is_numeric_expression(*b->left) && is_numeric_expression(*b->right);
    }
    return false;
}

CypherResult<void> check_delete(const DeleteClause& del, const VariableScope& scope) {
    for (const Expr& e : del.exprs) {
        // Runs first, so an undefined variable is reported as such before the kind of the
        // expression is judged.
        PELMANOR_CHECK(check_expr(e, scope));
        if (is_numeric_expression(e))
            return semantic_check_fail("DELETE requires a node, relationship, or path expression");
        // The parser writes a label test such as `n:Label` as a call of this function, which
        // yields a truth value and nothing to delete.
        if (const auto* f = e.as<Expr::FunctionCall>(); f != nullptr && f->name == "__has_label")
            return semantic_check_fail("Invalid delete of label expression");
    }
    return {};
}

// Validates the body in its own scope, then copies the names it returns into the outer scope, each
// with the kind it had at the end of the body. Other names bound inside do not reach the outer
// query.
CypherResult<void> check_call_subquery(const CallSubqueryClause& call, VariableScope& scope) {
    VariableScope inner;
    // No import list means that the body sees all outer variables; a list that is present but
    // empty means that it sees none.
    if (!call.imports) {
        inner = clone_scope(scope);
    } else {
        // Strict, so that using an outer variable missing from the list fails instead of passing
        // unnoticed.
        inner.strict = true;
        for (const std::string& name : *call.imports) {
            auto kind = scope_lookup(scope, name);
            if (!kind) return fail_not_defined(name);
            scope_insert(inner, name, *kind);
        }
    }
    PELMANOR_TRY(body_scope, validate_nested_query(call.body, inner));
    const auto& ret = call.body.single.final_part.return_clause;
    if (ret && ret->items.kind == Projection::Kind::Explicit) {
        for (const ProjectionItem& item : ret->items.items) {
            const auto* v = item.expr.as<Expr::Variable>();
            // An expression with neither an alias nor a variable name offers nothing to bind.
            if (!item.alias && v == nullptr) continue;
            VariableKind kind = VariableKind::Scalar;
            // `RETURN n AS m` gives m the kind of n, so a node stays a node for later checks;
            // `RETURN count(n) AS c` makes c a Scalar.
            if (v != nullptr) kind = scope_lookup(body_scope, v->name).value_or(VariableKind::Scalar);
            scope_insert(scope, item.alias ? *item.alias : v->name, kind);
        }
    }
    if (call.in_transactions) {
        PELMANOR_CHECK(check_expr(call.in_transactions->batch_size, scope));
        if (call.in_transactions->report_status)
            scope_insert(scope, *call.in_transactions->report_status, VariableKind::Scalar);
    }
    return {};
}

// The list is checked in the outer scope, where the loop variable does not exist yet. The updates
// share one copy of that scope, so a later update sees what an earlier one bound, but nothing
// leaks out of the loop.
CypherResult<void> check_foreach(const ForEachClause& foreach, const VariableScope& scope) {
    PELMANOR_CHECK(check_expr(foreach.list, scope));
    VariableScope inner = clone_scope(scope);
    inner.strict = true;
    scope_insert(inner, foreach.variable, VariableKind::Scalar);
    // Goes back through check_clause, which is how nested FOREACH clauses are handled too.
    for (const Clause& update : foreach.updates) PELMANOR_CHECK(check_clause(update, inner, false));
    return {};
}

}  // namespace

// Decides between reusing a bound variable and introducing a new one; an anonymous node goes
// straight to its property map.
CypherResult<void> check_create_node(const NodePattern& node, VariableScope& scope, bool standalone) {
    if (node.variable) {
        const std::string& name = *node.variable;
        if (auto kind = scope_lookup(scope, name)) {
            switch (*kind) {
                case VariableKind::Relationship:
                case VariableKind::Path:
                    return semantic_check_fail(fmt::format("Variable `{}` already declared as {}, cannot use as Node in CREATE",
                                                           name, variable_kind_name(*kind)));
                case VariableKind::LiteralScalar:
                case VariableKind::MapScalar:
                    return semantic_check_fail(
                        fmt::format("Variable `{}` already declared as Scalar, cannot use as Node in CREATE", name));
                // Node, Scalar and the other kinds not listed above may hold a node at run time,
                // for example one taken from a list by UNWIND, so they can serve as endpoints.
                default:
                    if (standalone && *kind == VariableKind::Node)
                        return semantic_check_fail(fmt::format(
                            "Variable `{}` already bound, cannot create a standalone node in CREATE", name));
                    // Reuse must be bare. `CREATE (a)-[:T]->(a:X)` fails at the second a, which
                    // the first one has just bound, while `CREATE (a:X)-[:T]->(a)` passes.
                    if (!node.labels.empty() || !node.dynamic_labels.empty() || node.properties)
                        return semantic_check_fail(fmt::format(
                            "Variable `{}` already bound, cannot rebind with new labels or properties in CREATE", name));
            }
        } else {
            scope_insert(scope, name, VariableKind::Node);
        }
    }
    return check_expr(node.properties, scope);
}

CypherResult<void> check_merge_node(const NodePattern& node, VariableScope& scope) {
    if (node.variable) {
        // Has to come before declare_variable: once that has run, the lookup yields Node for a new
        // variable too, and a plain `MERGE (n:X)` would be refused.
        if (scope_lookup(scope, *node.variable) == VariableKind::Node && !node.labels.empty())
            return semantic_check_fail(
                fmt::format("Variable `{}` already bound; cannot add labels in MERGE", *node.variable));
        PELMANOR_CHECK(declare_variable(scope, *node.variable, VariableKind::Node));
    }
    return check_expr(node.properties, scope);
}

// The scope is const because SET binds nothing: targets must exist already, which is why MERGE
// calls this after declaring its pattern.
CypherResult<void> check_set_items(const std::vector<SetItem>& items, const VariableScope& scope) {
    for (const SetItem& item : items) {
        // The lambda's early returns leave only the lambda, so its result is kept and checked
        // again below to end the loop.
        CypherResult<void> result = std::visit(
            [&scope](const auto& n) -> CypherResult<void> {
                using T = std::decay_t<decltype(n)>;
                const std::string* target;
                if constexpr (std::is_same_v<T, SetItem::Property>) target = &n.access.expr_or_var;
                else target = &n.variable;
                // Applies to label items too, which have no value to check; in a scope that is not
                // strict, an unknown target is let through.
                if (scope.strict && !scope_contains(scope, *target)) return fail_not_defined(*target);
                if constexpr (std::is_same_v<T, SetItem::Label>) {
                    return {};
                } else if constexpr (std::is_same_v<T, SetItem::DynamicProperty>) {
                    PELMANOR_CHECK(check_expr(n.key, scope));
                    return check_expr(n.value, scope);
                } else {
                    PELMANOR_CHECK(check_expr(n.value, scope));
                    // Tested after check_expr, so an undefined variable inside the pattern is
                    // reported first.
                    if (contains_value_pattern(n.value))
                        return semantic_check_fail("Pattern expressions are not allowed in a SET clause (wrap in exists())");
                    return {};
                }
            },
            item.item);
        PELMANOR_CHECK(result);
    }
    return {};
}

CypherResult<void> check_clause(const Clause& clause, VariableScope& scope, bool standalone) {
    // Stays set after the return, so later checks with this scope are strict as well.
    scope.strict = true;
    switch (clause.kind()) {
        case ClauseKind::Match:
        case ClauseKind::OptionalMatch:
            return check_match(*clause.match(), scope);
        case ClauseKind::Create:
            return check_create(std::get<CreateClause>(clause.node), scope);
        case ClauseKind::Merge:
            return check_merge(std::get<MergeClause>(clause.node), scope);
        case ClauseKind::Delete:
            return check_delete(std::get<DeleteClause>(clause.node), scope);
        case ClauseKind::Set:
            return check_set_items(std::get<SetClause>(clause.node).items, scope);
        case ClauseKind::Remove:
            return {};
        case ClauseKind::Unwind: {
            const auto& unwind = std::get<UnwindClause>(clause.node);
            PELMANOR_CHECK(check_expr(unwind.expr, scope));
            // Inserted after the expression is checked, so in `UNWIND x AS x` the first x must
            // already be bound. The kind is Scalar because the elements may hold any value.
            scope_insert(scope, unwind.alias, VariableKind::Scalar);
            return {};
        }
        case ClauseKind::LoadCsv: {
            const auto& load = std::get<LoadCsvClause>(clause.node);
            PELMANOR_CHECK(check_expr(load.url, scope));
            // As with UNWIND, the URL expression cannot rely on the row variable.
            scope_insert(scope, load.row_alias, VariableKind::Scalar);
            return {};
        }
        case ClauseKind::Call:
            return check_procedure_call(std::get<CallClause>(clause.node), scope, standalone);
        case ClauseKind::CallSubquery:
            return check_call_subquery(std::get<CallSubqueryClause>(clause.node), scope);
        case ClauseKind::ForEach:
            return check_foreach(std::get<ForEachClause>(clause.node), scope);
    }
    return {};
}

}  // namespace pelmanor
