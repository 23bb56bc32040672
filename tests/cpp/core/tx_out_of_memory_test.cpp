// Memory running out inside the engine, at every allocation of the operation in turn (the n-th allocation
// on the calling thread throws std::bad_alloc): a rollback never throws and, when it could not undo
// everything, keeps the graph from ever reaching the disk; a record of a bulk load is either created whole
// or not at all; a checkpoint that fails leaves every change for the next one.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <string>
#include <vector>

#include "alloc_fail.h"
#include "core/storage/checkpoint.h"
#include "core/storage/database.h"
#include "core/tx/recover.h"
#include "core/tx/transaction.h"
#include "tx_test_util.h"

namespace pelmanor {
namespace {

using PV = PropertyValue;
using Strings = std::vector<std::string>;
using tx_test::TempDir;

// Fails the n-th allocation of `op` for n = 1, 2, ... until an `op` runs without reaching it; `check(n,
// failed)` runs after each. Gives the number of runs in which the failure fired.
template <typename Op, typename Check>
int at_every_allocation(Op op, Check check) {
    int fired = 0;
    for (std::uint64_t n = 1;; ++n) {
        bool threw = false;
        {
            alloc_fail::Armed armed(n);
            try {
                op();
            } catch (const std::bad_alloc&) {
                threw = true;
            }
            if (!alloc_fail::fired()) {
                EXPECT_FALSE(threw);
                check(n, false);
                return fired;
            }
        }
        ++fired;
        check(n, threw);
    }
}

// A committed graph with a property index, and a transaction over it that creates, changes and deletes
// nodes and relationships, and drops the index: undoing it restores records, adjacency and index entries.
void commit_base(SharedGraphState& state) {
    auto tx = WriteTransaction::begin(state);
    ASSERT_TRUE(tx->create_index("by_k", "P", "k"));
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(tx->create_node(Strings{"P"}, {{"k", PV(i)}, {"s", PV("abc")}}));
    for (NodeId i = 0; i + 1 < 6; ++i) ASSERT_TRUE(tx->create_edge(i, i + 1, "R", {{"w", PV(static_cast<std::int64_t>(i))}}));
    ASSERT_TRUE(tx->commit());
}

void change_everything(WriteTransaction& tx) {
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(tx.create_node(Strings{"P", "Q"}, {{"k", PV(10 + i)}}));
    ASSERT_TRUE(tx.set_node_properties(1, {{"k", PV(5)}, {"t", PV("new")}}));
    ASSERT_TRUE(tx.add_label(2, "Q"));
    ASSERT_TRUE(tx.create_edge(6, 0, "R", {}));
    ASSERT_TRUE(tx.delete_edge(0));
    ASSERT_TRUE(tx.detach_delete_node(3));
    ASSERT_TRUE(tx.drop_index("by_k"));
}

TEST(OutOfMemory, RollbackNeverThrowsAndAnIncompleteOneKeepsTheGraphOffTheDisk) {
    if (!alloc_fail::available()) GTEST_SKIP() << "no allocation failures in this build";
    // Each run needs a database of its own, so the loop over the allocations is written out here.
    std::vector<std::string> committed;
    int incomplete = 0;
    for (std::uint64_t n = 1;; ++n) {
        SCOPED_TRACE(n);
        TempDir dir;
        const std::string path = dir / "db.pmdb";
        auto opened = recover(path, Graph(), 0);
        ASSERT_TRUE(opened) << opened.error().message();
        SharedGraphState& state = **opened;
        commit_base(state);
        committed = tx_test::graph_dump(state.graph, false);
        auto tx = WriteTransaction::begin(state);
        change_everything(*tx);
        bool reached = false;
        {
            alloc_fail::Armed armed(n);
            EXPECT_NO_THROW(tx->rollback());
            reached = alloc_fail::fired();
        }
        tx->abort();
        tx.reset();
        if (!state.undo_incomplete.load()) {
            // Undone whole: the graph is the committed one and takes new commits.
            EXPECT_EQ(tx_test::dump_diff(committed, tx_test::graph_dump(state.graph, false)), Strings{});
            auto next = WriteTransaction::begin(state);
            ASSERT_TRUE(next->create_node(Strings{"After"}, {}));
            EXPECT_TRUE(next->commit());
        } else {
            ++incomplete;
            // Nothing of this graph may be committed or saved any more.
            auto next = WriteTransaction::begin(state);
            ASSERT_TRUE(next->create_node(Strings{"After"}, {}));
            auto r = next->commit();
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message(), std::string("I/O error: ") + kUndoIncompleteMessage);
        }
        opened->reset();
        // Reopened, the database holds what was committed, and "After" only when it could commit.
        auto reopened = recover(path, Graph(), 0);
        ASSERT_TRUE(reopened) << reopened.error().message();
        auto after = tx_test::graph_dump((*reopened)->graph, false);
        std::erase_if(after, [](const std::string& line) { return line.find("After") != std::string::npos; });
        EXPECT_EQ(tx_test::dump_diff(committed, after), Strings{});
        if (!reached) break;
    }
    // Some allocation of the undo was reached, and at least one of them left it incomplete.
    EXPECT_GT(incomplete, 0);
}

TEST(OutOfMemory, CheckpointThatRunsOutLeavesEveryChangeForTheNext) {
    if (!alloc_fail::available()) GTEST_SKIP() << "no allocation failures in this build";
    TempDir dir;
    const std::string path = dir / "db.pmdb";
    std::int64_t written = 0;
    {
        auto db = Database::open(path);
        ASSERT_TRUE(db) << db.error().message();
        // Written straight into the graph, as a bulk load does: only a checkpoint saves them.
        auto add = [&](int count) {
            std::lock_guard writer((*db)->shared_state().writer_mutex);
            for (int i = 0; i < count; ++i) {
                ASSERT_TRUE((*db)->graph().create_node(Strings{"B"}, {{"v", PV(written)}, {"s", PV("text")}}));
                ++written;
            }
        };
        add(50);
        ASSERT_TRUE((*db)->checkpoint());
        const int fired = at_every_allocation(
            [&] {
                add(3);
                auto r = (*db)->checkpoint();
                EXPECT_TRUE(r) << r.error().message();
            },
            [&](std::uint64_t, bool failed) {
                // A failed checkpoint leaves the database usable: the next one saves everything.
                if (failed) {
                    ASSERT_TRUE((*db)->checkpoint());
                }
            });
        EXPECT_GT(fired, 10);
    }
    auto db = Database::open(path);
    ASSERT_TRUE(db) << db.error().message();
    const Graph& g = (*db)->graph();
    ASSERT_EQ(g.node_count(), static_cast<std::uint64_t>(written));
    std::vector<bool> seen(static_cast<std::size_t>(written), false);
    for (NodeId id : g.nodes_with_label("B")) seen[static_cast<std::size_t>((*g.node_property(id, "v"))->as_int())] = true;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), false), 0);
}

