/*
 * Turns a parsed query into a single operator tree, built from the bottom up. Each query part's
 * clauses are planned over the plan of the part before it, then the part's WITH goes on top; the
 * final part ends in RETURN or, without one, in its last clause. The set of bound names travels
 * along with the plan, so a pattern can start from what earlier parts left in scope. All
 * projections meet in one function, which fixes the order of aggregation, sorting, limits and
 * filtering. Sort keys are rewritten in a set order: scope variables renamed, aliases inlined,
 * then projected expressions replaced.
 */
#include "cypher/planner/query.h"

#include <fmt/core.h>

#include "cypher/parser/expr_text.h"
#include "cypher/planner/catalog.h"
#include "cypher/planner/clauses.h"
#include "cypher/planner/names.h"
#include "cypher/planner/optional_count.h"
#include "cypher/planner/plan_vars.h"
#include "cypher/semantic/aggregate_detect.h"

namespace pelmanor {

std::string projection_column_name(const ProjectionItem& item) {
    if (item.alias) return *item.alias;
    if (item.source_text) return *item.source_text;
    return expr_to_cypher(item.expr);
}

// A failed result is passed on as it came, because its plan is read only after the success test. A
// plan of exactly kMaxPlanDepth operators is still accepted.
CypherResult<Plan> limit_plan_depth(CypherResult<Plan> plan) {
    if (plan && plan_depth(*plan) > kMaxPlanDepth) {
        return cypher_fail(CypherError::semantic(fmt::format(
            "query is too large to plan: its plan would be more than {} operators deep", kMaxPlanDepth)));
    }
    return plan;
}

// The depth is measured once, on the finished tree. The overload taking imported names does not
// measure it, so whoever calls that one directly gets a plan of unchecked depth.
CypherResult<Plan> plan_query(const RegularQuery& query, const IndexCatalog& catalog) {
    return limit_plan_depth(plan_query(query, catalog, NameSet()));
}

CypherResult<Plan> plan_single_query(const SingleQuery& query, const IndexCatalog& catalog) {
    return limit_plan_depth(plan_single_query(query, catalog, NameSet()));
}

// Every branch starts from the same imported names and its own empty row, so no branch sees names
// bound in another. The first branch that fails ends the planning and its error is returned.
CypherResult<Plan> plan_query(const RegularQuery& query, const IndexCatalog& catalog,
                              const NameSet& imported) {
    auto first = plan_single_query(query.single, catalog, imported);
    if (!first) return first;
    Plan plan = std::move(*first);
    for (const Union& branch : query.unions) {
        auto right = plan_single_query(branch.query, catalog, imported);
        if (!right) return right;
        // The tree built so far is moved in as the left child before the result is stored back in
        // the same variable, which is what makes the tree lean left.
        plan = Plan::Union{branch.all, std::move(plan), std::move(*right)};
    }
    return plan;
}

CypherResult<Plan> plan_single_query(const SingleQuery& query, const IndexCatalog& catalog,
                                     const NameSet& imported) {
    NameSet bound = imported;
    // Whether `bound` names exactly what the next clauses see (after WITH * it may lack names).
    bool names_known = true;
    // The leaf of the whole tree: one row without columns, so that the first clause has an input
    // row to extend.
    Plan current = Plan::empty_row();
    for (const QueryPart& original_part : query.parts) {
        // A counting OPTIONAL MATCH before the projection is planned as the COUNT { } it equals.
        std::optional<QueryPart> folded;
        // The fold needs a complete set of bound names, so it is tried only while that set is
        // known to be exact. It edits clauses and items in place, while the query is const, hence
        // the copy. When the fold declines, the copy is dropped and the untouched original part is
        // planned.
        if (names_known && !original_part.clauses.empty() && original_part.clauses.back().node.index() == 1) {
            folded = original_part;
            if (!fold_optional_count(folded->clauses, folded->with.items, bound,
                                     folded->with.order_by ? &*folded->with.order_by : nullptr,
                                     folded->with.where_clause ? &*folded->with.where_clause : nullptr))
                folded.reset();
        }
        const QueryPart& part = folded ? *folded : original_part;
        // At this point the bound names are still those the previous WITH let through; they change
        // only after this part's own projection is planned.
        auto planned = plan_clauses(part.clauses, std::move(current), bound, catalog,
                                    ClosingProjection::with(part.with));
        if (!planned) return planned;
        auto projected = plan_with_projection(part.with, std::move(*planned));
        if (!projected) return projected;
        current = std::move(*projected);
        // After WITH * the names bound by this part's clauses stay visible but are not added to
        // the set. The flag is not set back later, so no further part of this query is folded.
        if (part.with.items.kind != Projection::Kind::Explicit) names_known = false;
        if (part.with.items.kind == Projection::Kind::Explicit) {
            // An explicit WITH closes the scope: only the names it lists live on. WITH a, b.x AS y
            // leaves a and y, and drops b. An item with neither an alias nor a plain variable adds
            // no name.
            bound.clear();
            for (const ProjectionItem& item : part.with.items.items) {
                if (item.alias) {
                    bound.insert(*item.alias);
                } else if (const auto* v = item.expr.as<Expr::Variable>()) {
                    bound.insert(v->name);
                }
            }
        }
    }
    // The same fold for the last part. RETURN has no WHERE, so a null pointer stands in for it,
    // and the copy must outlive the planning below because the clauses and the return pointer
    // refer into it.
    std::optional<FinalPart> folded;
    if (names_known && query.final_part.return_clause && !query.final_part.clauses.empty() &&
        query.final_part.clauses.back().node.index() == 1) {
        folded = query.final_part;
        ReturnClause& r = *folded->return_clause;
        if (!fold_optional_count(folded->clauses, r.items, bound, r.order_by ? &*r.order_by : nullptr, nullptr))
            folded.reset();
    }
    const FinalPart& final_part = folded ? *folded : query.final_part;
    const ReturnClause* ret = final_part.return_clause ? &*final_part.return_clause : nullptr;
    auto planned =
        plan_clauses(final_part.clauses, std::move(current), bound, catalog, ClosingProjection::ret(ret));
    if (!planned) return planned;
    // Without a RETURN there is nothing to project, and the plan of the last clauses is the
    // result.
    if (ret == nullptr) return planned;
    return plan_return_projection(*ret, std::move(*planned));
}

namespace {

// Copies one level of an expression and hands each direct child to the callback, which decides how
// to go deeper; the rewriting functions below share it this way. A kind not handled here comes
// back unchanged, with its children unvisited. Comparisons are entered only when the flag asks for
// it.
Expr rebuild_children(const Expr& expr, const auto& recurse, bool into_comparison) {
    if (const auto* p = expr.as<Expr::Property>()) return Expr::Property{recurse(*p->base), p->key};
    if (const auto* b = expr.as<Expr::BinaryOp>())
        return Expr::BinaryOp{recurse(*b->left), b->op, recurse(*b->right)};
    if (const auto* u = expr.as<Expr::UnaryOp>()) return Expr::UnaryOp{u->op, recurse(*u->operand)};
    if (const auto* f = expr.as<Expr::FunctionCall>()) {
        Expr::FunctionCall call{f->name, {}, f->distinct};
        call.args.reserve(f->args.size());
        for (const Expr& a : f->args) call.args.push_back(recurse(a));
        return call;
    }
    // The kinds that hold plain operands (no variables of their own): without them an alias under a list
    // index, a slice, CASE, IN, IS NULL or a string operator (ORDER BY b[0]) stayed unresolved and sorted
    // every row as Null.
    auto optional_box = [&](const std::optional<Box<Expr>>& e) {
        // An absent part stays absent, so list[..2] keeps its missing start and a CASE without
        // ELSE gains none.
        return e ? std::optional<Box<Expr>>(Box<Expr>(recurse(**e))) : std::optional<Box<Expr>>();
    };
    if (const auto* i = expr.as<Expr::ListIndex>()) return Expr::ListIndex{recurse(*i->list), recurse(*i->index)};
    if (const auto* sl = expr.as<Expr::ListSlice>())
        return Expr::ListSlice{recurse(*sl->list), optional_box(sl->start), optional_box(sl->end)};
    if (const auto* l = expr.as<Expr::ListLiteral>()) {
        Expr::ListLiteral out;
        for (const Expr& e : l->elements) out.elements.push_back(recurse(e));
        return out;
    }
    if (const auto* m = expr.as<Expr::MapLiteral>()) {
        Expr::MapLiteral out;
        for (const auto& [k, e] : m->entries) out.entries.emplace_back(k, recurse(e));
        return out;
    }
    if (const auto* c = expr.as<Expr::Case>()) {
        Expr::Case out{optional_box(c->operand), {}, optional_box(c->else_expr)};
        for (const auto& [w, t] : c->whens) out.whens.emplace_back(recurse(w), recurse(t));
        return out;
    }
    if (const auto* in = expr.as<Expr::In>()) return Expr::In{recurse(*in->element), recurse(*in->list)};
    if (const auto* n = expr.as<Expr::IsNull>()) return Expr::IsNull{recurse(*n->operand)};
    if (const auto* n = expr.as<Expr::IsNotNull>()) return Expr::IsNotNull{recurse(*n->operand)};
    if (const auto* so = expr.as<Expr::StringOp>()) return Expr::StringOp{recurse(*so->left), so->op, recurse(*so->right)};
    // The kinds that bind a variable of their own. Recursing into them plainly is sound only because the
    // sort keys first pass through rename_scope_variables: their bound names are then fresh, so they can
    // neither shadow an alias nor capture a variable of an inlined expression.
    if (const auto* lc = expr.as<Expr::ListComprehension>())
        return Expr::ListComprehension{lc->variable, recurse(*lc->list_expr), optional_box(lc->filter),
                                       optional_box(lc->map_expr)};
    if (const auto* q = expr.as<Expr::QuantifierExpr>())
        return Expr::QuantifierExpr{q->kind, q->variable, recurse(*q->list_expr), recurse(*q->predicate)};
    if (const auto* r = expr.as<Expr::Reduce>())
        return Expr::Reduce{r->accumulator, recurse(*r->initial), r->variable, recurse(*r->list_expr),
                            recurse(*r->update_expr)};
    if (into_comparison) {
        if (const auto* c = expr.as<Expr::Comparison>()) {
            Expr::Comparison out{recurse(*c->first), {}};
            for (const auto& [op, operand] : c->chain) out.chain.emplace_back(op, recurse(operand));
            return out;
        }
    }
    return expr;
}

using Renames = std::vector<std::pair<std::string, std::string>>;

// A name bound inside a scope; `renames` holds the enclosing scopes' renames and gains this one. The name
// depends on the position only (the number of names bound around it), so that one expression renamed twice
// gives one key text, and a nested scope never takes the name of an enclosing one.
std::string rename_bound(const std::string& name, Renames& renames) {
    // The number is the count of enclosing renames before this one is added: with none around it x
    // becomes __scoped0_x, and a y bound inside that scope becomes __scoped1_y.
    std::string fresh = fmt::format("__scoped{}_{}", renames.size(), name);
    renames.emplace_back(name, fresh);
    return fresh;
}

// Renames the variables that comprehensions, quantifiers and reduce bind for themselves, and
// leaves free variables alone. Called with an empty list for a whole expression, it gives equal
// results for equal input, which the key text comparison relies on.
Expr rename_scope_variables(const Expr& expr, const Renames& renames) {
    auto outer = [&](const Expr& e) { return rename_scope_variables(e, renames); };
    if (const auto* v = expr.as<Expr::Variable>()) {
        // Searched from the newest entry backwards, so that when an inner scope reuses a name the
        // nearest binding wins.
        for (auto it = renames.rbegin(); it != renames.rend(); ++it)
            if (it->first == v->name) return Expr::variable(it->second);
        return expr;
    }
    if (const auto* lc = expr.as<Expr::ListComprehension>()) {
        // The scope works on its own copy of the renames, so the new name does not leak to sibling
        // expressions. The list is evaluated outside the scope and keeps the outer renames: [x IN
        // x WHERE x > 1] becomes [__scoped0_x IN x WHERE __scoped0_x > 1].
        Renames inner_renames = renames;
        std::string name = rename_bound(lc->variable, inner_renames);
        auto inner = [&](const std::optional<Box<Expr>>& e) {
            return e ? std::optional<Box<Expr>>(Box<Expr>(rename_scope_variables(**e, inner_renames)))
                     : std::optional<Box<Expr>>();
        };
        return Expr::ListComprehension{name, outer(*lc->list_expr), inner(lc->filter), inner(lc->map_expr)};
    }
    if (const auto* q = expr.as<Expr::QuantifierExpr>()) {
        Renames inner_renames = renames;
        std::string name = rename_bound(q->variable, inner_renames);
        return Expr::QuantifierExpr{q->kind, name, outer(*q->list_expr),
                                    rename_scope_variables(*q->predicate, inner_renames)};
    }
    if (const auto* r = expr.as<Expr::Reduce>()) {
        Renames inner_renames = renames;
        // Reduce binds two names, each taking a position: reduce(s = 0, x IN xs | s + x) gets
        // __scoped0_s and __scoped1_x. Only the update expression sees them; the initial value and
        // the list belong to the outer scope.
        std::string accumulator = rename_bound(r->accumulator, inner_renames);
        std::string name = rename_bound(r->variable, inner_renames);
        return Expr::Reduce{accumulator, outer(*r->initial), name, outer(*r->list_expr),
                            rename_scope_variables(*r->update_expr, inner_renames)};
    }
    return rebuild_children(expr, outer, true);
}

// Only an explicit item list can make a projection aggregate; a star projection is planned as
// distinct or plain.
bool has_aggregate(const Projection& items) {
    if (items.kind != Projection::Kind::Explicit) return false;
    for (const ProjectionItem& item : items.items)
        if (expr_contains_aggregate(item.expr)) return true;
    return false;
}

}  // namespace

// The inlined expression is returned without looking for aliases in it again, because its
// variables belong to the projection's input. With items b AS a, a AS b the key a becomes the
// input's b, and is not turned back into a.
Expr inline_sort_aliases(const Expr& expr, const std::vector<ProjectionItem>& items) {
    if (const auto* v = expr.as<Expr::Variable>()) {
        for (const ProjectionItem& item : items)
            if (item.alias && *item.alias == v->name) return rename_scope_variables(item.expr, {});
        return expr;
    }
    auto recurse = [&](const Expr& e) { return inline_sort_aliases(e, items); };
    return rebuild_children(expr, recurse, true);
}

// Tests the whole expression before its children, so the largest match is replaced first, and
// among equal items the first one wins. With the item n.x + 1 AS y, the key (n.x + 1) * 2 becomes
// y * 2. An item without an alias is named by the key text of its original, not renamed,
// expression.
Expr replace_projected_expressions(const Expr& expr, const std::vector<ProjectionItem>& items) {
    std::string key = expr_to_key_text(expr);
    for (const ProjectionItem& item : items) {
        // The sort key's scope variables are renamed; an item's are renamed alike to compare with it.
        if (expr_to_key_text(rename_scope_variables(item.expr, {})) == key)
            return Expr::variable(item.alias ? *item.alias : expr_to_key_text(item.expr));
    }
    auto recurse = [&](const Expr& e) { return replace_projected_expressions(e, items); };
    return rebuild_children(expr, recurse, false);
}

// The pointers for items, ORDER BY, SKIP and LIMIT are followed without a null test, so the caller
// must set them even when the clause is absent; only the WHERE pointer may be null.
Plan plan_projection(const ProjectionSpec& spec, Plan input) {
    const Projection& items = *spec.items;
    bool star = items.kind == Projection::Kind::All;
    const std::vector<ProjectionItem>& list = items.items;
    const Expr* where = spec.where != nullptr && spec.where->has_value() ? &**spec.where : nullptr;
    bool limits = (spec.skip->has_value() || spec.limit->has_value());

    enum class Shape { Aggregation, Distinct, Plain } shape = Shape::Plain;
    bool out_of_order = false;
    Plan plan = std::move(input);
    // Aggregation is tested before DISTINCT, which then needs no operator of its own: the grouped
    // rows already differ in their keys, and every key is a column.
    if (has_aggregate(items)) {
        shape = Shape::Aggregation;
        std::vector<ProjectionItem> keys;
        std::vector<ProjectionItem> aggregations;
        bool seen_aggregate = false;
        for (const ProjectionItem& item : list) {
            if (expr_contains_aggregate(item.expr)) {
                aggregations.push_back(item);
                seen_aggregate = true;
            } else {
                keys.push_back(item);
                // Splitting the items into two lists loses their written order. The list count(*)
                // AS c, n.x AS x sets this flag; n.x AS x, count(*) AS c does not.
                if (seen_aggregate) out_of_order = true;
            }
        }
        plan = Plan::EagerAggregation{std::move(keys), std::move(aggregations), std::move(plan)};
    } else if (spec.distinct) {
        shape = Shape::Distinct;
        std::optional<Expr> filter;
        // Without SKIP or LIMIT the WHERE may travel with the Projection; otherwise it comes after them.
        if (where != nullptr && !limits) filter = *where;
        plan = Plan::Projection{star ? std::vector<ProjectionItem>{} : list, std::move(filter), true,
                                std::move(plan)};
    }

    if (spec.order_by->has_value()) {
        std::vector<SortItem> sort;
        for (const SortItem& s : **spec.order_by) {
            Expr key = rename_scope_variables(s.expr, {});
            // The form of a key depends on where the Sort sits. In the plain shape it runs below
            // the Projection, where aliases do not exist yet, so they are inlined. In the other
            // shapes it runs above, where only the columns exist: for n.x AS x, count(*) AS c the
            // key c is inlined to count(*) and then replaced by the column c, so keys written
            // either way end up alike.
            Expr e = star ? std::move(key)
                     : shape == Shape::Plain
                         ? inline_sort_aliases(key, list)
                         : replace_projected_expressions(inline_sort_aliases(key, list), list);
            sort.push_back(SortItem{std::move(e), s.ascending});
        }
        plan = Plan::Sort{std::move(sort), std::move(plan)};
    }
    // Skip has to lie below Limit: SKIP 10 LIMIT 5 gives rows 11 to 15, while the reverse order
    // would cut to five rows and then skip them all.
    if (spec.skip->has_value()) plan = Plan::Skip{**spec.skip, std::move(plan)};
    if (spec.limit->has_value()) plan = Plan::Limit{**spec.limit, std::move(plan)};

    switch (shape) {
        case Shape::Aggregation:
            if (where != nullptr) plan = Plan::Filter{*where, std::move(plan)};
            // Column order shows only in the result of a RETURN; after a WITH the columns are
            // reached by name, so the extra Projection is left out.
            if (spec.is_return && out_of_order) {
                std::vector<ProjectionItem> columns;
                for (const ProjectionItem& item : list) {
                    std::string name = projection_column_name(item);
                    columns.push_back(ProjectionItem{Expr::variable(name), name, item.source_text});
                }
                plan = Plan::Projection{std::move(columns), std::nullopt, false, std::move(plan)};
            }
            break;
        case Shape::Distinct:
            if (where != nullptr && limits) plan = Plan::Filter{*where, std::move(plan)};
            break;
        // Projecting last lets the Sort read variables that the items drop, as in RETURN n.name
        // ORDER BY n.age. The WHERE can always travel with this Projection, since the limits are
        // already below it.
        case Shape::Plain: {
            std::optional<Expr> filter;
            if (where != nullptr) filter = *where;
            plan = Plan::Projection{star ? std::vector<ProjectionItem>{} : list, std::move(filter), false,
                                    std::move(plan)};
            break;
        }
    }
    return plan;
}

CypherResult<Plan> plan_with_projection(const WithClause& with, Plan input) {
    // The specification only points into the clause, which must stay alive until the plan is
    // built.
    ProjectionSpec spec{with.distinct, &with.items,        &with.order_by, &with.skip,
                        &with.limit,   &with.where_clause, false};
    return plan_projection(spec, std::move(input));
}

CypherResult<Plan> plan_return_projection(const ReturnClause& ret, Plan input) {
    ProjectionSpec spec{ret.distinct, &ret.items, &ret.order_by, &ret.skip, &ret.limit, nullptr, true};
    return plan_projection(spec, std::move(input));
}

}  // namespace pelmanor
