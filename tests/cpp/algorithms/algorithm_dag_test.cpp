// Topological sort and longest path: the deadline (before the ordering, and per node in topological
// sort), the entries over a given graph, and the cycle message there.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "algorithms/dag/longest_path.h"
#include "algorithms/dag/topological_sort.h"
#include "algorithms/runtime/projected_graph.h"
#include "cypher/exec/deadline.h"
#include "session_test_util.h"

namespace pelmanor {
namespace {

using DagSession = session_test::SessionFixture;

// With the same expired deadline, an empty graph still succeeds and a graph with nodes is
// cancelled. The projection is built before the deadline is installed, so the cancellation can
// come only from the compute calls.
TEST_F(DagSession, PassedDeadlineCancelsBothButNotAnEmptyGraph) {
    {
        auto empty = build_projected_graph(*tx, CommonAlgoConfig{});
        ASSERT_TRUE(empty);
        install_query_deadline(std::chrono::steady_clock::now() - std::chrono::seconds(1));
        auto a = topological_sort_compute(**empty);
        auto b = longest_path_compute(**empty);
        // The deadline is removed before the first ASSERT. A failing ASSERT leaves the test at
        // once and would otherwise leave the expired deadline installed.
        clear_query_deadline();
        ASSERT_TRUE(a);
        ASSERT_TRUE(b);
        EXPECT_TRUE(a->scores.empty());
    }
    run("CREATE (a)-[:R]->(b), (b)-[:R]->(c)");
    // The first projection was built while the store was empty, so the new nodes need one of their
    // own.
    auto projection = build_projected_graph(*tx, CommonAlgoConfig{});
    ASSERT_TRUE(projection);
    install_query_deadline(std::chrono::steady_clock::now() - std::chrono::seconds(1));
    auto a = topological_sort_compute(**projection);
    auto b = longest_path_compute(**projection);
    clear_query_deadline();
    ASSERT_FALSE(a);
    ASSERT_FALSE(b);
    EXPECT_EQ(a.error().to_string(), "algorithm cancelled: timeout");
    EXPECT_EQ(b.error().to_string(), "algorithm cancelled: timeout");
}

TEST_F(DagSession, GraphEntriesRunOverAGivenGraph) {
    run("CREATE (a)-[:R]->(b), (a)-[:R]->(c), (c)-[:R]->(b)");
    auto projection = build_projected_graph(*tx, CommonAlgoConfig{});
    ASSERT_TRUE(projection);
    const Value::Map config;
    auto rows = (*topological_sort_entries().graph_stream)(&config, **projection, std::nullopt);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->rows.size(), 3u);
    std::vector<double> positions;
    for (const auto& row : rows->rows) positions.push_back(row[1].second.as_float());
    // Rows come in node order a, b, c, and the second column is the position. The edge c->b forces
    // c ahead of b, so b gets 2 and c gets 1, although b was created first.
    EXPECT_EQ(positions, (std::vector<double>{0.0, 2.0, 1.0}));
    auto stats = (*longest_path_entries().graph_stats)(&config, **projection, std::nullopt);
    ASSERT_TRUE(stats);
    ASSERT_EQ(stats->rows.size(), 1u);

    // Node 1 is b. With an edge to itself it always has an unprocessed predecessor, so only a and
    // c can be ordered, hence "2 of 3" in the message. The projection is built again so that it
    // contains the loop.
    run("MATCH (b) WHERE id(b) = 1 CREATE (b)-[:R]->(b)");
    auto cyclic = build_projected_graph(*tx, CommonAlgoConfig{});
    ASSERT_TRUE(cyclic);
    auto failed = (*longest_path_entries().graph_stream)(&config, **cyclic, std::nullopt);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "longestPath requires a DAG; cycle detected (2 of 3 nodes ordered)");
}

}  // namespace
}  // namespace pelmanor
