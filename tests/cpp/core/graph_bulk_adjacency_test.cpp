/*
 * Drives two graphs through one seeded sequence of operations, with the plain graph as the
 * reference for the deferring one. Each step draws its operation, nodes and edge type once and
 * applies the same change to both, so the edge ids stay equal and one list of live ids serves
 * both. Switching deferral and compacting touch the deferring graph alone and must not show in
 * what it returns. The whole state is compared at intervals and once more after deferral is
 * switched off.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/graph/graph.h"

namespace pelmanor {
namespace {

std::vector<AdjacencyEntry> as_vector(std::span<const AdjacencyEntry> s) {
    return {s.begin(), s.end()};
}

// The same random run of creates, deletes and reads on two graphs, one of them deferring its adjacency
// as a bulk load does (switched on and off along the way): every list, degree, read and change set must
// agree at every check, whatever forced the log to fold.
TEST(GraphBulkAdjacency, DeferringGraphAgreesWithAPlainOne) {
    std::mt19937 rng(5);
    Graph plain, bulk;
    bulk.defer_adjacency(true);
    const std::vector<std::string> labels = {"P"};
    const char* types[] = {"A", "B", "C"};
    constexpr int kNodes = 300;
    for (int i = 0; i < kNodes; ++i) {
        ASSERT_TRUE(plain.create_node(labels, {}));
        ASSERT_TRUE(bulk.create_node(labels, {}));
    }
    std::vector<EdgeId> live;
    const auto compare = [&](const std::string& when) {
        ASSERT_EQ(plain.edge_count(), bulk.edge_count()) << when;
        for (NodeId n = 0; n < plain.next_node_id(); ++n) {
            ASSERT_EQ(as_vector(plain.out_adjacency(n)), as_vector(bulk.out_adjacency(n))) << when << " node " << n;
            ASSERT_EQ(as_vector(plain.in_adjacency(n)), as_vector(bulk.in_adjacency(n))) << when << " node " << n;
        }
        EXPECT_EQ(plain.dirty_edges(), bulk.dirty_edges()) << when;
        EXPECT_EQ(plain.deleted_edges(), bulk.deleted_edges()) << when;
        EXPECT_EQ(plain.edge_type_index(), bulk.edge_type_index()) << when;
    };
    for (int step = 0; step < 6000; ++step) {
        const unsigned what = rng() % 100;
        const NodeId a = rng() % kNodes;
        const NodeId b = rng() % kNodes;
        if (what < 80) {
            PropertyValue::Map props;
            if (rng() % 4 == 0) props.emplace("w", PropertyValue(static_cast<std::int64_t>(step)));
            const char* type = types[rng() % 3];
            auto p = plain.create_edge(a, b, type, props);
            auto q = bulk.create_edge(a, b, type, props);
            ASSERT_TRUE(p && q);
            ASSERT_EQ(*p, *q);
            live.push_back(*p);
        } else if (what < 88 && !live.empty()) {
            // With no live edge left, draws from 80 to 87 skip this branch and fall through to the
            // node deletion below.
            const std::size_t i = rng() % live.size();
            ASSERT_TRUE(plain.delete_edge(live[i]));
            ASSERT_TRUE(bulk.delete_edge(live[i]));
            live.erase(live.begin() + static_cast<std::ptrdiff_t>(i));
        } else if (what < 90) {
            // A hub goes with its edges, and comes back bare.
            ASSERT_TRUE(plain.detach_delete_node(a));
            ASSERT_TRUE(bulk.detach_delete_node(a));
            // Runs after both deletions, so that plain can tell which edges went with the node. An
            // id left in live would make a later delete_edge assertion fail.
            std::erase_if(live, [&](EdgeId e) { return !plain.edge(e); });
            // Taking the same id back keeps ids 0 to 299 in use, so later draws of a and b still
            // name existing nodes.
            ASSERT_TRUE(plain.create_node_with_id(a, labels, {}));
            ASSERT_TRUE(bulk.create_node_with_id(a, labels, {}));
        } else if (what < 96) {
            ASSERT_EQ(*plain.degree(a, Direction::Both), *bulk.degree(a, Direction::Both));
            ASSERT_EQ(*plain.neighbors(b, Direction::Incoming, nullptr), *bulk.neighbors(b, Direction::Incoming, nullptr));
        } else if (what < 98) {
            bulk.defer_adjacency(rng() % 2 == 0);
        } else {
            bulk.compact_adjacency();
        }
        // Checks fall on steps 499, 999 and so on up to 5999, twelve in all.
        if (step % 500 == 499) compare("step " + std::to_string(step));
    }
    bulk.defer_adjacency(false);
    compare("after deferring ended");
}

}  // namespace
}  // namespace pelmanor
