// DELETE and DETACH DELETE through Cypher text: counters, the resulting graph, repeated deletions in one
// statement and the failures that must reach the caller.

#include <gtest/gtest.h>

#include "core/graph/graph.h"
#include "core/graph/read_only_view.h"
#include "writes_test_util.h"

namespace pelmanor {
namespace {

using namespace writes_test;
using Labels = std::vector<std::string>;
using PV = PropertyValue;

// Nodes 0..3 with id = 0..3 (0 and 1 :A, 2 :B, 3 :C alone); relationships 0 (0)-[:T]->(1),
// 1 (1)-[:T]->(2), 2 (2)-[:SELF]->(2).
void fixture(Graph& g) {
    const char* labels[] = {"A", "A", "B", "C"};
    for (std::int64_t i = 0; i < 4; ++i) ASSERT_TRUE(g.create_node(Labels{labels[i]}, {{"id", PV(i)}}));
    ASSERT_TRUE(g.create_edge(0, 1, "T", {}));
    ASSERT_TRUE(g.create_edge(1, 2, "T", {}));
    ASSERT_TRUE(g.create_edge(2, 2, "SELF", {}));
}

// The ids of the nodes and relationships left, e.g. "n0 n1 | r0".
std::string survivors(const Graph& g) {
    std::vector<NodeId> nodes = g.node_ids();
    std::vector<EdgeId> edges = g.edge_ids();
    std::sort(nodes.begin(), nodes.end());
    std::sort(edges.begin(), edges.end());
    std::string out;
    for (NodeId n : nodes) out += "n" + std::to_string(n) + " ";
    out += "|";
    for (EdgeId e : edges) out += " r" + std::to_string(e);
    return out;
}

TEST(WritesDelete, CountersAndSurvivors) {
    struct Case {
        const char* query;
        const char* error;
        const char* stats;
        const char* left;
    };
    const Case cases[] = {
        {"MATCH (n:C) DELETE n", "", "nodes_deleted=1", "n0 n1 n2 | r0 r1 r2"},
        // Relationships go first, so their node can follow in the same clause.
        {"MATCH (n {id: 0})-[r]-() DELETE r, n", "", "nodes_deleted=1 relationships_deleted=1",
         "n1 n2 n3 | r1 r2"},
        {"MATCH (n {id: 0}) DELETE n", "graph error: node node#0 still has edges attached", "",
         "n0 n1 n2 n3 | r0 r1 r2"},
        // A self-loop counts once.
        {"MATCH (n {id: 2}) DETACH DELETE n", "", "nodes_deleted=1 relationships_deleted=2", "n0 n1 n3 | r0"},
        // A relationship named explicitly and reached by the detach is counted once.
        {"MATCH (n {id: 1})-[r]-() DETACH DELETE n, r", "", "nodes_deleted=1 relationships_deleted=2",
         "n0 n2 n3 | r2"},
        // Two nodes sharing a relationship: it is deleted and counted once.
        {"MATCH (n:A) DETACH DELETE n", "", "nodes_deleted=2 relationships_deleted=2", "n2 n3 | r2"},
        // The same node named twice, by one clause and by a later one: deleted and counted once.
        {"MATCH (n:C) DELETE n, n", "", "nodes_deleted=1", "n0 n1 n2 | r0 r1 r2"},
        {"MATCH (n:C) DELETE n WITH n DETACH DELETE n", "", "nodes_deleted=1", "n0 n1 n2 | r0 r1 r2"},
        {"MATCH ()-[r:T]->() DELETE r WITH r DELETE r", "", "relationships_deleted=2", "n0 n1 n2 n3 | r2"},
        // Null deletes nothing; a list deletes its nodes and passes over its nulls.
        {"MATCH (n:C) DELETE n.missing", "", "", "n0 n1 n2 n3 | r0 r1 r2"},
        {"MATCH (n:C) DELETE [n, null]", "", "nodes_deleted=1", "n0 n1 n2 | r0 r1 r2"},
        // A path: its relationships first, then its nodes.
        {"MATCH p = (a {id: 0})-[:T]->(b) DETACH DELETE p", "", "nodes_deleted=2 relationships_deleted=2",
         "n2 n3 | r2"},
        {"MATCH p = (a {id: 0})-[:T]->(b) DELETE [p]", "type error: DELETE requires node or relationship", "",
         "n0 n1 n2 n3 | r0 r1 r2"},
        // Anything else fails before a single deletion.
        {"MATCH (n) DELETE [n, 1]", "type error: DELETE requires node or relationship", "",
         "n0 n1 n2 n3 | r0 r1 r2"},
        {"MATCH (n) DELETE n.id", "type error: DELETE requires node or relationship", "",
         "n0 n1 n2 n3 | r0 r1 r2"},
    };
    for (const Case& c : cases) {
        Graph g;
        fixture(g);
        Outcome o = run(c.query, g);
        EXPECT_EQ(o.error, c.error) << c.query;
        EXPECT_EQ(o.stats, c.stats) << c.query;
        EXPECT_EQ(survivors(g), c.left) << c.query;
    }
}

TEST(WritesDelete, RowsPassOnUnchanged) {
    Graph g;
    fixture(g);
    Outcome o = run("MATCH (n:A) DETACH DELETE n RETURN 1 AS one", g);
    ASSERT_EQ(o.error, "");
    EXPECT_EQ(o.rows, (Strings{"1", "1"}));
    o = run("MATCH (n) DELETE [] RETURN n.id", g);
    ASSERT_EQ(o.error, "");
    std::sort(o.rows.begin(), o.rows.end());
    EXPECT_EQ(o.rows, (Strings{"2", "3"}));
}

// A store that refuses every change: each refusal reaches the caller, and nothing is counted.
TEST(WritesDelete, RefusalsAreReported) {
    Graph g;
    fixture(g);
    ReadOnlyGraphView view(g);
    for (const char* q : {"MATCH (n:C) DELETE n", "MATCH (n:C) DETACH DELETE n", "MATCH ()-[r:SELF]->() DELETE r"}) {
        Outcome o = run(q, view);
        EXPECT_EQ(o.error, "graph error: read-only transaction") << q;
        EXPECT_EQ(o.stats, "") << q;
    }
    EXPECT_EQ(survivors(g), "n0 n1 n2 n3 | r0 r1 r2");
}

}  // namespace
}  // namespace pelmanor