// The checkpoint hook of the test below: arms an allocation failure on the thread that writes the full
// rewrite's record pages, after its first run.
std::atomic<std::uint64_t> g_writer_fail_at{0};
void arm_page_writer(CheckpointStep step) {
    if (step == CheckpointStep::RecordPagesWriting) alloc_fail::fail_nth(g_writer_fail_at.exchange(0));
}

// Memory running out on the thread that writes a full rewrite's pages, at its first allocations after
// the first run (handing the buffer back to the pool once took one): the process goes on, the checkpoint
// succeeds or fails with an error, and the next one saves every node either way.
TEST(OutOfMemory, PageWriterThreadRunningOutLeavesTheProcessAndTheNextCheckpoint) {
    if (!alloc_fail::available()) GTEST_SKIP() << "no allocation failures in this build";
    TempDir dir;
    const std::string path = dir / "db.pmdb";
    std::int64_t written = 0;
    set_rewrite_batch_for_tests(16, 4);
    {
        auto db = Database::open(path);
        ASSERT_TRUE(db) << db.error().message();
        ASSERT_TRUE((*db)->checkpoint());
        set_checkpoint_test_hook(arm_page_writer);
        for (std::uint64_t n = 1; n <= 6; ++n) {
            SCOPED_TRACE(n);
            {
                std::lock_guard writer((*db)->shared_state().writer_mutex);
                for (int i = 0; i < 400; ++i) {
                    ASSERT_TRUE((*db)->graph().create_node(Strings{"B"}, {{"v", PV(written)}, {"s", PV("text")}}));
                    ++written;
                }
            }
            (*db)->drop_page_manager_for_rewrite();
            g_writer_fail_at = n;
            auto first = (*db)->checkpoint();
            if (!first) {
                EXPECT_EQ(first.error().message(), "I/O error: out of memory while writing the data file");
            }
            g_writer_fail_at = 0;
            auto again = (*db)->checkpoint();
            ASSERT_TRUE(again) << again.error().message();
        }
        set_checkpoint_test_hook(nullptr);
    }
    set_rewrite_batch_for_tests(0, 0);
    auto db = Database::open(path);
    ASSERT_TRUE(db) << db.error().message();
    EXPECT_EQ((*db)->graph().node_count(), static_cast<std::uint64_t>(written));
}

