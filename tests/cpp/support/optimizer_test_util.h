#pragma once
// Plans query texts, runs optimizer rules or the whole optimizer on the plan and gives the renumbered
// plan-shape dump, so tests compare the rewritten shapes.

#include <string>
#include <string_view>

#include "core/graph/graph.h"
#include "cypher/optimizer/optimizer.h"
#include "cypher/optimizer/rewrite.h"
#include "planner_test_util.h"

namespace pelmanor::optimizer_test {

using planner_test::plan_text_query;
using planner_test::renumber_generated;

// The dump of the planned query after one bottom-up pass of the rule, or "error: " and the error text.
std::string rule_shape(std::string_view query, const RewriteRule& rule);

// The dump of the planned query after the whole optimizer.
std::string optimized_shape(std::string_view query, GraphView& graph,
                                   const IndexCatalog& catalog = IndexCatalog());

}  // namespace pelmanor::optimizer_test
