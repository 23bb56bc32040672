// HashGNN, node2vec and GraphSAGE on the projected graph: the same bits with 1, 2 and 8 workers where the
// algorithm promises it, and the deadline.
#include <gtest/gtest.h>

#include <tbb/task_arena.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "algorithms/embeddings/graphsage.h"
#include "algorithms/embeddings/hashgnn.h"
#include "algorithms/embeddings/node2vec.h"
#include "algorithms/runtime/projected_graph.h"
#include "cypher/exec/deadline.h"
#include "session_test_util.h"

namespace pelmanor {
namespace {

using EmbeddingSession = session_test::SessionFixture;

// The embeddings of compute(graph) run in arenas of 1, 2 and 8 workers.
template <typename Compute>
std::vector<std::vector<float>> by_worker_count(Compute compute) {
    // Results are stored in the order of the worker counts: index 0 is one worker, 1 is two and 2
    // is eight. Callers take index 0 as the reference.
    std::vector<std::vector<float>> out;
    for (int workers : {1, 2, 8}) {
        tbb::task_arena(workers).execute([&] {
            auto r = compute();
            EXPECT_TRUE(r) << r.error().to_string();
            // A failed run adds an empty vector, so the indexes stay in step and the caller's size
            // check on the first run stops the test.
            out.push_back(r ? r->values : std::vector<float>{});
        });
    }
    return out;
}

// Creates the nodes first and then draws both ends of each edge with a plain remainder, so loops
// and parallel edges can occur. The standard fixes the output of mt19937_64, but not that of its
// distributions, so a seed means the same graph on every platform. Ids have to start at 0. A
// failing ASSERT only leaves this helper, not the calling test.
void random_graph(WriteTransaction& tx, NodeId nodes, int edges, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    for (NodeId i = 0; i < nodes; ++i) ASSERT_TRUE(tx.create_node(std::vector<std::string>{"V"}, {}));
    for (int i = 0; i < edges; ++i) ASSERT_TRUE(tx.create_edge(rng() % nodes, rng() % nodes, "R", {}));
}

TEST_F(EmbeddingSession, HashGnnGivesTheSameBitsAtAnyWorkerCount) {
    random_graph(*tx, 2000, 9000, 111);
    auto projection = build_projected_graph(*tx, CommonAlgoConfig{});
    ASSERT_TRUE(projection);
    HashGnnConfig config;
    config.embedding_dimension = 48;
    config.embedding_density = 3;
    config.iterations = 3;
    config.neighbor_influence = 0.4;
    config.random_seed = 23;
    const auto runs = by_worker_count([&] { return hashgnn_compute(**projection, config); });
    // Values are stored row by row, 48 for each node, so entry j of node u is at u * 48 + j.
    ASSERT_EQ(runs[0].size(), 2000u * 48);
    EXPECT_EQ(runs[0], runs[1]);
    EXPECT_EQ(runs[0], runs[2]);
    // Every row holds between one and embeddingDensity set bits: every node has candidates (its own bits).
    for (std::size_t u = 0; u < 2000; ++u) {
        int set = 0;
        // A bit is stored as exactly 1.0f, so comparing floats for equality is reliable here.
        for (std::size_t j = 0; j < 48; ++j) set += runs[0][u * 48 + j] == 1.0f ? 1 : 0;
        EXPECT_GE(set, 1);
        EXPECT_LE(set, 3);
    }
}

TEST_F(EmbeddingSession, GraphSageGivesTheSameBitsAtAnyWorkerCount) {
    random_graph(*tx, 2000, 9000, 112);
    // Gives f values from -6.0 to 6.0 and makes g a boolean, so the run with features covers
    // negative numbers and a type that is not numeric.
    run("MATCH (n) SET n.f = toFloat(id(n) % 13) - 6.0, n.g = id(n) % 3 = 0");
    auto projection = build_projected_graph(*tx, CommonAlgoConfig{});
    ASSERT_TRUE(projection);
    // Runs once without feature properties and once with them, as the starting vectors come from a
    // different source in each case.
    for (const bool with_features : {false, true}) {
        GraphSageConfig config;
        config.embedding_dimension = 24;
        config.num_layers = 3;
        config.concatenate_layers = true;
        config.random_seed = 0;
        if (with_features) config.feature_properties = {"f", "g"};
        const auto runs = by_worker_count([&] { return graphsage_compute(**projection, config); });
        // Concatenating the layers makes each row 3 * 24 = 72 values wide; without
        // concatenate_layers this size would not hold.
        ASSERT_EQ(runs[0].size(), 2000u * 72);
        EXPECT_EQ(runs[0], runs[1]);
        EXPECT_EQ(runs[0], runs[2]);
    }
}

TEST_F(EmbeddingSession, PassedDeadlineCancels) {
    run("CREATE (a)-[:R]->(b)");
    auto projection = build_projected_graph(*tx, CommonAlgoConfig{});
    ASSERT_TRUE(projection);
    install_query_deadline(std::chrono::steady_clock::now() - std::chrono::seconds(1));
    auto hashgnn = hashgnn_compute(**projection, HashGnnConfig{});
    // The bit comparisons above leave node2vec out; only its reaction to the deadline is tested
    // here.
    auto node2vec = node2vec_compute(**projection, Node2VecConfig{});
    auto graphsage = graphsage_compute(**projection, GraphSageConfig{});
    // Removed before the loop, whose ASSERT could otherwise end the test with the expired deadline
    // still installed.
    clear_query_deadline();
    for (const auto* r : {&hashgnn, &node2vec, &graphsage}) {
        ASSERT_FALSE(*r);
        EXPECT_EQ(r->error().to_string(), "algorithm cancelled: timeout");
    }
}

}  // namespace
}  // namespace pelmanor
