// MERGE through Cypher text: matching against creating, node and relationship patterns, evaluated property
// maps and their nulls, constraints and the counters.

#include <gtest/gtest.h>

#include "core/graph/graph.h"
#include "core/tx/transaction.h"
#include "writes_test_util.h"

namespace pelmanor {
namespace {

using namespace writes_test;

struct Case {
    const char* query;
    Strings rows;       // in order
    const char* stats;  // the non-zero counters
    const char* error;  // a part of the error text, empty for success
};

void run_cases(GraphView& g, std::initializer_list<Case> cases, QueryParameters params = {}) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        Outcome o = run(c.query, g, params);
        if (*c.error == '\0') {
            EXPECT_EQ(o.error, "");
            // Label listings have no fixed order: rows are compared as sorted lists.
            Strings expected = c.rows;
            std::sort(expected.begin(), expected.end());
            std::sort(o.rows.begin(), o.rows.end());
            EXPECT_EQ(o.rows, expected);
        } else {
            EXPECT_NE(o.error.find(c.error), std::string::npos) << o.error;
        }
        EXPECT_EQ(o.stats, c.stats);
    }
}

TEST(MergeNodes, CreatesOnceThenMatches) {
    Graph g;
    run_cases(g, {
        {"MERGE (n:L {k: 1}) RETURN n", {"n0"}, "nodes_created=1 properties_set=1 labels_added=1", ""},
        {"MERGE (n:L {k: 1}) RETURN n", {"n0"}, "", ""},
        // An integer matches an equal float stored on a node.
        {"MERGE (n:L {k: 1.0}) RETURN n.k", {"1"}, "", ""},
        // Rows are merged in order against what the earlier rows made: the second 2 matches.
        {"CREATE (:S {v: 2}), (:S {v: 2}), (:S {v: 3})", {}, "nodes_created=3 properties_set=3 labels_added=3", ""},
        {"MATCH (s:S) MERGE (n:L {k: s.v}) RETURN n.k", {"2", "2", "3"},
         "nodes_created=2 properties_set=2 labels_added=2", ""},
        // Labels must all be carried; a label given twice counts once.
        {"MERGE (n:L:M:L {k: 1}) RETURN n", {"n6"}, "nodes_created=1 properties_set=1 labels_added=2", ""},
        // Every match is a row.
        {"MERGE (n:L {k: 1}) RETURN n", {"n0", "n6"}, "", ""},
        // A bound node is taken as the match.
        {"MATCH (a:M) MERGE (a) RETURN a", {"n6"}, "", ""},
        {"MERGE (n {k: 3}) RETURN n.k", {"3"}, "", ""},
        // Duplicates within one statement: created once, then matched.
        {"UNWIND [7, 7, 7.0] AS x MERGE (n:U {k: x}) RETURN n", {"n7", "n7", "n7"},
         "nodes_created=1 properties_set=1 labels_added=1", ""},
    });
    EXPECT_EQ(graph_dump(g).size(), 8u);
}

TEST(MergeNodes, PropertyValuesAreEvaluatedAndNullsRefused) {
    Graph g;
    run_cases(g,
              {
                  {"MERGE (n:P {k: $k, j: 'x'}) RETURN n.k", {"5"}, "nodes_created=1 properties_set=2 labels_added=1", ""},
                  {"MERGE (n:P {k: $k, j: 'x'}) RETURN n", {"n0"}, "", ""},
                  {"MERGE (n:L {k: null}) RETURN n", {}, "", "MERGE does not support null property values"},
                  // Refused even when no row reaches the MERGE.
                  {"MATCH (x:Nothing) MERGE (n:L {k: null})", {}, "", "MERGE does not support null property values"},
                  // A null that only evaluation shows is refused as well.
                  {"MERGE (n:L {k: $missing}) RETURN n", {}, "", "MERGE does not support null property values"},
                  {"MATCH (p:P) MERGE (n:L {k: p.absent}) RETURN n", {}, "", "MERGE does not support null property values"},
                  // Evaluation errors are reported, not taken for a mismatch.
                  {"MERGE (n:P {k: 1 / 0}) RETURN n", {}, "", "by zero"},
              },
              {{"k", Value::integer(5)}, {"missing", Value()}});
    EXPECT_EQ(graph_dump(g), Strings{"(0:P j=String(\"x\") k=Int(5))"});
}

