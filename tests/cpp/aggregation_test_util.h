#pragma once
// Aggregation tests: Cypher text through the parser, planner and execute_plan over small graphs of :V
// nodes whose properties are given in node order (MATCH (n) lists nodes in id order, which is that order).

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/graph/graph.h"
#include "cypher/planner/catalog.h"
#include "cypher/planner/statement.h"
#include "exec_test_util.h"

namespace pelmanor::aggregation_test {

using exec_test::Strings;

// One :V node per map, in order.
inline void add_v_nodes(Graph& g, const std::vector<PropertyValue::Map>& nodes) {
    for (const auto& props : nodes) ASSERT_TRUE(g.create_node(std::vector<std::string>{"V"}, props));
}

// The rows of the query as text (cells joined by a space), or the one error text.
inline Strings run_query(std::string_view text, GraphView& g) {
    auto statement = parse_query(text);
    if (!statement) return {"error: " + statement.error().to_string()};
    auto plan = plan_statement(*statement, IndexCatalog::from_graph(g));
    if (!plan) return {"error: " + plan.error().to_string()};
    return exec_test::run(*plan, g);
}

inline PropertyValue::Map props_x(PropertyValue x) {
    PropertyValue::Map m;
    m.emplace("x", std::move(x));
    return m;
}

// Nodes with property x taking the values in order; a null leaves x out.
inline std::vector<PropertyValue::Map> xs(std::vector<PropertyValue> values) {
    std::vector<PropertyValue::Map> out;
    for (auto& v : values) out.push_back(v.is_null() ? PropertyValue::Map{} : props_x(std::move(v)));
    return out;
}

}  // namespace pelmanor::aggregation_test
