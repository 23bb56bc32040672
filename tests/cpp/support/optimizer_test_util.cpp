// The rewritten plan shapes of the optimizer tests.

#include "optimizer_test_util.h"

namespace pelmanor::optimizer_test {

std::string rule_shape(std::string_view query, const RewriteRule& rule) {
    // The plan is made with a default catalog, not with one read from a graph.
    auto plan = plan_text_query(query, IndexCatalog());
    if (!plan) return "error: " + plan.error().to_string();
    // Renumbering runs after the rewrite, so matching names that the rule itself generates are
    // ranked together with the planner's.
    return renumber_generated(plan_dump(transform_plan_up(std::move(*plan), rule)));
}

std::string optimized_shape(std::string_view query, GraphView& graph, const IndexCatalog& catalog) {
    auto plan = plan_text_query(query, catalog);
    if (!plan) return "error: " + plan.error().to_string();
    return renumber_generated(plan_dump(optimize_plan(std::move(*plan), graph, catalog)));
}

}  // namespace pelmanor::optimizer_test