TEST(MergeRelationships, BoundEndsAndDirections) {
    Graph g;
    const std::string ends = "MATCH (a:A)-[:LINK]->(b:B) ";
    auto q = [&](const char* tail) { return ends + tail; };
    const std::string q1 = q("MERGE (a)-[r:R]->(b) RETURN r"), q2 = q("MERGE (b)-[r:R]->(a) RETURN r"),
                      q3 = q("MERGE (a)<-[r:R]-(b) RETURN r"), q4 = q("MERGE (a)-[r:R]-(b) RETURN r"),
                      q5 = q("MERGE (a)-[r:S]-(b) RETURN startNode(r) = a"),
                      q6 = q("MERGE (a)-[r:W {w: 1}]->(b) RETURN r"), q7 = q("MERGE (a)-[r:W {w: 1.0}]->(b) RETURN r"),
                      q8 = q("MERGE (a)-[r:W {w: null}]->(b) RETURN r");
    run_cases(g, {
        {"CREATE (:A {id: 1})-[:LINK]->(:B {id: 2})", {},
         "nodes_created=2 relationships_created=1 properties_set=2 labels_added=2", ""},
        {q1.c_str(), {"r1"}, "relationships_created=1", ""},
        {q1.c_str(), {"r1"}, "", ""},
        // The only R runs from a to b: from b to a it is created.
        {q2.c_str(), {"r2"}, "relationships_created=1", ""},
        {q3.c_str(), {"r2"}, "", ""},
        // Either direction matches both.
        {q4.c_str(), {"r1", "r2"}, "", ""},
        {q5.c_str(), {"true"}, "relationships_created=1", ""},
        // Relationship properties tell 1 from 1.0.
        {q6.c_str(), {"r4"}, "relationships_created=1 properties_set=1", ""},
        {q6.c_str(), {"r4"}, "", ""},
        {q7.c_str(), {"r5"}, "relationships_created=1 properties_set=1", ""},
        {q8.c_str(), {}, "", "MERGE does not support null property values"},
    });
}

TEST(MergeRelationships, NullBoundEndpointIsRefusedNotTakenAsUnbound) {
    Graph g;
    run_cases(g, {
        {"CREATE (:A)-[:R]->(:B)", {}, "nodes_created=2 relationships_created=1 labels_added=2", ""},
        // z is bound by OPTIONAL MATCH and null: merging on it must not match the existing R.
        {"OPTIONAL MATCH (z:Nope) MERGE (z)-[:R]->(b:B) RETURN b", {}, "", "expected node for variable 'z'"},
        {"OPTIONAL MATCH (z:Nope) MERGE (b:B)-[:R]->(z) RETURN b", {}, "", "expected node for variable 'z'"},
        // A variable MERGE introduces itself is unbound as before.
        {"MERGE (y:A)-[:R]->(b:B) RETURN count(*) AS c", {"1"}, "", ""},
    });
}

TEST(MergeRelationships, WholePatternOverAllEndpointCandidates) {
    Graph g;
    run_cases(g, {
        // No A exists: both ends and the relationship are created.
        {"MERGE (a:A)-[r:R]->(b:B) RETURN a, r, b", {"n0 r0 n1"},
         "nodes_created=2 relationships_created=1 labels_added=2", ""},
        {"CREATE (:A), (:B)", {}, "nodes_created=2 labels_added=2", ""},
        // Two As and two Bs: the one R between n0 and n1 is found although other candidates come first.
        {"MERGE (a:A)-[r:R]->(b:B) RETURN a, r, b", {"n0 r0 n1"}, "", ""},
        // Not found among any pair: the whole pattern is created; existing nodes that fit one end alone are
        // not joined.
        {"MERGE (a:A)-[r:T]->(b:B) RETURN a, r, b", {"n4 r1 n5"}, "nodes_created=2 relationships_created=1 labels_added=2", ""},
        {"CREATE (:C {k: 1})-[:R]->(:D)", {}, "nodes_created=2 relationships_created=1 properties_set=1 labels_added=2", ""},
        {"MERGE (c:C {k: 1})-[:R]->(d:D) RETURN c, d", {"n6 n7"}, "", ""},
        // Three rows: the first creates a new C and a new D, the others match what it made.
        {"MATCH (x:A) MERGE (c:C {k: 2})-[:R]->(d:D) RETURN c, d", {"n8 n9", "n8 n9", "n8 n9"},
         "nodes_created=2 relationships_created=1 properties_set=1 labels_added=2", ""},
    });
}

