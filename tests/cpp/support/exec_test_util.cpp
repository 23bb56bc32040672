// The plan runners and fixture of the executor tests.

#include "exec_test_util.h"

namespace pelmanor::exec_test {

// A parse failure is recorded as a test failure that shows the text, and the null literal then
// stands in, so the plan builders still get an expression and the test runs on.
Expr expr(std::string_view text) {
    auto e = parse_expression(text);
    EXPECT_TRUE(e.has_value()) << text;
    return e ? std::move(*e) : Expr(Literal::null());
}

// Only a node or relationship that is itself the cell gets the short id form; one held inside a
// list falls through to display_value.
std::string cell_text(const Value& v) {
    if (v.is(ValueKind::Node)) return "n" + std::to_string(v.as_node().id);
    if (v.is(ValueKind::Edge)) return "r" + std::to_string(v.as_edge().id);
    return display_value(v);
}

std::vector<std::string> row_texts(const ResultSet& rs) {
    std::vector<std::string> out;
    for (const auto& row : rs.rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i > 0) line += " ";
            line += cell_text(row[i]);
        }
        out.push_back(line);
    }
    return out;
}

std::vector<std::string> run(const Plan& plan, GraphView& graph) {
    auto rs = execute_plan(plan, graph);
    // The error becomes the single row of the result, so a test can expect a failure with the same
    // comparison it uses for rows.
    if (!rs) return {"error: " + rs.error().to_string()};
    return row_texts(*rs);
}

std::string run_error(const Plan& plan, GraphView& graph) {
    auto rs = execute_plan(plan, graph);
    return rs ? std::string("no error") : rs.error().to_string();
}

Strings run_cypher(std::string_view text, GraphView& graph) {
    auto statement = parse_query(text);
    if (!statement) return {"error: " + statement.error().to_string()};
    // The catalog is read from the graph on each call, so the planner works from the graph's state
    // at that moment.
    auto plan = plan_statement(*statement, IndexCatalog::from_graph(graph));
    if (!plan) return {"error: " + plan.error().to_string()};
    return run(*plan, graph);
}

// The edges name their ends by ids 0 to 3, so the graph must be empty on entry and hand out ids in
// creation order. A failed ASSERT_TRUE leaves only this function; the calling test goes on with a
// partly built graph.
void build_fixture(Graph& g) {
    using Labels = std::vector<std::string>;
    ASSERT_TRUE(g.create_node(Labels{"A"}, {{"k", PropertyValue(std::int64_t{1})}}));
    ASSERT_TRUE(g.create_node(Labels{"A", "B"}, {{"k", PropertyValue(std::int64_t{2})}}));
    ASSERT_TRUE(g.create_node(Labels{"B"}, {{"k", PropertyValue(std::string("x"))}}));
    ASSERT_TRUE(g.create_node(Labels{}, {}));
    ASSERT_TRUE(g.create_edge(0, 1, "T", {}));
    ASSERT_TRUE(g.create_edge(1, 2, "T", {}));
    ASSERT_TRUE(g.create_edge(0, 2, "U", {}));
    ASSERT_TRUE(g.create_edge(2, 2, "T", {}));
    ASSERT_TRUE(g.create_edge(0, 1, "T", {}));
}

}  // namespace pelmanor::exec_test
