// The centralities built on the power iteration and on breadth-first searches: the same scores bit for
// bit with 1, 2 and 8 workers, the deadline (checked per iteration, or per source) and the entry over a
// given graph.
#include <gtest/gtest.h>

#include <tbb/task_arena.h>

#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "algorithms/centrality/betweenness.h"
#include "algorithms/centrality/closeness.h"
#include "algorithms/centrality/eigenvector.h"
#include "algorithms/centrality/hits.h"
#include "algorithms/centrality/pagerank.h"
#include "algorithms/runtime/projected_graph.h"
#include "cypher/exec/deadline.h"
#include "session_test_util.h"

namespace pelmanor {
namespace {

// Session fixture with a generator for graphs whose node ids have gaps.
struct CentralitySession : session_test::SessionFixture {
    // A random multigraph with self-loops and some deleted nodes.
    void make_graph(NodeId nodes, int edges) {
        std::mt19937_64 rng(55);
        for (NodeId i = 0; i < nodes; ++i) ASSERT_TRUE(tx->create_node(std::vector<std::string>{"V"}, {}));
        for (int i = 0; i < edges; ++i) ASSERT_TRUE(tx->create_edge(rng() % nodes, rng() % nodes, "R", {}));
        // Removes nodes 0, 31, 62 and so on together with their relationships. With 6000 nodes
        // that is 194 gaps, node 0 among them, so the algorithms cannot assume that each id below
        // the highest one is in use.
        for (NodeId i = 0; i < nodes; i += 31) ASSERT_TRUE(tx->detach_delete_node(i));
    }
};

// Floating-point sums depend on the order of addition. Comparing the printed scores of runs with
// 1, 2 and 8 threads therefore exposes work whose partial sums are combined in an order that
// varies with the number of workers.
TEST_F(CentralitySession, OneTwoAndEightWorkersGiveTheSameScores) {
    make_graph(6000, 30000);
    // The sampled queries name a samplingSeed so that the three runs search from the same sources.
    const char* queries[] = {
        "CALL pelmanor.pageRank.stream({tolerance: 0.0, maxIterations: 30}) YIELD nodeId, score",
        "CALL pelmanor.articleRank.stream({}) YIELD nodeId, score",
        "CALL pelmanor.eigenvector.stream({orientation: 'UNDIRECTED'}) YIELD nodeId, score",
        "CALL pelmanor.hits.stream({}) YIELD nodeId, auth, hub",
        "CALL pelmanor.closeness.stream({samplingSize: 300, samplingSeed: 3, useWassermanFaust: true}) "
        "YIELD nodeId, score",
        "CALL pelmanor.harmonicCloseness.stream({samplingSize: 300, samplingSeed: 3}) YIELD nodeId, score",
        "CALL pelmanor.betweenness.stream({samplingSize: 200, samplingSeed: 5}) YIELD nodeId, score",
        "CALL pelmanor.betweenness.stream({samplingSize: 2, samplingSeed: 5, orientation: 'UNDIRECTED'}) "
        "YIELD nodeId, score",
    };
    for (const char* query : queries) {
        std::string one, two, eight;
        tbb::task_arena(1).execute([&] { one = run(query); });
        tbb::task_arena(2).execute([&] { two = run(query); });
        tbb::task_arena(8).execute([&] { eight = run(query); });
        // Rules out a short or empty answer, which would compare equal without showing anything.
        EXPECT_GT(one.size(), 1000u) << query;
        EXPECT_EQ(one.rfind("error", 0), std::string::npos) << one.substr(0, 200);
        EXPECT_EQ(one, two) << query;
        EXPECT_EQ(one, eight) << query;
    }
}

// Calls the compute functions directly on a projection of a three-node cycle while a deadline one
// second in the past is installed.
TEST_F(CentralitySession, PassedDeadlineCancelsEveryCentrality) {
    run("CREATE (a)-[:R]->(b), (b)-[:R]->(c), (c)-[:R]->(a)");
    auto projection = build_projected_graph(*tx, CommonAlgoConfig{});
    ASSERT_TRUE(projection);
    const AlgorithmGraph& g = **projection;
    install_query_deadline(std::chrono::steady_clock::now() - std::chrono::seconds(1));
    std::vector<std::string> errors;
    // Stores "computed" for a run that was not cancelled, so the comparison below shows by
    // position which algorithm missed the deadline.
    auto record = [&](const auto& result) {
        errors.push_back(result ? std::string("computed") : result.error().to_string());
    };
    record(pagerank_compute(g, PageRankConfig{}));
    record(article_rank_compute(g, ArticleRankConfig{}));
    record(eigenvector_compute(g, EigenvectorConfig{}));
    record(hits_compute(g, HitsConfig{}));
    record(closeness_compute(g, ClosenessConfig{}));
    record(harmonic_compute(g, HarmonicConfig{}));
    record(betweenness_compute(g, BetweennessConfig{}));
    clear_query_deadline();
    // The 7 is the number of `record` calls above and must grow with them.
    EXPECT_EQ(errors, std::vector<std::string>(7, "algorithm cancelled: timeout"));
    // Without iterations nothing is checked: the initial scores are the answer.
    PageRankConfig none;
    none.max_iterations = 0;
    install_query_deadline(std::chrono::steady_clock::now() - std::chrono::seconds(1));
    auto initial = pagerank_compute(g, none);
    clear_query_deadline();
    ASSERT_TRUE(initial);
    // Three nodes start with 1/3 each. The comparison is exact because no iteration has changed
    // the initial values.
    EXPECT_EQ(initial->scores, std::vector<double>(3, 1.0 / 3.0));
}

TEST_F(CentralitySession, DeadlineStopsALongSearchRun) {
    // Every node a source: several seconds of searches. The deadline passes while they run; the sources
    // not yet started are dropped and no score is answered.
    make_graph(8000, 40000);
    auto projection = build_projected_graph(*tx, CommonAlgoConfig{});
    ASSERT_TRUE(projection);
    // Installed after the projection is built, so the 5 ms run against the searches and not
    // against the setup.
    install_query_deadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(5));
    auto cancelled = betweenness_compute(**projection, BetweennessConfig{});
    // Must come before the assertion, which returns from the test when it fails and would leave
    // the deadline in force.
    clear_query_deadline();
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().to_string(), "algorithm cancelled: timeout");
}

