// Path and tree records: the stream writers' column choice and fixed order, the stats rows, the record
// builder's edge cases, the heap's order, the union-find and the weighted step choice of random walks, and
// the searches on a given graph: a passed deadline, and the absence of a write entry.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "algorithms/paths/all_pairs.h"
#include "algorithms/paths/astar.h"
#include "algorithms/paths/bellman_ford.h"
#include "algorithms/paths/delta_stepping.h"
#include "algorithms/paths/dijkstra.h"
#include "algorithms/paths/random_walk.h"
#include "algorithms/paths/spanning_tree.h"
#include "algorithms/paths/steiner_tree.h"
#include "algorithms/paths/traversal.h"
#include "algorithms/paths/unweighted_search.h"
#include "algorithms/paths/yens.h"
#include "algorithms/runtime/projected_graph.h"
#include "core/graph/graph.h"
#include "cypher/exec/deadline.h"
#include "session_test_util.h"

namespace pelmanor {
namespace {

// Hand-built records, predecessor arrays and trees go through the record builder and the row
// writers, and the tests compare cell names, order and values. A PathResult can hold finished
// records, or a shortest-path tree with target ids whose paths are read from the predecessors once
// materialize or a row writer runs. The session tests build a small graph by statement, project
// it, and call the searches or their entries directly. The rest pin down the heap, the disjoint
// sets, the weighted step choice, the node id limit and the great-circle distance.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Names come in the row's own order, so one comparison checks both which cells are present and how
// they are ordered.
std::vector<std::string> cell_names(const AlgoRow& row) {
    std::vector<std::string> out;
    for (const auto& [name, value] : row) out.push_back(name);
    return out;
}

// Costs are running totals from the source, not step weights: the steps cost 1.5 and 2.5, and the
// last entry equals the total of 4.0. There is one edge fewer than there are nodes.
PathRecord two_hop_record() {
    return PathRecord{{4, 7, 9}, {11, 12}, {0.0, 1.5, 4.0}, 4, 9, 4.0};
}

TEST(PathWriters, RequestedColumnsKeepTheFixedOrder) {
    const std::vector<PathRecord> records{two_hop_record(), two_hop_record()};
    struct Case {
        RequestedColumns requested;
        std::vector<std::string> cells;
    };
    const std::vector<std::string> all{"sourceNodeId", "targetNodeId", "totalCost", "nodeIds", "edgeIds", "costs"};
    // No request means all six cells. Otherwise the request only selects: its order is ignored, a
    // repeated name gives one cell, and unknown or differently cased names are dropped without an
    // error. An empty request still gives one row per record, with no cells in it.
    const Case cases[] = {
        {std::nullopt, all},
        {std::vector<std::string>{"totalCost", "sourceNodeId"}, {"sourceNodeId", "totalCost"}},
        {std::vector<std::string>{"costs", "costs", "nodeIds", "unknown"}, {"nodeIds", "costs"}},
        {std::vector<std::string>{"TotalCost"}, {}},
        {std::vector<std::string>{}, {}},
        {std::vector<std::string>{"costs", "edgeIds", "nodeIds", "totalCost", "targetNodeId", "sourceNodeId"}, all},
    };
    for (const Case& c : cases) {
        const AlgoRows out = stream_path_rows(records, c.requested);
        // The column list stays complete even when the request narrows the cells, so it cannot be
        // used to index into a narrowed row.
        EXPECT_EQ(out.columns, all);
        ASSERT_EQ(out.rows.size(), 2u);
        for (const AlgoRow& row : out.rows) EXPECT_EQ(cell_names(row), c.cells);
    }
    // The row is copied because the AlgoRows it comes from is a temporary that ends with this
    // statement.
    const AlgoRow row = stream_path_rows(records, std::nullopt).rows[0];
    EXPECT_EQ(row[0].second.as_int(), 4);
    EXPECT_EQ(row[1].second.as_int(), 9);
    EXPECT_EQ(row[2].second.as_float(), 4.0);
    ASSERT_EQ(row[3].second.as_list().size(), 3u);
    EXPECT_EQ(row[3].second.as_list()[1].as_int(), 7);
    ASSERT_EQ(row[4].second.as_list().size(), 2u);
    EXPECT_EQ(row[4].second.as_list()[1].as_int(), 12);
    EXPECT_EQ(row[5].second.as_list()[1].as_float(), 1.5);
}

TEST(PathWriters, ManyRecordsKeepTheirOrderAndStatsCountThem) {
    std::vector<PathRecord> records;
    // Each target equals its record's position, so row i must show i; a row written to the wrong
    // place would be noticed.
    for (NodeId v = 0; v < 2000; ++v) records.push_back(PathRecord{{0, v}, {v}, {0.0, 1.0}, 0, v, 1.0});
    const AlgoRows out = stream_path_rows(records, std::vector<std::string>{"targetNodeId"});
    ASSERT_EQ(out.rows.size(), records.size());
    for (std::size_t i = 0; i < out.rows.size(); ++i) EXPECT_EQ(out.rows[i][0].second.as_int(), std::int64_t(i));
    EXPECT_TRUE(stream_path_rows({}, std::nullopt).rows.empty());

    // A count of zero still gives one row. Its cells are in alphabetical order, which puts
    // pathCount at index 1.
    const AlgoRows stats = path_stats_row(0, 1.25);
    EXPECT_TRUE(stats.columns.empty());
    ASSERT_EQ(stats.rows.size(), 1u);
    EXPECT_EQ(cell_names(stats.rows[0]), (std::vector<std::string>{"computeMillis", "pathCount"}));
    EXPECT_EQ(stats.rows[0][0].second.as_float(), 1.25);
    EXPECT_EQ(stats.rows[0][1].second.as_int(), 0);
}

TEST(PathWriters, RecordBuilder) {
    // 0 -> 1 -> 2 reached; 3 unreached; 4 finite but without a predecessor (a broken chain).
    const std::vector<double> distance{0.0, 2.0, 5.0, kInf, 1.0};
    // The source has no predecessor either, so a missing one is not an error by itself. Node 4 is
    // broken because its chain ends at a node other than the source.
    const std::vector<std::uint32_t> pred{kNoPredecessor, 0, 1, kNoPredecessor, kNoPredecessor};
    const std::vector<EdgeId> pred_edge{kNoEdge, 30, 31, kNoEdge, kNoEdge};
    struct Case {
        NodeId target;
        std::optional<PathRecord> expected;
    };
    // Target 2 leads back over edge 31 to node 1 and over edge 30 to node 0, and the record lists
    // this from the source on, with the distances 0, 2 and 5 as costs. The source as its own
    // target is a path of one node without edges. Target 5 and the all-ones id lie outside the
    // five-element arrays and must be refused before any lookup.
    const Case cases[] = {
        {2, PathRecord{{0, 1, 2}, {30, 31}, {0.0, 2.0, 5.0}, 0, 2, 5.0}},
        {0, PathRecord{{0}, {}, {0.0}, 0, 0, 0.0}},
        {3, std::nullopt},
        {4, std::nullopt},
        {5, std::nullopt},
        {~NodeId{0}, std::nullopt},
    };
    for (const Case& c : cases) {
        std::vector<PathRecord> out;
        // The builder has no error to return: it appends one record, or leaves out untouched when
        // there is no path.
        build_shortest_path_record(distance, 0, pred, pred_edge, c.target, out);
        if (!c.expected) {
            EXPECT_TRUE(out.empty()) << c.target;
            continue;
        }
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].node_ids, c.expected->node_ids);
        EXPECT_EQ(out[0].edge_ids, c.expected->edge_ids);
        EXPECT_EQ(out[0].costs, c.expected->costs);
        EXPECT_EQ(out[0].target_node_id, c.expected->target_node_id);
        EXPECT_EQ(out[0].total_cost, c.expected->total_cost);
    }
    // A loop of predecessors that never meets the source gives nothing instead of running forever.
    const std::vector<double> looped{0.0, 1.0, 1.0};
    // Nodes 1 and 2 name each other as predecessor and both have finite distances, so the
    // distances give no hint of the loop; only the walk can find it.
    const std::vector<std::uint32_t> loop_pred{kNoPredecessor, 2, 1};
    std::vector<PathRecord> none;
    build_shortest_path_record(looped, 0, loop_pred, pred_edge, 1, none);
    EXPECT_TRUE(none.empty());
}

