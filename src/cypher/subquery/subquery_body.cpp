#include "cypher/subquery/subquery_body.h"

#include <fmt/format.h>

#include <string_view>
#include <utility>

#include "cypher/exec/drain.h"
#include "cypher/exec/plan_inspection.h"
#include "cypher/exec/seed_row.h"
#include "cypher/parser/ast_pattern.h"
#include "cypher/parser/ast_query.h"
#include "cypher/planner/catalog.h"
#include "cypher/planner/names.h"
#include "cypher/planner/query.h"

namespace pelmanor {

namespace {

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

// The outer names the row binds: they are in scope inside the body.
NameSet bound_outer_names(const Row& row, const Frame& frame) {
    NameSet names;
    const std::size_t n = std::min(row.size(), frame.width());
    for (std::size_t i = 0; i < n; ++i)
        if (!row[i].is_null()) names.insert(frame.names[i]);
    return names;
}

CypherResult<std::vector<Row>> run_query_body(const SingleQuery& query, const Row& row, const GraphView& graph,
                                              const Frame& frame) {
    auto plan = plan_single_query(query, IndexCatalog::from_graph(graph), bound_outer_names(row, frame));
    if (!plan) return cypher_fail(std::move(plan.error()));
    PreparedBody body = prepare_body(std::move(*plan), frame);
    // Expression bodies only read; the executor's entry takes a mutable view for the write operators.
    return run_body_rows(body.plan, body.frame, row, const_cast<GraphView&>(graph));
}

// The values of the body's only column, in row order.
CypherResult<Value> column_values(const SingleQuery& query, std::string_view column, const Row& row,
                                  const GraphView& graph, const Frame& frame) {
    auto plan = plan_single_query(query, IndexCatalog::from_graph(graph), bound_outer_names(row, frame));
    if (!plan) return cypher_fail(std::move(plan.error()));
    std::string name(column);
    if (name.empty()) {
        const auto columns = plan_output_columns(*plan);
        if (columns.size() != 1)
            return cypher_fail(CypherError::semantic("A COLLECT subquery must end with a single return column."));
        name = columns.front();
    }
    PreparedBody body = prepare_body(std::move(*plan), frame);
    auto rows = run_body_rows(body.plan, body.frame, row, const_cast<GraphView&>(graph));
    if (!rows) return cypher_fail(std::move(rows.error()));
    const auto slot = frame_slot_of(body.frame, name);
    Value::List out;
    out.reserve(rows->size());
    for (const Row& r : *rows) out.push_back(slot && *slot < r.size() ? slot_to_value(r[*slot]) : Value());
    return Value::list(std::move(out));
}

}  // namespace

void seed_leaves(Plan& plan) {
    switch (plan.kind()) {
        case PlanKind::EmptyRow:
        case PlanKind::SeededRows:
        case PlanKind::ContextSeed: return;
        case PlanKind::OptionalExpand: seed_leaves(*plan.as<Plan::OptionalExpand>()->input); return;
        default: break;
    }
    auto slots = plan.child_slots();
    if (slots.empty()) {
        plan = Plan(Plan::CartesianProduct{Plan::empty_row(), std::move(plan)});
        return;
    }
    for (PlanBox* slot : slots) seed_leaves(**slot);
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

CypherResult<Value> eval_subquery_expr(const Expr& expr, const Row& row, const GraphView& graph,
                                       const Frame& frame) {
    switch (expr.kind()) {
        case ExprKind::ExistentialSubquery:
        case ExprKind::PatternPredicate:
        case ExprKind::CountSubquery: {
            const MatchClause* match = nullptr;
            if (const auto* e = expr.as<Expr::ExistentialSubquery>()) match = &*e->match;
            if (const auto* e = expr.as<Expr::PatternPredicate>()) match = &*e->match;
            if (const auto* e = expr.as<Expr::CountSubquery>()) match = &*e->match;
            auto rows = run_query_body(query_of_match(*match), row, graph, frame);
            if (!rows) return cypher_fail(std::move(rows.error()));
            if (expr.kind() == ExprKind::CountSubquery)
                return Value::integer(static_cast<std::int64_t>(rows->size()));
            return Value::boolean(!rows->empty());
        }
        case ExprKind::FullExistentialSubquery: {
            auto rows = run_query_body(*expr.as<Expr::FullExistentialSubquery>()->query, row, graph, frame);
            if (!rows) return cypher_fail(std::move(rows.error()));
            return Value::boolean(!rows->empty());
        }
        case ExprKind::CollectSubquery:
            return column_values(*expr.as<Expr::CollectSubquery>()->query, {}, row, graph, frame);
        case ExprKind::PatternComprehension:
            return column_values(comprehension_query(*expr.as<Expr::PatternComprehension>()), kComprehensionColumn,
                                 row, graph, frame);
        default:
            return cypher_fail(CypherError::runtime("not a subquery expression"));
    }
}

}  // namespace pelmanor