// The nodes get ids 0 to 3 in the order a, b, c, d, so the relationships are 0 -> 1, 2 -> 1 and 2
// -> 3.
TEST_F(CentralitySession, GraphEntriesRunOverAGivenGraph) {
    run("CREATE (a)-[:R]->(b), (c)-[:R]->(b), (c)-[:R]->(d)");
    auto projection = build_projected_graph(*tx, CommonAlgoConfig{});
    ASSERT_TRUE(projection);
    const Value::Map config;
    auto entries = hits_entries();
    auto rows = (*entries.graph_stream)(&config, **projection, std::vector<std::string>{"nodeId", "hub"});
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->rows.size(), 4u);
    // `columns` lists the full set of names, while the row cells are limited to the requested
    // ones. That is why cell 1 of a row is "hub" although column 1 is "auth".
    EXPECT_EQ(rows->columns, (std::vector<std::string>{"nodeId", "auth", "hub"}));
    ASSERT_EQ(rows->rows[2].size(), 2u);
    EXPECT_EQ(rows->rows[2][1].first, "hub");
    // Nodes 0 and 2 share target 1 and node 2 also points to 3, so the hub scores follow the
    // matrix [[1, 1], [1, 2]]. Its leading eigenvector is proportional to (1, 1.618); scaled to
    // length 1 it gives 0.5257 for node 0 and 0.8507 for node 2.
    EXPECT_NEAR(rows->rows[2][1].second.as_float(), 0.8507, 1e-4);
    // No column selection is passed here, so the row keeps its full summary, which ends with the
    // node count.
    auto stats = (*pagerank_entries().graph_stats)(&config, **projection, std::nullopt);
    ASSERT_TRUE(stats);
    ASSERT_EQ(stats->rows.size(), 1u);
    EXPECT_EQ(stats->rows[0].back().first, "nodeCount");
    EXPECT_EQ(stats->rows[0].back().second.as_int(), 4);
}

// The ids are multiples of 3, so the last check can tell a sampled id from a mere position in the
// list.
TEST(SourceSampler, ReservoirKeepsOrderAndIsSeeded) {
    std::vector<NodeId> ids;
    for (NodeId i = 0; i < 100; ++i) ids.push_back(i * 3);
    // A sample size equal to or above the number of ids returns the list unchanged, in its order
    // and whatever the seed.
    EXPECT_EQ(sample_sources(ids, 100, 9), ids);
    EXPECT_EQ(sample_sources(ids, 500, 9), ids);
    const auto a = sample_sources(ids, 10, 42);
    // Below that limit the sample has exactly the requested size; the same seed repeats it and
    // another seed changes it.
    EXPECT_EQ(a.size(), 10u);
    EXPECT_EQ(a, sample_sources(ids, 10, 42));
    EXPECT_NE(a, sample_sources(ids, 10, 43));
    // Seed 0 counts as 1.
    EXPECT_EQ(sample_sources(ids, 10, 0), sample_sources(ids, 10, 1));
    for (NodeId v : a) EXPECT_EQ(v % 3, 0u);
}

}  // namespace
}  // namespace pelmanor
