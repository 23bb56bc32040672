// Built-in functions inside whole queries: the values the executor hands them (stored nodes and
// relationships, relationships out of lists) reach them as full values, and what they answer reads on.

#include <gtest/gtest.h>

#include <algorithm>

#include "cypher/planner/catalog.h"
#include "cypher/planner/statement.h"
#include "exec_test_util.h"

namespace pelmanor {
namespace {

using namespace exec_test;
using PV = PropertyValue;

std::vector<std::string> query(std::string_view text, GraphView& g) {
    auto statement = parse_query(text);
    if (!statement) return {"error: " + statement.error().to_string()};
    auto plan = plan_statement(*statement, IndexCatalog::from_graph(g));
    if (!plan) return {"error: " + plan.error().to_string()};
    return run(*plan, g);
}

TEST(FunctionsQuery, GraphElementsThroughQueries) {
    Graph g;
    const NodeId ann = *g.create_node(std::vector<std::string>{"Person"}, PV::Map{{"name", PV("Ann")}, {"age", PV(31)}});
    const NodeId bob = *g.create_node(std::vector<std::string>{"Person", "Admin"}, PV::Map{{"name", PV("Bob")}});
    ASSERT_TRUE(g.create_edge(ann, bob, "KNOWS", PV::Map{{"since", PV(2020)}}));
    struct Case {
        const char* text;
        std::vector<std::string> rows;  // sorted
    };
    const Case cases[] = {
        {"MATCH (n:Person) RETURN n.name, labels(n), keys(n)",
         {"\"Ann\" [\"Person\"] [\"age\", \"name\"]", "\"Bob\" [\"Person\", \"Admin\"] [\"name\"]"}},
        {"MATCH (a)-[r]->(b) RETURN type(r), id(a) = id(startNode(r)), endNode(r).name, properties(r)",
         {"\"KNOWS\" true \"Bob\" {since: 2020}"}},
        // A relationship taken out of a list is a full value; its endpoints still read from the graph.
        {"MATCH ()-[r]->() WITH [r] AS rs RETURN startNode(head(rs)).name, labels(endNode(rs[0]))",
         {"\"Ann\" [\"Person\", \"Admin\"]"}},
        {"MATCH (n:Person) RETURN toUpper(n.name) + '-' + toString(coalesce(n.age, 0))",
         {"\"ANN-31\"", "\"BOB-0\""}},
        {"RETURN [i IN range(1, 3) | i * 2], size(split('a,b', ','))", {"[2, 4, 6] 2"}},
        {"RETURN substring('hello', 1, -1)", {"error: type error: substring() length cannot be negative"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> rows = query(c.text, g);
        std::sort(rows.begin(), rows.end());
        EXPECT_EQ(rows, c.rows) << c.text;
    }
}

}  // namespace
}  // namespace pelmanor
