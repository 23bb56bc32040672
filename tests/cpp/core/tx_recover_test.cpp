// Commit through the logical log and recovery: round trips through a reopen, the replay rules, commit
// failures injected into the log's writes and syncs, and a writer process killed at random moments.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/graph/graph.h"
#include "core/storage/file_io.h"
#include "core/storage/rlog/rlog.h"
#include "core/tx/recover.h"
#include "core/tx/transaction.h"
#include "tx_test_util.h"

namespace pelmanor {
namespace {

using PV = PropertyValue;
using Strings = std::vector<std::string>;
using tx_test::TempDir;

// Recovers on top of an empty graph, so whatever the returned state holds was rebuilt from the log
// at path. With the default checkpoint_lsn of 0 no batch is skipped. The check is EXPECT because
// gtest's ASSERT macros need a function that returns void; a failed recovery therefore comes back
// as null, and each caller has to assert the pointer before using it.
std::unique_ptr<SharedGraphState> open_recovered(const std::string& path, std::uint64_t checkpoint_lsn = 0) {
    auto state = recover(path, Graph(), checkpoint_lsn);
    EXPECT_TRUE(state) << state.error().message();
    return state ? std::move(*state) : nullptr;
}

// Recognises a refusal by its wording, since the error text is all this looks at. Rewording that
// message would turn a skipped case into a failing one.
bool unavailable(const CoreResult<void>& r) {
    return !r && r.error().text.find("not available yet") != std::string::npos;
}

// A run of committed transactions that uses every data operation, with an aborted one and failed
// operations in between.
void write_history(SharedGraphState& state) {
    {
        // The ids used below rely on the state starting empty: this loop makes nodes 0 to 4, with
        // Even on 0, 2 and 4, Odd on 1 and 3, and N on all five. The helper returns void so that
        // it can use ASSERT, but a failed ASSERT only leaves the helper and the calling test runs
        // on.
        auto tx = WriteTransaction::begin(state);
        for (int i = 0; i < 5; ++i) {
            ASSERT_TRUE(tx->create_node(Strings{i % 2 ? "Odd" : "Even", "N"},
                                        {{"i", PV(i)}, {"name", PV("n" + std::to_string(i))}}));
        }
        // The four edges get ids 0 to 3 in this order: 0 is 0->1, 1 is 1->2, 2 is the loop on node
        // 2, and 3 is 3->4. Later steps address them by these numbers, so a new edge has to go
        // after them.
        ASSERT_TRUE(tx->create_edge(0, 1, "R", {}));
        ASSERT_TRUE(tx->create_edge(1, 2, "R", {{"w", PV(1.5)}}));
        ASSERT_TRUE(tx->create_edge(2, 2, "Loop", {}));
        ASSERT_TRUE(tx->create_edge(3, 4, "S", {{"list", PV(PV::List{PV(1), PV("x")})}}));
        ASSERT_TRUE(tx->commit());
    }
    {
        auto tx = WriteTransaction::begin(state);
        // Node 0 loses its name here and keeps just i = 100, so a replay that merged properties
        // instead of replacing them would show up in the dump.
        ASSERT_TRUE(tx->set_node_properties(0, {{"i", PV(100)}}));  // replaces the whole set
        ASSERT_TRUE(tx->add_label(1, "Extra"));
        ASSERT_TRUE(tx->remove_label(2, "N"));
        // Edges 0 and 1 both touch node 1, so the plain delete is refused. The transaction stays
        // usable after the refusal and still commits the changes around it.
        EXPECT_FALSE(tx->delete_node(1));  // still has edges: no trace
        ASSERT_TRUE(tx->set_edge_properties(0, {{"since", PV(2020)}}));
        // An in-place edit bypasses the transaction's own setters, so the two hooks have to
        // bracket it: one while the old value is still in the record, the other once the new value
        // is in. The tag must survive a reopen like a change made through set_node_properties.
        auto rec = tx->node_mut(3);
        ASSERT_TRUE(rec);
        tx->before_node_property_change(3, "tag");
        (*rec)->properties.insert(tx->register_property_key("tag"), PV("in-place"));
        tx->after_node_property_change(3, "tag");
        ASSERT_TRUE(tx->commit());
    }
    {
        auto tx = WriteTransaction::begin(state);  // aborted: nothing of it may come back
        ASSERT_TRUE(tx->create_node(Strings{"Ghost"}, {}));
        // Node 0 and its edge 0 are both still present in the final graph, so a replayed piece of
        // this transaction would be visible as a loss as well as by the extra Ghost node.
        ASSERT_TRUE(tx->detach_delete_node(0));
        tx->abort();
    }
    {
        auto tx = WriteTransaction::begin(state);
        ASSERT_TRUE(tx->delete_edge(3));
        // Takes edge 1 and the loop, edge 2, along with the node; the loop has node 2 at both ends
        // and must be removed just once. Edge 3 went the step before, so nodes 0, 1, 3 and 4
        // remain, with edge 0 as the last edge.
        ASSERT_TRUE(tx->detach_delete_node(2));
        // The id is read from the result instead of being written as a number, because the aborted
        // transaction above also created a node and a rollback is not required to hand its id
        // back.
        const NodeId n = *tx->create_node({}, {});
        ASSERT_TRUE(tx->create_edge(n, 4, "T", {}));
        // Nodes and an edge that are created and deleted within one transaction leave nothing in
        // the final graph, but replay still has to get through them in their original order.
        ASSERT_TRUE(tx->detach_delete_node(n));
        ASSERT_TRUE(tx->delete_node(*tx->create_node({}, {})));
        ASSERT_TRUE(tx->commit());
    }
}

// Each open sits in its own scope, so the transaction and the state are destroyed before the same
// path is recovered again. The dump is taken from the live graph just before that, which makes it
// the reference for what the log must reproduce.
TEST(Recover, CommittedHistoryComesBackAfterReopen) {
    TempDir dir;
    const std::string path = dir / "db.pmdb";
    std::vector<std::string> expected;
    {
        auto state = open_recovered(path);
        ASSERT_TRUE(state);
        write_history(*state);
        // The false argument keeps the memory estimate out of the comparison: write_history edits
        // node 3 in place, and the estimate does not follow such edits.
        expected = tx_test::graph_dump(state->graph, false);
    }
    {
        auto state = open_recovered(path);
        ASSERT_TRUE(state);
        EXPECT_EQ(tx_test::dump_diff(expected, tx_test::graph_dump(state->graph, false)), Strings{});
        // Appending continues after recovery, and a third open sees it.
        auto tx = WriteTransaction::begin(*state);
        // Replay runs with logging turned off; a transaction begun after recovery must not inherit
        // that, or its commit would be missing from the third open.
        EXPECT_FALSE(tx->no_log());
        ASSERT_TRUE(tx->create_node(Strings{"After"}, {}));
        ASSERT_TRUE(tx->commit());
        expected = tx_test::graph_dump(state->graph, false);
    }
    auto state = open_recovered(path);
    ASSERT_TRUE(state);
    EXPECT_EQ(tx_test::dump_diff(expected, tx_test::graph_dump(state->graph, false)), Strings{});
}

TEST(Recover, ChangesRolledBackInsideATransactionAreNotLogged) {
    TempDir dir;
    const std::string path = dir / "db.pmdb";
    std::vector<std::string> expected;
    {
        auto state = open_recovered(path);
        ASSERT_TRUE(state);
        auto tx = WriteTransaction::begin(*state);
        ASSERT_TRUE(tx->create_node(Strings{"Kept"}, {{"v", PV(1)}}));
        ASSERT_TRUE(tx->commit());
        // The right-hand side runs before the old handle is replaced, so the second transaction
        // begins while the first object still exists. That works because the first has already
        // been committed.
        tx = WriteTransaction::begin(*state);
        ASSERT_TRUE(tx->set_node_properties(0, {{"v", PV(2)}}));
        ASSERT_TRUE(tx->create_node(Strings{"Gone"}, {}));
        // Unlike a drop, this leaves the handle in use: the pending operations and both changes
        // are gone, yet add_label and commit below go through on the same transaction.
        tx->rollback();
        EXPECT_TRUE(tx->op_list().empty());
        // Saved again after the rollback, so a second rollback would also restore it.
        ASSERT_TRUE(tx->add_label(0, "Later"));
        // Node 0 was already saved once before the rollback. Had the transaction still counted it
        // as saved, this list would be empty and the new label could not be undone.
        EXPECT_EQ(tx_test::undo_of(*tx), Strings{"NodeChanged 0"});
        ASSERT_TRUE(tx->commit());
        expected = tx_test::graph_dump(state->graph, false);
    }
    auto state = open_recovered(path);
    ASSERT_TRUE(state);
    EXPECT_EQ(tx_test::dump_diff(expected, tx_test::graph_dump(state->graph, false)), Strings{});
    // 1 is the committed value; 2 would mean that the rolled-back write had reached the log.
    EXPECT_EQ(*state->graph.node_property(0, "v"), PV(1));
    EXPECT_TRUE(state->graph.nodes_with_label("Gone").empty());
}

TEST(Recover, BatchesCoveredByTheCheckpointAreNotReplayed) {
    TempDir dir;
    const std::string path = dir / "db.pmdb";
    std::uint64_t after_first = 0;
    {
        auto state = open_recovered(path);
        ASSERT_TRUE(state);
        auto tx = WriteTransaction::begin(*state);
        ASSERT_TRUE(tx->create_node(Strings{"First"}, {}));
        ASSERT_TRUE(tx->commit());
        // The next LSN after the first commit is the boundary between the two batches: the first
        // lies below it, the second starts at it.
        after_first = state->rlog->next_lsn();
        tx = WriteTransaction::begin(*state);
        ASSERT_TRUE(tx->create_node(Strings{"Second"}, {}));
        ASSERT_TRUE(tx->commit());
    }
    // The base graph is empty even though the LSN claims that the first batch is already in it, so
    // skipping becomes visible: First is absent. Second still gets id 1, the id it was logged
    // with, and not the 0 that a fresh graph would hand out.
    auto state = open_recovered(path, after_first);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->graph.node_ids(), std::vector<NodeId>{1});
    EXPECT_EQ(state->graph.nodes_with_label("Second"), std::vector<NodeId>{1});
}

TEST(Recover, ReplayThatCannotApplyFailsTheOpenAndChangesNoFile) {
    TempDir dir;
    const std::string path = dir / "db.pmdb";
    {
        Graph g;
        // Node 5 is put straight into the starting graph, outside any transaction, so the log
        // holds its deletion but not its creation.
        ASSERT_TRUE(g.create_node_with_id(5, {}, {}));
        auto state = recover(path, std::move(g), 0);
        ASSERT_TRUE(state);
        auto tx = WriteTransaction::begin(**state);
        ASSERT_TRUE(tx->delete_node(5));
        ASSERT_TRUE(tx->commit());
    }
    // Read after the first state is closed, so the bytes are final and any difference at the end
    // must come from the failed open.
    const auto segment = rlog_test::file_bytes(dir / "db.pmdb.rlog.0000000000");
    // Opened against a graph that never held node 5 (as if its checkpoint were lost).
    auto state = recover(path, Graph(), 0);
    ASSERT_FALSE(state);
    // The replay error is wrapped with the segment path and the LSN of the batch, here 0 because
    // the delete is the first thing committed to a new log.
    EXPECT_EQ(state.error().message(), "WAL recovery failed: rlog replay: segment " +
                                           (dir / "db.pmdb.rlog.0000000000") +
                                           ", LSN 0: DeleteNode: node node#5 not found");
    EXPECT_EQ(rlog_test::file_bytes(dir / "db.pmdb.rlog.0000000000"), segment);
}

TEST(Recover, ReplayTable) {
    struct Case {
        const char* name;
        LogOp op;
        bool applies;         // applied, or passed over as already done
        const char* message;  // the error when it does not apply
    };
    // The rows share one small graph: nodes 0 and 1 joined by edge 0. That is why deleting node 0
    // and creating node 1 are refused, while ids 42, 7 and 9 are free.
    const std::vector<Case> cases = {
        {"unknown node constraint code", logop::CreateConstraint{"c", "L", "k", 5}, false,
         "serialization error: rlog replay: unknown constraint kind 5"},
        {"unknown edge constraint code", logop::CreateConstraint{"c", "T", "k", 122}, false,
         "serialization error: rlog replay: unknown constraint kind 122"},
        {"unknown similarity", logop::CreateVectorIndex{"v", "L", "k", 3, "manhattan", {1, 2, 3, 4}, 0},
         false, "serialization error: rlog replay: unknown similarity 'manhattan'"},
        {"unknown analyzer", logop::CreateFulltextIndex{"f", {"L"}, {"k"}, "klingon"}, false,
         "serialization error: rlog replay: unknown fulltext analyzer 'klingon'"},
        {"drop of a missing index", logop::DropIndex{"gone"}, true, nullptr},
        {"drop of a missing constraint", logop::DropConstraint{"gone"}, true, nullptr},
        {"drop of a missing edge index", logop::DropEdgeIndex{"gone"}, true, nullptr},
        {"drop of a missing vector index", logop::DropVectorIndex{"gone"}, true, nullptr},
        {"drop of a missing full-text index", logop::DropFulltextIndex{"gone"}, true, nullptr},
        {"drop of a missing point index", logop::DropPointIndex{"gone"}, true, nullptr},
        {"drop of a missing text index", logop::DropTextIndex{"gone"}, true, nullptr},
        {"node that still has edges", logop::DeleteNode{0}, false, "node node#0 still has edges attached"},
        {"node id in use", logop::CreateNode{1, {}, {}}, false, "invalid format: node node#1 already exists"},
        {"edge from a missing node", logop::CreateEdge{9, 42, 0, "R", {}}, false,
         "source node node#42 not found"},
        {"properties of a missing edge", logop::SetEdgeProperties{42, {}}, false, "edge edge#42 not found"},
        {"label of a missing node", logop::AddLabel{42, "L"}, false, "node node#42 not found"},
        {"node created with its logged id", logop::CreateNode{7, {"L"}, {{"k", PV(1)}}}, true, nullptr},
        {"edge created with its logged id", logop::CreateEdge{9, 1, 0, "R", {{"w", PV(2)}}}, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each row, so an operation that applies, such as creating node 7, cannot
        // influence the rows after it.
        Graph g;
        ASSERT_TRUE(g.create_node_with_id(0, {}, {}));
        ASSERT_TRUE(g.create_node_with_id(1, {}, {}));
        ASSERT_TRUE(g.create_edge_with_id(0, 0, 1, "R", {}));
        SharedGraphState state(std::move(g));
        auto tx = WriteTransaction::begin(state);
        tx->set_no_log();
        auto r = replay_log_op(*tx, c.op);
        if (c.applies) {
            EXPECT_TRUE(r) << r.error().message();
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message(), c.message);
        }
        // Replayed operations must not be queued for logging again, whether they applied or
        // failed; otherwise recovery would append the log's content to itself.
        EXPECT_TRUE(tx->op_list().empty());
    }
    SharedGraphState state;
    auto tx = WriteTransaction::begin(state);
    tx->set_no_log();
    ASSERT_TRUE(replay_log_op(*tx, logop::CreateNode{7, {"L"}, {{"k", PV(1)}}}));
    // Creating a node with logged id 7 moves the counter to 8, past the replayed id, so later
    // creates cannot collide with it.
    EXPECT_EQ(state.graph.next_node_id(), 8u);
    EXPECT_EQ(*state.graph.node_property(7, "k"), PV(1));
}

TEST(Recover, ConstraintCodesReachTheMatchingOperation) {
    // Which Graph operation a code reaches shows in its refusal while constraints are not built yet, and
    // in the registry once they are.
    struct Case {
        std::uint8_t code;
        // Either one key or several joined with the \x1f character. The composite row splits its
        // literal in two because b is a hex digit and would otherwise be read as part of the
        // escape.
        const char* property;
        bool on_edges;
        ConstraintKind kind;
    };
    const std::vector<Case> cases = {
        {1, "k", false, ConstraintKind::unique()},
        {2, "k", false, ConstraintKind::exists()},
        {3, "k", false, ConstraintKind::node_key()},
        {11, "k", false, ConstraintKind::property_type(ConstraintPropertyType::Integer)},
        {101, "k", true, ConstraintKind::unique()},
        {121, "k", true, ConstraintKind::property_type(ConstraintPropertyType::List)},
        {3,
         "a\x1f"
         "b",
         false, ConstraintKind::node_key()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.code));
        SharedGraphState state;
        auto tx = WriteTransaction::begin(state);
        tx->set_no_log();
        auto r = replay_log_op(*tx, logop::CreateConstraint{"c", "L", c.property, c.code});
        if (unavailable(r)) continue;
        ASSERT_TRUE(r) << r.error().message();
        const Constraint* made = state.graph.constraints().find("c");
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->on_edges, c.on_edges);
        EXPECT_TRUE(made->kind == c.kind);
        // The first key is kept apart from further_keys, so "k" gives 0 and the joined a and b,
        // three characters long, give 1.
        EXPECT_EQ(made->further_keys.size(), std::string(c.property).size() > 1 ? 1u : 0u);
        // Turning logging off does not turn undo off: the created constraint still leaves one
        // entry, so the replaying transaction can be rolled back.
        EXPECT_EQ(tx->undo_log().size(), 1u);
    }
}

