#include "cypher/subquery/subquery_body.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>
#include <utility>

#include "cypher/eval/subquery_value.h"
#include "cypher/exec/build_operator.h"
#include "cypher/exec/drain.h"
#include "cypher/exec/seed_row.h"
#include "cypher/exec/slot_names.h"
#include "cypher/optimizer/anchored_index_seek.h"
#include "cypher/optimizer/optimizer.h"
#include "cypher/optimizer/plan_inspection.h"
#include "cypher/parser/ast_pattern.h"
#include "cypher/parser/ast_query.h"
#include "cypher/planner/catalog.h"
#include "cypher/planner/names.h"
#include "cypher/planner/query.h"
#include "cypher/subquery/anchored_exists.h"
#include "cypher/subquery/plan_cache.h"

namespace pelmanor {

namespace {

std::atomic<bool> g_optimize_bodies{true};
std::atomic<bool> g_context_seeded_comprehensions{true};

// Whether a comprehension's plan starts from ContextSeed leaves (else from the seeded EmptyRow).
bool context_seeded(const Expr& expr) {
    return expr.kind() == ExprKind::PatternComprehension &&
           g_context_seeded_comprehensions.load(std::memory_order_relaxed);
}

// The column a pattern comprehension's projection is returned under inside its body.
constexpr std::string_view kComprehensionColumn = "__comprehension";

SingleQuery query_of_match(const MatchClause& match) {
    SingleQuery q;
    q.final_part.clauses.push_back(Clause{Clause::Node(std::in_place_index<0>, match)});
    return q;
}

SingleQuery comprehension_query(const Expr::PatternComprehension& pc) {
    SingleQuery q = query_of_match(*pc.match_clause);
    if (pc.variable) {
        auto& m = std::get<0>(q.final_part.clauses.front().node);
        if (!m.pattern.parts.empty()) m.pattern.parts.front().variable = *pc.variable;
    }
    ReturnClause ret;
    ret.items.kind = Projection::Kind::Explicit;
    ret.items.items.push_back(ProjectionItem{*pc.projection, std::string(kComprehensionColumn), std::nullopt});
    q.final_part.return_clause = std::move(ret);
    return q;
}

// The outer names the row binds: they are in scope inside the body. `flags` gets one '1' or '0' per slot.
NameSet bound_outer_names(const Row& row, const Frame& frame, std::string& flags) {
    NameSet names;
    const std::size_t n = std::min(row.size(), frame.width());
    flags.assign(n, '0');
    for (std::size_t i = 0; i < n; ++i) {
        if (row[i].is_null()) continue;
        for_each_slot_name(frame.names[i], [&](std::string_view name) { names.insert(std::string(name)); });
        flags[i] = '1';
    }
    return names;
}

// The body as a query, and the column whose values a COLLECT or comprehension lists (empty: the query's
// only column).
std::pair<SingleQuery, std::string> body_query(const Expr& expr) {
    if (const auto* e = expr.as<Expr::ExistentialSubquery>()) return {query_of_match(*e->match), {}};
    if (const auto* e = expr.as<Expr::PatternPredicate>()) return {query_of_match(*e->match), {}};
    if (const auto* e = expr.as<Expr::CountSubquery>()) return {query_of_match(*e->match), {}};
    if (const auto* e = expr.as<Expr::FullExistentialSubquery>()) return {*e->query, {}};
    if (const auto* e = expr.as<Expr::CollectSubquery>()) return {*e->query, {}};
    const auto& pc = *expr.as<Expr::PatternComprehension>();
    return {comprehension_query(pc), std::string(kComprehensionColumn)};
}

// The text that decides a body's plan: the expression kind, the body's syntax, the outer layout (names
// and kinds in slot order), which slots the row binds, the imported names and the graph's indexes. Equal
// texts give equal plans, so a plan kept under the text serves any later statement that builds the same
// text. Parameters are read only when the plan runs, never by the planner.
std::string text_key(const Expr& expr, const SingleQuery& query, const Frame& frame, std::string_view flags,
                     const NameSet& imported, const IndexCatalog& catalog) {
    std::string key = fmt::format("{}{}{}\x1e{}\x1e", static_cast<unsigned>(expr.kind()),
                                  subquery_body_optimization_enabled() ? "o" : "", context_seeded(expr) ? "c" : "",
                                  debug_string(query));
    for (std::size_t i = 0; i < frame.width(); ++i)
        fmt::format_to(std::back_inserter(key), "{}:{}\x1f", frame.names[i], static_cast<unsigned>(frame.kinds[i]));
    fmt::format_to(std::back_inserter(key), "\x1e{}\x1e", flags);
    std::vector<std::string> names(imported.begin(), imported.end());
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) fmt::format_to(std::back_inserter(key), "{}\x1f", n);
    key += '\x1e';
    for (const auto& [label, property] : catalog.sorted_pairs())
        fmt::format_to(std::back_inserter(key), "{}\x1f{}\x1f", label, property);
    return key;
}

// The names in scope inside the body: those the row binds and, where the plan node holding the expression
// is known, those its input binds, Null ones included (an OPTIONAL MATCH that found nothing).
void add_names_in_scope(const Expr& expr, const Frame& frame, NameSet& imported) {
    if (const auto& scope = names_in_scope_kept(expr, &frame))
        for (const std::string& name : *scope) imported.insert(name);
}

// The body's plan for this row's imports: the statement's kept plan, a copy of one an earlier statement
// planned in the same setting, or a new one (kept when a statement scope is open, else held in `hold`).
// `imported` receives the outer names in scope inside the body.
CypherResult<const PreparedBody*> prepared_body(const Expr& expr, const Row& row, const GraphView& graph,
                                                const Frame& frame, std::unique_ptr<PreparedBody>& hold,
                                                NameSet& imported) {
    std::string flags;
    imported = bound_outer_names(row, frame, flags);
    add_names_in_scope(expr, frame, imported);
    if (const PreparedBody* kept = find_subquery_plan(&expr, &frame, flags)) return kept;
    const SingleQuery query = body_query(expr).first;
    const IndexCatalog catalog = IndexCatalog::from_graph(graph);
    std::string key = text_key(expr, query, frame, flags, imported, catalog);
    hold = find_text_plan(key);
    if (hold == nullptr) {
        auto planned = plan_subquery_body(expr, imported, const_cast<GraphView&>(graph), catalog);
        if (!planned) return cypher_fail(std::move(planned.error()));
        count_subquery_body_planned();
        if (context_seeded(expr)) {
            rewrite_plan_tree(planned->plan);
            hold = std::make_unique<PreparedBody>(PreparedBody{std::move(planned->plan), frame, std::nullopt, true});
            collect_plan_variables(hold->plan, hold->frame);
        } else {
            hold = std::make_unique<PreparedBody>(prepare_body(std::move(planned->plan), frame));
        }
        if (planned->column) hold->column = frame_slot_of(hold->frame, *planned->column);
        keep_text_plan(std::move(key), *hold);
    }
    if (const PreparedBody* kept = keep_subquery_plan(&expr, &frame, flags, hold)) return kept;
    return hold.get();
}

}  // namespace

