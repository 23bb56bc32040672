// FastRP: the same embeddings bit for bit with 1, 2 and 8 workers, weighted and unweighted, and the
// deadline.
#include <gtest/gtest.h>

#include <tbb/task_arena.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "algorithms/embeddings/fastrp.h"
#include "algorithms/runtime/projected_graph.h"
#include "cypher/exec/deadline.h"
#include "session_test_util.h"

namespace pelmanor {
namespace {

using FastRpSession = session_test::SessionFixture;

// Builds one fixed random graph and embeds it without weights and then with them, each time with
// three worker counts.
TEST_F(FastRpSession, OneTwoAndEightWorkersGiveTheSameBits) {
    std::mt19937_64 rng(110);
    const NodeId nodes = 3000;
    for (NodeId i = 0; i < nodes; ++i) ASSERT_TRUE(tx->create_node(std::vector<std::string>{"V"}, {}));
    for (int i = 0; i < 15000; ++i) ASSERT_TRUE(tx->create_edge(rng() % nodes, rng() % nodes, "R", {}));
    // Weights run from 0 to 2.0 in steps of a third. Most of them have no exact binary form, so
    // adding them in a different order could change the last bits, which is what this test would
    // notice. Zero weights occur too.
    run("MATCH ()-[r]->() SET r.w = toFloat(id(r) % 7) / 3.0");
    CommonAlgoConfig weighted;
    weighted.relationship_weight_property = "w";
    for (const CommonAlgoConfig& common : {CommonAlgoConfig{}, weighted}) {
        auto projection = build_projected_graph(*tx, common);
        ASSERT_TRUE(projection);
        FastRpConfig config;
        config.embedding_dimension = 32;
        config.random_seed = 17;
        config.normalization_strength = -0.3;
        config.iteration_weights = {0.2, 1.0, 0.7, 0.4};
        std::vector<float> one, two, eight;
        // The ASSERT inside needs a function returning void, so the result goes out through a
        // reference. A failure there only leaves the inner lambda and `out` stays empty.
        auto run_with = [&](int workers, std::vector<float>& out) {
            tbb::task_arena(workers).execute([&] {
                auto r = fastrp_compute(**projection, config);
                ASSERT_TRUE(r);
                out = r->values;
            });
        };
        run_with(1, one);
        run_with(2, two);
        run_with(8, eight);
        // Stops the test if the reference run gave nothing, before its size is used for the byte
        // comparisons.
        ASSERT_EQ(one.size(), nodes * 32);
        // Comparing bytes is stricter than comparing floats: 0.0 and -0.0 count as different, and
        // a NaN matches only the same bit pattern.
        EXPECT_EQ(std::memcmp(one.data(), two.data(), one.size() * sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(one.data(), eight.data(), one.size() * sizeof(float)), 0);
    }
}

TEST_F(FastRpSession, PassedDeadlineCancels) {
    run("CREATE (a)-[:R]->(b)");
    auto projection = build_projected_graph(*tx, CommonAlgoConfig{});
    ASSERT_TRUE(projection);
    // Installed after the projection is built, so that the embedding itself meets the expired
    // deadline, and cleared again before the first ASSERT can leave the test.
    install_query_deadline(std::chrono::steady_clock::now() - std::chrono::seconds(1));
    auto r = fastrp_compute(**projection, FastRpConfig{});
    clear_query_deadline();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "algorithm cancelled: timeout");
}

}  // namespace
}  // namespace pelmanor
