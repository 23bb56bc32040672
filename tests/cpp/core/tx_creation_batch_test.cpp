// Creation batches of the write transaction against the same creations made one by one: the graph, the
// logged operations, the undo entries, the change events, the version records, what the log brings back
// after a reopen and what an abort leaves must all be the same.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <functional>
#include <string>
#include <vector>

#include "core/graph/events.h"
#include "core/graph/graph.h"
#include "core/storage/rlog/reader.h"
#include "core/tx/recover.h"
#include "core/tx/transaction.h"
#include "tx_test_util.h"

namespace pelmanor {
namespace {

using PV = PropertyValue;
using Strings = std::vector<std::string>;
using tx_test::TempDir;

// Nodes 0 (:A {k: 1}) and 1; edge 0: 0->1 R.
Graph small_graph() {
    // The seed for each run here. Its explicit ids fix the numbering the cases rely on: nodes 0
    // and 1 and edge 0 are taken, so a fresh transaction's first node is 2 and its first edge is
    // 1. Adding an element here shifts the ids written into the cases.
    Graph g;
    EXPECT_TRUE(g.create_node_with_id(0, Strings{"A"}, {{"k", PV(1)}}));
    EXPECT_TRUE(g.create_node_with_id(1, {}, {}));
    EXPECT_TRUE(g.create_edge_with_id(0, 0, 1, "R", {}));
    return g;
}

// Rows own their property maps. The batch elements built from them hold only pointers, so the rows
// must outlive the create call.
struct NodeRow {
    Strings labels;
    PropertyValue::Map properties;
};
struct EdgeRow {
    NodeId source;
    NodeId target;
    std::string type;
    PropertyValue::Map properties;
};

// Everything a run of creations leaves in an open transaction, and the failure it ended with (if any).
struct Trace {
    std::vector<std::string> graph, ops, undo, events;
    std::uint32_t mutations = 0;
    std::size_t versions = 0;
    std::string error;
};

// Call it while the transaction is still open and before its commit: the operations, undo entries
// and version records are read from the transaction itself. It also takes the captured change
// events.
Trace trace_of(SharedGraphState& state, WriteTransaction& tx, const std::string& error) {
    Trace t;
    t.graph = tx_test::graph_dump(state.graph, false);
    t.ops = tx_test::ops_of(tx);
    t.undo = tx_test::undo_of(tx);
    t.events = tx_test::events_text(take_change_events());
    t.mutations = tx.mutation_count();
    t.versions = tx.version_arena().size();
    t.error = error;
    return t;
}

// The nodes then the edges, in batches or one by one; the first failure ends the run.
std::string create_rows(WriteTransaction& tx, const std::vector<NodeRow>& nodes, const std::vector<EdgeRow>& edges,
                        bool batch) {
    // Both branches must stop at the same point with the same message, since the error text is
    // part of the compared trace. Nodes come first because edge rows refer to them by id.
    if (batch) {
        std::vector<WriteTransaction::NodeToCreate> n;
        for (const NodeRow& row : nodes) n.push_back({row.labels, &row.properties});
        std::vector<NodeId> ids;
        // A failed node batch returns before the id count is checked and before any edge is tried.
        if (auto ok = tx.create_node_batch(n, &ids); !ok) return ok.error().message();
        EXPECT_EQ(ids.size(), nodes.size());
        std::vector<WriteTransaction::EdgeToCreate> e;
        for (const EdgeRow& row : edges) e.push_back({row.source, row.target, row.type, &row.properties});
        // Edges made before the failing one stay in the transaction, as they do in the loop below;
        // the caller decides whether to abort or commit them.
        if (auto ok = tx.create_edge_batch(e); !ok) return ok.error().message();
        return {};
    }
    for (const NodeRow& row : nodes)
        if (auto ok = tx.create_node(row.labels, row.properties); !ok) return ok.error().message();
    for (const EdgeRow& row : edges)
        if (auto ok = tx.create_edge(row.source, row.target, row.type, row.properties); !ok)
            return ok.error().message();
    return {};
}

struct BatchCase {
    const char* name;
    std::vector<NodeRow> nodes;
    std::vector<EdgeRow> edges;
};

// New nodes are numbered from 2. In the first case nodes 2, 3 and 4 are made, so edge 4->4 is a
// self-loop on a new node, and 0->2 and 3->1 join new nodes to the seed. In the second, 2->0 is
// made, 2->99 fails and the valid 0->2 is never reached. In the third, 77->0 fails at once, so
// 0->1 is not made either.
std::vector<BatchCase> batch_cases() {
    return {
        {"labels, properties and edges with and without properties",
         {{{"P", "Q"}, {{"name", PV("x")}, {"n", PV(2)}}}, {{}, {}}, {{"P"}, {{"f", PV(0.5)}, {"b", PV(true)}}}},
         {{2, 3, "T", {{"w", PV(1.5)}}}, {4, 4, "LOOP", {}}, {0, 2, "T", {{"s", PV("y")}}}, {3, 1, "U", {}}}},
        {"an edge to a missing node stops the batch after the ones before it",
         {{{"P"}, {{"k", PV(1)}}}},
         {{2, 0, "T", {{"w", PV(1)}}}, {2, 99, "T", {}}, {0, 2, "T", {}}}},
        {"an edge from a missing node first of all",
         {},
         {{77, 0, "T", {{"w", PV(1)}}}, {0, 1, "T", {}}}},
        {"nothing at all", {}, {}},
    };
}

TEST(CreationBatch, SameTraceAsOneByOneThenSameGraphAfterAbortAndAfterReplay) {
    for (const BatchCase& c : batch_cases()) {
        SCOPED_TRACE(c.name);
        Trace traces[2];
        std::vector<std::string> replayed[2];
        // Slot 0 is the one-by-one run and slot 1 the batch run. Each gets its own directory and a
        // fresh seed graph, so ids and log contents start out equal and can be compared directly.
        for (int batch = 0; batch < 2; ++batch) {
            TempDir dir;
            const std::string path = dir / "db.pmdb";
            {
                auto state = recover(path, small_graph(), 0);
                ASSERT_TRUE(state) << state.error().message();
                (*state)->version_tracking = 1;
                // An aborted run leaves the graph as it was.
                const auto before = tx_test::graph_dump((*state)->graph, false);
                {
                    // The inner scope ends this transaction before the next one begins. The result
                    // is ignored on purpose: in the failing cases the abort has to undo a run that
                    // stopped halfway. The rows name ids from 2 up, so the run after it builds the
                    // intended edges only if the abort also gave the ids back.
                    auto tx = WriteTransaction::begin(**state);
                    (void)create_rows(*tx, c.nodes, c.edges, batch == 1);
                    tx->abort();
                }
                EXPECT_EQ(tx_test::dump_diff(before, tx_test::graph_dump((*state)->graph, false)),
                          std::vector<std::string>{});
                auto tx = WriteTransaction::begin(**state);
                // Events left over from the aborted run are thrown away first, and capture is on
                // only around the creations, so the trace holds nothing from the setup or the
                // commit.
                take_change_events();
                set_change_capture(true);
                const std::string error = create_rows(*tx, c.nodes, c.edges, batch == 1);
                set_change_capture(false);
                traces[batch] = trace_of(**state, *tx, error);
                // The commit must succeed even when the creations ended in an error. In the
                // missing-node case it stores node 2 and edge 2->0, the part that was made before
                // the failure.
                ASSERT_TRUE(tx->commit());
                (*state)->version_tracking = 0;
            }
            // The log alone brings the committed creations back.
            auto reopened = recover(path, small_graph(), 0);
            // The same seed has to be passed in again: the log adds the committed creations on top
            // of it.
            ASSERT_TRUE(reopened) << reopened.error().message();
            replayed[batch] = tx_test::graph_dump((*reopened)->graph, false);
        }
        EXPECT_EQ(traces[1].graph, traces[0].graph);
        EXPECT_EQ(traces[1].ops, traces[0].ops);
        EXPECT_EQ(traces[1].undo, traces[0].undo);
        EXPECT_EQ(traces[1].events, traces[0].events);
        EXPECT_EQ(traces[1].mutations, traces[0].mutations);
        EXPECT_EQ(traces[1].versions, traces[0].versions);
        EXPECT_EQ(traces[1].error, traces[0].error);
        // Each creation gives one undo entry and one change event, so the two counts must agree,
        // also for a run cut short.
        EXPECT_EQ(traces[0].events.size(), traces[0].undo.size());
        // The trace's graph was dumped before the commit, so this also shows that committing and
        // replaying change nothing in it.
        EXPECT_EQ(replayed[1], traces[1].graph);
        EXPECT_EQ(replayed[0], replayed[1]);
    }
}

// Ranges long enough to be encoded on the pool in several windows, with an operation queued between them:
// the log holds exactly the records that encoding every operation in order gives, and replays the graph.
TEST(CreationBatch, LongRangesLogTheRecordsOfEncodingEachOperationInOrder) {
    TempDir dir;
    const std::string path = dir / "db.pmdb";
    std::vector<std::vector<std::uint8_t>> expected;
    std::vector<std::string> committed;
    {
        auto state = recover(path, small_graph(), 0);
        ASSERT_TRUE(state) << state.error().message();
        auto tx = WriteTransaction::begin(**state);
        constexpr std::size_t kNodes = 70000;
        constexpr std::size_t kEdges = 140001;
        // Sized up front because each batch element keeps a pointer into this vector; growing it
        // while filling would move the maps and leave those pointers dangling. The same holds for
        // the edge properties below.
        std::vector<PropertyValue::Map> node_props(kNodes);
        const Strings labels{"P"};
        std::vector<WriteTransaction::NodeToCreate> nodes;
        for (std::size_t i = 0; i < kNodes; ++i) {
            node_props[i] = {{"name", PV("n" + std::to_string(i))}, {"i", PV(static_cast<std::int64_t>(i))}};
            // Gives a third of the nodes one more property of another type, so record lengths vary
            // along the range: node 3 gets 1.5, node 4 gets none.
            if (i % 3 == 0) node_props[i].emplace("odd", PV(i * 0.5));
            nodes.push_back({labels, &node_props[i]});
        }
        std::vector<NodeId> ids;
        ASSERT_TRUE(tx->create_node_batch(nodes, &ids));
        // This queues an operation between the node range and the edge range. Its record must land
        // after all the node creations and before the first edge.
        ASSERT_TRUE(tx->set_node_properties(ids[5], {{"k", PV(7)}}));
        std::vector<PropertyValue::Map> edge_props(kEdges);
        std::vector<WriteTransaction::EdgeToCreate> edges;
        for (std::size_t i = 0; i < kEdges; ++i) {
            // Odd edges keep an empty map, so records with and without properties alternate.
            if (i % 2 == 0) edge_props[i] = {{"w", PV(static_cast<std::int64_t>(i))}};
            // Neither multiplier shares a factor with 70000, so 70000 steps in a row visit every
            // node once as source and once as target. Edge 1 runs from ids[7919] to ids[34729],
            // since 104729 - 70000 = 34729. Every thousandth edge is a self-loop, and edge i +
            // 70000 repeats the ends and type of edge i, which adds parallel edges.
            edges.push_back({ids[(i * 7919) % kNodes], ids[(i * 104729) % kNodes], i % 5 == 0 ? "A" : "B",
                             &edge_props[i]});
        }
        ASSERT_TRUE(tx->create_edge_batch(edges));
        // Taken before the commit, this is the reference: the operations in order, each encoded
        // singly on this thread, against which the log's bytes are compared.
        auto ops = tx->logged_ops();
        ASSERT_TRUE(ops) << ops.error().message();
        // The creations alone are 70000 + 140001 = 210001 operations; the property change must
        // come on top of them.
        ASSERT_GT(ops->size(), kNodes + kEdges);
        for (const LogOp& op : *ops) {
            auto payload = encode_log_op(op);
            ASSERT_TRUE(payload) << payload.error().message();
            expected.push_back(std::move(*payload));
        }
        committed = tx_test::graph_dump((*state)->graph, false);
        ASSERT_TRUE(tx->commit());
    }
    // The scope above has closed the transaction and its state, so the log is read from disk as a
    // later process would find it.
    auto read = read_rlog(dir.path(), "db.pmdb", 0);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_FALSE(read->stop.has_value());
    ASSERT_FALSE(read->batches.empty());
    // The transaction committed here is the last one in the log, so its records are in the last
    // batch.
    const std::vector<std::vector<std::uint8_t>>& logged = read->batches.back().ops;
    ASSERT_EQ(logged.size(), expected.size());
    // Stops at the first differing record and names its index, instead of printing two lists of
    // over 200000 records.
    for (std::size_t i = 0; i < logged.size(); ++i) ASSERT_EQ(logged[i], expected[i]) << "record " << i;
    auto reopened = recover(path, small_graph(), 0);
    ASSERT_TRUE(reopened) << reopened.error().message();
    EXPECT_EQ(tx_test::graph_dump((*reopened)->graph, false), committed);
}

// A bulk caller's many batches of a few thousand elements: 32 node batches in a row (one run longer than
// a window of the commit's encoding), then node and edge batches taking turns with an operation queued
// between some of them. The elements `bad` names (batch, index) get a name that is not UTF-8: a label for
// the even places of the list, a property key for the odd ones. Batches when `batch`, else the same
// creations one by one.
std::string create_many(WriteTransaction& tx, const std::vector<std::pair<std::size_t, std::size_t>>& bad,
                        bool batch) {
    const Strings labels{"P"};
    const Strings bad_labels{"P", "bad\xff"};
    std::vector<NodeId> made;
    for (std::size_t b = 0; b < 42; ++b) {
        // Batches 0, 3, 6 and so on have 500 nodes and the others 3000, so batch borders fall at
        // uneven places. The first 32 batches hold 11 * 500 + 21 * 3000 = 68500 nodes.
        const std::size_t n = b % 3 == 0 ? 500 : 3000;
        // These maps live for one round only, while the log is written at commit. The transaction
        // therefore must not need the elements' pointers once the create call has returned.
        std::vector<PropertyValue::Map> props(n);
        std::vector<WriteTransaction::NodeToCreate> nodes;
        for (std::size_t i = 0; i < n; ++i) {
            props[i] = {{"name", PV("n" + std::to_string(b) + "." + std::to_string(i))}};
            bool bad_label = false;
            // The place k in the list, not the position in the batch, picks the kind of bad text.
            // For {20, 2000}, {20, 5}, {31, 1000}, nodes 2000 of batch 20 and 1000 of batch 31 get
            // the bad label, and node 5 of batch 20 gets the bad key.
            for (std::size_t k = 0; k < bad.size(); ++k) {
                if (bad[k] != std::pair{b, i}) continue;
                if (k % 2 == 0) bad_label = true;
                else props[i].emplace("key\xff", PV(1));
            }
            nodes.push_back({bad_label ? bad_labels : labels, &props[i]});
        }
        if (batch) {
            if (auto ok = tx.create_node_batch(nodes, &made); !ok) return ok.error().message();
        } else {
            for (const auto& node : nodes) {
                auto id = tx.create_node(node.labels, *node.properties);
                if (!id) return id.error().message();
                made.push_back(*id);
            }
        }
        // Nothing else is queued during the first 32 batches, so their nodes form one unbroken run
        // of creations.
        if (b < 32) continue;
        // Applies to batches 33, 36 and 39. The index is at most 39 * 11 = 429, which is inside
        // even the first batch of 500, so the change always hits a node made long before.
        if (b % 3 == 0)
            if (auto ok = tx.set_node_properties(made[b * 11], {{"set", PV(static_cast<std::int64_t>(b))}}); !ok)
                return ok.error().message();
        // Batches 33, 35, 37, 39 and 41 are each followed by 3000 edges. Adding b shifts the
        // sources, so the edge batches do not all join the same pairs.
        if (b % 2 == 1) {
            std::vector<PropertyValue::Map> weights(3000);
            std::vector<WriteTransaction::EdgeToCreate> edges;
            for (std::size_t i = 0; i < weights.size(); ++i) {
                if (i % 3 != 0) weights[i] = {{"w", PV(static_cast<double>(i) / 4)}};
                edges.push_back({made[(i * 7919 + b) % made.size()], made[(i * 104729) % made.size()],
                                 i % 5 == 0 ? "A" : "B", &weights[i]});
            }
            if (batch) {
                if (auto ok = tx.create_edge_batch(edges); !ok) return ok.error().message();
            } else {
                for (const auto& e : edges)
                    if (auto ok = tx.create_edge(e.source, e.target, e.edge_type, *e.properties); !ok)
                        return ok.error().message();
            }
        }
    }
    // Bad texts do not fail the creation: an empty result is expected here even when some were
    // given, and the error appears only at commit.
    return {};
}

// The batches' elements are logged as long runs, encoded and framed on the pool: on one thread or many, the
// log holds exactly the records of encoding every operation in order, and a text that cannot be logged
// fails the commit with the first such element's error, as one by one, logging nothing.
TEST(CreationBatch, ManyBatchesLogAsEachOperationInOrderOnAnyPool) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::size_t, std::size_t>> bad;
        const char* first_bad;  // what the error names
    };
    const std::vector<Case> cases = {
        {"every text valid", {}, ""},
        {"bad texts in two pieces of one window, the later one listed first, and in a later window",
         {{20, 2000}, {20, 5}, {31, 1000}},
         "a property key"},
        {"a bad text in the first element", {{0, 0}}, "a label"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string errors[2];
        std::vector<std::vector<std::uint8_t>> logged[2];
        // The same work is committed with one thread and with eight, and each result is kept in
        // its slot so that the two can be compared after the loop.
        for (const int threads : {1, 8}) {
            SCOPED_TRACE(threads);
            TempDir dir;
            const std::string path = dir / "db.pmdb";
            std::vector<std::vector<std::uint8_t>> expected;
            std::vector<std::string> committed;
            const int slot = threads == 1 ? 0 : 1;
            {
                auto state = recover(path, small_graph(), 0);
                ASSERT_TRUE(state) << state.error().message();
                // Starts as the seed graph and is replaced only when every text is valid. In the
                // bad cases the commit fails, so reopening must give back just the seed.
                committed = tx_test::graph_dump((*state)->graph, false);
                auto tx = WriteTransaction::begin(**state);
                ASSERT_EQ(create_many(*tx, c.bad, true), "");
                // The reference records exist only for valid texts, since encoding a bad one
                // returns an error.
                if (c.bad.empty()) {
                    auto ops = tx->logged_ops();
                    ASSERT_TRUE(ops) << ops.error().message();
                    for (const LogOp& op : *ops) {
                        auto payload = encode_log_op(op);
                        ASSERT_TRUE(payload) << payload.error().message();
                        expected.push_back(std::move(*payload));
                    }
                    committed = tx_test::graph_dump((*state)->graph, false);
                }
                CoreResult<HybridTimestamp> done;
                // The arena caps how many threads the commit's parallel work may use. The result
                // is declared outside because the lambda has to hand it back.
                tbb::task_arena(threads).execute([&] { done = tx->commit(); });
                if (!done) errors[slot] = done.error().message();
                EXPECT_EQ(done.has_value(), c.bad.empty()) << errors[slot];
            }
            auto read = read_rlog(dir.path(), "db.pmdb", 0);
            ASSERT_TRUE(read) << read.error().message();
            EXPECT_FALSE(read->stop.has_value());
            if (c.bad.empty()) {
                ASSERT_FALSE(read->batches.empty());
                logged[slot] = read->batches.back().ops;
                ASSERT_EQ(logged[slot].size(), expected.size());
                for (std::size_t i = 0; i < expected.size(); ++i)
                    ASSERT_EQ(logged[slot][i], expected[i]) << "record " << i;
            } else {
                // A failed commit must leave no batch at all in the log, not even the valid
                // elements that come before the bad one.
                EXPECT_TRUE(read->batches.empty());
            }
            auto reopened = recover(path, small_graph(), 0);
            ASSERT_TRUE(reopened) << reopened.error().message();
            EXPECT_EQ(tx_test::dump_diff(committed, tx_test::graph_dump((*reopened)->graph, false)), Strings{});
        }
        // Which error is reported must not depend on which thread meets a bad text first. For the
        // valid case both strings are empty.
        EXPECT_EQ(errors[0], errors[1]);
        EXPECT_EQ(logged[0], logged[1]);
        if (!c.bad.empty()) {
            // One by one, the commit checks the queued operations in order before it logs any.
            TempDir dir;
            auto state = recover(dir / "db.pmdb", small_graph(), 0);
            ASSERT_TRUE(state) << state.error().message();
            auto tx = WriteTransaction::begin(**state);
            ASSERT_EQ(create_many(*tx, c.bad, false), "");
            auto done = tx->commit();
            ASSERT_FALSE(done);
            EXPECT_EQ(errors[0], done.error().message());
            // In the second case node 5 of batch 20 comes before node 2000 in creation order,
            // though it is listed after it, so the error must name the property key and not the
            // label.
            EXPECT_NE(errors[0].find(c.first_bad), std::string::npos) << errors[0];
        }
    }
}

TEST(CreationBatch, ABatchInsideAStatementIsUndoneByTheStatementsRollback) {
    SharedGraphState state(small_graph());
    auto tx = WriteTransaction::begin(state);
    // Made before the mark, so it must survive the rollback. The edges below also touch it, which
    // means the rollback has to take them off a node that stays.
    const NodeId kept = *tx->create_node(Strings{"Kept"}, {});
    const auto before = tx_test::graph_dump(state.graph, false);
    const auto mark = tx->mark_statement();
    const PropertyValue::Map props{{"v", PV("z")}};
    const Strings labels{"L"};
    // All three elements share one label list and one property map, which the batch permits.
    std::vector<WriteTransaction::NodeToCreate> nodes(3, {labels, &props});
    ASSERT_TRUE(tx->create_node_batch(nodes));
    // Relies on consecutive ids: the three batch nodes are kept + 1 to kept + 3. A null property
    // pointer means an edge without properties.
    const WriteTransaction::EdgeToCreate edges[] = {{kept, kept + 1, "T", &props}, {kept + 3, kept, "T", nullptr}};
    ASSERT_TRUE(tx->create_edge_batch(edges));
    // The label lookup must find the batch's nodes inside the same open transaction, before any
    // commit.
    EXPECT_EQ(tx->nodes_with_label("L").size(), 3u);
    tx->rollback_to(mark);
    EXPECT_EQ(tx_test::dump_diff(before, tx_test::graph_dump(state.graph, false)), std::vector<std::string>{});
    tx->abort();
}

// Changes after a batch to the elements it made, in the same statement or a later one: a batch's elements
// are logged at commit from the graph, so each must still be logged as it was created, with the later
// changes after it. The logged operations (in full) and the graph the log brings back must be those of the
// same creations made one by one.
struct LaterChange {
    const char* name;
    // An ASSERT that fails in one of these functions ends only that function; the test goes on to
    // its comparisons with the change half done.
    std::function<void(WriteTransaction&)> change;
};

std::vector<LaterChange> later_changes() {
    // The batch below makes nodes 2..5 and edges 1..4 (0->2, 2->3, 3->3, 4->5).
    return {
        {"properties set and a label removed then added back",
         [](WriteTransaction& tx) {
             ASSERT_TRUE(tx.set_node_properties(2, {{"name", PV("changed")}}));
             // The node ends with the labels it was created with, so comparing final graphs would
             // not reveal a lost removal or addition; the list of logged operations does.
             ASSERT_TRUE(tx.remove_label(3, "P"));
             ASSERT_TRUE(tx.add_label(3, "P"));
             ASSERT_TRUE(tx.set_edge_properties(2, {{"w", PV(9)}}));
         }},
        {"a label removed for good and a label added",
         [](WriteTransaction& tx) {
             ASSERT_TRUE(tx.remove_label(2, "Q"));
             ASSERT_TRUE(tx.add_label(5, "New"));
         }},
        {"an edge deleted and a node detached and deleted",
         [](WriteTransaction& tx) {
             ASSERT_TRUE(tx.delete_edge(4));
             // Takes edges 2->3 and 3->3 along with the node. At commit node 3 and its edges are
             // no longer in the graph, yet their creations must still be logged ahead of the
             // deletions.
             ASSERT_TRUE(tx.detach_delete_node(3));
         }},
        {"a node deleted after its edge, then more made one by one",
         [](WriteTransaction& tx) {
             // Edge 4 is the only one at node 5, so once it is gone the plain delete, which does
             // not detach, can succeed.
             ASSERT_TRUE(tx.delete_edge(4));
             ASSERT_TRUE(tx.delete_node(5));
             auto made = tx.create_node(Strings{"Late"}, {{"k", PV(7)}});
             ASSERT_TRUE(made);
             ASSERT_TRUE(tx.create_edge(*made, 2, "LATE", {}));
         }},
        {"a rolled-back statement takes a second batch away and a third reuses its ids",
         [](WriteTransaction& tx) {
             const auto mark = tx.mark_statement();
             const PropertyValue::Map props{{"gone", PV(true)}};
             const Strings labels{"Gone"};
             std::vector<WriteTransaction::NodeToCreate> nodes(2, {labels, &props});
             ASSERT_TRUE(tx.create_node_batch(nodes));
             // Touches a node of the first batch inside the statement being rolled back, so the
             // rollback must undo this change and still keep the node's own creation.
             ASSERT_TRUE(tx.set_node_properties(2, {{"also", PV("undone")}}));
             tx.rollback_to(mark);
             const Strings again{"Again"};
             // The rolled-back nodes were 6 and 7, and these start again at 6. The log must hold
             // the new creations with the label Again, and nothing of the nodes that had the ids
             // before.
             std::vector<WriteTransaction::NodeToCreate> more(3, {again, nullptr});
             std::vector<NodeId> ids;
             ASSERT_TRUE(tx.create_node_batch(more, &ids));
             ASSERT_EQ(ids.size(), 3u);
             const WriteTransaction::EdgeToCreate edge[] = {{ids[1], 2, "AGAIN", &props}};
             ASSERT_TRUE(tx.create_edge_batch(edge));
         }},
    };
}

TEST(CreationBatch, LaterChangesToBatchElementsLogAndReplayAsOneByOne) {
    const std::vector<NodeRow> nodes = {{{"P", "Q"}, {{"name", PV("x")}, {"n", PV(2)}}},
                                        {{"P"}, {{"f", PV(0.5)}}},
                                        {{}, {}},
                                        {{"P"}, {{"s", PV("y")}}}};
    const std::vector<EdgeRow> edges = {{0, 2, "T", {{"w", PV(1.5)}}},
                                        {2, 3, "T", {{"w", PV(2)}}},
                                        {3, 3, "LOOP", {}},
                                        {4, 5, "U", {{"s", PV("z")}}}};
    for (const LaterChange& c : later_changes()) {
        // Each change runs both ways, since the transaction may treat an element made in the
        // current statement differently from an older one.
        for (const bool own_statement : {false, true}) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(own_statement ? "in a statement of their own" : "in the batch's statement");
            std::vector<std::string> ops[2], live[2], replayed[2];
            for (int batch = 0; batch < 2; ++batch) {
                TempDir dir;
                const std::string path = dir / "db.pmdb";
                {
                    auto state = recover(path, small_graph(), 0);
                    ASSERT_TRUE(state) << state.error().message();
                    auto tx = WriteTransaction::begin(**state);
                    ASSERT_EQ(create_rows(*tx, nodes, edges, batch == 1), "");
                    // In a statement of their own the batch's elements are no longer the statement's creations.
                    if (own_statement) (void)tx->mark_statement();
                    c.change(*tx);
                    // Read after the changes and before the commit, the moment at which a batch
                    // element's present state may already differ from its state at creation.
                    auto logged = tx->logged_ops();
                    ASSERT_TRUE(logged) << logged.error().message();
                    for (const LogOp& op : *logged) ops[batch].push_back(log_op_debug_text(op));
                    live[batch] = tx_test::graph_dump((*state)->graph, false);
                    ASSERT_TRUE(tx->commit());
                }
                auto reopened = recover(path, small_graph(), 0);
                ASSERT_TRUE(reopened) << reopened.error().message();
                replayed[batch] = tx_test::graph_dump((*reopened)->graph, false);
            }
            // The batch run is compared with the one-by-one run for operations and live graph,
            // then each replay is tied to the live graph, so an error common to both logs would
            // show as well.
            EXPECT_EQ(ops[1], ops[0]);
            EXPECT_EQ(live[1], live[0]);
            EXPECT_EQ(replayed[1], live[1]);
            EXPECT_EQ(replayed[0], replayed[1]);
        }
    }
}

}  // namespace
}  // namespace pelmanor
