// Connected components, core values and triangle counts through the session and on projections: the same rows for one
// and eight workers, a path far longer than any call stack, the deadline checks, write-back events, the
// summary of an empty assignment and the entries over a given graph.
#include <gtest/gtest.h>

#include <tbb/task_arena.h>

#include <random>
#include <string>
#include <vector>

#include "algorithms/community/k_core.h"
#include "algorithms/community/scc.h"
#include "algorithms/community/triangle_count.h"
#include "algorithms/community/wcc.h"
#include "algorithms/runtime/projected_graph.h"
#include "core/graph/events.h"
#include "cypher/exec/deadline.h"
#include "session_test_util.h"

namespace pelmanor {
namespace {

using CommunitySession = session_test::SessionFixture;

// Builds a graph of 50000 nodes with two labels and two relationship types, so that the filtered
// queries below see different subgraphs of it.
TEST_F(CommunitySession, OneAndEightWorkersGiveTheSameRows) {
    std::mt19937_64 rng(11);
    constexpr NodeId kNodes = 50000;
    for (NodeId i = 0; i < kNodes; ++i)
        ASSERT_TRUE(tx->create_node(std::vector<std::string>{i % 4 == 0 ? "A" : "B"}, {}));
    // Sparse enough to leave many components of every size, with triangles among near ids.
    for (int i = 0; i < 45000; ++i)
        ASSERT_TRUE(tx->create_edge(rng() % kNodes, rng() % kNodes, i % 3 ? "R" : "S", {}));
    // Links node i to one of the nodes i + 1 to i + 7. The bound i + 8 < kNodes keeps that target
    // inside the id range.
    for (NodeId i = 0; i + 8 < kNodes; i += 3)
        ASSERT_TRUE(tx->create_edge(i, i + 1 + rng() % 7, i % 2 ? "R" : "S", {}));
    // Leaves gaps in the id range, starting with node 0, which the algorithms have to skip.
    for (NodeId i = 0; i < kNodes; i += 101) ASSERT_TRUE(tx->detach_delete_node(i));
    const char* queries[] = {
        "CALL pelmanor.wcc.stream({}) YIELD nodeId, communityId",
        "CALL pelmanor.wcc.stream({orientation: 'UNDIRECTED', nodeLabels: ['B']}) YIELD nodeId, communityId",
        "CALL pelmanor.wcc.stats({relationshipTypes: ['R']})",
        "CALL pelmanor.scc.stream({}) YIELD nodeId, communityId",
        "CALL pelmanor.scc.stats({orientation: 'REVERSE', nodeLabels: ['A', 'B']})",
        "CALL pelmanor.kCore.stream({}) YIELD nodeId, communityId",
        "CALL pelmanor.kCore.stats({orientation: 'UNDIRECTED', relationshipTypes: ['S']})",
        "CALL pelmanor.triangleCount.stream({}) YIELD nodeId, triangleCount, localClusteringCoefficient",
        "CALL pelmanor.triangleCount.stream({nodeLabels: ['B'], relationshipTypes: ['R']})",
    };
    for (const char* query : queries) {
        std::string one, eight;
        tbb::task_arena(1).execute([&] { one = run(query); });
        tbb::task_arena(8).execute([&] { eight = run(query); });
        EXPECT_FALSE(one.empty());
        // A prefix test: two runs failing with the same message would otherwise count as equal.
        EXPECT_EQ(one.rfind("error", 0), std::string::npos) << one.substr(0, 200);
        // Timing cells differ from run to run; stats rows are compared without them.
        if (std::string(query).find(".stats") != std::string::npos) {
            // Cuts out the second cell, which holds the compute time: "[3, 12.5, 7]" becomes "[3"
            // plus ", 7]", that is "[3, 7]". The text needs at least two commas, since substr
            // throws when its start is npos.
            auto strip = [](const std::string& s) {
                return s.substr(0, s.find(',')) + s.substr(s.find(',', s.find(',') + 1));
            };
            EXPECT_EQ(strip(one), strip(eight)) << query;
        } else {
            EXPECT_EQ(one, eight) << query;
        }
    }
}

// A depth-first search written with recursion would need up to 300000 nested calls on this graph,
// so the test passes only if the search keeps its own stack.
TEST_F(CommunitySession, LongPathNeedsNoCallStack) {
    constexpr NodeId kNodes = 300000;
    for (NodeId i = 0; i < kNodes; ++i) ASSERT_TRUE(tx->create_node(std::vector<std::string>{"P"}, {}));
    for (NodeId i = 0; i + 1 < kNodes; ++i) ASSERT_TRUE(tx->create_edge(i + 1, i, "R", {}));
    // Closing the path into a cycle makes one component; with the store's lists and with collected ones.
    ASSERT_TRUE(tx->create_edge(0, kNodes - 1, "R", {}));
    CommonAlgoConfig plain;
    CommonAlgoConfig filtered;
    // The nodes all carry label P, so the filter removes nothing and both configurations must give
    // the same answer by different routes.
    filtered.node_labels = std::vector<std::string>{"P"};
    for (const CommonAlgoConfig* config : {&plain, &filtered}) {
        auto projection = build_projected_graph(*tx, *config);
        ASSERT_TRUE(projection);
        auto result = scc_compute(**projection);
        ASSERT_TRUE(result);
        ASSERT_EQ(result->community_ids.size(), kNodes);
        // The whole cycle is one component, which carries the id 0.
        for (NodeId i = 0; i < kNodes; ++i) ASSERT_EQ(result->community_ids[i], 0) << i;
    }
    // Removing one node opens the cycle into a path again. No node can then get back to itself
    // through others, so the remaining 299999 nodes are components of size 1.
    ASSERT_TRUE(tx->detach_delete_node(kNodes / 2));
    EXPECT_EQ(run("CALL pelmanor.scc.stats({}) YIELD communityCount, largestCommunitySize"),
              "[" + std::to_string(kNodes - 1) + ", 1]");
}

// Checks the deadline on the compute functions, then through a query, and last on projections
// without nodes.
TEST_F(CommunitySession, PassedDeadlineCancelsEveryComputation) {
    run("CREATE (a)-[:R]->(b)-[:R]->(a)");
    auto projection = build_projected_graph(*tx, CommonAlgoConfig{});
    ASSERT_TRUE(projection);
    using Compute = AlgoResult<CommunityAssignment> (*)(const AlgorithmGraph&);
    // The casts give the list one element type. triangle_count_compute returns a different result
    // type and is therefore tested separately below.
    for (Compute compute : {Compute(wcc_compute), Compute(scc_compute), Compute(k_core_compute)}) {
        install_query_deadline(std::chrono::steady_clock::now() - std::chrono::seconds(1));
        auto cancelled = compute(**projection);
        clear_query_deadline();
        ASSERT_FALSE(cancelled);
        EXPECT_EQ(cancelled.error().to_string(), "algorithm cancelled: timeout");
        // The same projection is computed again without a deadline, which shows that a cancelled
        // run leaves it usable.
        auto done = compute(**projection);
        ASSERT_TRUE(done);
    }
    install_query_deadline(std::chrono::steady_clock::now() - std::chrono::seconds(1));
    auto cancelled = triangle_count_compute(**projection);
    clear_query_deadline();
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().to_string(), "algorithm cancelled: timeout");
    // This deadline stays installed for the query and also for the two empty projections further
    // down; it is cleared at the end of the test.
    install_query_deadline(std::chrono::steady_clock::now() - std::chrono::seconds(1));
    // Through the session the cancellation text arrives wrapped with the name of the procedure.
    EXPECT_EQ(run("CALL pelmanor.wcc.stats({})"),
              "error: runtime error: algorithm `pelmanor.wcc.stats` failed: algorithm cancelled: timeout");
    // An empty projection never looks at the deadline.
    auto empty = [&](auto compute) {
        // A label list that is present but empty selects no nodes, whereas leaving it unset
        // applies no label filter.
        CommonAlgoConfig none;
        none.node_labels = std::vector<std::string>{};
        auto p = build_projected_graph(*tx, none);
        return p && compute(**p).has_value();
    };
    EXPECT_TRUE(empty(k_core_compute));
    EXPECT_TRUE(empty(scc_compute));
    clear_query_deadline();
}

// Nodes a and b (ids 0 and 1) have label A and are projected; c (id 2) has label B and must stay
// untouched. Node 0 starts with a text under the key that is written, so the test also covers
// replacing a value of another type.
TEST_F(CommunitySession, WriteBackRaisesPropertyChangeEventsForProjectedNodesOnly) {
    run("CREATE (a:A {c: 'text'})-[:R]->(b:A), (c:B)");
    // Drops events still pending from earlier work, so the list read below holds those of the
    // write-back alone.
    take_change_events();
    set_change_capture(true);
    Value::Map config;
    config.insert("writeProperty", Value::string("c"));
    Value::List labels;
    labels.push_back(Value::string("A"));
    config.insert("nodeLabels", Value::list(std::move(labels)));
    auto rows = wcc_run_live(&config, *tx, RunMode::Write, std::nullopt);
    // Switched off before the assertion, because a failing ASSERT would return with capture still
    // on.
    set_change_capture(false);
    ASSERT_TRUE(rows);
    std::vector<std::pair<NodeId, std::string>> seen;
    for (const ChangeEvent& e : take_change_events())
        if (const auto* p = std::get_if<NodePropertyChangedEvent>(&e)) seen.emplace_back(p->id, p->key);
    EXPECT_EQ(seen, (std::vector<std::pair<NodeId, std::string>>{{0, "c"}, {1, "c"}}));
    // Nodes 0 and 1 are connected and get community 0, which replaces the text on node 0. Node 2
    // has no property, hence null.
    EXPECT_EQ(run("MATCH (n) RETURN n.c ORDER BY id(n)"), "[0][0][null]");
}

TEST_F(CommunitySession, EmptyAssignmentSummary) {
    EXPECT_EQ(run("CALL pelmanor.kCore.stats({}) YIELD communityCount, nodeCount"), "[0, 0]");
    // An id of -1 means that the node belongs to no community. With no community at all, the cells
    // for the largest and smallest size are left out instead of being reported as zero.
    auto rows = community_stats_row(CommunityAssignment{{-1, -1}, {}}, 1.5);
    ASSERT_EQ(rows.rows.size(), 1u);
    std::vector<std::string> names;
    for (const auto& [name, value] : rows.rows[0]) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"communityCount", "computeMillis", "nodeCount"}));
    // Extra cells join the summary in name order; a later one replaces an earlier one.
    auto extra = community_write_stats_row(
        CommunityAssignment{{4, 4, -1, 9}, {{"zeta", Value::integer(1)}, {"alpha", Value::integer(2)},
                                            {"zeta", Value::integer(3)}}},
        WriteCounts{3, 3}, 1.0, 2.0);
    std::string text;
    for (const auto& [name, value] : extra.rows[0]) text += name + "=" + display_value(value) + " ";
    // The ids 4, 4, -1, 9 give community 4 with two nodes and community 9 with one: two
    // communities, largest 2, smallest 1, and three nodes because -1 is not counted. The second
    // zeta wins with 3. Timings and write counts follow the sorted cells.
    EXPECT_EQ(text, "alpha=2 communityCount=2 largestCommunitySize=2 nodeCount=3 smallestCommunitySize=1 zeta=3 "
                    "computeMillis=1.0 writeMillis=2.0 nodePropertiesWritten=3 propertiesWritten=3 ");
}

