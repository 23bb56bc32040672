// CREATE of nodes and relationships through Cypher text: rows, counters, the resulting graph and errors.

#include <gtest/gtest.h>

#include <set>

#include "core/graph/graph.h"
#include "cypher/value/value_store.h"
#include "writes_test_util.h"

namespace pelmanor {
namespace {

using namespace writes_test;
using Labels = std::vector<std::string>;

// Nodes 0 (:A {k: 1}), 1 (:A {k: 2}), 2 (:B {k: 'x'}); relationship 0 (0)-[:LINK]->(2).
void small_fixture(Graph& g) {
    // Ids follow creation order from 0, and the tests' MATCH clauses and expected dumps depend on
    // them. The nodes must come before the relationship that joins them.
    ASSERT_TRUE(g.create_node(Labels{"A"}, {{"k", PropertyValue(std::int64_t{1})}}));
    ASSERT_TRUE(g.create_node(Labels{"A"}, {{"k", PropertyValue(std::int64_t{2})}}));
    ASSERT_TRUE(g.create_node(Labels{"B"}, {{"k", PropertyValue("x")}}));
    ASSERT_TRUE(g.create_edge(0, 2, "LINK", {}));
}

// A plan of one row in which each name holds the value of its expression, under the given plan.
Plan over_row(std::vector<std::pair<std::string, std::string>> bindings) {
    // Each expression text must parse, since the result is dereferenced unchecked. The pair {"x",
    // "1"}, for example, gives a row where x is the integer 1.
    std::vector<ProjectionItem> items;
    for (auto& [name, text] : bindings) items.push_back(ProjectionItem{*parse_expression(text), name, text});
    return Plan(Plan::Projection{std::move(items), std::nullopt, false, PlanBox(Plan(Plan::EmptyRow{}))});
}

TEST(WritesCreate, PatternReturnsFullValuesAndCounts) {
    Graph g;
    // The three cells come back in RETURN order: a, r, b.
    Outcome o = run("CREATE (a:L {k: $k})-[r:R {w: 1}]->(b:M) RETURN a, r, b", g,
                    {{"k", Value::integer(7)}});
    ASSERT_EQ(o.error, "");
    EXPECT_EQ(o.rows, Strings{"n0 r0 n1"});
    // Properties of nodes and relationships share one counter: k on the node and w on the
    // relationship make 2.
    EXPECT_EQ(o.stats, "nodes_created=2 relationships_created=1 properties_set=2 labels_added=2");
    // The returned node must carry its labels and properties, not just its id.
    const NodeValue& a = o.values[0][0].as_node();
    EXPECT_EQ(a.labels, Labels{"L"});
    EXPECT_EQ(a.properties.at("k"), PropertyValue(std::int64_t{7}));
    const EdgeValue& r = o.values[0][1].as_edge();
    EXPECT_EQ(r.edge_type, "R");
    EXPECT_EQ(r.source, 0u);
    EXPECT_EQ(r.target, 1u);
    EXPECT_EQ(r.properties.at("w"), PropertyValue(std::int64_t{1}));
    // The dump lists nodes before relationships, each in id order. Reading it checks the stored
    // graph apart from the returned row.
    EXPECT_EQ(graph_dump(g), (Strings{"(0:L k=Int(7))", "(1:M)", "[0 0-R->1 w=Int(1)]"}));
}

TEST(WritesCreate, CountersAndStoredState) {
    struct Case {
        const char* query;
        const char* stats;
        Strings dump;  // the nodes and relationships added to the small fixture
    };
    // Null properties are neither stored nor counted, so {a: 1, b: null} counts as one. Created
    // entities start at node 3 and relationship 1, right after the fixture's.
    const Case cases[] = {
        {"CREATE ()", "nodes_created=1", {"(3)"}},
        {"CREATE (n {a: 1, b: null})", "nodes_created=1 properties_set=1", {"(3 a=Int(1))"}},
        // A label given twice is created and counted once, static or dynamic.
        {"CREATE (n:X:Y:X)", "nodes_created=1 labels_added=2", {"(3:X:Y)"}},
        {"CREATE (n:X&$('X')&$('Z'))", "nodes_created=1 labels_added=2", {"(3:X:Z)"}},
        {"CREATE (n:$(null))", "nodes_created=1", {"(3)"}},
        {"CREATE (n {a: $p.a, b: $p.b, c: $p.c})", "nodes_created=1 properties_set=2",
         {"(3 a=Int(1) b=String(\"s\"))"}},
        {"CREATE (), ()", "nodes_created=2", {"(3)", "(4)"}},
        // Bound nodes are not created again.
        {"MATCH (x:A {k: 2}) CREATE (x)-[:C]->(:Copy {k: x.k})",
         "nodes_created=1 relationships_created=1 properties_set=1 labels_added=1",
         {"(3:Copy k=Int(2))", "[1 1-C->3]"}},
        // Both directions, with a chain through a new node back to a bound one.
        {"MATCH (a:A)-[:LINK]->(b:B) CREATE (a)<-[:IN]-(b), (a)-[:OUT]->(b)", "relationships_created=2",
         {"[1 2-IN->0]", "[2 0-OUT->2]"}},
        {"MATCH (a:A {k: 1}) CREATE (a)-[:X]->(m:Mid)<-[:Y]-(a)",
         "nodes_created=1 relationships_created=2 labels_added=1",
         {"(3:Mid)", "[1 0-X->3]", "[2 0-Y->3]"}},
        {"MATCH (a:A {k: 2}) CREATE (a)-[:SELF {w: 2.5}]->(a)", "relationships_created=1 properties_set=1",
         {"[1 1-SELF->1 w=Float(2.5)]"}},
        {"MATCH (a:A)-[:LINK]->(b:B) CREATE (a)-[:$('DYN')]->(b)", "relationships_created=1",
         {"[1 0-DYN->2]"}},
        // An input without rows creates nothing.
        {"MATCH (x:Nothing) CREATE (x)-[:R]->(y)", "", {}},
    };
    for (const Case& c : cases) {
        // Each case needs a fresh graph, because the expected ids and counters assume that only
        // the fixture came before.
        Graph g;
        small_fixture(g);
        const Strings before = graph_dump(g);
        QueryParameters params;
        // The parameters are moved into run(), so they are built again for each case. The null c
        // shows that a null from a parameter is skipped like a literal one.
        ValueMap p;
        p.insert("a", Value::integer(1));
        p.insert("b", Value::string("s"));
        p.insert("c", Value());
        params["p"] = Value::map(std::move(p));
        Outcome o = run(c.query, g, std::move(params));
        EXPECT_EQ(o.error, "") << c.query;
        EXPECT_EQ(o.stats, c.stats) << c.query;
        // New nodes follow the fixture's nodes, new relationships its relationship.
        Strings expected(before.begin(), before.end() - 1);
        // The fixture has one relationship, so the last line of its dump is that relationship and
        // all lines before it are nodes.
        Strings edges{before.back()};
        // A line starting with a round bracket is a node and goes after the fixture's nodes; the
        // others are relationships. For "(3:Mid)" and "[1 0-X->3]" the final order is nodes 0 to
        // 3, then relationships 0 and 1.
        for (const auto& line : c.dump) (line[0] == '(' ? expected : edges).push_back(line);
        expected.insert(expected.end(), edges.begin(), edges.end());
        EXPECT_EQ(graph_dump(g), expected) << c.query;
    }
}

TEST(WritesCreate, RowsBindTheirOwnNewNodes) {
    Graph g;
    small_fixture(g);
    // Two :A nodes match, so the CREATE runs twice and n must be a different node in each row.
    Outcome o = run("MATCH (x:A) CREATE (n:P {from: x.k}) RETURN x.k, n.from, n", g);
    ASSERT_EQ(o.error, "");
    ASSERT_EQ(o.rows.size(), 2u);
    Strings pairs;
    std::set<NodeId> created;
    for (const auto& row : o.values) {
        pairs.push_back(cell_text(row[0]) + " " + cell_text(row[1]));
        // A set drops duplicates, so two rows sharing one node would leave a single id here.
        created.insert(row[2].as_node().id);
        // Compares the property stored on the row's own node with the x.k of the same row, which
        // catches nodes swapped between rows.
        EXPECT_EQ(value_from_property(row[2].as_node().properties.at("from")).as_int(), row[0].as_int());
    }
    // The order in which the two rows arrive is not part of the test.
    std::sort(pairs.begin(), pairs.end());
    EXPECT_EQ(pairs, (Strings{"1 1", "2 2"}));
    EXPECT_EQ(created, (std::set<NodeId>{3, 4}));
    // A second query reads the values from the graph, not from the rows of the statement that
    // wrote them.
    EXPECT_EQ(rows_sorted("MATCH (n:P) RETURN n.from", g), (Strings{"1", "2"}));
}

TEST(WritesCreate, Errors) {
    struct Case {
        const char* query;
        const char* error;
        const char* stats;  // what was counted before the failure
    };
    // A null relationship type is an error, whereas a null label in the cases above just adds
    // none. With a bad type, the new end node b has already been created and counted when the type
    // is evaluated; a bad label fails before its node is counted.
    const Case cases[] = {
        {"CREATE (n:$(42))", "type error: dynamic label expression must evaluate to STRING, got INTEGER", ""},
        {"MATCH (a:A {k: 1}) CREATE (a)-[:$(null)]->(b)",
         "type error: dynamic edge type must evaluate to STRING, got NULL", "nodes_created=1"},
        {"MATCH (a:A {k: 1}) CREATE (a)-[:$(a.k)]->(b)",
         "type error: dynamic edge type must evaluate to STRING, got INTEGER", "nodes_created=1"},
    };
    for (const Case& c : cases) {
        Graph g;
        small_fixture(g);
        Outcome o = run(c.query, g, {{"p", Value::list({Value::integer(1)})}});
        EXPECT_EQ(o.error, c.error) << c.query;
        // The counters are compared although the statement failed, which fixes how far it got.
        EXPECT_EQ(o.stats, c.stats) << c.query;
    }
}

// Rows built by hand: endpoints that are null or not nodes, and a property map that is not a map.
TEST(WritesCreate, ValuesOfTheWrongKind) {
    struct Case {
        Plan plan;
        const char* error;
    };
    // Puts a relationship of type R from x to y on top of the given input, so the row alone
    // decides what the endpoints are.
    auto rel = [](Plan input, std::optional<Expr> properties = std::nullopt) {
        return Plan(Plan::CreateRelationship{"x", "y", "R", std::nullopt, std::nullopt, std::move(properties),
                                             PlanBox(std::move(input))});
    };
    // The start x is checked before y: in the first case y is null, and in the third it is not
    // bound at all, yet both errors are about x. A null endpoint is reported as not found, unlike
    // a value of another kind. The last map holds a nested list and map and is accepted.
    Case cases[] = {
        {rel(over_row({{"x", "1"}, {"y", "null"}})), "type error: expected node for variable 'x', got INTEGER"},
        {rel(over_row({{"x", "null"}, {"y", "1"}})), "semantic error: variable 'x' not found"},
        {rel(over_row({{"x", "[1]"}})), "type error: expected node for variable 'x', got LIST"},
        {Plan(Plan::CreateNode{"n", {}, {}, *parse_expression("[1, 2]"), PlanBox(Plan(Plan::EmptyRow{}))}),
         "type error: expected map for properties, got LIST"},
        {Plan(Plan::CreateNode{"n", {}, {}, *parse_expression("{a: 1, b: [1, {c: 2}]}"),
                               PlanBox(Plan(Plan::EmptyRow{}))}),
         "no error"},
    };
    for (Case& c : cases) {
        Graph g;
        small_fixture(g);
        // The plan is executed directly, since these rows are made by hand and not by a MATCH.
        auto rs = execute_plan(c.plan, g);
        // Success is turned into the text "no error", so accepted and rejected plans share one
        // table.
        EXPECT_EQ(rs ? std::string("no error") : rs.error().to_string(), c.error);
        // After a failure the graph must still hold just the fixture's three nodes and one
        // relationship. The accepted plan adds a node, so it is left out of this check.
        if (!rs) {
            EXPECT_EQ(g.edge_count(), 1u);
            EXPECT_EQ(g.node_count(), 3u);
        }
    }
}

}  // namespace
}  // namespace pelmanor