TEST(PathWriters, TreePathsAreReadWhenRowsAreBuilt) {
    // 0 -> 1 -> 2 and 0 -> 3; 4 unreached.
    ShortestPathTree tree{{0.0, 2.0, 5.0, 1.0, kInf}, {kNoPredecessor, 0, 1, 0, kNoPredecessor}, {kNoEdge, 30, 31, 32, kNoEdge}};
    // Without a target every reached node except the source becomes one; node 4 is left out for
    // its infinite distance. Only ids are stored at this point.
    PathResult all = shortest_path_result(tree, 0, std::nullopt);
    EXPECT_EQ(all.targets, (std::vector<NodeId>{1, 2, 3}));
    all.records.push_back(two_hop_record());  // records come first
    const std::vector<PathRecord> paths = all.materialize();
    // One finished record plus the three tree targets. The record takes index 0, so the tree path
    // to node 2 is at index 2 and the one to node 3 at index 3.
    ASSERT_EQ(paths.size(), 4u);
    EXPECT_EQ(paths[0].target_node_id, 9u);
    EXPECT_EQ(paths[2].node_ids, (std::vector<NodeId>{0, 1, 2}));
    EXPECT_EQ(paths[2].edge_ids, (std::vector<EdgeId>{30, 31}));
    EXPECT_EQ(paths[2].costs, (std::vector<double>{0.0, 2.0, 5.0}));
    EXPECT_EQ(paths[3].node_ids, (std::vector<NodeId>{0, 3}));
    // The request names edgeIds first, but the fixed order puts targetNodeId at cell 0 and edgeIds
    // at cell 1.
    const AlgoRows rows = stream_path_result_rows(all, std::vector<std::string>{"edgeIds", "targetNodeId"});
    ASSERT_EQ(rows.rows.size(), 4u);
    EXPECT_EQ(cell_names(rows.rows[3]), (std::vector<std::string>{"targetNodeId", "edgeIds"}));
    EXPECT_EQ(rows.rows[2][1].second.as_list().size(), 2u);
    // size counts finished records and tree targets together: 1 + 3 = 4.
    EXPECT_EQ(path_stats_row(all.size(), 0.0).rows[0][1].second.as_int(), 4);

    struct Case {
        std::optional<NodeId> target;
        std::vector<NodeId> targets;
    };
    // A source named as the target is kept, although the run without a target leaves it out. The
    // unreached node 4 and the out-of-range 7 give an empty result, not an error.
    for (const Case& c : {Case{2, {2}}, Case{0, {0}}, Case{4, {}}, Case{7, {}}}) {
        const PathResult one = shortest_path_result(tree, 0, c.target);
        EXPECT_EQ(one.targets, c.targets);
    }
    const PathResult to_source = shortest_path_result(tree, 0, NodeId{0});
    const PathRecord only = to_source.materialize().at(0);
    EXPECT_EQ(only.node_ids, (std::vector<NodeId>{0}));
    EXPECT_TRUE(only.edge_ids.empty());
    EXPECT_EQ(only.costs, (std::vector<double>{0.0}));

    // Without lists: ends and total cost alone.
    PathResult bare = shortest_path_result(tree, 0, std::nullopt);
    // The switch works this late because the lists are built only in materialize. No record was
    // added to this result, so index 1 is the path to node 2.
    bare.with_lists = false;
    const PathRecord bare_path = bare.materialize().at(1);
    EXPECT_EQ(bare_path.target_node_id, 2u);
    EXPECT_EQ(bare_path.total_cost, 5.0);
    EXPECT_TRUE(bare_path.node_ids.empty() && bare_path.edge_ids.empty() && bare_path.costs.empty());
}

