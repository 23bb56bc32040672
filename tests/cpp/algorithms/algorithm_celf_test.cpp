// CELF: the same seeds and gains bit for bit with 1, 2 and 8 workers, the deadline (at the start and
// during the estimates), and the spread estimate's exact cases.
#include <gtest/gtest.h>

#include <tbb/task_arena.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "algorithms/centrality/celf.h"
#include "algorithms/runtime/projected_graph.h"
#include "cypher/exec/deadline.h"
#include "session_test_util.h"

namespace pelmanor {
namespace {

using CelfSession = session_test::SessionFixture;

// The fixed seed gives the same draws in each run. Both ends are drawn independently, so
// self-loops and parallel edges can occur.
void random_graph(CelfSession& s, NodeId nodes, int edges) {
    std::mt19937_64 rng(62);
    for (NodeId i = 0; i < nodes; ++i) ASSERT_TRUE(s.tx->create_node(std::vector<std::string>{"V"}, {}));
    for (int i = 0; i < edges; ++i) ASSERT_TRUE(s.tx->create_edge(rng() % nodes, rng() % nodes, "R", {}));
}

// Runs one query in arenas of 1, 2 and 8 threads and compares the printed rows, so a result that
// depends on how the work was split shows as different text.
TEST_F(CelfSession, OneTwoAndEightWorkersGiveTheSameSeeds) {
    random_graph(*this, 1500, 6000);
    const char* query =
        "CALL pelmanor.celf.stream({seedSetSize: 5, propagationProbability: 0.2, monteCarloSamples: 40, "
        "randomSeed: 7}) YIELD nodeId, score";
    std::string one, two, eight;
    tbb::task_arena(1).execute([&] { one = run(query); });
    tbb::task_arena(2).execute([&] { two = run(query); });
    tbb::task_arena(8).execute([&] { eight = run(query); });
    // rfind with position 0 tests for a prefix. Without this check, three identical error texts
    // would pass as agreement.
    EXPECT_EQ(one.rfind("error", 0), std::string::npos) << one.substr(0, 200);
    EXPECT_GT(one.size(), 50u);
    EXPECT_EQ(one, two);
    EXPECT_EQ(one, eight);
}

// The first deadline already lies one second in the past. The second is 20 ms ahead, far too short
// for 100000 samples per estimate on this graph, so it passes during the work.
TEST_F(CelfSession, DeadlineCancelsAtTheStartAndDuringTheEstimates) {
    random_graph(*this, 3000, 30000);
    auto projection = build_projected_graph(*tx, CommonAlgoConfig{});
    ASSERT_TRUE(projection);
    CelfConfig config;
    config.propagation_probability = 0.5;
    config.monte_carlo_samples = 100000;
    install_query_deadline(std::chrono::steady_clock::now() - std::chrono::seconds(1));
    auto at_start = celf_compute(**projection, config);
    install_query_deadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
    auto during = celf_compute(**projection, config);
    // Cleared before the assertions, since a failing ASSERT returns at once and would leave the
    // deadline installed.
    clear_query_deadline();
    ASSERT_FALSE(at_start);
    ASSERT_FALSE(during);
    EXPECT_EQ(at_start.error().to_string(), "algorithm cancelled: timeout");
    EXPECT_EQ(during.error().to_string(), "algorithm cancelled: timeout");
}

TEST(CelfSpread, ExactCases) {
    // 0 -> 1 -> 2, and 3 alone.
    const std::vector<std::vector<NodeId>> out = {{1}, {2}, {}, {}};
    CascadeScratchPool scratch;
    auto spread = [&](std::vector<NodeId> seeds, double p) {
        PassLimits limits;
        auto e = estimate_spread(out, seeds, p, 16, 5, limits, scratch);
        EXPECT_TRUE(e);
        // A spread is never negative, so -1.0 cannot be mistaken for a result.
        return e ? *e : -1.0;
    };
    // At probability 1 the cascade from 0 reaches 0, 1 and 2; adding the isolated node 3 as a seed
    // makes 4. At probability 0 the seeds alone count.
    EXPECT_EQ(spread({0}, 1.0), 3.0);
    EXPECT_EQ(spread({0, 3}, 1.0), 4.0);
    EXPECT_EQ(spread({0, 1}, 0.0), 2.0);
    EXPECT_EQ(spread({}, 1.0), 0.0);
    EXPECT_EQ(spread({2}, 0.7), 1.0);
    // The expected value is 1 + 0.5 + 0.25 = 1.75, but the estimate is sampled, so only its bounds
    // are checked.
    const double half = spread({0}, 0.5);
    EXPECT_GT(half, 1.0);
    EXPECT_LT(half, 3.0);
}

}  // namespace
}  // namespace pelmanor
