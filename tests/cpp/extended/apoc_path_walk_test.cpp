// The path walk behind the extended path procedures: its two modes and their emission order, the filters,
// the simple-path pruning and the quiet stop at the deadline.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/graph/graph.h"
#include "cypher/exec/deadline.h"
#include "extended/procedures/path_expansion.h"
#include "extended/procedures/path_search_procedures.h"

namespace pelmanor {
namespace {

// A triangle A-[K]->B-[K]->C-[K]->A, a self-loop A-[S]->A, and D:Banned, E:Person:Banned and F:Person
// reached from C over L.
struct WalkGraph : ::testing::Test {
    Graph graph;
    std::vector<NodeId> ids;

    void SetUp() override {
        const std::vector<std::vector<std::string>> labels = {{}, {}, {}, {"Banned"}, {"Person", "Banned"}, {"Person"}};
        for (const auto& l : labels) ids.push_back(*graph.create_node(l, {}));
        const std::pair<int, int> k[] = {{0, 1}, {1, 2}, {2, 0}};
        for (auto [a, b] : k) ASSERT_TRUE(graph.create_edge(ids[a], ids[b], "K", {}));
        ASSERT_TRUE(graph.create_edge(ids[0], ids[0], "S", {}));
        for (int t : {3, 4, 5}) ASSERT_TRUE(graph.create_edge(ids[2], ids[t], "L", {}));
    }
    // The paths as letters, "A", "AB", ...
    std::vector<std::string> walk(std::string_view rels, std::string_view labels, std::int64_t min_level,
                                  std::int64_t max_level, std::string_view mode) {
        std::vector<std::string> out;
        for (const ExpandedPath& p :
             expand_paths(graph, ids[0], rels, labels, min_level, static_cast<std::uint64_t>(max_level), mode)) {
            EXPECT_EQ(p.nodes.size(), p.relationships.size() + 1);
            std::string text;
            for (NodeId n : p.nodes) text += static_cast<char>('A' + (n - ids[0]));
            out.push_back(text);
        }
        return out;
    }
};

TEST_F(WalkGraph, ModesFiltersAndLevels) {
    struct Case {
        std::string_view rels, labels;
        std::int64_t min_level, max_level;
        std::string_view mode;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        // Depth-first: children in reverse step order, closed walks back to the start, no relationship twice.
        {"K", "", 1, 3, "expand", {"AC", "ACB", "ACBA", "AB", "ABC", "ABCA"}},
        {"K>", "", 0, -1, "expand", {"A", "AB", "ABC", "ABCA"}},
        {"<K", "", 1, -1, "expand", {"AC", "ACB", "ACBA"}},
        // The self-loop under both directions gives two identical one-step paths.
        {"S", "", 1, 5, "expand", {"AA", "AA"}},
        {"K>|L>", "-Banned", 1, 3, "expand", {"AB", "ABC", "ABCF", "ABCA"}},
        // Once a label is included, nodes without labels no longer pass (the start is never tested).
        {"K>|L>", "-Banned|+Person", 1, 3, "expand", {}},
        {"K>|L>", "+", 1, 3, "expand", {}},
        {"K>", "", 3, 2, "expand", {}},
        {"K>", "", -7, 0, "expand", {"A"}},
        {"NOPE", "", 0, 4, "expand", {"A"}},
        // Breadth-first: level by level, each node once, never back to the start.
        {"", "", 0, -1, "spanningtree", {"A", "AB", "AC", "ACD", "ACE", "ACF"}},
        {"K", "", 1, 1, "subgraphnodes", {"AB", "AC"}},
        {"K>|L>", "-Banned", 0, -1, "EXPAND", {"A", "AB", "ABC", "ABCF"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(walk(c.rels, c.labels, c.min_level, c.max_level, c.mode), c.expected)
            << c.rels << " / " << c.labels << " / " << c.mode;
}

TEST(PathWalk, LabelFilterTexts) {
    struct Case {
        std::string_view text;
        std::vector<std::string> excluded, included;
    };
    const Case cases[] = {
        {"-Banned|+Person", {"Banned"}, {"Person"}},
        {" ++A | B |-", {""}, {"A", "B"}},
        {"+", {}, {""}},
        {"A/B|>C|-D>", {"D>"}, {"A/B", ">C"}},
        {"||", {}, {}},
    };
    for (const Case& c : cases) {
        const LabelFilter f = parse_label_filter(c.text);
        EXPECT_EQ(f.excluded, c.excluded) << c.text;
        EXPECT_EQ(f.included, c.included) << c.text;
    }
}

std::vector<EdgeId> edge_ids(const ExpandedPath& p) {
    std::vector<EdgeId> out;
    for (const Value& r : p.relationships) out.push_back(r.as_edge_ref().id);
    return out;
}

// Simple paths to an end node, pruned, are exactly the full walk's simple paths that end there, in order.
TEST_F(WalkGraph, PruningKeepsTheSimplePathsInOrder) {
    for (NodeId end : ids) {
        WalkSettings full;
        full.max_level = 5;
        WalkSettings pruned = full;
        pruned.simple_paths_to = end;
        std::vector<ExpandedPath> want, got;
        walk_paths(graph, ids[0], RelationshipFilter{}, LabelFilter{}, full, [&](const PathWalk& w, std::size_t at) {
            ExpandedPath p = w.path(at);
            std::vector<NodeId> sorted = p.nodes;
            std::sort(sorted.begin(), sorted.end());
            if (p.nodes.back() == end && std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end())
                want.push_back(std::move(p));
        });
        std::size_t emitted = 0;
        walk_paths(graph, ids[0], RelationshipFilter{}, LabelFilter{}, pruned, [&](const PathWalk& w, std::size_t at) {
            ++emitted;
            if (w.entries[at].node == end) got.push_back(w.path(at));
        });
        ASSERT_EQ(got.size(), want.size()) << end;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].nodes, want[i].nodes);
            EXPECT_EQ(edge_ids(got[i]), edge_ids(want[i]));
        }
        EXPECT_LT(emitted, 40u);  // the full walk has far more paths than the pruned one visits
    }
}

// Past the deadline the walk stops quietly with what it found; the caller learns it was cut short.
TEST(PathWalk, DeadlineStopsQuietly) {
    Graph graph;
    std::vector<NodeId> ids;
    for (int i = 0; i < 9; ++i) ids.push_back(*graph.create_node(std::vector<std::string>{}, {}));
    for (std::size_t a = 0; a < ids.size(); ++a)
        for (std::size_t b = a + 1; b < ids.size(); ++b) ASSERT_TRUE(graph.create_edge(ids[a], ids[b], "K", {}));
    install_query_deadline(std::chrono::steady_clock::now() - std::chrono::seconds(1));
    const std::vector<ExpandedPath> partial = expand_paths(graph, ids[0], "", "", 1, ~std::uint64_t{0}, "expand");
    WalkSettings settings;
    const auto ignore = [](const PathWalk&, std::size_t) {};
    const bool done = walk_paths(graph, ids[0], RelationshipFilter{}, LabelFilter{}, settings, ignore);
    clear_query_deadline();
    EXPECT_FALSE(partial.empty());
    EXPECT_LT(partial.size(), 100000u);
    EXPECT_FALSE(done);
    WalkSettings short_walk;
    short_walk.max_level = 1;
    EXPECT_TRUE(walk_paths(graph, ids[0], RelationshipFilter{}, LabelFilter{}, short_walk, ignore));
}

// The weighted search on a chain of 300 nodes: its answer, its end at the deadline, and a negative weight.
TEST(WeightedSearch, ChainDeadlineAndNegativeWeight) {
    Graph graph;
    std::vector<NodeId> ids;
    for (int i = 0; i < 300; ++i) ids.push_back(*graph.create_node(std::vector<std::string>{}, {}));
    for (std::size_t i = 1; i < ids.size(); ++i)
        ASSERT_TRUE(
            graph.create_edge(ids[i - 1], ids[i], "N", PropertyValue::Map{{"w", PropertyValue(std::int64_t{2})}}));
    auto found = weighted_shortest_path(graph, ids.front(), ids.back(), "N>", "w", "apoc.algo.dijkstra");
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->weight, 598.0);
    EXPECT_EQ((*found)->path.nodes, ids);
    EXPECT_FALSE(*weighted_shortest_path(graph, ids.back(), ids.front(), "N>", "w", "apoc.algo.dijkstra"));

    install_query_deadline(std::chrono::steady_clock::now() - std::chrono::seconds(1));
    auto late = weighted_shortest_path(graph, ids.front(), ids.back(), "", "w", "apoc.algo.dijkstra");
    clear_query_deadline();
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().to_string(), std::string("runtime error: ") + kQueryTimeoutMessage);

    const EdgeId bad = *graph.create_edge(ids[5], ids[0], "N", PropertyValue::Map{{"w", PropertyValue(-0.5)}});
    auto negative = weighted_shortest_path(graph, ids.front(), ids.back(), "", "w", "apoc.algo.aStar");
    ASSERT_FALSE(negative);
    EXPECT_EQ(negative.error().to_string(),
              fmt::format("runtime error: apoc.algo.aStar: negative weight on relationship {}", bad));
}

}  // namespace
}  // namespace pelmanor
