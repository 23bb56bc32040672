/*
 * Turns a list of clauses, in written order, into one plan tree by letting each clause wrap the
 * plan built so far. plan_clauses picks the recipe for a clause, and the recipes share the set of
 * bound names: it grows as clauses introduce variables, and later recipes consult it to tell a
 * known name from a new one. Bodies of subqueries go through plan_query, while FOREACH bodies come
 * back to plan_clauses with a name set of their own. The first failure ends the planning. The read
 * checks at the top serve UNWIND alone, which may take its source list when nothing after it reads
 * that variable.
 */
#include "cypher/planner/clauses.h"

#include <fmt/core.h>

#include "cypher/catalog/registry.h"
#include "cypher/planner/catalog.h"
#include "cypher/planner/create.h"
#include "cypher/planner/match.h"
#include "cypher/planner/name_gen.h"
#include "cypher/planner/names.h"
#include "cypher/planner/query.h"
#include "cypher/planner/search.h"
#include "cypher/planner/split.h"

namespace pelmanor {

namespace {

// ---- Whether later clauses or the closing projection read a variable (for UNWIND's take_source) ----

bool opt_uses(const std::optional<Expr>& e, std::string_view v) {
    return e && expr_uses_variable(*e, v);
}
bool opt_uses(const std::optional<Box<Expr>>& e, std::string_view v) {
    return e && expr_uses_variable(**e, v);
}
bool named(const std::optional<std::string>& name, std::string_view v) {
    return name && *name == v;
}

// Reusing the variable as the node's own name counts as a read, because a pattern that names a
// bound variable has to compare against its value. Property maps, inline predicates and dynamic
// labels are expressions and are searched for it.
bool node_reads(const NodePattern& n, std::string_view v) {
    if (named(n.variable, v) || opt_uses(n.properties, v) || opt_uses(n.where_pred, v)) return true;
    for (const Expr& e : n.dynamic_labels)
        if (expr_uses_variable(e, v)) return true;
    return false;
}

// Answers true at the first mention of the name in the pattern, the SEARCH part or the WHERE. A
// true that was not needed only keeps UNWIND from taking its source, whereas a wrong false would
// let a later clause read a value that is gone.
bool match_reads(const MatchClause& m, std::string_view v) {
    for (const PatternPart& part : m.pattern.parts) {
        if (named(part.variable, v) || node_reads(part.element.node, v)) return true;
        for (const PatternChain& hop : part.element.chain) {
            const RelPattern& r = hop.rel;
            if (named(r.variable, v) || opt_uses(r.properties, v) || opt_uses(r.where_pred, v)) return true;
            for (const Expr& e : r.dynamic_types)
                if (expr_uses_variable(e, v)) return true;
            if (r.qpp_group && (node_reads((*r.qpp_group)->start, v) || node_reads((*r.qpp_group)->end, v)))
                return true;
            if (node_reads(hop.node, v)) return true;
        }
    }
    if (m.search) {
        const SearchClause& s = *m.search;
        if (s.binding == v || expr_uses_variable(s.query_vector, v) || expr_uses_variable(s.limit, v) ||
            opt_uses(s.index_where, v))
            return true;
    }
    return opt_uses(m.where_clause, v);
}

// Only MATCH and UNWIND are looked into. A new clause kind falls under the cautious answer until
// it gets a check of its own here.
bool clause_reads(const Clause& c, std::string_view v) {
    if (const MatchClause* m = c.match()) return match_reads(*m, v);
    if (const auto* u = std::get_if<UnwindClause>(&c.node)) return expr_uses_variable(u->expr, v);
    return true;  // every other clause kind is taken to read it
}

bool items_read(const Projection& items, const std::optional<std::vector<SortItem>>& order_by,
                const std::optional<Expr>& skip, const std::optional<Expr>& limit, std::string_view v) {
    // A star projection hands on whatever is in scope, so it reads the variable without naming it.
    if (items.kind == Projection::Kind::All) return true;
    for (const ProjectionItem& item : items.items)
        if (expr_uses_variable(item.expr, v)) return true;
    if (order_by)
        for (const SortItem& s : *order_by)
            if (expr_uses_variable(s.expr, v)) return true;
    return opt_uses(skip, v) || opt_uses(limit, v);
}

bool closing_reads(const ClosingProjection& closing, std::string_view v) {
    // With no closing projection to look at, the variable is taken to be read, so an UNWIND
    // planned under such a closing does not take its source.
    if (std::holds_alternative<ClosingProjection::Nothing>(closing.what)) return true;
    if (const auto* w = std::get_if<const WithClause*>(&closing.what)) {
        const WithClause& with = **w;
        return items_read(with.items, with.order_by, with.skip, with.limit, v) ||
               opt_uses(with.where_clause, v);
    }
    const ReturnClause* ret = std::get<const ReturnClause*>(closing.what);
    if (ret == nullptr) return false;
    return items_read(ret->items, ret->order_by, ret->skip, ret->limit, v);
}

// Decides whether UNWIND may take the list out of its source variable. In UNWIND xs AS x RETURN x
// nothing reads xs afterwards, so the answer is true; RETURN x, xs makes it false. The source must
// be a bare variable, since any other expression names no variable to take from, and an alias
// equal to the source name is refused. Only clauses after this one are examined, together with the
// closing projection.
bool take_source(const std::vector<Clause>& clauses, std::size_t index, const ClosingProjection& closing) {
    const auto& unwind = std::get<UnwindClause>(clauses[index].node);
    const auto* var = unwind.expr.as<Expr::Variable>();
    if (var == nullptr || var->name == unwind.alias) return false;
    for (std::size_t i = index + 1; i < clauses.size(); ++i)
        if (clause_reads(clauses[i], var->name)) return false;
    return !closing_reads(closing, var->name);
}

// ---- Clause recipes ----

void add_names(NameSet& bound, std::vector<std::string> names) {
    for (std::string& n : names) bound.insert(std::move(n));
}

CypherResult<Plan> plan_match(const MatchClause& m, Plan current, NameSet& bound,
                              const IndexCatalog& catalog) {
    // Index hints are checked before any planning, so a hint naming an absent index fails the
    // statement instead of being ignored. Other hint kinds pass through here unchecked.
    for (const Hint& hint : m.hints) {
        if (hint.kind == HintKind::Index && !catalog.contains(hint.label, hint.property)) {
            return cypher_fail(
                CypherError::syntax(fmt::format("USING INDEX hint refers to a non-existent index `{}({})`",
                                                hint.label, hint.property),
                                    0));
        }
    }
    // The pattern is split against the names bound by earlier clauses; this clause's own names are
    // added further down. Adding them first would make its new variables look already bound.
    CypherResult<Plan> planned = m.search ? plan_search_clause(m.pattern.parts, *m.search, std::move(current))
                                          : plan_shortest_path(split_pattern_parts(m.pattern.parts, bound),
                                                               std::move(current), bound, catalog);
    if (!planned) return planned;
    Plan plan = std::move(*planned);
    // The filter sits above the whole pattern, so its predicate can refer to variables from any of
    // the parts.
    if (m.where_clause) plan = Plan::Filter{*m.where_clause, std::move(plan)};
    add_names(bound, pattern_path_variables(m.pattern.parts));
    if (m.search && m.search->score_alias) bound.insert(*m.search->score_alias);
    return plan;
}

// Plans the optional pattern as a tree of its own, starting from an empty row rather than from the
// current plan. OptionalExpand then holds both trees side by side: the incoming rows, and the
// pattern to try for them, along with the names that become null when nothing matches.
CypherResult<Plan> plan_optional_match(const MatchClause& m, Plan current, NameSet& bound) {
    CypherResult<Plan> inner = m.search ? plan_search_clause(m.pattern.parts, *m.search, Plan::empty_row())
                                        : plan_pattern_standalone(split_pattern_parts(m.pattern.parts, bound),
                                                                  Plan::empty_row(), bound);
    if (!inner) return inner;
    Plan inner_plan = std::move(*inner);
    // The WHERE belongs inside the optional side. A candidate it rejects then counts as no match
    // and the incoming row survives with nulls; placed above OptionalExpand, the filter would drop
    // that row altogether.
    if (m.where_clause) inner_plan = Plan::Filter{*m.where_clause, std::move(inner_plan)};
    std::vector<std::string> optional_vars = pattern_path_variables(m.pattern.parts);
    // Path variables and total costs come from the optional rows too (null without a match).
    for (const PatternPart& part : m.pattern.parts) {
        if (part.variable) optional_vars.push_back(*part.variable);
        if (part.total_cost_var) optional_vars.push_back(*part.total_cost_var);
    }
    if (m.search && m.search->score_alias) optional_vars.push_back(*m.search->score_alias);
    for (const std::string& v : optional_vars) bound.insert(v);
    return Plan(Plan::OptionalExpand{std::move(optional_vars), std::move(current), std::move(inner_plan)});
}

// Works on a copy of the pattern, because parts that bind a path may need names the query did not
// give. The result is a Merge node with one BindPath stacked on top for each named part.
Plan plan_merge(const MergeClause& merge, Plan current, NameSet& bound) {
    Pattern pattern = merge.pattern;
    bool has_path = false;
    for (const PatternPart& part : pattern.parts) has_path = has_path || part.variable.has_value();
    // BindPath finds the pieces of a path by variable name, so unnamed nodes and relationships get
    // generated names first. One named part is enough to have all parts filled in.
    if (has_path) {
        auto name = [](std::optional<std::string>& v) {
            if (!v) v = generate_name("__merge_");
        };
        for (PatternPart& part : pattern.parts) {
            name(part.element.node.variable);
            for (PatternChain& hop : part.element.chain) {
                name(hop.rel.variable);
                name(hop.node.variable);
            }
        }
    }
    std::optional<std::vector<SetItem>> on_create;
    std::optional<std::vector<SetItem>> on_match;
    if (merge.on_create) on_create = merge.on_create->items;
    if (merge.on_match) on_match = merge.on_match->items;
    std::vector<std::string> bound_before;
    // This must run before the pattern's names are added to the bound set, or every one would seem
    // bound already. With a bound and b new, MERGE (a)-[:R]->(b) records only a.
    for (std::string& name : pattern_path_variables(pattern.parts))
        if (bound.contains(name)) bound_before.push_back(std::move(name));
    add_names(bound, pattern_path_variables(pattern.parts));
    // The pattern is copied into the node rather than moved, since the loop below still reads its
    // parts.
    Plan plan = Plan::Merge{pattern, std::move(on_create), std::move(on_match), std::move(current),
                            std::move(bound_before)};
    for (const PatternPart& part : pattern.parts) {
        if (!part.variable) continue;
        // The names were filled in above, so nodes and relationships are complete and in path
        // order: p = (a)-[r]->(b) gives nodes a, b and relationships r, one node more than
        // relationships.
        std::vector<std::string> nodes;
        std::vector<std::string> rels;
        if (part.element.node.variable) nodes.push_back(*part.element.node.variable);
        for (const PatternChain& hop : part.element.chain) {
            if (hop.rel.variable) rels.push_back(*hop.rel.variable);
            if (hop.node.variable) nodes.push_back(*hop.node.variable);
        }
        plan = Plan::BindPath{*part.variable, std::move(nodes), std::move(rels), std::move(plan)};
        bound.insert(*part.variable);
    }
    return plan;
}

Plan plan_call(const CallClause& call, Plan current, NameSet& bound) {
    std::vector<std::pair<std::string, std::string>> yields;
    if (call.yield_items && call.yield_items->kind == YieldItems::Kind::Explicit) {
        for (const YieldItem& item : call.yield_items->items) {
            // A yielded column without an alias keeps its own name, and later clauses see only the
            // name on the right of the pair.
            yields.emplace_back(item.name, item.alias ? *item.alias : item.name);
            bound.insert(yields.back().second);
        }
    }
    std::vector<std::string> unyielded;
    // Without explicit yields, the registry's output columns are bound under their own names,
    // except those already in scope. If the procedure gives a and b while b is bound, only a is
    // listed. A procedure for which the registry returns no columns leaves the list empty.
    if (yields.empty()) {
        if (auto columns = procedure_output_columns(call.procedure_name))
            for (std::string& column : *columns)
                if (!bound.contains(column)) unyielded.push_back(std::move(column));
        for (const std::string& column : unyielded) bound.insert(column);
    }
    return Plan::ProcedureCall{call.procedure_name, call.args, std::move(yields), std::move(current),
                               std::move(unyielded)};
}

CypherResult<Plan> plan_call_subquery(const CallSubqueryClause& call, Plan current, NameSet& bound,
                                      const IndexCatalog& catalog) {
    // An explicit import list means the body's rows arrive carrying those names.
    NameSet imported;
    if (call.imports)
        for (const std::string& name : *call.imports) imported.insert(name);
    // The body is planned against its own name set, which starts empty when there is no import
    // list. Names it binds inside therefore do not reach the outer set; only the returned columns
    // below do.
    auto body = plan_query(call.body, catalog, imported);
    if (!body) return body;
    std::vector<std::string> yields;
    const auto& ret = call.body.single.final_part.return_clause;
    // Collects the names the outer query gains. RETURN n, count(*) AS c gives n and c. An item
    // that has no alias and is not a plain variable has no name to bind and is passed over, and a
    // star projection adds nothing here.
    if (ret && ret->items.kind == Projection::Kind::Explicit) {
        for (const ProjectionItem& item : ret->items.items) {
            if (item.alias) {
                yields.push_back(*item.alias);
            } else if (const auto* v = item.expr.as<Expr::Variable>()) {
                yields.push_back(v->name);
            } else {
                continue;
            }
            bound.insert(yields.back());
        }
    }
    if (!call.in_transactions) {
        return Plan(
            Plan::CallSubquery{std::move(yields), call.imports, std::move(current), std::move(*body)});
    }
    const InTransactions& tx = *call.in_transactions;
    // The status variable is bound outside the body, so clauses after the call can refer to it.
    if (tx.report_status) bound.insert(*tx.report_status);
    return Plan(Plan::CallInTransactions{std::move(yields), tx.report_status, tx.batch_size, tx.on_error,
                                         std::move(current), std::move(*body)});
}

CypherResult<Plan> plan_foreach(const ForEachClause& fe, Plan current, const NameSet& bound,
                                const IndexCatalog& catalog) {
    // A copy, so the loop variable and whatever the updates bind stay inside the body, while the
    // body still sees all outer names. The outer set is const here and comes out unchanged.
    NameSet inner = bound;
    inner.insert(fe.variable);
    // The updates form a separate tree over an empty row; the incoming rows are the other input of
    // ForEach.
    auto body = plan_clauses(fe.updates, Plan::empty_row(), inner, catalog, ClosingProjection::nothing());
    if (!body) return body;
    return Plan(Plan::ForEach{fe.variable, fe.list, std::move(current), std::move(*body)});
}

}  // namespace

// The input becomes the lowest part of the tree and comes back unchanged when there are no
// clauses. The bound set is updated in place, so after a failure it may already hold names from
// the clauses planned before the failing one.
CypherResult<Plan> plan_clauses(const std::vector<Clause>& clauses, Plan input, NameSet& bound,
                                const IndexCatalog& catalog, const ClosingProjection& closing) {
    Plan current = std::move(input);
    for (std::size_t i = 0; i < clauses.size(); ++i) {
        const Clause& clause = clauses[i];
        // The plan so far is moved into the recipe, leaving `current` unusable until the result is
        // put back at the end of the round. On an error the function returns at once, and the
        // partial plan is not handed back.
        CypherResult<Plan> next = std::visit(
            [&](const auto& c) -> CypherResult<Plan> {
                using T = std::decay_t<decltype(c)>;
                if constexpr (std::is_same_v<T, MatchClause>) {
                    // MATCH and OPTIONAL MATCH share one clause type, so the type alone cannot
                    // tell them apart and the kind has to be asked.
                    if (clause.kind() == ClauseKind::OptionalMatch)
                        return plan_optional_match(c, std::move(current), bound);
                    return plan_match(c, std::move(current), bound, catalog);
                } else if constexpr (std::is_same_v<T, CreateClause>) {
                    return plan_create(c.pattern.parts, std::move(current), bound);
                } else if constexpr (std::is_same_v<T, MergeClause>) {
                    return plan_merge(c, std::move(current), bound);
                } else if constexpr (std::is_same_v<T, DeleteClause>) {
                    // DELETE, SET and REMOVE introduce no variables, so these three leave the
                    // bound set alone.
                    return Plan(Plan::Delete{c.exprs, c.detach, std::move(current)});
                } else if constexpr (std::is_same_v<T, SetClause>) {
                    return Plan(Plan::SetProperty{c.items, std::move(current)});
                } else if constexpr (std::is_same_v<T, RemoveClause>) {
                    return Plan(Plan::Remove{c.items, std::move(current)});
                } else if constexpr (std::is_same_v<T, UnwindClause>) {
                    bool take = take_source(clauses, i, closing);
                    bound.insert(c.alias);
                    return Plan(Plan::Unwind{c.alias, c.expr, take, std::move(current)});
                } else if constexpr (std::is_same_v<T, LoadCsvClause>) {
                    bound.insert(c.row_alias);
                    return Plan(Plan::LoadCsv{c.row_alias, c.url, c.with_headers, c.field_terminator,
                                              std::move(current)});
                } else if constexpr (std::is_same_v<T, CallClause>) {
                    return plan_call(c, std::move(current), bound);
                } else if constexpr (std::is_same_v<T, CallSubqueryClause>) {
                    return plan_call_subquery(c, std::move(current), bound, catalog);
                } else {
                    // Makes a clause type added to the variant without a branch here a compile
                    // error, instead of letting it be planned as FOREACH.
                    static_assert(std::is_same_v<T, ForEachClause>);
                    return plan_foreach(c, std::move(current), bound, catalog);
                }
            },
            clause.node);
        if (!next) return next;
        current = std::move(*next);
    }
    return current;
}

}  // namespace pelmanor
