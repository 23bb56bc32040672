// The working graph of the level-based community finders and its sweep, aggregation and final ids; the
// deadline checks of the five modularity-related computations; the same rows for one and eight workers;
// the partition scores over a given graph.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <tbb/task_arena.h>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "algorithms/community/label_propagation.h"
#include "algorithms/community/leiden.h"
#include "algorithms/community/louvain.h"
#include "algorithms/community/modularity_graph.h"
#include "algorithms/community/partition_scores.h"
#include "algorithms/runtime/projected_graph.h"
#include "cypher/exec/deadline.h"
#include "session_test_util.h"

namespace pelmanor {
namespace {

using ModularitySession = session_test::SessionFixture;

// A fresh graph built by one statement, with its projection.
struct SmallGraph {
    SharedGraphState state{Graph()};
    std::unique_ptr<WriteTransaction> tx = WriteTransaction::begin(state);
    std::unique_ptr<ProjectedGraph> projection;

    SmallGraph(std::string_view create, const CommonAlgoConfig& config) {
        const std::string out = session_test::run_text(*tx, create);
        EXPECT_EQ(out.rfind("error", 0), std::string::npos) << out;
        auto p = build_projected_graph(*tx, config);
        EXPECT_TRUE(p);
        if (p) projection = std::move(*p);
    }
};

CommonAlgoConfig projection_config(std::string_view orientation = "NATURAL", bool weighted = false) {
    CommonAlgoConfig c;
    c.orientation = *parse_orientation(orientation);
    if (weighted) c.relationship_weight_property = "w";
    return c;
}

// "i>t:w" per entry, then "| strengths | m".
std::string describe(const ModularityGraph& g) {
    std::string out;
    for (std::uint32_t i = 0; i < g.n; ++i)
        g.for_each_entry(i, [&](std::uint32_t t, double w) { out += fmt::format("{}>{}:{} ", i, t, w); });
    out += "|";
    for (double s : g.strength) out += fmt::format(" {}", s);
    return out + fmt::format(" | {}", g.total_weight);
}

constexpr const char* kTwoTriangles =
    "CREATE (a), (b), (c), (d), (e), (f), (a)-[:R]->(b), (b)-[:R]->(c), (c)-[:R]->(a), (d)-[:R]->(e), "
    "(e)-[:R]->(f), (f)-[:R]->(d), (c)-[:R]->(d)";

struct BuildCase {
    const char* create;
    const char* orientation;
    bool weighted;
    const char* expected;
};

TEST(ModularityGraphTest, FirstLevelGraph) {
    const BuildCase cases[] = {
        {"CREATE (a), (b)", "NATURAL", false, "| 0 0 | 0"},
        {"CREATE (a)-[:R {w: 2.5}]->(b)", "NATURAL", true, "0>1:2.5 1>0:2.5 | 2.5 2.5 | 2.5"},
        {"CREATE (a)-[:R {w: 2.5}]->(b)", "REVERSE", true, "0>1:2.5 1>0:2.5 | 2.5 2.5 | 2.5"},
        // UNDIRECTED meets every relationship from both visits: everything doubles.
        {"CREATE (a)-[:R {w: 2.5}]->(b)", "UNDIRECTED", true, "0>1:5 1>0:5 | 5 5 | 5"},
        // A self-loop is met by both visits: a self entry of twice its weight (2 of its node's degree),
        // counted once in m.
        {"CREATE (a)-[:R {w: 1.5}]->(a)", "NATURAL", true, "0>0:3 | 3 | 1.5"},
        // UNDIRECTED doubles it like every other relationship.
        {"CREATE (a)-[:R {w: 1.5}]->(a)", "UNDIRECTED", true, "0>0:6 | 6 | 3"},
        {"CREATE (a)-[:R]->(b), (a)-[:R]->(a)", "UNDIRECTED", false, "0>0:4 0>1:2 1>0:2 | 6 2 | 4"},
        // Parallel and reciprocal relationships add up in one entry; entries come by neighbour index.
        {"CREATE (a), (b), (c), (a)-[:R]->(c), (c)-[:R]->(a), (a)-[:R]->(c), (a)-[:R]->(b)", "NATURAL", false,
         "0>1:1 0>2:3 1>0:1 2>0:3 | 4 1 3 | 4"},
        // The same through the visits instead of the store's own lists.
        {"CREATE (a), (b), (c), (a)-[:R]->(c), (c)-[:R]->(a), (a)-[:R]->(c), (a)-[:R]->(b)", "REVERSE", false,
         "0>1:1 0>2:3 1>0:1 2>0:3 | 4 1 3 | 4"},
        {"CREATE (a), (b), (c), (a)-[:R {w: 0.5}]->(c), (c)-[:R {w: 2}]->(a), (a)-[:R]->(b)", "NATURAL", true,
         "0>1:1 0>2:2.5 1>0:1 2>0:2.5 | 3.5 1 2.5 | 3.5"},
    };
    for (const BuildCase& c : cases) {
        SmallGraph g(c.create, projection_config(c.orientation, c.weighted));
        ASSERT_TRUE(g.projection);
        auto built = build_modularity_graph(*g.projection, g.projection->node_ids());
        ASSERT_TRUE(built);
        EXPECT_EQ(describe(*built), c.expected) << c.create << " " << c.orientation;
    }
    // Neighbours outside the projection are left out; indices follow the projected ids.
    CommonAlgoConfig only_a = projection_config();
    only_a.node_labels = std::vector<std::string>{"A"};
    SmallGraph filtered("CREATE (a:A)-[:R]->(b)-[:R]->(c:A), (c)-[:R]->(a)", only_a);
    auto built = build_modularity_graph(*filtered.projection, filtered.projection->node_ids());
    ASSERT_TRUE(built);
    EXPECT_EQ(describe(*built), "0>1:1 1>0:1 | 1 1 | 1");
}

struct SweepCase {
    const char* create;
    const char* orientation;
    bool weighted;
    std::int64_t max_iterations;
    std::vector<std::uint32_t> expected;
};

TEST(ModularityGraphTest, LocalMoving) {
    const SweepCase cases[] = {
        // A lone triangle becomes one community: a joins b (touched before c at an equal gain), c joins
        // them.
        {"CREATE (a)-[:R]->(b)-[:R]->(c)-[:R]->(a)", "NATURAL", false, 10, {1, 1, 1}},
        // Two nodes joined once: together they score 0 against -1/2 apart.
        {"CREATE (a)-[:R {w: 3}]->(b)", "NATURAL", true, 10, {1, 1}},
        // d first joins e (touched before f at an equal score), e then leaves for f, and d follows in
        // the second iteration.
        {kTwoTriangles, "NATURAL", false, 10, {1, 1, 1, 5, 5, 5}},
        {kTwoTriangles, "NATURAL", false, 1, {1, 1, 1, 4, 5, 5}},
        // Four times every score under UNDIRECTED: the same decisions.
        {kTwoTriangles, "UNDIRECTED", false, 10, {1, 1, 1, 5, 5, 5}},
        {kTwoTriangles, "NATURAL", false, 0, {0, 1, 2, 3, 4, 5}},
        {kTwoTriangles, "NATURAL", false, -2, {0, 1, 2, 3, 4, 5}},
        // Weights summing to 0.0 or less: no node moves.
        {"CREATE (a)-[:R {w: -1}]->(b)-[:R {w: 2}]->(c)-[:R {w: -1}]->(a)", "NATURAL", true, 10, {0, 1, 2}},
        // A self-loop is never a move of its own.
        {"CREATE (a)-[:R]->(a), (b)", "NATURAL", false, 10, {0, 1}},
        {"CREATE (a), (b), (c)", "NATURAL", false, 10, {0, 1, 2}},
    };
    for (const SweepCase& c : cases) {
        SmallGraph g(c.create, projection_config(c.orientation, c.weighted));
        auto built = build_modularity_graph(*g.projection, g.projection->node_ids());
        ASSERT_TRUE(built);
        std::vector<std::uint32_t> partition(built->n);
        for (std::uint32_t i = 0; i < built->n; ++i) partition[i] = i;
        ASSERT_TRUE(local_moving(*built, partition, c.max_iterations));
        EXPECT_EQ(partition, c.expected) << c.create << " " << c.orientation << " " << c.max_iterations;
    }
}

TEST(ModularityGraphTest, RenumberAggregateAndFinalIds) {
    std::vector<std::uint32_t> partition{4, 4, 1, 4, 0, 1};
    EXPECT_EQ(renumber_by_first_appearance(partition), 3u);
    EXPECT_EQ(partition, (std::vector<std::uint32_t>{0, 0, 1, 0, 2, 1}));

    SmallGraph g(kTwoTriangles, projection_config());
    auto first = build_modularity_graph(*g.projection, g.projection->node_ids());
    ASSERT_TRUE(first);
    std::vector<std::uint32_t> triangles{0, 0, 0, 1, 1, 1};
    // Every entry adds half its weight: each triangle's six entries give a self entry of 3, the bridge's
    // two entries 0.5 each way; the graph of the triangles scaled by 1/2, m included.
    auto next = aggregate_graph(*first, triangles, 2);
    ASSERT_TRUE(next);
    EXPECT_EQ(describe(*next), "0>0:3 0>1:0.5 1>0:0.5 1>1:3 | 3.5 3.5 | 3.5");
    // The textbook modularity of the two triangles relative to the first graph.
    EXPECT_NEAR(partition_modularity(*first, triangles), 5.0 / 14.0, 1e-12);
    EXPECT_NEAR(partition_modularity(*first, {0, 1, 2, 3, 4, 5}), -(4 * 4.0 + 2 * 9.0) / 196.0, 1e-12);

    // Ids are the smallest member's; ids not projected keep -1.
    auto ids = community_ids_by_smallest_member({3, 7, 9, 12}, 14, {0, 1, 0, 1});
    ASSERT_TRUE(ids);
    std::vector<std::int64_t> expected(14, -1);
    expected[3] = 3;
    expected[9] = 3;
    expected[7] = 7;
    expected[12] = 7;
    EXPECT_EQ(*ids, expected);
    auto level = read_level_config(nullptr);
    ASSERT_TRUE(level);
    EXPECT_EQ(level->max_levels, 10);
    EXPECT_EQ(level->max_iterations, 10);
    EXPECT_EQ(level->tolerance, 0.0001);
}

TEST(ModularityGraphTest, ColourClassesSeparateNeighbours) {
    SmallGraph g("CREATE (a), (b), (c), (d), (a)-[:R]->(b), (b)-[:R]->(c), (c)-[:R]->(a), (d)-[:R]->(c)",
                 projection_config());
    // c has the greatest degree and comes first; then a, b and d by id.
    auto classes = greedy_colour_classes(*g.projection, g.projection->node_ids());
    EXPECT_EQ(classes, (std::vector<std::vector<NodeId>>{{2}, {0, 3}, {1}}));
}

TEST_F(ModularitySession, PassedDeadlineCancelsAndEmptyProjectionsDoNotLook) {
    run(kTwoTriangles);
    run("MATCH (n) SET n.c = id(n) % 2");
    auto projection = build_projected_graph(*tx, CommonAlgoConfig{});
    ASSERT_TRUE(projection);
    CommonAlgoConfig none;
    none.node_labels = std::vector<std::string>{};
    auto empty = build_projected_graph(*tx, none);
    ASSERT_TRUE(empty);
    using Run = std::function<std::optional<std::string>(const AlgorithmGraph&)>;
    auto error_of = [](const auto& result) -> std::optional<std::string> {
        if (result) return std::nullopt;
        return result.error().to_string();
    };
    const Run runs[] = {
        [&](const AlgorithmGraph& g) { return error_of(louvain_compute(g, LevelConfig{})); },
        [&](const AlgorithmGraph& g) { return error_of(leiden_compute(g, LevelConfig{})); },
        [&](const AlgorithmGraph& g) { return error_of(label_propagation_compute(g, LabelPropagationConfig{})); },
        [&](const AlgorithmGraph& g) { return error_of(modularity_compute(g, "c")); },
        [&](const AlgorithmGraph& g) { return error_of(conductance_compute(g, "c")); },
    };
    for (const Run& r : runs) {
        install_query_deadline(std::chrono::steady_clock::now() - std::chrono::seconds(1));
        EXPECT_EQ(r(**projection), "algorithm cancelled: timeout");
        EXPECT_EQ(r(**empty), std::nullopt);
        clear_query_deadline();
        EXPECT_EQ(r(**projection), std::nullopt);
    }
}

TEST_F(ModularitySession, OneAndEightWorkersGiveTheSameRows) {
    std::mt19937_64 rng(5);
    constexpr NodeId kNodes = 30000;
    for (NodeId i = 0; i < kNodes; ++i) {
        PropertyValue::Map props;
        props.emplace("c", PropertyValue(static_cast<std::int64_t>(i % 41)));
        props.emplace("f", PropertyValue(static_cast<double>(i % 7) * 0.5));
        ASSERT_TRUE(tx->create_node(std::vector<std::string>{i % 5 == 0 ? "A" : "B"}, props));
    }
    const double weights[] = {0.25, 1.0, 3.5};
    for (int i = 0; i < 40000; ++i) {
        PropertyValue::Map props;
        props.emplace("w", PropertyValue(weights[rng() % 3]));
        const NodeId a = rng() % kNodes;
        const NodeId b = i % 2 ? (a + 1 + rng() % 15) % kNodes : rng() % kNodes;
        ASSERT_TRUE(tx->create_edge(a, b, i % 3 ? "R" : "S", props));
    }
    const char* queries[] = {
        "CALL pelmanor.louvain.stream({}) YIELD nodeId, communityId",
        "CALL pelmanor.louvain.stream({relationshipWeightProperty: 'w', orientation: 'UNDIRECTED'})",
        "CALL pelmanor.leiden.stream({nodeLabels: ['B'], relationshipWeightProperty: 'w'})",
        "CALL pelmanor.leiden.stream({relationshipTypes: ['R']})",
        "CALL pelmanor.labelPropagation.stream({})",
        "CALL pelmanor.labelPropagation.stream({relationshipWeightProperty: 'w', orientation: 'REVERSE'})",
        "CALL pelmanor.louvain.stats({}) YIELD modularity, ranLevels, communityCount",
        "CALL pelmanor.modularity.stats({communityProperty: 'c'}) YIELD modularity, communityCount",
        "CALL pelmanor.conductance.stats({communityProperty: 'f', relationshipWeightProperty: 'w'}) "
        "YIELD minConductance, maxConductance, meanConductance",
    };
    for (const char* query : queries) {
        std::string one, eight;
        tbb::task_arena(1).execute([&] { one = run(query); });
        tbb::task_arena(8).execute([&] { eight = run(query); });
        EXPECT_EQ(one.rfind("error", 0), std::string::npos) << one.substr(0, 200);
        EXPECT_GT(one.size(), 20u) << query;
        EXPECT_EQ(one, eight) << query;
    }
}

TEST_F(ModularitySession, PartitionScoresOverAGivenGraph) {
    run(kTwoTriangles);
    run("MATCH (n) SET n.c = CASE WHEN id(n) < 3 THEN 'x' ELSE 'y' END");
    auto projection = build_projected_graph(*tx, CommonAlgoConfig{});
    ASSERT_TRUE(projection);
    const AlgorithmEntries entries = modularity_entries();
    EXPECT_EQ(entries.live_write, nullptr);
    Value::Map config;
    config.insert("communityProperty", Value::string("c"));
    // The shared keys are not read over a given graph.
    config.insert("orientation", Value::string("sideways"));
    auto stats = (*entries.graph_stats)(&config, **projection, std::nullopt);
    ASSERT_TRUE(stats);
    ASSERT_EQ(stats->rows.size(), 1u);
    EXPECT_TRUE(stats->columns.empty());
    std::vector<std::string> names;
    for (const auto& [name, value] : stats->rows[0]) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"communityCount", "computeMillis", "modularity"}));
    EXPECT_EQ(stats->rows[0][0].second.as_int(), 2);
    EXPECT_NEAR(stats->rows[0][2].second.as_float(), 5.0 / 14.0, 1e-12);
    auto stream = (*entries.graph_stream)(&config, **projection, std::vector<std::string>{"modularity"});
    ASSERT_TRUE(stream);
    EXPECT_TRUE(stream->rows.empty());
    EXPECT_TRUE(stream->columns.empty());
    Value::Map missing;
    auto refused = (*conductance_entries().graph_stats)(&missing, **projection, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "invalid algorithm config: communityProperty is required");
}

}  // namespace
}  // namespace pelmanor
