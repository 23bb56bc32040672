// The index of a bound node's relationships against the graph's own answer for the relationships between
// two nodes: the same relationships in the same order for every start node, direction and type filter on
// a multigraph with self-loops, and a fresh answer once a write changed the bound node's lists.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/graph/graph.h"
#include "cypher/operators/expand_kernels.h"
#include "cypher/operators/joining_index.h"

namespace pelmanor {
namespace {

std::vector<EdgeId> from_index(const JoiningIndex& index, NodeId start) {
    std::vector<EdgeId> out;
    for (const JoiningIndex::Joined& j : index.between(start)) out.push_back(j.entry.edge);
    return out;
}

std::vector<EdgeId> from_graph(const Graph& g, NodeId start, NodeId end, Direction dir,
                               const std::vector<std::string>& types) {
    const std::optional<InternIdSet> filter = resolve_type_filter(g, types);
    auto ids = g.edges_between(start, end, dir, filter ? &*filter : nullptr);
    EXPECT_TRUE(ids.has_value());
    return ids ? *ids : std::vector<EdgeId>{};
}

TEST(JoiningIndex, AnswersAsTheGraphDoesForEveryStartNode) {
    const std::vector<std::vector<std::string>> type_lists = {{}, {"T"}, {"U", "T"}, {"Never"}};
    for (std::uint64_t seed = 1; seed <= 6; ++seed) {
        Graph g;
        constexpr NodeId kNodes = 12;
        for (NodeId i = 0; i < kNodes; ++i) ASSERT_TRUE(g.create_node({}, {}));
        std::mt19937_64 rng(seed);
        for (int e = 0; e < 80; ++e) {
            const NodeId a = rng() % kNodes;
            const NodeId b = rng() % 10 == 0 ? a : rng() % kNodes;  // self-loops, and parallels by chance
            ASSERT_TRUE(g.create_edge(a, b, rng() % 2 ? "T" : "U", {}));
        }
        for (const Direction dir : {Direction::Outgoing, Direction::Incoming, Direction::Both}) {
            for (const auto& types : type_lists) {
                JoiningIndex index(dir, types);
                for (NodeId end = 0; end < kNodes; ++end) {
                    index.load(g, end);
                    for (NodeId start = 0; start < kNodes; ++start) {
                        EXPECT_EQ(from_index(index, start), from_graph(g, start, end, dir, types))
                            << "seed " << seed << " dir " << static_cast<int>(dir) << " " << start << "-" << end;
                        for (const JoiningIndex::Joined& j : index.between(start)) {
                            auto record = g.edge(j.entry.edge);
                            ASSERT_TRUE(record);
                            // A self-loop has the start node at both ends, whichever way it is listed.
                            EXPECT_EQ((*record)->source == start, j.outgoing || start == end);
                            EXPECT_EQ(j.entry.neighbor, end);
                        }
                    }
                }
            }
        }
    }
}

TEST(JoiningIndex, ReadsTheListsAgainAfterAWrite) {
    Graph g;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(g.create_node({}, {}));
    ASSERT_TRUE(g.create_edge(1, 0, "T", {}));
    JoiningIndex index(Direction::Outgoing, {});
    index.load(g, 0);
    EXPECT_TRUE(index.joins(1));
    EXPECT_FALSE(index.joins(2));
    auto added = g.create_edge(2, 0, "T", {});
    ASSERT_TRUE(added);
    index.load(g, 0);
    EXPECT_EQ(from_index(index, 2), std::vector<EdgeId>{*added});
    ASSERT_TRUE(g.delete_edge(*added));
    index.load(g, 0);
    EXPECT_FALSE(index.joins(2));
    EXPECT_TRUE(index.joins(1));
}

}  // namespace
}  // namespace pelmanor
