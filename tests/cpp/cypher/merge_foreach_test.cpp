// FOREACH through Cypher text: the updates run once per element over all input rows, lists are all
// evaluated before any update, and the input rows pass on unchanged.

#include <gtest/gtest.h>

#include "core/graph/graph.h"
#include "writes_test_util.h"

namespace pelmanor {
namespace {

using namespace writes_test;

TEST(ForEachUpdates, RunOncePerElementAndPassRowsOn) {
    struct Case {
        const char* query;
        Strings rows;       // sorted
        const char* stats;  // the non-zero counters
        Strings dump;       // the nodes and relationships after the statement, on an empty graph
    };
    const Case cases[] = {
        {"FOREACH (x IN [1, 2, 3] | CREATE (:N {v: x}))", {}, "nodes_created=3 properties_set=3 labels_added=3",
         {"(0:N v=Int(1))", "(1:N v=Int(2))", "(2:N v=Int(3))"}},
        // A value that is not a list runs the updates once with the value itself.
        {"FOREACH (x IN 5 | CREATE (:N {v: x}))", {}, "nodes_created=1 properties_set=1 labels_added=1",
         {"(0:N v=Int(5))"}},
        // Null and empty lists run nothing; the input row still passes.
        {"FOREACH (x IN null | CREATE (:N)) RETURN 1", {"1"}, "", {}},
        {"FOREACH (x IN [] | CREATE (:N)) RETURN 1", {"1"}, "", {}},
        // Nested lists: the outer seed rows feed the inner FOREACH.
        {"FOREACH (xs IN [[1, 2], [3]] | FOREACH (x IN xs | CREATE (:N {v: x})))", {},
         "nodes_created=3 properties_set=3 labels_added=3", {"(0:N v=Int(1))", "(1:N v=Int(2))", "(2:N v=Int(3))"}},
        // MERGE inside sees the earlier elements' writes.
        {"FOREACH (x IN [1, 1, 2] | MERGE (:N {v: x}))", {}, "nodes_created=2 properties_set=2 labels_added=2",
         {"(0:N v=Int(1))", "(1:N v=Int(2))"}},
        // An error in the list stops the FOREACH before any update.
        {"FOREACH (x IN [1, 1 / 0] | CREATE (:N))", {}, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        Graph g;
        Outcome o = run(c.query, g);
        std::sort(o.rows.begin(), o.rows.end());
        EXPECT_EQ(o.rows, c.rows);
        EXPECT_EQ(o.stats, c.stats);
        EXPECT_EQ(graph_dump(g), c.dump);
        // Only the division by zero fails.
        EXPECT_EQ(o.error.empty(), std::string_view(c.query).find("1 / 0") == std::string_view::npos) << o.error;
    }
}

TEST(ForEachUpdates, InputRowsComeOutUnchanged) {
    Graph g;
    Outcome seed = run("CREATE (:A {xs: [1, 2]}), (:A {xs: [3]})", g);
    ASSERT_EQ(seed.error, "");
    Outcome o = run("MATCH (a:A) FOREACH (x IN a.xs | SET a.sum = coalesce(a.sum, 0) + x) RETURN a.xs", g);
    ASSERT_EQ(o.error, "");
    std::sort(o.rows.begin(), o.rows.end());
    EXPECT_EQ(o.rows, (Strings{"[1, 2]", "[3]"}));
    EXPECT_EQ(o.stats, "properties_set=3");
    EXPECT_EQ(rows_sorted("MATCH (a:A) RETURN a.sum", g), (Strings{"3", "3"}));
    // Each element's relationship goes from the row's own node.
    Outcome rel = run("MATCH (a:A) FOREACH (x IN a.xs | CREATE (a)-[:HAS]->(:V {v: x}))", g);
    ASSERT_EQ(rel.error, "");
    EXPECT_EQ(rel.stats, "nodes_created=3 relationships_created=3 properties_set=3 labels_added=3");
    EXPECT_EQ(rows_sorted("MATCH (a:A)-[:HAS]->(v:V) RETURN a.sum, v.v", g), (Strings{"3 1", "3 2", "3 3"}));
}

}  // namespace
}  // namespace pelmanor