TEST(PathWriters, HeapPopsByTotalOrderThenNode) {
    CostHeap heap;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN compares false with everything under plain less-than, which would break the heap's
    // order; a total order gives it a fixed place after infinity.
    heap.push(nan, 1);
    heap.push(2.0, 9);
    heap.push(0.0, 5);
    heap.push(-0.0, 6);
    heap.push(kInf, 2);
    heap.push(2.0, 3);
    std::vector<std::uint64_t> order;
    while (!heap.empty()) order.push_back(heap.pop().node);
    // Traced: -0.0 (node 6) comes before 0.0 (node 5), the tie at 2.0 goes to node 3 before node
    // 9, then infinity (node 2), and NaN (node 1) comes last.
    EXPECT_EQ(order, (std::vector<std::uint64_t>{6, 5, 3, 9, 2, 1}));
}

using PathSession = session_test::SessionFixture;

TEST_F(PathSession, PassedDeadlineCancelsEverySearchThatExpands) {
    run("CREATE (a)-[:R {w: 1.0}]->(b), (b)-[:R {w: 1.0}]->(c)");
    CommonAlgoConfig weighted;
    weighted.relationship_weight_property = "w";
    auto plain = build_projected_graph(*tx, CommonAlgoConfig{});
    auto heavy = build_projected_graph(*tx, weighted);
    ASSERT_TRUE(plain);
    ASSERT_TRUE(heavy);
    // Installed only after both projections are built, so that it can cancel nothing but the
    // searches. Lying a second in the past, it makes the first look fail without any waiting.
    install_query_deadline(std::chrono::steady_clock::now() - std::chrono::seconds(1));
    std::vector<AlgoResult<PathResult>> runs;
    runs.push_back(dijkstra_compute(**heavy, {0, std::nullopt}));
    runs.push_back(bfs_compute(**plain, {0, std::nullopt, std::nullopt}));
    runs.push_back(dfs_compute(**plain, {0, std::nullopt, std::nullopt}));
    runs.push_back(bellman_ford_compute(**heavy, {0, std::nullopt}));
    // Bellman-Ford runs on the weighted and the unweighted projection, as the spanning tree does
    // below, and A* runs with and without landmarks, so each of these variants has to look at the
    // deadline.
    runs.push_back(bellman_ford_compute(**plain, {0, 2}));
    runs.push_back(delta_stepping_compute(**heavy, {0, std::nullopt, 0.0}));
    runs.push_back(unweighted_path_search(**plain, 0, std::nullopt));
    AStarConfig astar;
    astar.target = 2;
    runs.push_back(astar_compute(**heavy, astar));
    astar.use_landmarks = true;
    runs.push_back(astar_compute(**heavy, astar));
    runs.push_back(yens_compute(**heavy, {0, 2, 3}));
    runs.push_back(all_shortest_paths_compute(**heavy, 10));
    runs.push_back(random_walk_compute(**plain, RandomWalkConfig{std::nullopt, 1, 3, 1}));
    std::vector<AlgoResult<TreeResult>> trees;
    trees.push_back(spanning_tree_compute(**plain, {}));
    trees.push_back(spanning_tree_compute(**heavy, {}));
    trees.push_back(steiner_tree_compute(**heavy, {0, {2}}));
    // A search whose target is its source expands nothing and answers at once.
    auto trivial = bfs_compute(**plain, {1, 1, std::nullopt});
    // Cleared before the assertions, since a failed ASSERT returns from the test at once and would
    // leave the deadline in place.
    clear_query_deadline();
    // The printed index follows the order of the pushes above, so it tells which search failed: 5,
    // for example, is delta stepping.
    for (std::size_t i = 0; i < runs.size(); ++i) {
        ASSERT_FALSE(runs[i]) << i;
        EXPECT_EQ(runs[i].error().to_string(), "algorithm cancelled: timeout") << i;
    }
    for (std::size_t i = 0; i < trees.size(); ++i) {
        ASSERT_FALSE(trees[i]) << i;
        EXPECT_EQ(trees[i].error().to_string(), "algorithm cancelled: timeout") << i;
    }
    ASSERT_TRUE(trivial);
    EXPECT_EQ(trivial->size(), 1u);
}

