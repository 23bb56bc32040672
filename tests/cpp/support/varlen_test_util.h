#pragma once
// Variable-length and shortest-path queries run from Cypher text over a small graph, with results as sorted
// compact text rows: relationships as r<id>, nodes as n<id>, lists and paths in brackets.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cypher/planner/catalog.h"
#include "cypher/planner/statement.h"
#include "exec_test_util.h"

namespace pelmanor::varlen_test {

using exec_test::Strings;

// Relationships as r<id>, nodes as n<id>, lists in brackets with spaces between elements.
inline std::string cell(const Value& v) {
    if (v.is(ValueKind::Edge)) return "r" + std::to_string(v.as_edge().id);
    if (v.is(ValueKind::EdgeRef)) return "r" + std::to_string(v.as_edge_ref().id);
    if (v.is(ValueKind::Node)) return "n" + std::to_string(v.as_node().id);
    if (v.is(ValueKind::NodeRef)) return "n" + std::to_string(*v.node_id());
    if (v.is(ValueKind::Path)) {
        // Nodes and relationships alternating: <n0 r0 n1>.
        const PathValue& p = v.as_path();
        std::string out = "<" + cell(p.nodes.front());
        for (std::size_t i = 0; i < p.edges.size(); ++i) out += " " + cell(p.edges[i]) + " " + cell(p.nodes[i + 1]);
        return out + ">";
    }
    if (v.is(ValueKind::List)) {
        std::string out = "[";
        for (const Value& e : v.as_list()) out += (out.size() > 1 ? " " : "") + cell(e);
        return out + "]";
    }
    return display_value(v);
}

// The rows of a plan in the order they come, or its error.
inline Strings rows_in_order(const Plan& plan, GraphView& g) {
    auto rs = execute_plan(plan, g);
    if (!rs) return {"error: " + rs.error().to_string()};
    Strings rows;
    for (const auto& row : rs->rows) {
        std::string line;
        for (const Value& v : row) line += (line.empty() ? "" : ", ") + cell(v);
        rows.push_back(line);
    }
    return rows;
}

// The sorted rows of a plan, or its error.
inline Strings run_plan(const Plan& plan, GraphView& g) {
    Strings rows = rows_in_order(plan, g);
    std::sort(rows.begin(), rows.end());
    return rows;
}

inline Strings query(std::string_view text, GraphView& g) {
    auto statement = parse_query(text);
    if (!statement) return {"error: " + statement.error().to_string()};
    auto plan = plan_statement(*statement, IndexCatalog::from_graph(g));
    if (!plan) return {"error: " + plan.error().to_string()};
    return run_plan(*plan, g);
}

// Nodes n0..n4 with k = 0..4 (n4 isolated). Relationships: r0 (0)-[:T {w: 1}]->(1), r1 (1)-[:T {w: 1}]->(2),
// r2 (2)-[:T {w: 2}]->(0) closing a triangle, r3 (2)-[:U {w: 1}]->(3), r4 (3)-[:U]->(3) a self-loop,
// r5 (0)-[:T {w: 2}]->(1) parallel to r0.
inline void build_graph(Graph& g) {
    for (std::int64_t k = 0; k < 5; ++k)
        ASSERT_TRUE(g.create_node(std::vector<std::string>{"N"}, {{"k", PropertyValue(k)}}));
    const auto w = [](std::int64_t v) { return PropertyValue::Map{{"w", PropertyValue(v)}}; };
    ASSERT_TRUE(g.create_edge(0, 1, "T", w(1)));
    ASSERT_TRUE(g.create_edge(1, 2, "T", w(1)));
    ASSERT_TRUE(g.create_edge(2, 0, "T", w(2)));
    ASSERT_TRUE(g.create_edge(2, 3, "U", w(1)));
    ASSERT_TRUE(g.create_edge(3, 3, "U", {}));
    ASSERT_TRUE(g.create_edge(0, 1, "T", w(2)));
}

}  // namespace pelmanor::varlen_test
