// Degree centrality through the session: rows that do not depend on the number of workers, write-back
// that property indexes see and constraints check (a broken constraint fails the statement and takes its
// writes back), and the deadline test at the start of the computation.
#include <gtest/gtest.h>

#include <tbb/task_arena.h>

#include <random>
#include <string>
#include <vector>

#include "algorithms/centrality/degree.h"
#include "algorithms/runtime/projected_graph.h"
#include "core/graph/events.h"
#include "cypher/exec/deadline.h"
#include "session_test_util.h"

namespace pelmanor {
namespace {

using DegreeSession = session_test::SessionFixture;

// Compares whole result texts, so the order of the rows must match as well as the scores. The
// fixed seed gives the same graph on every run.
TEST_F(DegreeSession, OneAndEightWorkersGiveTheSameRows) {
    std::mt19937_64 rng(7);
    constexpr NodeId kNodes = 60000;
    // Every third node is an A, 20000 of 60000. The edges below pick their ends as numbers under
    // kNodes, which relies on node ids running from 0 without gaps.
    for (NodeId i = 0; i < kNodes; ++i)
        ASSERT_TRUE(tx->create_node(std::vector<std::string>{i % 3 == 0 ? "A" : "B"}, {}));
    for (int i = 0; i < 150000; ++i)
        ASSERT_TRUE(tx->create_edge(rng() % kNodes, rng() % kNodes, i % 2 ? "R" : "S", {}));
    // Removing every 97th node together with its edges leaves holes in the id range, so the
    // workers also have to cope with missing ids.
    for (NodeId i = 0; i < kNodes; i += 97) ASSERT_TRUE(tx->detach_delete_node(i));
    const char* queries[] = {
        "CALL pelmanor.degree.stream({orientation: 'UNDIRECTED'}) YIELD nodeId, score",
        "CALL pelmanor.degree.stream({nodeLabels: ['A'], relationshipTypes: ['R']}) YIELD nodeId, score",
        "CALL pelmanor.degree.stats({orientation: 'REVERSE'}) YIELD nodeCount, min, max, mean",
    };
    for (const char* query : queries) {
        std::string one, eight;
        // TBB work started inside execute() stays in that arena, so the arena size limits the
        // number of threads taking part.
        tbb::task_arena(1).execute([&] { one = run(query); });
        tbb::task_arena(8).execute([&] { eight = run(query); });
        EXPECT_FALSE(one.empty());
        // Two equal error texts would pass the comparison below, so an error has to be ruled out
        // first.
        EXPECT_EQ(one.rfind("error", 0), std::string::npos) << one.substr(0, 200);
        EXPECT_EQ(one, eight) << query;
    }
}

TEST_F(DegreeSession, PropertyIndexSeesWrittenScores) {
    run("CREATE INDEX deg FOR (n:N) ON (n.deg)");
    run("CREATE (x:N {k: 'x'}), (y:N {k: 'y'}), (z:N {k: 'z'}), (x)-[:R]->(y), (x)-[:R]->(z), (y)-[:R]->(z)");
    EXPECT_EQ(run("CALL pelmanor.degree.write({writeProperty: 'deg'}) YIELD nodePropertiesWritten"), "[3]");
    // Nodes x, y and z have ids 0, 1 and 2 and out-degrees 2, 1 and 0. Scores are stored as
    // floats, so the index is asked for 2.0.
    auto two = tx->index_seek("N", "deg", PropertyValue(2.0));
    ASSERT_TRUE(two);
    EXPECT_EQ(*two, std::vector<NodeId>{0});
    auto one = tx->index_seek("N", "deg", PropertyValue(1.0));
    ASSERT_TRUE(one);
    EXPECT_EQ(*one, std::vector<NodeId>{1});
    // Writing again replaces the entries.
    run("CALL pelmanor.degree.write({writeProperty: 'deg', orientation: 'REVERSE'}) YIELD nodeCount");
    // Counting incoming edges, z now has 2 and x has 0. Finding z alone also proves that x's old
    // entry for 2.0 left the index.
    EXPECT_EQ(*tx->index_seek("N", "deg", PropertyValue(2.0)), std::vector<NodeId>{2});
}

TEST_F(DegreeSession, BrokenConstraintFailsTheStatementAndTakesItsWritesBack) {
    run("CREATE CONSTRAINT u FOR (n:N) REQUIRE n.deg IS UNIQUE");
    // Only a has an outgoing edge, so b and c would both get 0.0, and the second of these breaks
    // the unique constraint.
    run("CREATE (a:N {deg: 'old'}), (b:N), (c:N), (a)-[:R]->(b)");
    const std::string out = run("CALL pelmanor.degree.write({writeProperty: 'deg'}) YIELD nodeCount");
    // Only the start of the message is compared; what follows comes from the graph layer and is
    // not fixed here.
    EXPECT_EQ(out.rfind("error: runtime error: algorithm `pelmanor.degree.write` failed: graph error: ", 0), 0u)
        << out;
    // Node a has its old string again and b and c have no property, so no write of the failed
    // statement remains.
    EXPECT_EQ(run("MATCH (n:N) RETURN n.deg ORDER BY id(n)"), "[\"old\"][null][null]");
}

TEST_F(DegreeSession, WriteBackRaisesPropertyChangeEvents) {
    run("CREATE (a)-[:R]->(b), (a)-[:R]->(c)");
    // Empties the event buffer, so that only events of the write-back are collected below.
    take_change_events();
    set_change_capture(true);
    Value::Map config;
    config.insert("writeProperty", Value::string("deg"));
    auto rows = degree_run_live(&config, *tx, RunMode::Write, std::nullopt);
    // Capture is switched off before the ASSERT, so a failure here cannot leave it on for later
    // tests.
    set_change_capture(false);
    ASSERT_TRUE(rows);
    std::vector<std::pair<NodeId, std::string>> seen;
    for (const ChangeEvent& e : take_change_events())
        if (const auto* p = std::get_if<NodePropertyChangedEvent>(&e)) seen.emplace_back(p->id, p->key);
    EXPECT_EQ(seen, (std::vector<std::pair<NodeId, std::string>>{{0, "deg"}, {1, "deg"}, {2, "deg"}}));
}

TEST_F(DegreeSession, StringPropertyIsReplacedByTheScore) {
    run("CREATE (a {deg: 'text'})-[:R]->(b)");
    EXPECT_EQ(run("CALL pelmanor.degree.write({writeProperty: 'deg'}) YIELD nodeCount RETURN nodeCount"), "[2]");
    // The old value's type does not matter: a string gives way to the float score.
    EXPECT_EQ(run("MATCH (n) RETURN n.deg ORDER BY id(n)"), "[1.0][0.0]");
}

TEST_F(DegreeSession, PassedDeadlineCancelsBeforeComputing) {
    run("CREATE (a)-[:R]->(b)");
    auto projection = build_projected_graph(*tx, CommonAlgoConfig{});
    ASSERT_TRUE(projection);
    install_query_deadline(std::chrono::steady_clock::now() - std::chrono::seconds(1));
    auto cancelled = degree_compute(**projection);
    clear_query_deadline();
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().to_string(), "algorithm cancelled: timeout");
    // The same projection is used again once the deadline is gone, which shows that a cancelled
    // run leaves it usable.
    auto scores = degree_compute(**projection);
    ASSERT_TRUE(scores);
    EXPECT_EQ(scores->scores, (std::vector<double>{1.0, 0.0}));
}

TEST_F(DegreeSession, GraphEntryRunsOverAGivenGraph) {
    run("CREATE (a)-[:R]->(b), (a)-[:R]->(b)");
    auto projection = build_projected_graph(*tx, CommonAlgoConfig{});
    ASSERT_TRUE(projection);
    // A null configuration means the defaults. The two parallel edges count separately, giving
    // 2.0. Asking only for "score" shortens each row to that field, while `columns` still lists
    // both names.
    auto rows = degree_run_on_graph(nullptr, **projection, RunMode::Stream, std::vector<std::string>{"score"});
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->rows.size(), 2u);
    ASSERT_EQ(rows->rows[0].size(), 1u);
    EXPECT_EQ(rows->rows[0][0].first, "score");
    EXPECT_EQ(rows->rows[0][0].second.as_float(), 2.0);
    EXPECT_EQ(rows->columns, (std::vector<std::string>{"nodeId", "score"}));
    auto stats = degree_run_on_graph(nullptr, **projection, RunMode::Stats, std::nullopt);
    ASSERT_TRUE(stats);
    ASSERT_EQ(stats->rows.size(), 1u);
    std::vector<std::string> names;
    for (const auto& [name, value] : stats->rows[0]) names.push_back(name);
    // Without a selection the stats row holds all five fields, in alphabetical order. Code that
    // reads them by position depends on this.
    EXPECT_EQ(names, (std::vector<std::string>{"computeMillis", "max", "mean", "min", "nodeCount"}));
    EXPECT_TRUE(stats->columns.empty());
}

// Separates a label that was never used, which is an error, from a known label without nodes,
// which gives an empty result.
TEST_F(DegreeSession, EmptyProjectionStats) {
    run("CREATE (:A)-[:R]->(:B)");
    EXPECT_EQ(run("CALL pelmanor.degree.stream({nodeLabels: ['C']}) YIELD nodeId"),
              "error: runtime error: algorithm `pelmanor.degree.stream` failed: unknown label `C`");
    EXPECT_EQ(run("CREATE (:C)"), "");
    // Deleting the last C node does not make the label unknown again, so the next call runs over
    // zero nodes: the count is 0 and min is null, as there is no score to take it from.
    EXPECT_EQ(run("MATCH (c:C) DELETE c"), "");
    EXPECT_EQ(run("CALL pelmanor.degree.stats({nodeLabels: ['C']}) YIELD nodeCount, min RETURN nodeCount, min"),
              "[0, null]");
    // The edge ends at a B node outside the projection, so it does not count and the A node scores
    // 0.0.
    EXPECT_EQ(run("CALL pelmanor.degree.stream({nodeLabels: ['A']}) YIELD nodeId, score"), "[0, 0.0]");
}

}  // namespace
}  // namespace pelmanor
