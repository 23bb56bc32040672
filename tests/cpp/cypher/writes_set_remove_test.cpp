// SET and REMOVE through Cypher text: counters, the resulting graph, returned rows and errors.

#include <gtest/gtest.h>

#include "core/graph/graph.h"
#include "writes_test_util.h"

namespace pelmanor {
namespace {

using namespace writes_test;
using Labels = std::vector<std::string>;
using PV = PropertyValue;

// Nodes 0 (:A {k: 1, x: 'a'}), 1 (:A:B {k: 2}), 2 (:B {k: 'x'}); relationship 0 (0)-[:LINK {w: 5}]->(2).
void fixture(Graph& g) {
    ASSERT_TRUE(g.create_node(Labels{"A"}, {{"k", PV(std::int64_t{1})}, {"x", PV("a")}}));
    ASSERT_TRUE(g.create_node(Labels{"A", "B"}, {{"k", PV(std::int64_t{2})}}));
    ASSERT_TRUE(g.create_node(Labels{"B"}, {{"k", PV("x")}}));
    ASSERT_TRUE(g.create_edge(0, 2, "LINK", {{"w", PV(std::int64_t{5})}}));
}

const Strings kFixture = {"(0:A k=Int(1) x=String(\"a\"))", "(1:A:B k=Int(2))", "(2:B k=String(\"x\"))",
                          "[0 0-LINK->2 w=Int(5)]"};

struct Case {
    const char* query;
    const char* stats;
    Strings dump;  // the whole graph afterwards
};

void run_cases(std::span<const Case> cases) {
    for (const Case& c : cases) {
        Graph g;
        fixture(g);
        Outcome o = run(c.query, g);
        EXPECT_EQ(o.error, "") << c.query;
        EXPECT_EQ(o.stats, c.stats) << c.query;
        EXPECT_EQ(graph_dump(g), c.dump) << c.query;
    }
}

TEST(WritesSet, ItemsCountersAndGraph) {
    const Case cases[] = {
        {"MATCH (n {k: 1}) SET n.y = [1, [2, 3]]", "properties_set=1",
         {"(0:A k=Int(1) x=String(\"a\") y=List([Int(1), List([Int(2), Int(3)])]))", kFixture[1], kFixture[2],
          kFixture[3]}},
        // Null removes; on a node without the key it still counts.
        {"MATCH (n {k: 1}) SET n.x = null", "properties_set=1",
         {"(0:A k=Int(1))", kFixture[1], kFixture[2], kFixture[3]}},
        {"MATCH (n {k: 2}) SET n.x = null", "properties_set=1", kFixture},
        {"MATCH (n {k: 1}) SET n.a = 1, n.b = n.a + 1", "properties_set=2",
         {"(0:A a=Int(1) b=Int(2) k=Int(1) x=String(\"a\"))", kFixture[1], kFixture[2], kFixture[3]}},
        {"MATCH (n {k: 1}) SET n['d' + 'yn'] = true", "properties_set=1",
         {"(0:A dyn=Bool(true) k=Int(1) x=String(\"a\"))", kFixture[1], kFixture[2], kFixture[3]}},
        {"MATCH (n {k: 1}) SET n[null] = 1", "", kFixture},
        {"MATCH (n {k: 1}) SET n = {a: 1, b: null}", "properties_set=1",
         {"(0:A a=Int(1))", kFixture[1], kFixture[2], kFixture[3]}},
        {"MATCH (n {k: 1}) SET n += {a: 1, x: null}", "properties_set=2",
         {"(0:A a=Int(1) k=Int(1))", kFixture[1], kFixture[2], kFixture[3]}},
        {"MATCH (n {k: 1}) SET n += 5", "", kFixture},
        // An entity on the right: its properties are copied, also from a reference out of a MATCH.
        {"MATCH (n {k: 1})-[:LINK]->(m) SET n = m", "properties_set=1",
         {"(0:A k=String(\"x\"))", kFixture[1], kFixture[2], kFixture[3]}},
        {"MATCH (n {k: 1})-[:LINK]->(m) SET m += n", "properties_set=2",
         {kFixture[0], kFixture[1], "(2:B k=Int(1) x=String(\"a\"))", kFixture[3]}},
        {"MATCH (n {k: 1})-[r:LINK]->(m) SET m = r", "properties_set=1",
         {kFixture[0], kFixture[1], "(2:B w=Int(5))", kFixture[3]}},
        // Relationships.
        {"MATCH ()-[r:LINK]->() SET r.w = 6, r.v = 'v'", "properties_set=2",
         {kFixture[0], kFixture[1], kFixture[2], "[0 0-LINK->2 v=String(\"v\") w=Int(6)]"}},
        {"MATCH ()-[r:LINK]->() SET r = {}", "", {kFixture[0], kFixture[1], kFixture[2], "[0 0-LINK->2]"}},
        // Labels: one already there still counts; a label named twice counts once; null adds nothing.
        {"MATCH (n {k: 2}) SET n:A:C:C", "labels_added=2",
         {kFixture[0], "(1:A:B:C k=Int(2))", kFixture[2], kFixture[3]}},
        {"MATCH (n {k: 1}) SET n:$('D'):$(null)", "labels_added=1",
         {"(0:A:D k=Int(1) x=String(\"a\"))", kFixture[1], kFixture[2], kFixture[3]}},
        // A null variable changes nothing.
        {"MATCH (n {k: 1}) SET n.z = n.missing.thing", "properties_set=1", kFixture},
    };
    run_cases(cases);
}

// Items apply in clause order and each one reads the entity as the items before it left it, whatever the
// earlier item's form; MERGE's ON MATCH SET goes through the same routine.
TEST(WritesSet, LaterItemsSeeEarlierWrites) {
    const Case cases[] = {
        {"MATCH (n {k: 1}) SET n.k = 3, n.b = n.k + 1", "properties_set=2",
         {"(0:A b=Int(4) k=Int(3) x=String(\"a\"))", kFixture[1], kFixture[2], kFixture[3]}},
        {"MATCH (n {k: 1}) SET n.x = null, n.b = n.x IS NULL", "properties_set=2",
         {"(0:A b=Bool(true) k=Int(1))", kFixture[1], kFixture[2], kFixture[3]}},
        {"MATCH (n {k: 1}) SET n += {k: 2}, n.b = n.k * 10", "properties_set=2",
         {"(0:A b=Int(20) k=Int(2) x=String(\"a\"))", kFixture[1], kFixture[2], kFixture[3]}},
        {"MATCH (n {k: 1}) SET n = {a: 5}, n.b = coalesce(n.k, n.a)", "properties_set=2",
         {"(0:A a=Int(5) b=Int(5))", kFixture[1], kFixture[2], kFixture[3]}},
        {"MATCH (n {k: 1}) SET n:New, n.b = n:New", "properties_set=1 labels_added=1",
         {"(0:A:New b=Bool(true) k=Int(1) x=String(\"a\"))", kFixture[1], kFixture[2], kFixture[3]}},
        {"MATCH ()-[r:LINK]->() SET r.w = 7, r.v = r.w - 1", "properties_set=2",
         {kFixture[0], kFixture[1], kFixture[2], "[0 0-LINK->2 v=Int(6) w=Int(7)]"}},
        {"MERGE (n:A {k: 1}) ON MATCH SET n.k = 8, n.b = n.k", "properties_set=2",
         {"(0:A b=Int(8) k=Int(8) x=String(\"a\"))", kFixture[1], kFixture[2], kFixture[3]}},
    };
    run_cases(cases);
}

TEST(WritesSet, ReturnedRowsCarryTheWrittenValues) {
    Graph g;
    fixture(g);
    Outcome o = run("MATCH (n {k: 1}) SET n.a = 1, n:New RETURN n, n.a", g);
    ASSERT_EQ(o.error, "");
    ASSERT_EQ(o.values.size(), 1u);
    const NodeValue& n = o.values[0][0].as_node();
    EXPECT_EQ(n.labels, (Labels{"A", "New"}));
    EXPECT_EQ(n.properties.at("a"), PV(std::int64_t{1}));
    EXPECT_EQ(o.rows[0], "n0 1");
}

TEST(WritesSet, Errors) {
    struct ErrorCase {
        const char* query;
        const char* error;
    };
    const ErrorCase cases[] = {
        {"MATCH (n {k: 1}) SET n.p = {a: 1}", "type error: InvalidPropertyType"},
        {"MATCH (n {k: 1})-[r]->(m) SET n.p = [1, m]", "type error: InvalidPropertyType"},
        {"MATCH (n {k: 1}) SET n.missing.x = {a: 1}", "syntax error"},
        {"MATCH (n {k: 1}) SET n[1] = 1", "type error: SET n[key] = \u2026: key must evaluate to STRING, got INTEGER"},
        {"MATCH (n {k: 1}) SET n = 5", "type error: expected map for properties, got INTEGER"},
        {"MATCH (n {k: 1}) SET n = [1]", "type error: expected map for properties, got LIST"},
        {"MATCH ()-[r:LINK]->() SET r:A", "type error: SET label expected a node, got RELATIONSHIP"},
        {"MATCH (n {k: 1}) SET n:$(5)", "type error: SET dynamic label must evaluate to STRING, got INTEGER"},
        {"MATCH (n {k: 1}) WITH n.k AS x SET x.p = 1", "type error: SET expected a node or relationship, got INTEGER"},
    };
    for (const ErrorCase& c : cases) {
        Graph g;
        fixture(g);
        Outcome o = run(c.query, g);
        EXPECT_TRUE(o.error.starts_with(c.error)) << c.query << ": " << o.error;
    }
}

// A record that could never be stored in a page is refused by the write itself, whatever the item form.
TEST(WritesSet, OversizedRecordsAreRefused) {
    std::string big;
    std::uint32_t x = 12345;
    for (int i = 0; i < 40000; ++i) {
        x = x * 1103515245u + 12345u;
        big.push_back(static_cast<char>('!' + (x >> 16) % 90));
    }
    for (const char* q : {"MATCH (n {k: 1}) SET n.blob = $big", "MATCH (n {k: 1}) SET n += {blob: $big}",
                          "MATCH (n {k: 1}) SET n = {blob: $big}", "MATCH ()-[r:LINK]->() SET r.blob = $big",
                          "CREATE (:Big {blob: $big})"}) {
        Graph g;
        fixture(g);
        Outcome o = run(q, g, {{"big", Value::string(big)}});
        EXPECT_TRUE(o.error.starts_with("graph error: record too large")) << q << ": " << o.error;
        EXPECT_EQ(graph_dump(g), kFixture) << q;
    }
}

// A string parameter built by a caller with bytes that are not UTF-8 could be stored but never read back:
// every write form refuses it with the store's error and leaves the graph as it was.
TEST(WritesSet, TextThatIsNotUtf8IsRefused) {
    const std::string bad("ok \xED\xA0\x80");
    for (const char* q : {"MATCH (n {k: 1}) SET n.s = $bad", "MATCH (n {k: 1}) SET n += {s: $bad}",
                          "MATCH (n {k: 1}) SET n = {s: $bad}", "MATCH (n {k: 1}) SET n.s = [1, $bad]",
                          "MATCH ()-[r:LINK]->() SET r.s = $bad", "CREATE (:T {s: $bad})",
                          "MATCH (a {k: 1}), (b {k: 2}) CREATE (a)-[:T {s: $bad}]->(b)",
                          "MERGE (:T {s: $bad})"}) {
        Graph g;
        fixture(g);
        Outcome o = run(q, g, {{"bad", Value::string(bad)}});
        EXPECT_TRUE(o.error.starts_with("graph error: serialization error: property `s` holds ")) << q << ": " << o.error;
        EXPECT_TRUE(o.error.find("that is not valid UTF-8") != std::string::npos) << q << ": " << o.error;
        EXPECT_EQ(graph_dump(g), kFixture) << q;
    }
}

TEST(WritesRemove, ItemsCountersAndGraph) {
    const Case cases[] = {
        {"MATCH (n {k: 1}) REMOVE n.x", "properties_set=1",
         {"(0:A k=Int(1))", kFixture[1], kFixture[2], kFixture[3]}},
        // A property that is not there, and a key never used anywhere: counted, nothing changes.
        {"MATCH (n {k: 2}) REMOVE n.x", "properties_set=1", kFixture},
        {"MATCH (n {k: 2}) REMOVE n.neverUsedKey", "properties_set=1", kFixture},
        {"MATCH ()-[r:LINK]->() REMOVE r.w", "properties_set=1",
         {kFixture[0], kFixture[1], kFixture[2], "[0 0-LINK->2]"}},
        // Labels: one not carried still counts; a relationship or a non-entity is skipped.
        {"MATCH (n {k: 2}) REMOVE n:A:Z", "labels_removed=2",
         {kFixture[0], "(1:B k=Int(2))", kFixture[2], kFixture[3]}},
        {"MATCH (n {k: 2}) REMOVE n:$('B'):$(null)", "labels_removed=1",
         {kFixture[0], "(1:A k=Int(2))", kFixture[2], kFixture[3]}},
        {"MATCH ()-[r:LINK]->() REMOVE r:A", "", kFixture},
        {"MATCH (n {k: 1}) WITH n.k AS x REMOVE x.p, x:L", "", kFixture},
    };
    run_cases(cases);
    Graph g;
    fixture(g);
    EXPECT_EQ(run("MATCH (n {k: 1}) REMOVE n:$(5)", g).error,
              "type error: REMOVE dynamic label must evaluate to STRING, got INTEGER");
    Outcome o = run("MATCH (n {k: 1}) REMOVE n.x, n:A RETURN n", g);
    ASSERT_EQ(o.error, "");
    EXPECT_TRUE(o.values[0][0].as_node().labels.empty());
    EXPECT_FALSE(o.values[0][0].as_node().properties.contains("x"));
}

}  // namespace
}  // namespace pelmanor
