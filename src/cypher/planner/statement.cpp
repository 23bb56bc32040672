/*
 * Turns one statement into a plan by dispatching on the alternative its variant holds. Queries are
 * handed to plan_query together with the catalog, while schema commands copy their fields into a
 * matching plan node. A general SHOW goes through plan_show, which starts from a source node and
 * stacks operators on top of it, each new operator taking ownership of the plan below. Errors can
 * come back from the query planner or from the RETURN projection of a SHOW.
 */
#include "cypher/planner/statement.h"

#include "cypher/planner/catalog.h"
#include "cypher/planner/query.h"

namespace pelmanor {

namespace {

using S = Statement;

Plan show_node(ShowKind what) {
    switch (what) {
        case ShowKind::Indexes: return Plan::ShowIndexes{};
        case ShowKind::Constraints: return Plan::ShowConstraints{};
        case ShowKind::Functions: return Plan::ShowFunctions{};
        case ShowKind::Procedures: return Plan::ShowProcedures{};
        case ShowKind::Transactions: return Plan::ShowTransactions{};
        case ShowKind::Settings: return Plan::ShowSettings{};
    }
    // A value that matches no case falls back to the index listing.
    return Plan::ShowIndexes{};
}

// Builds from the bottom up: source, type filter, then YIELD or WHERE, then RETURN. The order
// matters because each operator sees only the rows and columns that the plan below it delivers.
CypherResult<Plan> plan_show(const S::Show& show) {
    Plan plan = show_node(show.what);
    if (show.type_filter) plan = Plan::Filter{*show.type_filter, std::move(plan)};
    if (show.yield_clause) {
        const ShowYield& y = *show.yield_clause;
        // The spec holds pointers into the YIELD clause, which belongs to the caller's statement
        // and so outlives this call. The WHERE of the YIELD travels inside the spec, so no
        // separate Filter is added for it here.
        ProjectionSpec spec{false, &y.items, &y.order_by, &y.skip, &y.limit, &y.where_clause, false};
        plan = plan_projection(spec, std::move(plan));
    } else if (show.where_clause) {
        // This branch serves a SHOW without YIELD, where the condition is applied straight to the
        // rows of the source.
        plan = Plan::Filter{*show.where_clause, std::move(plan)};
    }
    if (show.return_clause) return plan_return_projection(*show.return_clause, std::move(plan));
    return plan;
}

}  // namespace

CypherResult<Plan> plan_statement(const Statement& statement, const IndexCatalog& catalog) {
    // std::visit needs the same result type from each alternative, hence the explicit return type
    // on the lambda. The parameter is a const reference, so std::decay_t strips it down to the
    // bare type before the comparisons.
    return std::visit(
        [&](const auto& s) -> CypherResult<Plan> {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, S::Query>) {
                return plan_query(s.query, catalog);
            } else if constexpr (std::is_same_v<T, S::CreateIndex>) {
                return Plan(
                    Plan::CreateIndex{s.name, s.label, s.property, s.more_properties, s.if_not_exists});
            } else if constexpr (std::is_same_v<T, S::DropIndex>) {
                return Plan(Plan::DropIndex{s.name, s.if_exists});
            } else if constexpr (std::is_same_v<T, S::CreateVectorIndex>) {
                return Plan(Plan::CreateVectorIndex{s.dimensions, s.name, s.label, s.property, s.similarity,
                                                    s.quantization, s.if_not_exists});
            } else if constexpr (std::is_same_v<T, S::CreateFulltextIndex>) {
                return Plan(
                    Plan::CreateFulltextIndex{s.name, s.labels, s.properties, s.analyzer, s.if_not_exists});
            } else if constexpr (std::is_same_v<T, S::CreatePointIndex>) {
                return Plan(Plan::CreatePointIndex{s.name, s.label, s.property, s.if_not_exists});
            } else if constexpr (std::is_same_v<T, S::CreateTextIndex>) {
                return Plan(Plan::CreateTextIndex{s.name, s.label, s.property, s.if_not_exists});
            } else if constexpr (std::is_same_v<T, S::AnalyzeGraph>) {
                return Plan(Plan::AnalyzeGraph{s.labels});
            } else if constexpr (std::is_same_v<T, S::CreateConstraint>) {
                return Plan(Plan::CreateConstraint{s.name, s.label_or_type, s.property, s.more_properties,
                                                   s.constraint_kind, s.is_relationship, s.if_not_exists});
            } else if constexpr (std::is_same_v<T, S::DropConstraint>) {
                return Plan(Plan::DropConstraint{s.name, s.if_exists});
            } else if constexpr (std::is_same_v<T, S::CreateEdgeIndex>) {
                // The initialisers are positional and must follow the field order of the plan
                // node; here the further properties come before the first one.
                return Plan(Plan::CreateEdgeIndex{s.name, s.edge_type, s.more_properties, s.property,
                                                  s.if_not_exists});
            } else if constexpr (std::is_same_v<T, S::DropEdgeIndex>) {
                return Plan(Plan::DropEdgeIndex{s.name});
            } else if constexpr (std::is_same_v<T, S::ShowIndexes>) {
                return Plan(Plan::ShowIndexes{});
            } else if constexpr (std::is_same_v<T, S::ShowConstraints>) {
                return Plan(Plan::ShowConstraints{});
            } else if constexpr (std::is_same_v<T, S::ShowFunctions>) {
                return Plan(Plan::ShowFunctions{});
            } else if constexpr (std::is_same_v<T, S::ShowProcedures>) {
                return Plan(Plan::ShowProcedures{});
            } else if constexpr (std::is_same_v<T, S::ShowTransactions>) {
                return Plan(Plan::ShowTransactions{});
            } else if constexpr (std::is_same_v<T, S::ShowSettings>) {
                return Plan(Plan::ShowSettings{});
            } else {
                // An alternative added to the variant without a branch above stops the build here
                // instead of being planned as a SHOW.
                static_assert(std::is_same_v<T, S::Show>);
                return plan_show(s);
            }
        },
        statement.node);
}

}  // namespace pelmanor
