// Rollback gives every adjacency list back in its order, not only its contents: a deleted relationship
// returns to the place it had in its source's outgoing and its target's incoming list.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/graph/adjacency.h"
#include "core/graph/graph.h"
#include "core/tx/transaction.h"
#include "tx_test_util.h"

namespace pelmanor {
namespace {

using PV = PropertyValue;
using Strings = std::vector<std::string>;
using Entries = std::vector<AdjacencyEntry>;

// Nodes 0 (:A {k: 1}) to 4; node 0 is a hub with outgoing, incoming, parallel and self-loop edges.
Graph hub_graph() {
    Graph g;
    EXPECT_TRUE(g.create_node_with_id(0, Strings{"A"}, {{"k", PV(1)}}));
    for (NodeId n = 1; n <= 4; ++n) EXPECT_TRUE(g.create_node_with_id(n, Strings{"B"}, {}));
    struct E {
        NodeId s, t;
        const char* type;
        bool props;
    };
    const std::vector<E> edges = {
        {0, 1, "R", false}, {0, 2, "S", true},  {0, 0, "L", false}, {1, 0, "R", false},
        {0, 1, "R", true},  {2, 0, "T", true},  {0, 1, "S", false}, {3, 0, "R", false},
        {1, 2, "R", false}, {2, 1, "S", true},  {1, 1, "L", false}, {0, 0, "L", true},
    };
    EdgeId id = 0;
    for (const E& e : edges) {
        PropertyValue::Map props;
        if (e.props) props.emplace("w", PV(static_cast<std::int64_t>(id)));
        EXPECT_TRUE(g.create_edge_with_id(id++, e.s, e.t, e.type, props));
    }
    return g;
}

struct OrderCase {
    const char* name;
    std::function<void(WriteTransaction&)> run;
};

void ok(const CoreResult<void>& r) {
    ASSERT_TRUE(r) << r.error().message();
}

const std::vector<OrderCase>& order_cases() {
    static const std::vector<OrderCase> cases = {
        {"one edge from the middle of both lists", [](WriteTransaction& tx) { ok(tx.delete_edge(4)); }},
        {"several edges, undone in reverse",
         [](WriteTransaction& tx) {
             ok(tx.delete_edge(1));
             ok(tx.delete_edge(6));
             ok(tx.delete_edge(0));
             ok(tx.delete_edge(11));
         }},
        {"the parallel edges of one pair, middle first",
         [](WriteTransaction& tx) {
             ok(tx.delete_edge(4));
             ok(tx.delete_edge(0));
             ok(tx.delete_edge(6));
         }},
        {"self-loops", [](WriteTransaction& tx) {
             ok(tx.delete_edge(11));
             ok(tx.delete_edge(2));
             ok(tx.delete_edge(10));
         }},
        {"detach delete of the hub", [](WriteTransaction& tx) { ok(tx.detach_delete_node(0)); }},
        {"detach delete of two neighbours, then of the hub",
         [](WriteTransaction& tx) {
             ok(tx.detach_delete_node(2));
             ok(tx.detach_delete_node(1));
             ok(tx.detach_delete_node(0));
         }},
        {"detach delete after a single delete on the same lists",
         [](WriteTransaction& tx) {
             ok(tx.delete_edge(3));
             ok(tx.detach_delete_node(1));
         }},
        {"a node's edges one by one, then the node",
         [](WriteTransaction& tx) {
             ok(tx.delete_edge(7));
             ok(tx.delete_node(3));
         }},
        {"deletions followed by creations on the same nodes",
         [](WriteTransaction& tx) {
             ok(tx.delete_edge(0));
             ASSERT_TRUE(tx.create_edge(0, 1, "R", {}));
             ok(tx.delete_edge(6));
             ASSERT_TRUE(tx.create_edge(1, 0, "R", {{"w", PV(9)}}));
             ok(tx.delete_edge(4));
         }},
        {"created edges deleted with old ones by a detach delete",
         [](WriteTransaction& tx) {
             const EdgeId made = *tx.create_edge(0, 2, "S", {});
             ASSERT_TRUE(tx.create_edge(4, 0, "T", {}));
             ok(tx.delete_edge(1));
             ok(tx.delete_edge(made));
             ok(tx.detach_delete_node(0));
         }},
        {"a created node with edges to old nodes, detach deleted",
         [](WriteTransaction& tx) {
             const NodeId n = *tx.create_node(Strings{"X"}, {});
             ASSERT_TRUE(tx.create_edge(n, 0, "R", {}));
             ASSERT_TRUE(tx.create_edge(1, n, "R", {}));
             ok(tx.delete_edge(5));
             ok(tx.detach_delete_node(n));
         }},
        {"properties and labels changed, then the edge and node deleted",
         [](WriteTransaction& tx) {
             ok(tx.set_edge_properties(1, {{"w", PV(7)}, {"x", PV("y")}}));
             ok(tx.set_node_properties(2, {{"z", PV(1.5)}}));
             ok(tx.add_label(2, "C"));
             ok(tx.delete_edge(1));
             ok(tx.detach_delete_node(2));
         }},
    };
    return cases;
}

TEST(RollbackOrder, AbortGivesEveryListBackInItsOrder) {
    for (const OrderCase& c : order_cases()) {
        SCOPED_TRACE(c.name);
        SharedGraphState state(hub_graph());
        const auto lists = tx_test::lists_in_order(state.graph);
        const auto dump = tx_test::graph_dump(state.graph);
        auto tx = WriteTransaction::begin(state);
        c.run(*tx);
        tx->abort();
        EXPECT_EQ(tx_test::lists_in_order(state.graph), lists);
        EXPECT_EQ(tx_test::dump_diff(dump, tx_test::graph_dump(state.graph)), std::vector<std::string>{});
    }
}

// The same changes as a failed statement after an earlier one: the lists go back to the mark, and the
// abort then takes the earlier statement back too.
TEST(RollbackOrder, StatementRollbackGivesTheListsBackAsAtTheMark) {
    for (const OrderCase& c : order_cases()) {
        SCOPED_TRACE(c.name);
        SharedGraphState state(hub_graph());
        const auto at_begin = tx_test::lists_in_order(state.graph);
        auto tx = WriteTransaction::begin(state);
        (void)tx->mark_statement();
        ok(tx->delete_edge(8));
        ASSERT_TRUE(tx->create_edge(2, 1, "R", {}));
        const auto at_mark = tx_test::lists_in_order(state.graph);
        const auto mark = tx->mark_statement();
        c.run(*tx);
        tx->rollback_to(mark);
        EXPECT_EQ(tx_test::lists_in_order(state.graph), at_mark);
        tx->abort();
        EXPECT_EQ(tx_test::lists_in_order(state.graph), at_begin);
    }
}

// Lists read from the dense layout of a build: the restored entry goes back among the span's entries.
TEST(RollbackOrder, InsertEntryUndoesRemovalsFromDenseSpans) {
    const std::vector<AdjacencyEdge> edges = {{0, 0, 1, 1}, {1, 0, 2, 1}, {2, 0, 0, 2}, {3, 1, 0, 1},
                                              {4, 0, 1, 1}, {5, 2, 0, 3}, {6, 0, 1, 2}};
    struct Case {
        const char* name;
        std::vector<std::uint32_t> removed;  // edge ids from node 0's outgoing list, in this order
    };
    const std::vector<Case> cases = {
        {"first", {0}}, {"last", {6}}, {"middle then ends", {4, 0, 6}}, {"all in list order", {0, 1, 2, 4, 6}},
        {"all reversed", {6, 4, 2, 1, 0}}, {"scattered", {2, 6, 0, 4, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto [out, in] = AdjacencyArrays::rebuild_parallel(edges, 3);
        const auto s = out.entries(0);
        const Entries before(s.begin(), s.end());
        std::vector<std::pair<std::uint64_t, AdjacencyEntry>> undo;
        for (std::uint32_t e : c.removed) {
            const auto now = out.entries(0);
            const auto at = std::find_if(now.begin(), now.end(), [&](const AdjacencyEntry& x) { return x.edge == e; });
            ASSERT_NE(at, now.end());
            undo.emplace_back(static_cast<std::uint64_t>(at - now.begin()), *at);
            out.remove_entry(0, e);
        }
        for (auto it = undo.rbegin(); it != undo.rend(); ++it) out.insert_entry(0, it->first, it->second);
        const auto after = out.entries(0);
        EXPECT_EQ(Entries(after.begin(), after.end()), before);
    }
    // A place past the end appends.
    auto [out, in] = AdjacencyArrays::rebuild_parallel(edges, 3);
    out.insert_entry(1, AdjacencyPlaces::kAtEnd, AdjacencyEntry{9, 2, 1});
    const auto tail = out.entries(1);
    EXPECT_EQ(Entries(tail.begin(), tail.end()), (Entries{{3, 0, 1}, {9, 2, 1}}));
}

// The places recorded for edges that go one after another are their indexes in the list as it stands
// when each goes.
TEST(RollbackOrder, RemovalPositionsFollowTheOrderOfRemoval) {
    const Graph g = hub_graph();
    // Node 0's outgoing list: 0 1 2 4 6 11; node 1's incoming list: 0 4 6 9 10.
    const std::vector<EdgeId> order = {4, 0, 6, 11, 9};
    const auto places = g.removal_positions(order);
    ASSERT_EQ(places.size(), order.size());
    EXPECT_EQ(places[0].out, 3u);  // 4 at index 3 of 0 1 2 4 6 11
    EXPECT_EQ(places[0].in, 1u);   // 4 at index 1 of 0 4 6 9 10
    EXPECT_EQ(places[1].out, 0u);  // 0 first of 0 1 2 6 11
    EXPECT_EQ(places[1].in, 0u);
    EXPECT_EQ(places[2].out, 2u);  // 6 in 1 2 6 11
    EXPECT_EQ(places[2].in, 0u);   // 6 in 6 9 10
    EXPECT_EQ(places[3].out, 2u);  // 11 in 1 2 11
    EXPECT_EQ(places[3].in, 4u);   // 11 last of node 0's incoming 2 3 5 7 11
    EXPECT_EQ(places[4].out, 1u);  // 9 in node 2's outgoing list 5 9 (edge 5 is 2->0, edge 9 is 2->1)
    EXPECT_EQ(places[4].in, 0u);   // 9 in node 1's incoming 9 10
    // An edge the graph does not hold gets no place.
    const auto missing = g.removal_positions(std::vector<EdgeId>{77});
    EXPECT_EQ(missing[0].out, AdjacencyPlaces::kAtEnd);
    EXPECT_EQ(missing[0].in, AdjacencyPlaces::kAtEnd);
}

}  // namespace
}  // namespace pelmanor
