// Shortest-path patterns run from Cypher text through the planner and executor, over small graphs.

#include <gtest/gtest.h>

#include "cypher/exec/deadline.h"
#include "cypher/operators/shortest_path_search.h"
#include "varlen_test_util.h"

namespace pelmanor {
namespace {

using namespace varlen_test;

// Rows binding a to the node with k = x and b to the node with k = y (they must be connected).
std::string pair(int x, int y) {
    return "MATCH (a)-[*0..9]-(b) WHERE a.k = " + std::to_string(x) + " AND b.k = " + std::to_string(y) +
           " WITH DISTINCT a, b ";
}

struct Case {
    std::string text;
    Strings rows;  // sorted
};

class VarlenShortest : public ::testing::Test {
  protected:
    void SetUp() override { build_graph(g); }
    void check(const std::vector<Case>& cases) {
        for (const Case& c : cases) EXPECT_EQ(query(c.text, g), c.rows) << c.text;
    }
    Graph g;
};

TEST_F(VarlenShortest, ShortestAndAllShortest) {
    check({
        {pair(0, 3) + "MATCH p = shortestPath((a)-[*]->(b)) RETURN p", {"<n0 r0 n1 r1 n2 r3 n3>"}},
        {pair(0, 3) + "MATCH p = shortestPath((a)-[r*]->(b)) RETURN r", {"[r0 r1 r3]"}},
        {pair(0, 3) + "MATCH p = allShortestPaths((a)-[*]->(b)) RETURN p",
         {"<n0 r0 n1 r1 n2 r3 n3>", "<n0 r5 n1 r1 n2 r3 n3>"}},
        {pair(0, 3) + "MATCH p = allShortestPaths((a)-[*]-(b)) RETURN p", {"<n0 r2 n2 r3 n3>"}},
        // Parallel relationships give one path each.
        {pair(0, 1) + "MATCH p = allShortestPaths((a)-[*]->(b)) RETURN p", {"<n0 r0 n1>", "<n0 r5 n1>"}},
        // Walking against the relationships: the list keeps their stored ends, the nodes follow the walk.
        {pair(3, 0) + "MATCH p = shortestPath((a)<-[r*]-(b)) RETURN p, r",
         {"<n3 r3 n2 r1 n1 r0 n0>, [r3 r1 r0]"}},
        // No path: the wrong way round, too few hops, a type that never leads there, an unknown type.
        {pair(3, 0) + "MATCH p = shortestPath((a)-[*]->(b)) RETURN p", {}},
        {pair(0, 3) + "MATCH p = shortestPath((a)-[*..2]->(b)) RETURN p", {}},
        {pair(0, 3) + "MATCH p = shortestPath((a)-[:T*]->(b)) RETURN p", {}},
        {pair(0, 3) + "MATCH p = allShortestPaths((a)-[:Nope*]-(b)) RETURN p", {}},
        // Same start and end: the zero-length path only when zero hops are allowed.
        {"MATCH (a {k: 0}) MATCH p = shortestPath((a)-[*0..]->(a)) RETURN p", {"<n0>"}},
        {"MATCH (a {k: 0}) MATCH p = shortestPath((a)-[*]->(a)) RETURN p", {}},
        {"MATCH (a {k: 0}) MATCH p = allShortestPaths((a)-[*]->(a)) RETURN p", {}},
        // Null endpoints give no rows and no error.
        {"WITH null AS a, null AS b MATCH p = shortestPath((a)-[*]-(b)) RETURN p", {}},
        // A pattern without path or relationship variable keeps one copy of the row per path.
        {pair(0, 1) + "MATCH allShortestPaths((a)-[*]->(b)) RETURN b", {"n1", "n1"}},
    });
}

TEST_F(VarlenShortest, RelationshipTestsAreHonoured) {
    check({
        // r2 and r5 have w = 2: the undirected shortest path through r2 is no longer allowed.
        {pair(0, 3) + "MATCH p = shortestPath((a)-[* {w: 1}]-(b)) RETURN p", {"<n0 r0 n1 r1 n2 r3 n3>"}},
        {pair(0, 3) + "MATCH p = allShortestPaths((a)-[* {w: 1}]->(b)) RETURN p", {"<n0 r0 n1 r1 n2 r3 n3>"}},
        {pair(0, 3) + "MATCH p = shortestPath((a)-[r* WHERE r.w = 1]-(b)) RETURN p", {"<n0 r0 n1 r1 n2 r3 n3>"}},
        {pair(0, 3) + "MATCH p = shortestPath((a)-[r* WHERE r.w > 5]-(b)) RETURN p", {}},
        {pair(0, 3) + "MATCH p = shortestPath((a)-[* {w: 2}]-(b)) RETURN p", {}},
    });
}

TEST_F(VarlenShortest, CountedSelectorsAndMinimumLengths) {
    check({
        {pair(0, 3) + "MATCH p = SHORTEST 1 (a)-[*]->(b) RETURN p", {"<n0 r0 n1 r1 n2 r3 n3>"}},
        // Only two simple paths exist; asking for three gives two.
        {pair(0, 3) + "MATCH p = SHORTEST 3 (a)-[*]->(b) RETURN p",
         {"<n0 r0 n1 r1 n2 r3 n3>", "<n0 r5 n1 r1 n2 r3 n3>"}},
        {pair(0, 1) + "MATCH p = SHORTEST 2 (a)-[*]->(b) RETURN p", {"<n0 r0 n1>", "<n0 r5 n1>"}},
        {pair(0, 3) + "MATCH p = SHORTEST 1 GROUPS (a)-[*]->(b) RETURN p",
         {"<n0 r0 n1 r1 n2 r3 n3>", "<n0 r5 n1 r1 n2 r3 n3>"}},
        // The second group goes round the self-loop once.
        {pair(0, 3) + "MATCH p = SHORTEST 2 GROUPS (a)-[*]->(b) RETURN p",
         {"<n0 r0 n1 r1 n2 r3 n3 r4 n3>", "<n0 r0 n1 r1 n2 r3 n3>", "<n0 r5 n1 r1 n2 r3 n3 r4 n3>",
          "<n0 r5 n1 r1 n2 r3 n3>"}},
        // A node and itself: groups never give the zero-length path but do give cycles.
        {"MATCH (a {k: 3}) MATCH p = SHORTEST 1 GROUPS (a)-[*]->(a) RETURN p", {"<n3 r4 n3>"}},
        {"MATCH (a {k: 0}) MATCH p = SHORTEST 2 (a)-[*0..]->(a) RETURN p", {"<n0>"}},
        // A minimum above the shortest distance: the shortest paths that are long enough.
        {pair(0, 1) + "MATCH p = allShortestPaths((a)-[*2..]-(b)) RETURN p", {"<n0 r2 n2 r1 n1>"}},
        {pair(0, 1) + "MATCH p = allShortestPaths((a)-[*2..]->(b)) RETURN p",
         {"<n0 r0 n1 r1 n2 r2 n0 r5 n1>", "<n0 r5 n1 r1 n2 r2 n0 r0 n1>"}},
        {pair(0, 1) + "MATCH p = shortestPath((a)-[*2..3]->(b)) RETURN p", {}},
    });
}

TEST_F(VarlenShortest, WeightedCheapestPath) {
    const std::string ws = "MATCH p = (a)-[r*wShortest (x, y | e.w) cost]";
    check({
        {pair(0, 3) + ws + "->(b) RETURN p, cost", {"<n0 r0 n1 r1 n2 r3 n3>, 3.0"}},
        // A tie: the path whose steps were recorded first stays.
        {pair(0, 3) + ws + "-(b) RETURN r, cost", {"[r2 r3], 3.0"}},
        {pair(3, 0) + ws + "->(b) RETURN p", {}},
        {"MATCH (a {k: 2}) " + ws + "->(a) RETURN p, r, cost", {"<n2>, [], 0.0"}},
        // Relationship tests hold: without r2 the undirected path must go round.
        {pair(0, 3) + "MATCH p = (a)-[r*wShortest (x, y | e.w) cost {w: 1}]-(b) RETURN r, cost", {"[r0 r1 r3], 3.0"}},
        {"WITH null AS a, null AS b " + ws + "-(b) RETURN p", {}},
    });
}

TEST(VarlenWeighted, WeightKindsAndErrors) {
    // n0 -[w: 1]-> n1 -[w: 2.5]-> n2, n0 -[no w]-> n2, n2 -[w: 'x']-> n3, n3 -[w: -1]-> n4.
    Graph g;
    for (std::int64_t k = 0; k < 5; ++k) ASSERT_TRUE(g.create_node(std::vector<std::string>{}, {{"k", PropertyValue(k)}}));
    ASSERT_TRUE(g.create_edge(0, 1, "T", {{"w", PropertyValue(std::int64_t{1})}}));
    ASSERT_TRUE(g.create_edge(1, 2, "T", {{"w", PropertyValue(2.5)}}));
    ASSERT_TRUE(g.create_edge(0, 2, "T", {}));
    ASSERT_TRUE(g.create_edge(2, 3, "T", {{"w", PropertyValue(std::string("x"))}}));
    ASSERT_TRUE(g.create_edge(3, 4, "T", {{"w", PropertyValue(std::int64_t{-1})}}));
    const std::string ws = "MATCH p = (a)-[r*wShortest (x, y | e.w) cost]->(b) RETURN r, cost";
    struct C {
        std::string text;
        Strings rows;
    } cases[] = {
        // Integer and float weights add up; the relationship without a weight is not walked.
        {"MATCH (a {k: 0})-[:T]->()-[:T]->(b {k: 2}) " + ws, {"[r0 r1], 3.5"}},
        {"MATCH (a {k: 0})-[*3]->(b {k: 3}) " + ws,
         {"error: type error: Weight property 'w' must be numeric"}},
        {"MATCH (a {k: 3})-[:T]->(b {k: 4}) " + ws,
         {"error: semantic error: Negative edge weight -1 on property 'w'"}},
    };
    for (const C& c : cases) EXPECT_EQ(query(c.text, g), c.rows) << c.text;
}

TEST(VarlenShortestDeadline, EnumeratingAllShortestPathsOfAGridStopsAtTheDeadline) {
    // A 16 x 16 grid of rightward and downward relationships: C(30, 15), about 155 million shortest paths
    // from one corner to the other, found by a quick search and then enumerated.
    constexpr NodeId side = 16;
    Graph g;
    for (NodeId i = 0; i < side * side; ++i) ASSERT_TRUE(g.create_node({}, {}).has_value());
    for (NodeId r = 0; r < side; ++r) {
        for (NodeId c = 0; c < side; ++c) {
            if (c + 1 < side) {
                ASSERT_TRUE(g.create_edge(r * side + c, r * side + c + 1, "T", {}).has_value());
            }
            if (r + 1 < side) {
                ASSERT_TRUE(g.create_edge(r * side + c, (r + 1) * side + c, "T", {}).has_value());
            }
        }
    }
    const SearchStepSource src(g, Direction::Outgoing, std::nullopt, {});
    set_query_deadline(0, 20'000'000);
    auto paths = all_shortest_paths(src, 0, side * side - 1, 1, Plan::kUnboundedHops, nullptr);
    clear_query_deadline();
    ASSERT_FALSE(paths.has_value());
    EXPECT_EQ(paths.error().to_string().find("query timed out") != std::string::npos, true)
        << paths.error().to_string();
}

}  // namespace
}  // namespace pelmanor