void set_subquery_body_optimization(bool enabled) noexcept {
    g_optimize_bodies.store(enabled, std::memory_order_relaxed);
}

bool subquery_body_optimization_enabled() noexcept {
    return g_optimize_bodies.load(std::memory_order_relaxed);
}

CypherResult<PlannedBody> plan_subquery_body(const Expr& expr, const NameSet& imported, GraphView& graph,
                                             const IndexCatalog& catalog) {
    auto [query, column] = body_query(expr);
    auto plan = plan_single_query(query, catalog, imported);
    if (!plan) return cypher_fail(std::move(plan.error()));
    if (expr.kind() == ExprKind::CollectSubquery) {
        const auto columns = plan_output_columns(*plan);
        if (columns.size() != 1)
            return cypher_fail(CypherError::type(
                fmt::format("COLLECT subquery body must project exactly one column, got {}", columns.size())));
        column = columns.front();
    }
    // Comprehension bodies keep their planned shape; the other bodies read the graph like any query.
    if (subquery_body_optimization_enabled() && expr.kind() != ExprKind::PatternComprehension) {
        *plan = optimize_plan(std::move(*plan), graph, catalog);
        // Only where the rows' order does not reach the answer.
        if (expr.kind() != ExprKind::CollectSubquery) *plan = rule_anchored_index_seek(std::move(*plan), catalog, graph, imported);
    }
    PlannedBody out{std::move(*plan), std::nullopt};
    if (!column.empty()) out.column = std::move(column);
    return out;
}

void set_context_seeded_comprehensions(bool enabled) noexcept {
    g_context_seeded_comprehensions.store(enabled, std::memory_order_relaxed);
}

