/*
 * Runs write transactions over a small graph and checks what they queue for the log, what they
 * keep for undo and what the graph looks like once they end. A table of call sequences compares
 * operations, undo entries and the mutation count; the later tests cover commit, abort and
 * destruction, the writer mutex across threads, and version records. A transaction opened on a
 * state from recover has a log, while one on a state built directly from a graph has none but
 * still keeps undo entries. Transactions are declared after their state, so one left unfinished
 * rolls back while the state still exists.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/graph/graph.h"
#include "core/tx/recover.h"
#include "core/tx/transaction.h"
#include "tx_test_util.h"

namespace pelmanor {
namespace {

using PV = PropertyValue;
using Strings = std::vector<std::string>;
using tx_test::TempDir;

// Nodes 0 (:A {k: 1}), 1 (:B), 2; edges 0: 0->1 R (compact), 1: 1->2 S {w: 1}, 2: 2->2 L (self-loop).
Graph base_graph() {
    // Node ids 0 to 2 and edge ids 0 to 2 are taken, so the next id of either sort is 3; the
    // expected texts in the tests below rest on that.
    Graph g;
    EXPECT_TRUE(g.create_node_with_id(0, Strings{"A"}, {{"k", PV(1)}}));
    EXPECT_TRUE(g.create_node_with_id(1, Strings{"B"}, {}));
    EXPECT_TRUE(g.create_node_with_id(2, {}, {}));
    EXPECT_TRUE(g.create_edge_with_id(0, 0, 1, "R", {}));
    EXPECT_TRUE(g.create_edge_with_id(1, 1, 2, "S", {{"w", PV(1)}}));
    EXPECT_TRUE(g.create_edge_with_id(2, 2, 2, "L", {}));
    return g;
}

// A database with a log in a scratch directory, holding the base graph.
struct LoggedDb {
    // Declared before the state so that it is destroyed after it, once the log inside the
    // directory is no longer in use.
    TempDir dir;
    std::unique_ptr<SharedGraphState> state;
    LoggedDb() {
        auto s = recover(dir / "db.pmdb", base_graph(), 0);
        // A constructor cannot use the ASSERT macros, which return from the function. A failed
        // open therefore leaves state null, and the test has to check it before use.
        EXPECT_TRUE(s) << s.error().message();
        if (s) state = std::move(*s);
    }
};

// A call sequence with what it must leave behind. The mutation count is not the number of
// operations: a detach delete adds 1 however many edges go with it, and an in-place change adds 0.
struct SequenceCase {
    const char* name;
    std::function<void(WriteTransaction&)> run;
    Strings ops;
    Strings undo;
    std::uint32_t mutations;
};

TEST(WriteTransactionOps, LoggedOperationsAndUndoEntriesPerCallSequence) {
    const std::vector<SequenceCase> cases = {
        {"create node",
         [](WriteTransaction& tx) {
             EXPECT_EQ(*tx.create_node(Strings{"X"}, {{"a", PV(1)}}), 3u);
         },
         {"CreateNode 3"},
         {"NodeCreated 3"},
         1},
        {"create edge to a missing target changes nothing",
         [](WriteTransaction& tx) {
             // Node 99 does not exist. The call fails before an id is taken or an entry is
             // recorded, as the next creation shows.
             auto r = tx.create_edge(0, 99, "R", {});
             ASSERT_FALSE(r);
             EXPECT_EQ(r.error().kind, CoreErrorKind::TargetNodeNotFound);
             EXPECT_TRUE(tx.created_edges().empty());
             EXPECT_EQ(*tx.create_edge(0, 1, "R", {}), 3u);  // the id the failed one would have had
         },
         {"CreateEdge 3"},
         {"EdgeCreated 3"},
         1},
        {"creation with a given id is logged too",
         [](WriteTransaction& tx) {
             // Given ids may leave gaps: node 10 follows node 2, and edge 5 may start at node 10
             // although that node was created only in this transaction.
             ASSERT_TRUE(tx.create_node_with_id(10, {}, {}));
             ASSERT_TRUE(tx.create_edge_with_id(5, 10, 0, "R", {}));
         },
         {"CreateNode 10", "CreateEdge 5"},
         {"NodeCreated 10", "EdgeCreated 5"},
         2},
        {"a batch of edges is logged and undone edge by edge and stops at the first missing end",
         [](WriteTransaction& tx) {
             // The pairs are taken in order: {0, 1} becomes edge 3, {2, 0} becomes edge 4, {1, 99}
             // fails, and {0, 2} is never reached.
             const std::pair<NodeId, NodeId> ends[] = {{0, 1}, {2, 0}, {1, 99}, {0, 2}};
             auto r = tx.create_edges("T", ends);
             ASSERT_FALSE(r);
             EXPECT_EQ(r.error().kind, CoreErrorKind::TargetNodeNotFound);
             // The error does not take back the edges made before the bad pair; they stay in the
             // transaction until it is rolled back.
             EXPECT_TRUE(tx.created_edges().contains(3) && tx.created_edges().contains(4));
             EXPECT_EQ((*tx.edge(4))->source, 2u);
             EXPECT_EQ((*tx.edge(4))->target, 0u);
             EXPECT_EQ(*tx.create_edge(0, 2, "T", {}), 5u);  // the batch used no id for the failed pair
         },
         {"CreateEdge 3", "CreateEdge 4", "CreateEdge 5"},
         {"EdgeCreated 3", "EdgeCreated 4", "EdgeCreated 5"},
         3},
        {"a node is saved once however often it changes",
         [](WriteTransaction& tx) {
             // The first call saves the node as it was, with k = 1. The second finds it already
             // saved and adds no entry, so undo goes straight back to 1 and not to 2. Both calls
             // are logged.
             ASSERT_TRUE(tx.set_node_properties(0, {{"k", PV(2)}}));
             ASSERT_TRUE(tx.set_node_properties(0, {{"k", PV(3)}, {"new", PV("x")}}));
         },
         {"SetNodeProperties 0", "SetNodeProperties 0"},
         {"NodeChanged 0"},
         2},
        {"deleting a node this transaction created logs only the delete",
         [](WriteTransaction& tx) {
             // Undoing NodeCreated is enough to make the node vanish, so its deletion needs no
             // undo entry. The deletion is not counted either, which leaves the count at 1.
             const NodeId id = *tx.create_node({}, {});
             ASSERT_TRUE(tx.delete_node(id));
         },
         {"CreateNode 3", "DeleteNode 3"},
         {"NodeCreated 3"},
         1},
        {"detach delete with a self-loop lists the loop once, edges before the node",
         [](WriteTransaction& tx) { ASSERT_TRUE(tx.detach_delete_node(2)); },
         {"DeleteEdge 2", "DeleteEdge 1", "DeleteNode 2"},
         {"EdgeDeleted 2", "EdgeDeleted 1", "NodeDeleted 2"},
         1},
        {"detach delete of a node and edge created here",
         [](WriteTransaction& tx) {
             // Neither deletion keeps an image, since node and edge both began here. The count is
             // 3: one for each creation and one for the detach delete.
             const NodeId n = *tx.create_node({}, {});
             ASSERT_TRUE(tx.create_edge(n, 0, "T", {}));
             ASSERT_TRUE(tx.detach_delete_node(n));
         },
         {"CreateNode 3", "CreateEdge 3", "DeleteEdge 3", "DeleteNode 3"},
         {"NodeCreated 3", "EdgeCreated 3"},
         3},
        {"detach delete of an older node logs its new edge too, but keeps no image of it",
         [](WriteTransaction& tx) {
             // Edges go in list order, outgoing before incoming: node 1 has 1 and 3 going out and
             // 0 coming in, hence 1, 3, 0. Only edges 1 and 0 are older than the transaction and
             // get an EdgeDeleted entry.
             ASSERT_TRUE(tx.create_edge(1, 0, "T", {}));
             ASSERT_TRUE(tx.detach_delete_node(1));
         },
         {"CreateEdge 3", "DeleteEdge 1", "DeleteEdge 3", "DeleteEdge 0", "DeleteNode 1"},
         {"EdgeCreated 3", "EdgeDeleted 1", "EdgeDeleted 0", "NodeDeleted 1"},
         2},
        {"labels",
         [](WriteTransaction& tx) {
             ASSERT_TRUE(tx.add_label(0, "Brand"));
             ASSERT_TRUE(tx.remove_label(0, "A"));
             // Adding a label twice is an error, not a silent success, and it adds neither an
             // operation nor a count.
             auto again = tx.add_label(0, "Brand");
             ASSERT_FALSE(again);
             EXPECT_EQ(again.error().kind, CoreErrorKind::LabelAlreadyPresent);
         },
         {"AddLabel 0 Brand", "RemoveLabel 0 A"},
         {"NodeChanged 0"},
         2},
        {"removing a label never interned fails before any change",
         [](WriteTransaction& tx) {
             // The node's image is saved before the label is found to be missing, so NodeChanged 1
             // stays in the undo list although nothing is logged or counted.
             auto r = tx.remove_label(1, "NeverSeen");
             ASSERT_FALSE(r);
             EXPECT_EQ(r.error().kind, CoreErrorKind::LabelNotPresent);
         },
         {},
         {"NodeChanged 1"},
         0},
        {"in-place node change is logged as the whole property set",
         [](WriteTransaction& tx) {
             // The record is edited directly, past the transaction's own setters, so the caller
             // must bracket the edit. The before call has to come first, as it saves the old
             // state; after the insert it would save the new one. The after call logs the result.
             auto rec = tx.node_mut(0);
             ASSERT_TRUE(rec);
             tx.before_node_change(0);
             const InternId key = tx.register_property_key("extra");
             (*rec)->properties.insert(key, PV("e"));
             tx.after_node_change(0);
             const auto& op = std::get<logop::SetNodeProperties>(tx.op_list().back());
             // The operation carries the untouched k as well as the new key, because it stands for
             // the whole set.
             EXPECT_EQ(op.properties, (PropertyList{{"k", PV(1)}, {"extra", PV("e")}}));
         },
         {"SetNodeProperties 0"},
         {"NodeChanged 0"},
         0},
        {"in-place edge change",
         [](WriteTransaction& tx) {
             auto rec = tx.edge_mut(0);
             ASSERT_TRUE(rec);
             // The edge form of the same bracket also names the property. Edge 0 had no
             // properties, so its saved image has none.
             tx.before_edge_property_change(0, "w");
             (*rec)->properties.insert(tx.register_property_key("w"), PV(7));
             tx.after_edge_property_change(0, "w");
         },
         {"SetEdgeProperties 0"},
         {"EdgeChanged 0"},
         0},
        {"edge deletion and property set",
         [](WriteTransaction& tx) {
             // Edge 1 is older than the transaction, so both its change and its deletion need an
             // entry. Undone in reverse, the deletion puts the edge back first and the change then
             // returns w from 2 to 1.
             ASSERT_TRUE(tx.set_edge_properties(1, {{"w", PV(2)}}));
             ASSERT_TRUE(tx.delete_edge(0));
             ASSERT_TRUE(tx.delete_edge(1));
         },
         {"SetEdgeProperties 1", "DeleteEdge 0", "DeleteEdge 1"},
         {"EdgeChanged 1", "EdgeDeleted 0", "EdgeDeleted 1"},
         3},
        {"failed graph calls leave nothing",
         [](WriteTransaction& tx) {
             // Node 1 still has edges 0 and 1, and a plain delete does not remove them;
             // detach_delete_node does.
             EXPECT_EQ(tx.delete_node(1).error().kind, CoreErrorKind::NodeHasEdges);
             EXPECT_EQ(tx.delete_node(99).error().kind, CoreErrorKind::NodeNotFound);
             EXPECT_EQ(tx.set_node_properties(99, {{"k", PV(1)}}).error().kind, CoreErrorKind::NodeNotFound);
             EXPECT_EQ(tx.set_edge_properties(99, {}).error().kind, CoreErrorKind::EdgeNotFound);
             EXPECT_EQ(tx.delete_edge(99).error().kind, CoreErrorKind::EdgeNotFound);
             EXPECT_EQ(tx.detach_delete_node(99).error().kind, CoreErrorKind::NodeNotFound);
             EXPECT_EQ(tx.drop_index("nope").error().message(), "index error: index 'nope' not found");
             EXPECT_EQ(tx.drop_constraint("nope").error().message(),
                       "constraint error: constraint `nope` not found");
             EXPECT_EQ(tx.drop_edge_index("nope").error().message(),
                       "index error: edge index 'nope' not found");
         },
         {},
         {},
         0},
    };
    for (const SequenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new database for each case keeps the expected ids starting at 3 and the lists free of
        // earlier entries.
        LoggedDb db;
        ASSERT_TRUE(db.state);
        auto tx = WriteTransaction::begin(*db.state);
        EXPECT_FALSE(tx->no_log());
        c.run(*tx);
        EXPECT_EQ(tx_test::ops_of(*tx), c.ops);
        EXPECT_EQ(tx_test::undo_of(*tx), c.undo);
        EXPECT_EQ(tx->mutation_count(), c.mutations);
        // The transaction is still open at this point, so writer_active being 0 does not mean that
        // no transaction is running.
        EXPECT_EQ(db.state->writer_active.load(), 0);
    }
}

TEST(WriteTransactionOps, WithoutLogNothingIsQueuedButUndoIsKept) {
    // Built directly from a graph, so there is no log file, and version tracking is left off.
    SharedGraphState state(base_graph());
    auto tx = WriteTransaction::begin(state);
    EXPECT_TRUE(tx->no_log());
    EXPECT_TRUE(tx->no_version());
    const NodeId n = *tx->create_node(Strings{"X"}, {});
    ASSERT_TRUE(tx->set_node_properties(0, {{"k", PV(5)}}));
    ASSERT_TRUE(tx->detach_delete_node(2));
    // Node 3 was created here, so the bracket adds no NodeChanged entry for it, and without a log
    // the after call queues nothing.
    tx->before_node_change(n);
    tx->after_node_change(n);
    EXPECT_TRUE(tx->op_list().empty());
    EXPECT_EQ(tx_test::undo_of(*tx),
              (Strings{"NodeCreated 3", "NodeChanged 0", "EdgeDeleted 2", "EdgeDeleted 1", "NodeDeleted 2"}));
}

TEST(WriteTransactionOps, FinishedTransactionRefusesChanges) {
    SharedGraphState state(base_graph());
    auto tx = WriteTransaction::begin(state);
    ASSERT_TRUE(tx->create_node({}, {}));
    ASSERT_TRUE(tx->commit());
    EXPECT_TRUE(tx->finished());
    EXPECT_EQ(tx->create_node({}, {}).error().kind, CoreErrorKind::TransactionFinished);
    EXPECT_EQ(tx->commit().error().kind, CoreErrorKind::TransactionFinished);
    // The undo entries no longer apply after the commit: the count below stays at 4, the three
    // base nodes and the new one.
    tx->abort();  // nothing to do
    EXPECT_EQ(state.graph.node_count(), 4u);
}

// The set holds neighbours, not the nodes asked about: 0 gives 1, 2 gives 1 and itself through its
// loop, and 1 gives 0 and 2. Node 0 is in the result only because it is next to 1.
TEST(WriteTransactionOps, NeighborBatchAddsEachNeighbourOnce) {
    SharedGraphState state(base_graph());
    auto tx = WriteTransaction::begin(state);
    NodeIdSet out;
    const std::vector<NodeId> ids{0, 2, 1};
    ASSERT_TRUE(tx->for_each_neighbor_batch(ids, Direction::Both, nullptr, out));
    EXPECT_EQ(out, (NodeIdSet{0, 1, 2}));
    // One unknown id fails the whole call, even after a valid one.
    const std::vector<NodeId> missing{0, 77};
    EXPECT_EQ(tx->for_each_neighbor_batch(missing, Direction::Both, nullptr, out).error().kind,
              CoreErrorKind::NodeNotFound);
}

// ---- begin, commit, abort and the writer mutex ----------------------------------------------------------

TEST(WriteTransactionLife, SecondBeginWaitsForTheFirstToEnd) {
    // The three ways a transaction can end: commit, abort and destruction. Each must let the
    // waiting thread in.
    for (int ending = 0; ending < 3; ++ending) {
        SCOPED_TRACE(ending);
        SharedGraphState state;
        auto first = WriteTransaction::begin(state);
        std::atomic<bool> second_began{false};
        std::thread other([&] {
            auto second = WriteTransaction::begin(state);
            second_began = true;
            EXPECT_TRUE(second->create_node({}, {}));
            EXPECT_TRUE(second->commit());
        });
        // Gives the other thread time to get through begin if nothing held it back. A thread that
        // starts late cannot fail the check, because false is the expected value.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(second_began.load());
        ASSERT_TRUE(first->create_node({}, {}));
        if (ending == 0) {
            ASSERT_TRUE(first->commit());
        } else if (ending == 1) {
            first->abort();
        } else {
            first.reset();  // dropped unfinished: rolled back
        }
        // The graph may be read only after the join, when the second transaction has committed.
        other.join();
        EXPECT_TRUE(second_began.load());
        // The second transaction always adds one node; the first one's node is there as well only
        // when it was committed.
        EXPECT_EQ(state.graph.node_count(), ending == 0 ? 2u : 1u);
    }
}

TEST(WriteTransactionLife, TheHoldingThreadIsKnown) {
    SharedGraphState state;
    EXPECT_FALSE(WriteTransaction::held_by_current_thread(state));
    auto tx = WriteTransaction::begin(state);
    EXPECT_TRUE(WriteTransaction::held_by_current_thread(state));
    // Starts as true so that the false expected below can only come from the call in the other
    // thread.
    bool elsewhere = true;
    std::thread([&] { elsewhere = WriteTransaction::held_by_current_thread(state); }).join();
    EXPECT_FALSE(elsewhere);
    ASSERT_TRUE(tx->commit());
    EXPECT_FALSE(WriteTransaction::held_by_current_thread(state));
}

TEST(WriteTransactionLife, DropAndAbortRestoreTheGraphButNotTheIdCounters) {
    SharedGraphState state(base_graph());
    const auto before = tx_test::graph_dump(state.graph);
    {
        // The block ends with the transaction unfinished, so its destructor does the rollback.
        auto tx = WriteTransaction::begin(state);
        const NodeId n = *tx->create_node(Strings{"X"}, {{"a", PV(1)}});
        ASSERT_TRUE(tx->add_label(n, "Y"));
        ASSERT_TRUE(tx->create_edge(n, 0, "T", {}));
    }
    // The dumps agree although the id counters have moved from 3 to 4, so they do not cover the
    // counters, which are checked separately.
    EXPECT_EQ(tx_test::dump_diff(before, tx_test::graph_dump(state.graph)), std::vector<std::string>{});
    EXPECT_EQ(state.graph.next_node_id(), 4u);
    EXPECT_EQ(state.graph.next_edge_id(), 4u);
    auto tx = WriteTransaction::begin(state);
    EXPECT_TRUE(tx->undo_log().empty());
    // Node id 3 was used up by the dropped transaction and is not given out again.
    EXPECT_EQ(*tx->create_node({}, {}), 4u);
    tx->abort();
    EXPECT_EQ(tx_test::dump_diff(before, tx_test::graph_dump(state.graph)), std::vector<std::string>{});
}

TEST(WriteTransactionLife, AbortTakesBackABatchOfEdgesWithTheirAdjacency) {
    SharedGraphState state(base_graph());
    const auto before = tx_test::graph_dump(state.graph);
    auto tx = WriteTransaction::begin(state);
    const NodeId n = *tx->create_node(Strings{"X"}, {});
    std::vector<std::pair<NodeId, NodeId>> batch;
    // For each old node i this adds an edge from n, an edge to n and a loop on i: nine edges,
    // three leaving n and three arriving at it. Node 2 gets a second loop beside edge 2.
    for (NodeId i = 0; i < 3; ++i) batch.insert(batch.end(), {{n, i}, {i, n}, {i, i}});
    ASSERT_TRUE(tx->create_edges("U", batch));
    EXPECT_EQ(*tx->degree(n, Direction::Outgoing), 3u);
    EXPECT_EQ(*tx->degree(n, Direction::Incoming), 3u);
    EXPECT_EQ(tx->edges_with_type("U").size(), 9u);
    tx->abort();
    EXPECT_EQ(tx_test::dump_diff(before, tx_test::graph_dump(state.graph)), std::vector<std::string>{});
}

// Even a transaction without changes gets a commit time, later than its start, and publishes it in
// last_commit_ts.
TEST(WriteTransactionLife, CommitPublishesItsTimeAfterTheBeginTick) {
    SharedGraphState state;
    auto tx = WriteTransaction::begin(state);
    const HybridTimestamp start = tx->start_ts();
    auto ts = tx->commit();
    ASSERT_TRUE(ts);
    EXPECT_GT(ts->packed(), start.packed());
    EXPECT_EQ(state.last_commit_ts.load(), ts->packed());
    EXPECT_EQ(state.writer_active.load(), 0);
}

// ---- version records ---------------------------------------------------------------------------------

TEST(VersionRecords, ArenaStartsANewChunkAfter256AndRecordsNeverMove) {
    // Records are linked by raw pointers such as older, so a record that moved as the arena grew
    // would leave a dangling link.
    VersionArena arena;
    std::vector<VersionRecord*> addresses;
    for (int i = 0; i < 256; ++i)
        addresses.push_back(
            arena.push(VersionRecord{version::NodeAdded{}, nullptr, nullptr, static_cast<std::uint32_t>(i)}));
    EXPECT_EQ(arena.chunk_count(), 1u);
    VersionRecord* last = arena.push(VersionRecord{version::EdgeAdded{}, nullptr, nullptr, 256});
    EXPECT_EQ(arena.chunk_count(), 2u);
    EXPECT_EQ(arena.size(), 257u);
    // Each record's mutation_count was set to its index as a tag, so reading it through the old
    // address shows that the 257th push left the first chunk in place.
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(addresses[static_cast<std::size_t>(i)]->mutation_count, static_cast<std::uint32_t>(i));
    EXPECT_EQ(last->mutation_count, 256u);
}

TEST(VersionRecords, NeverKeptWhileTrackingIsOff) {
    SharedGraphState state(base_graph());
    // Round 0 aborts and round 1 commits. The abort restores node 2 and its edges, so the second
    // round can delete them again.
    for (int round = 0; round < 2; ++round) {
        auto tx = WriteTransaction::begin(state);
        ASSERT_TRUE(tx->set_node_properties(0, {{"k", PV(round)}}));
        ASSERT_TRUE(tx->detach_delete_node(2));
        EXPECT_FALSE(tx->has_deferred_work());
        if (round == 0) {
            tx->abort();
        } else {
            ASSERT_TRUE(tx->commit());
        }
        EXPECT_FALSE(state.graph.has_version_records());
    }
}

TEST(VersionRecords, WhenTrackedRollbackUnlinksOnlyItsOwnRecords) {
    SharedGraphState state(base_graph());
    // Set before begin, and the transaction then reports that it keeps versions.
    state.version_tracking = 1;
    {
        auto tx = WriteTransaction::begin(state);
        EXPECT_FALSE(tx->no_version());
        ASSERT_TRUE(tx->set_node_properties(0, {{"k", PV(2)}}));
        EXPECT_TRUE(tx->has_deferred_work());
        ASSERT_TRUE(tx->commit());
    }
    // The record is read after its transaction has ended: it belongs to the graph's state by then,
    // and its commit time is no longer the uncommitted mark.
    const VersionRecord* committed = state.graph.node_versions().at(0);
    ASSERT_NE(committed, nullptr);
    EXPECT_NE(*committed->commit_time, kUncommitted);
    const auto& change = std::get<version::NodePropertySet>(committed->change);
    // A record keeps the value before the change, 1, while the node itself now holds 2.
    EXPECT_EQ(change.previous, PV(1));
    {
        auto tx = WriteTransaction::begin(state);
        ASSERT_TRUE(tx->set_node_properties(0, {{"k", PV(3)}}));
        ASSERT_TRUE(tx->add_label(0, "Z"));
        // Touches an edge too, so that the abort has records to unlink in both version maps.
        ASSERT_TRUE(tx->delete_edge(1));
        EXPECT_NE(state.graph.node_versions().at(0), committed);
        tx->abort();
    }
    // Compares addresses: the head must be the very record committed earlier, not an equal copy.
    EXPECT_EQ(state.graph.node_versions().at(0), committed);
    EXPECT_EQ(committed->older, nullptr);
    // The edge had no record before, so its entry must be gone from the map altogether.
    EXPECT_FALSE(state.graph.edge_versions().contains(1));
}

}  // namespace
}  // namespace pelmanor