// A logged commit is held to what replay checks again (constraints, valid text): one that would fail
// those checks fails, rolls back and logs nothing, so the next open still replays everything that was
// acknowledged.
TEST(Recover, CommitThatReplayWouldRefuseIsRefusedAndLogsNothing) {
    TempDir dir;
    const std::string path = dir / "db.pmdb";
    struct Case {
        const char* name;
        // The write itself has to succeed; the violation is meant to surface at commit.
        std::function<CoreResult<void>(WriteTransaction&)> write;
        const char* message;
    };
    // Each row clashes with the data committed below. The first relies on 1.0 counting as equal to
    // the integer 1 that node 0 holds in u.
    const std::vector<Case> cases = {
        {"unique, single key",
         [](WriteTransaction& tx) { return tx.create_node_with_id(10, Strings{"P"}, {{"u", PV(1.0)}}); },
         "constraint violation: node(0) already exists with label `P` and property `u`"},
        {"unique, composite",
         [](WriteTransaction& tx) {
             // Id 10 can be used again because the previous row was rolled back. Without a u the
             // node passes the single-key constraint, so the clash with node 1's ("x", 2) is what
             // gets reported.
             return tx.create_node_with_id(10, Strings{"P"}, {{"a", PV("x")}, {"b", PV(2)}});
         },
         "constraint violation: node(1) already exists with label `P` and the same (a, b) tuple"},
        {"existence, through a label",
         [](WriteTransaction& tx) { return tx.add_label(2, "Q"); },
         "constraint violation: node(2) with label `Q` must have property `q`"},
        {"relationship unique, no index to ask",
         [](WriteTransaction& tx) { return tx.set_edge_properties(1, {{"w", PV(5)}}); },
         "constraint violation: relationship(0) already exists with type `R` and property `w`"},
        {"relationship key on a compact edge",
         [](WriteTransaction& tx) { return tx.create_edge_with_id(5, 0, 1, "K", {}); },
         "constraint violation: relationship(5) of type `K` must have property `id`"},
        {"a property key that is not UTF-8",
         [](WriteTransaction& tx) { return tx.set_node_properties(2, {{std::string("s\xff", 2), PV(1)}}); },
         "serialization error: commit: a property key is not valid UTF-8"},
    };
    std::vector<std::string> expected;
    {
        auto state = open_recovered(path);
        ASSERT_TRUE(state);
        auto tx = WriteTransaction::begin(*state);
        ASSERT_TRUE(tx->create_node_constraint("pu", "P", "u", ConstraintKind::unique()));
        const Strings ab{"a", "b"};
        ASSERT_TRUE(tx->create_composite_constraint("pab", "P", ab, ConstraintKind::unique(), false));
        ASSERT_TRUE(tx->create_node_constraint("qq", "Q", "q", ConstraintKind::exists()));
        ASSERT_TRUE(tx->create_edge_constraint("rw", "R", "w", ConstraintKind::unique()));
        // On a relationship the key kind also demands that the property exists, which is what the
        // row with the property-less edge 5 runs into.
        ASSERT_TRUE(tx->create_edge_constraint("kid", "K", "id", ConstraintKind::node_key()));
        ASSERT_TRUE(tx->create_node_with_id(0, Strings{"P"}, {{"u", PV(1)}}));
        // Node 0 has no a or b and node 1 has no u. Missing values do not count as duplicates, so
        // this setup commits under both unique constraints on P.
        ASSERT_TRUE(tx->create_node_with_id(1, Strings{"P"}, {{"a", PV("x")}, {"b", PV(2)}}));
        ASSERT_TRUE(tx->create_node_with_id(2, Strings{}, {}));
        ASSERT_TRUE(tx->create_edge_with_id(0, 0, 1, "R", {{"w", PV(5)}}));
        // The 6 keeps the two R edges distinct until a row sets it to 5, the value on edge 0.
        ASSERT_TRUE(tx->create_edge_with_id(1, 1, 0, "R", {{"w", PV(6)}}));
        ASSERT_TRUE(tx->commit());
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            auto bad = WriteTransaction::begin(*state);
            ASSERT_TRUE(c.write(*bad));
            auto committed = bad->commit();
            ASSERT_FALSE(committed);
            EXPECT_EQ(committed.error().message(), c.message);
        }
        // Taken after all the refusals, so the last comparison checks both halves: a write left in
        // memory would make the dumps differ, and one left in the log would make the reopen fail
        // or differ.
        expected = tx_test::graph_dump(state->graph, false);
    }
    auto state = open_recovered(path);
    ASSERT_TRUE(state);
    EXPECT_EQ(tx_test::dump_diff(expected, tx_test::graph_dump(state->graph, false)), Strings{});
}

}  // namespace
}  // namespace pelmanor