namespace {

// Makes every leaf of the plan start from a seed leaf of the given kind (EmptyRow or ContextSeed): an
// EmptyRow becomes the seed, any other leaf a product with it. The inner plans of OPTIONAL MATCH read their
// seed row themselves and are left alone.
void start_leaves_from(Plan& plan, PlanKind seed) {
    switch (plan.kind()) {
        case PlanKind::EmptyRow:
            if (seed == PlanKind::ContextSeed) plan = Plan(Plan::ContextSeed{});
            return;
        case PlanKind::SeededRows:
        case PlanKind::ContextSeed: return;
        case PlanKind::OptionalExpand: start_leaves_from(*plan.as<Plan::OptionalExpand>()->input, seed); return;
        default: break;
    }
    auto slots = plan.child_slots();
    if (slots.empty()) {
        Plan leaf = seed == PlanKind::ContextSeed ? Plan(Plan::ContextSeed{}) : Plan::empty_row();
        plan = Plan(Plan::CartesianProduct{std::move(leaf), std::move(plan)});
        return;
    }
    for (PlanBox* slot : slots) start_leaves_from(**slot, seed);
}

}  // namespace

void rewrite_plan_tree(Plan& plan) {
    start_leaves_from(plan, PlanKind::ContextSeed);
}

void seed_leaves(Plan& plan) {
    start_leaves_from(plan, PlanKind::EmptyRow);
}

PreparedBody prepare_body(Plan plan, const Frame& outer) {
    seed_leaves(plan);
    PreparedBody body{std::move(plan), outer};
    collect_plan_variables(body.plan, body.frame);
    return body;
}

CypherResult<std::vector<Row>> run_body_rows(const Plan& body, const Frame& body_frame, const Row& outer_row,
                                             GraphView& graph) {
    ScopedSeedRow seed(&outer_row);
    return collect_plan_rows(body, graph, body_frame);
}

CypherResult<bool> body_has_row(const Plan& body, const Frame& body_frame, const Row& outer_row,
                                GraphView& graph) {
    ScopedSeedRow seed(&outer_row);
    OperatorPtr op = build_operator(body);
    op->set_limit_hint(1);
    auto first = op->next(graph, body_frame);
    if (!first) return cypher_fail(std::move(first.error()));
    return first->has_value();
}

CypherResult<Value> eval_subquery_expr(const Expr& expr, const Row& row, const GraphView& graph,
                                       const Frame& frame) {
    switch (expr.kind()) {
        case ExprKind::ExistentialSubquery:
        case ExprKind::PatternPredicate:
        case ExprKind::CountSubquery:
        case ExprKind::FullExistentialSubquery:
        case ExprKind::CollectSubquery:
        case ExprKind::PatternComprehension: break;
        default: return cypher_fail(CypherError::runtime("not a subquery expression"));
    }
    if (const auto* e = expr.as<Expr::ExistentialSubquery>())
        if (auto found = anchored_pattern_exists(*e->match, row, frame, graph, &expr)) return Value::boolean(*found);
    if (const auto* e = expr.as<Expr::PatternPredicate>())
        if (auto found = anchored_pattern_exists(*e->match, row, frame, graph, &expr)) return Value::boolean(*found);
    if (auto list = anchored_comprehension(expr, row, frame, graph)) return std::move(*list);
    if (const auto* e = expr.as<Expr::CountSubquery>())
        if (auto count = anchored_pattern_count(*e->match, row, frame, graph, &expr))
            return Value::integer(static_cast<std::int64_t>(*count));
    std::unique_ptr<PreparedBody> hold;
    NameSet imported;
    auto body = prepared_body(expr, row, graph, frame, hold, imported);
    if (!body) return cypher_fail(std::move(body.error()));
    // A subquery expression inside the body finds there the names in scope where it stands: the body's own
    // and the imported ones, a Null import included, so that it never takes that name for a new variable.
    ScopedPlanRoot root(&(*body)->plan, &imported);
    // Expression bodies only read; the executor's entry takes a mutable view for the write operators.
    GraphView& view = const_cast<GraphView&>(graph);
    if (expr.kind() != ExprKind::CountSubquery && expr.kind() != ExprKind::CollectSubquery &&
        expr.kind() != ExprKind::PatternComprehension) {
        auto found = body_has_row((*body)->plan, (*body)->frame, row, view);
        if (!found) return cypher_fail(std::move(found.error()));
        return Value::boolean(*found);
    }
    std::optional<ScopedContextSeed> context;
    if ((*body)->context_seeded) context.emplace(row_from_slots(row.slots()));
    auto rows = run_body_rows((*body)->plan, (*body)->frame, row, view);
    if (!rows) return cypher_fail(std::move(rows.error()));
    switch (expr.kind()) {
        case ExprKind::CollectSubquery:
        case ExprKind::PatternComprehension: {
            const auto slot = (*body)->column;
            Value::List out;
            out.reserve(rows->size());
            for (const Row& r : *rows) out.push_back(slot && *slot < r.size() ? slot_to_value(r[*slot]) : Value());
            return Value::list(std::move(out));
        }
        default: return Value::integer(static_cast<std::int64_t>(rows->size()));
    }
}

}  // namespace pelmanor