TEST_F(PathSession, GivenGraphEntriesAndNoWriteEntry) {
    run("CREATE (a)-[:R]->(b), (b)-[:R]->(c), (a)-[:R]->(c)");
    auto projection = build_projected_graph(*tx, CommonAlgoConfig{});
    ASSERT_TRUE(projection);
    Value::Map config;
    config.insert("sourceNodeId", Value::integer(0));
    config.insert("relationshipWeightProperty", Value::string("nothing"));  // a common key: not read here
    // One config serves all five searches because sourceNodeId is the only key they need. Nodes 1
    // and 2 are both reachable from 0, so each search must give two rows by ascending target, with
    // none for the source.
    for (const AlgorithmEntries& entries : {dijkstra_entries(), bfs_entries(), dfs_entries(), bellman_ford_entries(),
                                            delta_stepping_entries()}) {
        EXPECT_EQ(entries.live_write, nullptr);
        auto rows = (*entries.graph_stream)(&config, **projection, std::vector<std::string>{"targetNodeId"});
        ASSERT_TRUE(rows);
        ASSERT_EQ(rows->rows.size(), 2u);
        EXPECT_EQ(rows->rows[0][0].second.as_int(), 1);
        EXPECT_EQ(rows->rows[1][0].second.as_int(), 2);
        auto stats = (*entries.graph_stats)(&config, **projection, std::nullopt);
        ASSERT_TRUE(stats);
        // Cell 1 is pathCount, after computeMillis, and matches the two streamed rows.
        EXPECT_EQ(stats->rows[0][1].second.as_int(), 2);
    }
    for (const AlgorithmEntries& entries : {astar_entries(), yens_entries(), all_shortest_paths_entries(),
                                            random_walk_entries(), spanning_tree_entries(), steiner_tree_entries()})
        EXPECT_EQ(entries.live_write, nullptr);
    const Value::Map empty;
    auto missing = (*dijkstra_entries().graph_stream)(&empty, **projection, std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "invalid algorithm config: sourceNodeId is required");
}

