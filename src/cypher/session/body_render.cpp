/*
 * Gathers the expressions a plan node evaluates and the names visible to them, picks out the
 * outermost subquery expressions, plans each body and renders it with render_plan. That function
 * calls back here for the nodes of the body's plan, so the two recurse into each other. A body
 * that cannot be planned becomes an error entry and the others are still rendered.
 */
#include "cypher/session/body_render.h"

#include <algorithm>
#include <string>
#include <vector>

#include "cypher/parser/ast_walk.h"
#include "cypher/planner/catalog.h"
#include "cypher/planner/names.h"
#include "cypher/planner/plan_vars.h"
#include "cypher/session/plan_render.h"
#include "cypher/subquery/subquery_body.h"

namespace pelmanor {

namespace {

// Decides both what gets a rendered body and what counts as nested, so a kind left out here shows
// up in neither role.
bool is_subquery_kind(ExprKind kind) {
    switch (kind) {
        case ExprKind::ExistentialSubquery:
        case ExprKind::PatternPredicate:
        case ExprKind::CountSubquery:
        case ExprKind::FullExistentialSubquery:
        case ExprKind::CollectSubquery:
        case ExprKind::PatternComprehension: return true;
        default: return false;
    }
}

// The node's own expressions and the names bound where they are evaluated.
std::vector<const Expr*> node_expressions(const Plan& node, NameSet& scope) {
    // The pointers lead into `node`, which must outlive the result. A node kind without a branch
    // below contributes no expressions.
    std::vector<const Expr*> out;
    const auto items = [&](const std::vector<ProjectionItem>& list) {
        for (const ProjectionItem& i : list) out.push_back(&i.expr);
    };
    if (const auto* f = node.as<Plan::Filter>()) out.push_back(&f->predicate);
    if (const auto* p = node.as<Plan::Projection>()) {
        items(p->columns);
        if (p->filter) out.push_back(&*p->filter);
    }
    if (const auto* a = node.as<Plan::EagerAggregation>()) {
        items(a->keys);
        items(a->aggregations);
    }
    if (const auto* s = node.as<Plan::Sort>())
        for (const SortItem& i : s->items) out.push_back(&i.expr);
    if (const auto* u = node.as<Plan::Unwind>()) out.push_back(&u->list);
    if (const auto* sfp = node.as<Plan::ScanFilterProject>()) {
        items(sfp->columns);
        if (sfp->filter) out.push_back(&*sfp->filter);
        // The node binds this variable itself and its own columns and filter may read it, so it is
        // added apart from the names an input binds.
        scope.insert(sfp->variable);
    }
    if (const PlanBox* input = node.input_slot()) plan_output_variables(**input, scope);
    return out;
}

// The subquery expressions of the tree that no other one of them holds.
std::vector<const Expr*> outermost_subqueries(const Expr& tree) {
    std::vector<const Expr*> found;
    // The walks only read: the visitor never replaces a node.
    for_each_expr(const_cast<Expr&>(tree), [&](Expr& e) {
        if (is_subquery_kind(e.kind())) found.push_back(&e);
    });
    // With an EXISTS that holds a COUNT, `found` has both and `nested` gets the COUNT, so only the
    // EXISTS stays. The walk also visits its root, hence the test against `s`.
    std::vector<const Expr*> nested;
    for (const Expr* s : found)
        for_each_expr(const_cast<Expr&>(*s), [&](Expr& e) {
            if (&e != s && is_subquery_kind(e.kind())) nested.push_back(&e);
        });
    // Compares addresses, not contents: two equal subqueries side by side both stay, in the order
    // they were found.
    std::erase_if(found, [&](const Expr* e) { return std::find(nested.begin(), nested.end(), e) != nested.end(); });
    return found;
}

}  // namespace

Value::List render_subquery_bodies(const Plan& node, GraphView& graph) {
    NameSet scope;
    const std::vector<const Expr*> exprs = node_expressions(node, scope);
    Value::List out;
    // Leaves before the catalog is built, so a node without expressions costs no look at the
    // graph's indexes.
    if (exprs.empty()) return out;
    const IndexCatalog catalog = IndexCatalog::from_graph(graph);
    for (const Expr* tree : exprs) {
        for (const Expr* e : outermost_subqueries(*tree)) {
            ValueMap entry;
            entry.insert("expression", Value::string(debug_string(*e)));
            auto planned = plan_subquery_body(*e, scope, graph, catalog);
            if (planned) {
                // Must come before render_plan, or the entry would show the tree as it was before
                // the rewrite.
                if (e->kind() == ExprKind::PatternComprehension) rewrite_plan_tree(planned->plan);
                entry.insert("plan", render_plan(planned->plan, &graph));
            } else {
                entry.insert("error", Value::string(planned.error().to_string()));
            }
            out.push_back(Value::map(std::move(entry)));
        }
    }
    return out;
}

}  // namespace pelmanor