// The graph is already projected, so the entries must not apply the label filter or read the
// orientation. If they did, node 1 would vanish from the rows or the invalid orientation would
// raise an error.
TEST_F(CommunitySession, GraphEntriesIgnoreTheSharedKeys) {
    run("CREATE (a:A)-[:R]->(b:B), (b)-[:R]->(a), (c:A)");
    auto projection = build_projected_graph(*tx, CommonAlgoConfig{});
    ASSERT_TRUE(projection);
    Value::Map config;
    Value::List labels;
    labels.push_back(Value::string("A"));
    config.insert("nodeLabels", Value::list(std::move(labels)));
    config.insert("orientation", Value::string("nonsense"));
    config.insert("whatever", Value::integer(1));
    auto text = [](const AlgoRows& rows) {
        std::string out;
        for (const auto& row : rows.rows) {
            out += "[";
            for (const auto& [name, value] : row) out += name + "=" + display_value(value) + " ";
            out += "]";
        }
        return out;
    };
    auto scc = scc_run_on_graph(&config, **projection, RunMode::Stream, std::nullopt);
    ASSERT_TRUE(scc);
    // Nodes 0 and 1 reach each other and share component 0; node 2 has no relationships and forms
    // component 2.
    EXPECT_EQ(text(*scc), "[nodeId=0 communityId=0 ][nodeId=1 communityId=0 ][nodeId=2 communityId=2 ]");
    auto core = k_core_run_on_graph(&config, **projection, RunMode::Stream, std::vector<std::string>{"communityId"});
    ASSERT_TRUE(core);
    // The two relationships between nodes 0 and 1 count separately, so both have degree 2 and core
    // value 2, while the isolated node has 0. Only communityId was requested, so the rows carry no
    // nodeId.
    EXPECT_EQ(text(*core), "[communityId=2 ][communityId=2 ][communityId=0 ]");
    auto wcc = wcc_run_on_graph(&config, **projection, RunMode::Stats, std::nullopt);
    ASSERT_TRUE(wcc);
    // The five cells are the community count, compute time, largest size, node count and smallest
    // size. A stats result leaves `columns` empty, so the names are found in the row cells.
    EXPECT_EQ(wcc->rows[0].size(), 5u);
    EXPECT_TRUE(wcc->columns.empty());
}

}  // namespace
}  // namespace pelmanor