TEST(TreeWriters, RowsKindsAndColumns) {
    // Nodes come first, then edges. Id 3 appears in both lists, so only the kind cell tells those
    // two rows apart. The second node id is 2^63, one more than a signed 64-bit integer can hold.
    const TreeResult result{{3, 0x8000000000000000ULL}, {3}};
    struct Case {
        RequestedColumns requested;
        std::vector<std::string> cells;
    };
    // As with paths, the request only selects. Names must match exactly, so another case or the
    // plural forms give empty rows, while the number of rows stays at three.
    const Case cases[] = {
        {std::nullopt, {"kind", "id"}},
        {std::vector<std::string>{"id", "kind"}, {"kind", "id"}},
        {std::vector<std::string>{"id"}, {"id"}},
        {std::vector<std::string>{"Kind"}, {}},
        {std::vector<std::string>{"nodeIds", "relationshipIds"}, {}},
        {std::vector<std::string>{}, {}},
    };
    for (const Case& c : cases) {
        const AlgoRows out = stream_tree_rows(result, c.requested);
        EXPECT_EQ(out.columns, (std::vector<std::string>{"kind", "id"}));
        ASSERT_EQ(out.rows.size(), 3u);
        for (const AlgoRow& row : out.rows) EXPECT_EQ(cell_names(row), c.cells);
    }
    const AlgoRows all = stream_tree_rows(result, std::nullopt);
    EXPECT_EQ(all.rows[0][0].second.as_string(), "node");
    // The id keeps its bit pattern when it becomes a signed value, so 2^63 is shown as the
    // smallest 64-bit integer.
    EXPECT_EQ(all.rows[1][1].second.as_int(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(all.rows[2][0].second.as_string(), "edge");
    EXPECT_EQ(all.rows[2][1].second.as_int(), 3);
    // The first argument is the node count and the second the edge count, but the cells are
    // alphabetical, so the 1 is found at index 2.
    const AlgoRows stats = tree_stats_row(1, 0, 2.5);
    EXPECT_TRUE(stats.columns.empty());
    EXPECT_EQ(cell_names(stats.rows.at(0)), (std::vector<std::string>{"computeMillis", "edgeCount", "nodeCount"}));
    EXPECT_EQ(stats.rows[0][2].second.as_int(), 1);
}

TEST(TreeWriters, DisjointSetsJoinByRank) {
    // Creation can fail and returns a result to check. It starts with six sets of one element,
    // each its own root.
    auto sets = DisjointSets::create(6);
    ASSERT_TRUE(sets);
    EXPECT_TRUE(sets->unite(0, 1));   // equal ranks: 1 under 0
    EXPECT_EQ(sets->find(1), 0u);
    EXPECT_TRUE(sets->unite(2, 0));   // rank 0 under rank 1: 2 goes under 0
    EXPECT_EQ(sets->find(2), 0u);
    // Nodes 1 and 2 already share root 0. The false tells a tree builder that this edge would
    // close a cycle.
    EXPECT_FALSE(sets->unite(1, 2));
    EXPECT_TRUE(sets->unite(4, 3));   // equal ranks: 3 under 4
    EXPECT_EQ(sets->find(3), 4u);
    // Neither argument is a root: the call has to find 4 and 0 first, both of rank 1 by now. The
    // next check asks only that the two sets share a root, not which one it is.
    EXPECT_TRUE(sets->unite(3, 1));
    EXPECT_EQ(sets->find(4), sets->find(2));
    EXPECT_NE(sets->find(5), sets->find(0));
}

TEST(RandomWalkSteps, WeightedChoice) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A draw is scaled to the sum of the weights: 0 gives r = 0, and top / 2 gives about half the
    // total.
    const std::uint64_t top = ~std::uint64_t{0};  // r is just below the total
    struct Case {
        std::vector<double> weights;
        std::uint64_t draw;
        std::size_t index;
    };
    // For weights 1, 100, 1 the running sums are 1, 101 and 102: half of 102 is 51, so index 1 is
    // chosen, and a draw just below 102 gives index 2. With r = 0 a first weight of 0.0 is still
    // chosen, since its sum is already at least r. The uniform cases fit the upper half modulo the
    // count, such as 5 % 3 = 2 and 4 % 2 = 0.
    const Case cases[] = {
        // Equal weights: uniform by the draw's upper half.
        {{1.0, 1.0, 1.0}, std::uint64_t{5} << 32, 2},
        {{2.0, 2.0}, std::uint64_t{3} << 32, 1},
        // Unequal: the first running sum at least r.
        {{1.0, 100.0, 1.0}, 0, 0},
        {{1.0, 100.0, 1.0}, top / 2, 1},
        {{1.0, 100.0, 1.0}, top, 2},
        {{2.0, 0.0}, top, 0},
        {{0.0, 3.0}, 0, 0},
        // A total of 0 or less, or NaN: uniform.
        {{-1.0, 1.0}, std::uint64_t{3} << 32, 1},
        {{nan, 1.0}, std::uint64_t{4} << 32, 0},
        {{1.0, nan}, std::uint64_t{5} << 32, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(weighted_step_index(c.weights, c.draw), c.index) << c.weights.size();
}

TEST(PathProjection, NodeIdOfAllOnesIsRefused) {
    // The 32-bit predecessor arrays mark "none" with all ones: no node may carry that id.
    Graph graph;
    // The graph itself accepts this id, which is 4294967295 in decimal; the refusal comes from
    // building the projection. The largest id a projection takes is one lower.
    ASSERT_TRUE(graph.create_node_with_id(0xFFFFFFFFULL, {}, {}));
    auto refused = build_projected_graph(graph, CommonAlgoConfig{});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "graph algorithms support node ids below 4294967295");
}

TEST(PathGeometry, HaversineDistances) {
    // Arguments are latitude and longitude in degrees, first point then second. One degree along
    // the equator is 1/360 of the circumference, about 111.2 km on a sphere of radius 6371 km.
    EXPECT_NEAR(haversine_km(0.0, 0.0, 0.0, 1.0), 6371.0 * M_PI / 180.0, 1e-9);
    EXPECT_NEAR(haversine_km(0.0, 0.0, 90.0, 0.0), 6371.0 * M_PI / 2.0, 1e-9);
    // Equal points must give exactly zero, so this comparison has no tolerance.
    EXPECT_EQ(haversine_km(12.5, -3.0, 12.5, -3.0), 0.0);
    // Opposite points are half the circumference apart. The haversine formula is most sensitive to
    // rounding there, hence the wider tolerance.
    EXPECT_NEAR(haversine_km(0.0, 0.0, 0.0, 180.0), 6371.0 * M_PI, 1e-6);
}

}  // namespace
}  // namespace pelmanor