// A bulk load's creating calls, with a property index and an edge index to keep up: a call that runs out
// of memory leaves the graph exactly as it was, and the load goes on.
TEST(OutOfMemory, BulkRecordIsCreatedWholeOrNotAtAll) {
    if (!alloc_fail::available()) GTEST_SKIP() << "no allocation failures in this build";
    for (bool logged_adjacency : {false, true}) {
        SCOPED_TRACE(logged_adjacency);
        Graph g;
        ASSERT_TRUE(g.create_index("by_k", "N", "k"));
        ASSERT_TRUE(g.create_edge_index("by_w", "E", std::string_view("w")));
        g.defer_adjacency(logged_adjacency);
        CompactPropsBuilder builder;
        const std::vector<std::string_view> labels{"N", "M"};
        int failures = 0;
        // Enough records that the maps and indexes grow (and their growth fails) along the way. A call
        // that failed left no trace: the graph and the next ids are as before it.
        auto whole_or_nothing = [&](auto op) {
            const auto before = tx_test::graph_dump(g, false);
            const NodeId next_node = g.next_node_id();
            const EdgeId next_edge = g.next_edge_id();
            failures += at_every_allocation(op, [&](std::uint64_t, bool failed) {
                if (!failed) return;
                EXPECT_EQ(g.next_node_id(), next_node);
                EXPECT_EQ(g.next_edge_id(), next_edge);
                EXPECT_EQ(tx_test::dump_diff(before, tx_test::graph_dump(g, false)), Strings{});
            });
        };
        // Only the engine's call runs armed: the builder is filled before, the answer looked at after.
        CoreResult<std::uint64_t> created = 0;
        for (std::int64_t i = 0; i < 40; ++i) {
            SCOPED_TRACE(i);
            builder.clear();
            builder.add_value("k", PV(i));
            builder.add_value("name", PV("node " + std::to_string(i)));
            whole_or_nothing([&] { created = g.create_node_built(labels, builder); });
            ASSERT_TRUE(created);
            EXPECT_EQ(*created, static_cast<NodeId>(i));
            if (i == 0) continue;
            builder.clear();
            builder.add_value("w", PV(i));
            whole_or_nothing([&] {
                created = g.create_edge_built(static_cast<NodeId>(i - 1), static_cast<NodeId>(i), "E", builder);
            });
            ASSERT_TRUE(created);
        }
        g.defer_adjacency(false);
        EXPECT_GT(failures, 40);
        // Whatever was created is whole and found through its indexes.
        ASSERT_EQ(g.node_count(), 40u);
        ASSERT_EQ(g.edge_count(), 39u);
        for (std::int64_t i = 0; i < 40; ++i) {
            const auto found = g.index_seek("N", "k", PV(i));
            ASSERT_TRUE(found);
            EXPECT_EQ(*found, std::vector<NodeId>{static_cast<NodeId>(i)});
            if (i == 0) continue;
            const auto edges = g.edge_index_seek("E", "w", PV(i));
            ASSERT_TRUE(edges);
            EXPECT_EQ(edges->size(), 1u);
            EXPECT_EQ(*g.edges_between(static_cast<NodeId>(i - 1), static_cast<NodeId>(i), Direction::Outgoing, nullptr),
                      *edges);
        }
    }
}

}  // namespace
}  // namespace pelmanor