TEST(MergeConstraints, CreatedNodeViolatingUniquenessFails) {
    SharedGraphState state;
    auto tx = WriteTransaction::begin(state);
    run_cases(*tx, {
        {"CREATE CONSTRAINT u FOR (n:P) REQUIRE n.id IS UNIQUE", {}, "constraints_added=1", ""},
        {"CREATE (:P {id: 1, x: 1})", {}, "nodes_created=1 properties_set=2 labels_added=1", ""},
        {"MERGE (n:P {id: 1}) RETURN n", {"n0"}, "", ""},
        // Not matched (x differs), so created, and the creation breaks uniqueness: its counts were made.
        {"MERGE (n:P {id: 1, x: 2}) RETURN n", {}, "nodes_created=1 properties_set=2 labels_added=1", "onstraint"},
    });
    tx->abort();
}

TEST(MergeNodes, IndexedCandidatesAgreeWithTheScan) {
    // The same statements with and without a property index give the same rows and graph.
    std::vector<Strings> dumps;
    std::vector<Strings> rows;  // row counts and the counters of the second statement
    for (bool indexed : {false, true}) {
        Graph g;
        if (indexed) {
            ASSERT_TRUE(g.create_index("pid", "P", "id"));
        }
        Outcome seed = run("CREATE (:S {v: 1}), (:S {v: 2}), (:S {v: 'a'}), (:S {v: 'a'}), (:S {v: true}), "
                           "(:S {v: 2})", g);
        ASSERT_EQ(seed.error, "");
        Outcome a = run("MATCH (s:S) MERGE (n:P {id: s.v, tag: 'x'}) RETURN id(n)", g);
        Outcome b = run("MATCH (s:S) MERGE (n:P {id: s.v}) RETURN id(n)", g);
        ASSERT_EQ(a.error, "");
        ASSERT_EQ(b.error, "");
        // A float key finds the equal integer, through the index as through the scan.
        Outcome c = run("MERGE (n:P {id: 1.0, tag: 'x'}) RETURN n.id", g);
        rows.push_back({std::to_string(a.rows.size()), std::to_string(b.rows.size()), b.stats,
                        c.rows.empty() ? "" : c.rows[0], c.stats});
        // The merged nodes without their ids, which follow the (unordered) label listing.
        Strings merged;
        for (const std::string& line : graph_dump(g))
            if (line.find(":P") != std::string::npos) merged.push_back(line.substr(line.find(':')));
        std::sort(merged.begin(), merged.end());
        dumps.push_back(merged);
    }
    EXPECT_EQ(rows[0], rows[1]);
    EXPECT_EQ(rows[0], (Strings{"6", "6", "", "1", ""}));
    EXPECT_EQ(dumps[0], dumps[1]);
    // 'a' twice and 2 twice are one node each.
    EXPECT_EQ(dumps[0].size(), 4u);
}

}  // namespace
}  // namespace pelmanor

namespace pelmanor {
namespace {

using namespace writes_test;

TEST(MergeActions, OnCreateAndOnMatchApplyAndCount) {
    Graph g;
    run_cases(g, {
        {"MERGE (n:L {k: 1}) ON CREATE SET n.made = true ON MATCH SET n.seen = 1 RETURN n.made, n.seen",
         {"true null"}, "nodes_created=1 properties_set=2 labels_added=1", ""},
        {"MERGE (n:L {k: 1}) ON CREATE SET n.made = false ON MATCH SET n.seen = 1 RETURN n.made, n.seen",
         {"true 1"}, "properties_set=1", ""},
        {"CREATE (:L {k: 1})", {}, "nodes_created=1 properties_set=1 labels_added=1", ""},
        // Two matches: ON MATCH runs for each.
        {"MERGE (n:L {k: 1}) ON MATCH SET n.seen = 2, n:Seen RETURN n.seen", {"2", "2"},
         "properties_set=2 labels_added=2", ""},
        {"CREATE (:A)-[:LINK]->(:B)", {}, "nodes_created=2 relationships_created=1 labels_added=2", ""},
        {"MATCH (a:A)-[:LINK]->(b:B) MERGE (a)-[r:R]->(b) ON CREATE SET r.w = 1 ON MATCH SET r.w = r.w + 1 "
         "RETURN r.w",
         {"1"}, "relationships_created=1 properties_set=1", ""},
        {"MATCH (a:A)-[:LINK]->(b:B) MERGE (a)-[r:R]->(b) ON CREATE SET r.w = 1 ON MATCH SET r.w = r.w + 1 "
         "RETURN r.w",
         {"2"}, "properties_set=1", ""},
        {"MERGE (n:L {k: 5}) ON CREATE SET n.bad = {a: 1} RETURN n", {}, "nodes_created=1 properties_set=1 labels_added=1",
         "InvalidPropertyType"},
    });
}

}  // namespace
}  // namespace pelmanor
