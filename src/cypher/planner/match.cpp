/*
 * Plans the parts of a pattern list one after another and joins them to the incoming rows.
 * Shortest-path and limited-selector parts go to a separate planner; any other part gets its own
 * plan, which either takes the current rows at its bottom or is crossed with them. Filters above
 * the join then tie generated names to their originals, keep relationships of different parts
 * distinct and apply predicates whose variables have become available. A local name set, grown
 * part by part, drives these decisions.
 */
#include "cypher/planner/match.h"

#include "cypher/planner/catalog.h"
#include "cypher/planner/expr_build.h"
#include "cypher/planner/name_gen.h"
#include "cypher/planner/names.h"
#include "cypher/planner/pattern.h"
#include "cypher/planner/query.h"

namespace pelmanor {

namespace {

// Lists the operators graft_plan_input may step through. It dereferences input_slot() on each, so
// a kind added here must have an input slot to follow.
bool passes_graft(const Plan& p) {
    switch (p.kind()) {
        case PlanKind::ExpandAll:
        case PlanKind::ExpandInto:
        case PlanKind::ExpandBoth:
        case PlanKind::Filter:
        case PlanKind::BindPath:
        case PlanKind::BindVarLists:
        case PlanKind::BindQppGroups:
        case PlanKind::BindPathEndpoints:
        case PlanKind::BindEdgeEndpoints:
        case PlanKind::WeightedShortestPath:
        case PlanKind::ShortestPath: return true;
        default: return false;
    }
}

// The test that relationship `a` is not relationship `b` (either may hold a list of relationships).
Expr distinct_rels(const PlannedRel& a, const PlannedRel& b) {
    if (!a.is_list && !b.is_list) {
        Expr::Comparison c{call_on_variable("id", a.name), {}};
        c.chain.emplace_back(ComparisonKind::Neq, call_on_variable("id", b.name));
        return c;
    }
    // A generated loop variable cannot be confused with a name from the query. For two lists the
    // test reads none(x IN a WHERE x IN b), which also holds when a is empty.
    std::string x = generate_name("__hop_");
    if (a.is_list && b.is_list) {
        Expr::In in{Expr::variable(x), Expr::variable(b.name)};
        return none_in(x, Expr::variable(a.name), std::move(in));
    }
    // The test is symmetric, so the operands are sorted into list and single first: for list rs
    // and relationship r it is none(x IN rs WHERE id(x) = id(r)).
    const PlannedRel& list = a.is_list ? a : b;
    const PlannedRel& single = a.is_list ? b : a;
    return none_in(x, Expr::variable(list.name), same_id(x, single.name));
}

Plan filter(Plan input, Expr predicate) {
    return Plan::Filter{std::move(predicate), std::move(input)};
}

// The names a part binds: its node, relationship and group variables, its path and total-cost variables.
void add_part_names(const PatternPart& part, NameSet& out) {
    std::vector<std::string> names;
    append_part_path_variables(part, names);
    for (std::string& name : names) out.insert(std::move(name));
    if (part.variable) out.insert(*part.variable);
    if (part.total_cost_var) out.insert(*part.total_cost_var);
}

// Whether the predicate mentions a name that a later part binds and the rows do not carry yet.
bool names_later_variable(const Expr& pred, const NameSet& later, const NameSet& bound_now) {
    if (later.empty()) return false;
    NameSet used;
    collect_expr_variables(pred, used);
    // In (a {k: b.k}), (b) the predicate on a must wait for b, unless b was already bound before,
    // in which case the rows carry it and nothing waits.
    for (const std::string& name : used)
        if (later.contains(name) && !bound_now.contains(name)) return true;
    return false;
}

}  // namespace

// Walks down the chain of inputs to the EmptyRow at its bottom and puts the incoming plan there:
// Filter over ExpandAll over EmptyRow becomes Filter over ExpandAll over the input. A plan that is
// just an EmptyRow is replaced by the input outright.
CypherResult<Plan> graft_plan_input(Plan plan, Plan input) {
    if (plan.is<Plan::EmptyRow>()) return input;
    Plan* cur = &plan;
    while (passes_graft(*cur)) {
        PlanBox& slot = *cur->input_slot();
        if (slot->is<Plan::EmptyRow>()) {
            *slot = std::move(input);
            return plan;
        }
        cur = slot.get();
    }
    // The descent met an operator outside passes_graft, so there is no place for the incoming
    // rows; failing keeps them from being dropped silently.
    return cypher_fail(
        CypherError::runtime("internal planner error: a pattern plan cannot take its incoming rows"));
}

CypherResult<Plan> plan_shortest_path(const std::vector<PatternPart>& parts, Plan current_in,
                                      const NameSet& bound, const IndexCatalog& catalog) {
    // Names are added to a copy, so the caller's set stays as it was and the caller must record
    // the new names itself.
    NameSet local = bound;
    std::optional<Plan> current;
    // An EmptyRow input counts as no plan yet, which lets the first part stand alone instead of
    // being crossed with a single empty row.
    if (!current_in.is<Plan::EmptyRow>()) current = std::move(current_in);
    std::vector<PlannedRel> clause_rels;

    // Deferred predicates that name a variable a later part binds wait until that part is joined.
    std::vector<NameSet> bound_after(parts.size());
    // Filled from the back, so entry i holds the names bound by parts after i. With three parts,
    // entry 2 is empty, entry 1 has the names of part 2, and entry 0 those of parts 1 and 2. With
    // fewer than two parts the loop does not run.
    for (std::size_t i = parts.size(); i-- > 1;) {
        bound_after[i - 1] = bound_after[i];
        add_part_names(parts[i], bound_after[i - 1]);
    }
    std::vector<Expr> pending;
    // Dereferences current, so it may run only once part i has been joined. After the last part
    // the set of later names is empty, so whatever is still pending gets applied.
    auto apply_ready = [&](std::size_t i) {
        std::vector<Expr> waiting;
        for (Expr& pred : pending) {
            if (names_later_variable(pred, bound_after[i], local)) {
                waiting.push_back(std::move(pred));
            } else {
                current = filter(std::move(*current), std::move(pred));
            }
        }
        pending = std::move(waiting);
    };

    for (std::size_t i = 0; i < parts.size(); ++i) {
        const PatternPart& part = parts[i];
        if (part.shortest_path.tag != ShortestPathKindTag::None || part.path_selector_limit) {
            if (auto r = detail::plan_shortest_part(part, current, local); !r)
                return cypher_fail(std::move(r.error()));
            // Predicates held back from earlier parts may have been waiting for names that this
            // part binds.
            apply_ready(i);
            continue;
        }
        std::vector<std::string> prior;
        prior.reserve(clause_rels.size());
        for (const PlannedRel& r : clause_rels) prior.push_back(r.name);
        auto planned = plan_pattern(part, local, catalog, prior);
        if (!planned) return cypher_fail(std::move(planned.error()));
        PatternPlan& pp = *planned;

        // Must follow plan_pattern, which has to see this part's own variables as still unbound;
        // added earlier, they would be taken for names from outside.
        if (part.element.node.variable) local.insert(*part.element.node.variable);
        for (const PatternChain& hop : part.element.chain) {
            if (hop.rel.variable) local.insert(*hop.rel.variable);
            if (hop.node.variable) local.insert(*hop.node.variable);
        }

        bool grafted = pp.starts_from_bound;
        if (grafted) {
            // The part begins at a node the rows already carry, so its plan has to read those rows
            // rather than run beside them.
            auto g = graft_plan_input(std::move(pp.plan), current ? std::move(*current) : Plan::empty_row());
            if (!g) return cypher_fail(std::move(g.error()));
            current = std::move(*g);
        } else if (!current) {
            current = std::move(pp.plan);
        } else {
            current = Plan(Plan::CartesianProduct{std::move(*current), std::move(pp.plan)});
        }
        // Only after the join do the rows carry both the generated name and the original, so the
        // identity check has to sit above it.
        for (const auto& [generated, name] : pp.recheck_pairs)
            current = filter(std::move(*current), same_id(generated, name));
        // Relationships of this part that no expansion has compared with the earlier parts' ones. A
        // part matched as a walk is held to no relationship of another part, nor they to its own.
        const bool walk = part.path_mode == PathMode::Walk;
        if (walk) pp.rels.clear();
        for (const PlannedRel& rel : pp.rels) {
            // The expansion's own check counts only if it read the earlier parts' rows; under a
            // CartesianProduct it did not, so the filters below are needed.
            if (grafted && rel.checked_by_expand) continue;
            for (const PlannedRel& earlier : clause_rels) {
                // A relationship is never distinct from itself, so comparing a repeated name would
                // discard every row.
                if (earlier.name == rel.name) continue;
                current = filter(std::move(*current), distinct_rels(rel, earlier));
            }
        }
        for (Expr& pred : pp.deferred_predicates) pending.push_back(std::move(pred));
        apply_ready(i);
        // Added after the comparisons above, so those filters pair this part's relationships with
        // earlier parts' only.
        for (PlannedRel& rel : pp.rels) clause_rels.push_back(std::move(rel));
    }
    // Reached without a plan when there are no parts and the input was an EmptyRow.
    if (!current) return Plan::empty_row();
    return std::move(*current);
}

CypherResult<Plan> plan_pattern_standalone(const std::vector<PatternPart>& parts, Plan current,
                                           const NameSet& bound) {
    // Plans against an empty catalog, so no index of the real one can influence the result.
    IndexCatalog empty;
    return limit_plan_depth(plan_shortest_path(parts, std::move(current), bound, empty));
}

}  // namespace pelmanor
