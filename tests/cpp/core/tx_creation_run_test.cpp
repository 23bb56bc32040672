// Creation runs of the write transaction (the adjacency of new edges gathered and built at once) against
// the same batches made without a run: every list in its order, the records, the logged operations, the
// undo entries and the change events must be the same, inside the transaction, after a rollback, and after
// the log is replayed at the next open.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/graph/events.h"
#include "core/graph/graph.h"
#include "core/tx/recover.h"
#include "core/tx/transaction.h"
#include "tx_test_util.h"

namespace pelmanor {
namespace {

using PV = PropertyValue;
using Strings = std::vector<std::string>;
using tx_test::TempDir;

struct EdgeRow {
    NodeId source;
    NodeId target;
    std::string type;
    PropertyValue::Map properties;
};

// A graph of `nodes` nodes and `edges` edges made before the transaction; `dense` builds its lists anew
// (as a load leaves them) instead of keeping them as grown.
Graph base_graph(std::uint64_t nodes, std::uint64_t edges, bool dense) {
    Graph g;
    for (NodeId n = 0; n < nodes; ++n) EXPECT_TRUE(g.create_node_with_id(n, Strings{"A"}, {}));
    for (EdgeId e = 0; e < edges; ++e) EXPECT_TRUE(g.create_edge_with_id(e, e % nodes, (e * 7 + 3) % nodes, "OLD", {}));
    if (dense) g.compact_adjacency();
    return g;
}

struct RunCase {
    const char* name;
    std::uint64_t nodes, old_edges;
    bool dense;
    std::vector<EdgeRow> rows;
    std::size_t batch;        // rows per create_edge_batch call
    std::optional<NodeId> read_after_first_batch;  // a read of the lists inside the run
};

std::vector<EdgeRow> random_rows(std::uint64_t nodes, std::size_t count, unsigned seed) {
    std::mt19937 rng(seed);
    const char* types[] = {"T", "U"};
    std::vector<EdgeRow> out;
    for (std::size_t i = 0; i < count; ++i) {
        PropertyValue::Map props;
        if (rng() % 3 == 0) props.emplace("w", PV(static_cast<std::int64_t>(i)));
        out.push_back({rng() % nodes, rng() % nodes, types[rng() % 2], std::move(props)});
    }
    return out;
}

std::vector<EdgeRow> star_rows(std::size_t count) {
    std::vector<EdgeRow> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back({0, i % 5, i % 4 == 0 ? "SELF" : "T", {}});
    return out;
}

std::vector<RunCase> run_cases() {
    return {
        {"into a graph without edges", 50, 0, false, random_rows(50, 700, 1), 64, std::nullopt},
        {"onto dense lists", 40, 400, true, random_rows(40, 600, 2), 100, std::nullopt},
        {"onto grown lists, read inside the run", 40, 300, false, random_rows(40, 500, 3), 50, NodeId{7}},
        {"a few edges over large lists", 30, 3000, true, random_rows(30, 20, 4), 8, std::nullopt},
        {"one node with many edges and self loops", 5, 3, false, star_rows(900), 128, NodeId{0}},
        {"an edge to a missing node ends it", 20, 10, true,
         [] {
             auto rows = random_rows(20, 300, 5);
             rows[170].target = 999;
             return rows;
         }(),
         40, std::nullopt},
    };
}

struct Trace {
    std::vector<std::string> lists, graph, ops, undo, events;
    std::size_t undo_entries = 0;
    std::string error;
};

enum class Way { OneByOne, Batches, BatchesInARun };

// Creates the rows one by one, in batches, or in batches inside a run, and what that left in the open
// transaction.
Trace create(SharedGraphState& state, WriteTransaction& tx, const RunCase& c, Way way) {
    Trace t;
    take_change_events();
    set_change_capture(true);
    if (way == Way::OneByOne) {
        for (std::size_t i = 0; i < c.rows.size() && t.error.empty(); ++i) {
            if (auto ok = tx.create_edge(c.rows[i].source, c.rows[i].target, c.rows[i].type, c.rows[i].properties); !ok)
                t.error = ok.error().message();
            if (i + 1 == c.batch && c.read_after_first_batch) {
                EXPECT_FALSE(tx.out_adjacency(*c.read_after_first_batch).empty());
            }
        }
    } else {
        std::optional<WriteTransaction::CreationRun> creation_run;
        if (way == Way::BatchesInARun) creation_run.emplace(tx);
        for (std::size_t from = 0; from < c.rows.size() && t.error.empty(); from += c.batch) {
            std::vector<WriteTransaction::EdgeToCreate> batch;
            for (std::size_t i = from; i < std::min(c.rows.size(), from + c.batch); ++i)
                batch.push_back({c.rows[i].source, c.rows[i].target, c.rows[i].type, &c.rows[i].properties});
            if (auto ok = tx.create_edge_batch(batch); !ok) t.error = ok.error().message();
            if (from == 0 && c.read_after_first_batch) {
                const auto list = tx.out_adjacency(*c.read_after_first_batch);
                EXPECT_FALSE(list.empty());
            }
        }
        if (creation_run) creation_run->finish();
    }
    set_change_capture(false);
    EXPECT_FALSE(state.graph.adjacency_deferred());
    t.lists = tx_test::lists_in_order(state.graph);
    t.graph = tx_test::graph_dump(state.graph, true);
    t.ops = tx_test::ops_of(tx);
    t.undo = tx_test::undo_of(tx);
    t.undo_entries = tx.undo_log().size();
    t.events = [] {
        std::vector<std::string> out;
        for (const ChangeEvent& e : take_change_events())
            out.push_back(std::to_string(static_cast<int>(change_event_kind(e))) + " " +
                          std::to_string(std::visit([](const auto& o) -> std::uint64_t { return o.id; }, e)));
        return out;
    }();
    return t;
}

TEST(CreationRun, SameListsInOrderAsOneByOneInsideAndAfterReplay) {
    const Way ways[] = {Way::OneByOne, Way::Batches, Way::BatchesInARun};
    for (const RunCase& c : run_cases()) {
        SCOPED_TRACE(c.name);
        Trace traces[3];
        std::vector<std::string> replayed[3];
        for (int w = 0; w < 3; ++w) {
            TempDir dir;
            const std::string path = dir / "db.pmdb";
            {
                auto state = recover(path, base_graph(c.nodes, c.old_edges, c.dense), 0);
                ASSERT_TRUE(state) << state.error().message();
                auto tx = WriteTransaction::begin(**state);
                traces[w] = create(**state, *tx, c, ways[w]);
                ASSERT_TRUE(tx->commit());
            }
            auto reopened = recover(path, base_graph(c.nodes, c.old_edges, c.dense), 0);
            ASSERT_TRUE(reopened) << reopened.error().message();
            replayed[w] = tx_test::lists_in_order((*reopened)->graph);
        }
        for (int w = 1; w < 3; ++w) {
            SCOPED_TRACE(w == 1 ? "batches" : "batches in a run");
            EXPECT_EQ(traces[w].lists, traces[0].lists);
            EXPECT_EQ(traces[w].graph, traces[0].graph);
            EXPECT_EQ(traces[w].ops, traces[0].ops);
            EXPECT_EQ(traces[w].undo, traces[0].undo);
            // A batch keeps one undo entry, whatever its size.
            EXPECT_LE(traces[w].undo_entries, (c.rows.size() + c.batch - 1) / c.batch);
            EXPECT_EQ(traces[w].events, traces[0].events);
            EXPECT_EQ(traces[w].error, traces[0].error);
            EXPECT_EQ(replayed[w], replayed[0]);
        }
        // Replay creates the edges one by one: the lists come back in the order they had.
        EXPECT_EQ(replayed[0], traces[0].lists);
    }
}

// A statement that fails part way through a run, its run still open: the rollback to the statement's mark
// puts every list back in its order, whether the run was folded by a read or not, and ends the run.
TEST(CreationRun, RollbackInsideAnOpenRunPutsTheListsBack) {
    for (const bool read_first : {false, true}) {
        SCOPED_TRACE(read_first ? "lists read inside the run" : "lists not read");
        SharedGraphState state(base_graph(30, 200, true));
        auto tx = WriteTransaction::begin(state);
        ASSERT_TRUE(tx->create_edge(1, 2, "KEPT", {}));
        const auto lists = tx_test::lists_in_order(state.graph);
        const auto dump = tx_test::graph_dump(state.graph, false);
        const auto mark = tx->mark_statement();
        {
            WriteTransaction::CreationRun run(*tx);
            const auto rows = random_rows(30, 400, 9);
            std::vector<WriteTransaction::EdgeToCreate> batch;
            for (const EdgeRow& r : rows) batch.push_back({r.source, r.target, r.type, &r.properties});
            ASSERT_TRUE(tx->create_edge_batch(std::span(batch).first(250)));
            if (read_first) {
                EXPECT_FALSE(tx->out_adjacency(3).empty());
            }
            batch[300].source = 12345;
            EXPECT_FALSE(tx->create_edge_batch(std::span(batch).subspan(250)));
            tx->rollback_to(mark);
            EXPECT_FALSE(state.graph.adjacency_deferred());
        }
        EXPECT_EQ(tx_test::lists_in_order(state.graph), lists);
        EXPECT_EQ(tx_test::dump_diff(dump, tx_test::graph_dump(state.graph, false)), std::vector<std::string>{});
        // The transaction goes on as usual.
        ASSERT_TRUE(tx->create_edge(2, 1, "AFTER", {}));
        EXPECT_EQ(state.graph.out_adjacency(2).back().edge, state.graph.next_edge_id() - 1);
        tx->abort();
    }
}

// Commit and abort finish an open run first; a run inside a graph that already gathers its adjacency (a
// bulk load's mode) leaves that mode on.
TEST(CreationRun, EndsWithTheTransactionAndLeavesAnOuterModeAlone) {
    struct Case {
        const char* name;
        bool commit;
    };
    for (const Case c : {Case{"commit", true}, Case{"abort", false}}) {
        SCOPED_TRACE(c.name);
        SharedGraphState state(base_graph(10, 20, true));
        const auto before = tx_test::lists_in_order(state.graph);
        auto tx = WriteTransaction::begin(state);
        WriteTransaction::CreationRun run(*tx);
        const WriteTransaction::EdgeToCreate edges[] = {{0, 1, "T", nullptr}, {1, 0, "T", nullptr}};
        ASSERT_TRUE(tx->create_edge_batch(edges));
        EXPECT_TRUE(state.graph.adjacency_deferred());
        if (c.commit) {
            ASSERT_TRUE(tx->commit());
        } else {
            tx->abort();
        }
        EXPECT_FALSE(state.graph.adjacency_deferred());
        if (c.commit) {
            EXPECT_EQ(state.graph.out_adjacency(0).back().edge, 20u);
            EXPECT_EQ(state.graph.in_adjacency(0).back().edge, 21u);
        } else {
            EXPECT_EQ(tx_test::lists_in_order(state.graph), before);
        }
    }

    SharedGraphState state(base_graph(4, 4, false));
    state.graph.defer_adjacency(true);
    auto tx = WriteTransaction::begin(state);
    {
        WriteTransaction::CreationRun run(*tx);
        ASSERT_TRUE(tx->create_edge(0, 3, "T", {}));
        run.finish();
    }
    EXPECT_TRUE(state.graph.adjacency_deferred());
    EXPECT_EQ(state.graph.out_adjacency(0).back().edge, 4u);
    ASSERT_TRUE(tx->commit());
    EXPECT_TRUE(state.graph.adjacency_deferred());
    state.graph.defer_adjacency(false);
}

}  // namespace
}  // namespace pelmanor
