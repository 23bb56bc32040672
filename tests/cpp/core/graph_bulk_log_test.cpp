// A bulk load's adjacency log holds only the new edges' ids and reads their ends from the records when
// it folds. The lists must come out as adding every edge at once gives them, whatever happened to the
// records in between: properties that move a record from the compact map to the full one, ids handed out
// with gaps or given back and taken again, deletions (which fold the log before the record goes), the
// graph being moved while edges wait in its log, and a checkpoint running beside the fold.

#include <gtest/gtest.h>

#include <tbb/parallel_invoke.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/graph/graph.h"
#include "core/storage/database.h"
#include "core/tx/transaction.h"
#include "database_test_util.h"
#include "storage_test_util.h"

namespace pelmanor {
namespace {

using Entries = std::vector<AdjacencyEntry>;

Entries as_vector(std::span<const AdjacencyEntry> s) {
    return {s.begin(), s.end()};
}

Entries sorted(std::span<const AdjacencyEntry> s) {
    Entries v = as_vector(s);
    std::sort(v.begin(), v.end(), [](const AdjacencyEntry& a, const AdjacencyEntry& b) { return a.edge < b.edge; });
    return v;
}

// Every node's lists on both sides: in their order, or sorted by edge id (a reopened graph lays its
// lists out from the file, in edge id order).
void expect_same_adjacency(const Graph& want, const Graph& got, bool in_order, const std::string& when) {
    ASSERT_EQ(want.edge_count(), got.edge_count()) << when;
    ASSERT_EQ(want.next_node_id(), got.next_node_id()) << when;
    for (NodeId n = 0; n < want.next_node_id(); ++n) {
        if (in_order) {
            ASSERT_EQ(as_vector(want.out_adjacency(n)), as_vector(got.out_adjacency(n))) << when << ", node " << n;
            ASSERT_EQ(as_vector(want.in_adjacency(n)), as_vector(got.in_adjacency(n))) << when << ", node " << n;
        } else {
            ASSERT_EQ(sorted(want.out_adjacency(n)), sorted(got.out_adjacency(n))) << when << ", node " << n;
            ASSERT_EQ(sorted(want.in_adjacency(n)), sorted(got.in_adjacency(n))) << when << ", node " << n;
        }
    }
}

// One random bulk session applied to a plain graph and to one that defers its adjacency: self-loops,
// parallel edges, several types, compact and full records, records moving between the two maps, ids
// with gaps and ids taken again after a deletion.
struct BulkRun {
    explicit BulkRun(std::uint32_t seed) : rng(seed) {}

    void nodes(Graph& a, Graph& b, int count) {
        const std::vector<std::string> labels = {"P"};
        for (int i = 0; i < count; ++i) {
            auto x = a.create_node(labels, {});
            auto y = b.create_node(labels, {});
            ASSERT_TRUE(x && y);
            node_ids.push_back(*x);
        }
    }

    // One random step on both graphs; the deferring one must not fold for it unless it deletes.
    void step(Graph& plain, Graph& bulk) {
        static const char* types[] = {"A", "B", "C", "D"};
        const unsigned what = rng() % 100;
        const NodeId s = node_ids[rng() % node_ids.size()];
        const NodeId t = what % 7 == 0 ? s : node_ids[rng() % node_ids.size()];
        const char* type = types[rng() % 4];
        PropertyValue::Map props;
        if (rng() % 3 == 0) props.emplace("since", PropertyValue(static_cast<std::int64_t>(rng() % 50)));
        if (what < 60) {
            auto p = plain.create_edge(s, t, type, props);
            auto q = bulk.create_edge(s, t, type, props);
            ASSERT_TRUE(p && q);
            ASSERT_EQ(*p, *q);
            live.push_back(*p);
        } else if (what < 70 && !live.empty()) {
            // A parallel edge beside an existing one.
            const EdgeId e = live[rng() % live.size()];
            const EdgeRecord rec = **plain.edge(e);
            auto p = plain.create_edge(rec.source, rec.target, plain.interner().name(rec.edge_type), props);
            auto q = bulk.create_edge(rec.source, rec.target, plain.interner().name(rec.edge_type), props);
            ASSERT_TRUE(p && q);
            live.push_back(*p);
        } else if (what < 78 && !live.empty()) {
            // A compact record becomes a full one (and a full one takes another property).
            const EdgeId e = live[rng() % live.size()];
            const PropertyValue::Map more{{"w", PropertyValue(static_cast<std::int64_t>(what))}};
            ASSERT_TRUE(plain.set_edge_properties(e, more));
            ASSERT_TRUE(bulk.set_edge_properties(e, more));
        } else if (what < 84) {
            // An id past a gap starts a new run of the log.
            const EdgeId id = std::max(plain.next_edge_id(), bulk.next_edge_id()) + 1 + rng() % 40;
            ASSERT_TRUE(plain.create_edge_with_id(id, s, t, type, props));
            ASSERT_TRUE(bulk.create_edge_with_id(id, s, t, type, props));
            live.push_back(id);
        } else if (what < 92 && !live.empty()) {
            // A deletion, and now and then its id taken again at once by another edge (were the log not
            // folded before the record went, the id would stand in it twice).
            const std::size_t i = rng() % live.size();
            const EdgeId e = live[i];
            ASSERT_TRUE(plain.delete_edge(e));
            ASSERT_TRUE(bulk.delete_edge(e));
            live.erase(live.begin() + static_cast<std::ptrdiff_t>(i));
            if (rng() % 2 == 0) {
                ASSERT_TRUE(plain.create_edge_with_id(e, t, s, type, props));
                ASSERT_TRUE(bulk.create_edge_with_id(e, t, s, type, props));
                live.push_back(e);
            }
        } else {
            auto p = plain.create_edge(s, s, type, {});
            auto q = bulk.create_edge(s, s, type, {});
            ASSERT_TRUE(p && q);
            live.push_back(*p);
        }
    }

    std::mt19937 rng;
    std::vector<NodeId> node_ids;
    std::vector<EdgeId> live;
};

TEST(GraphBulkLog, FoldReadsTheRecordsAsTheyAreAtTheFold) {
    for (std::uint32_t seed = 1; seed <= 4; ++seed) {
        Graph plain;
        Graph bulk;
        BulkRun run(seed);
        run.nodes(plain, bulk, 150);
        bulk.defer_adjacency(true);
        for (int i = 0; i < 4000; ++i) {
            run.step(plain, bulk);
            if (HasFatalFailure()) return;
            if (i % 1000 == 999) {
                expect_same_adjacency(plain, bulk, true, "seed " + std::to_string(seed) + " step " + std::to_string(i));
            }
        }
        bulk.defer_adjacency(false);
        expect_same_adjacency(plain, bulk, true, "seed " + std::to_string(seed) + " at the end");
    }
}

// The log's reader belongs to the graph that holds the log: a graph moved (constructed or assigned)
// while edges wait in its log folds them from the records it now holds.
TEST(GraphBulkLog, MovedGraphFoldsFromItsOwnRecords) {
    Graph plain;
    Graph bulk;
    BulkRun run(9);
    run.nodes(plain, bulk, 80);
    bulk.defer_adjacency(true);
    for (int i = 0; i < 500; ++i) {
        run.step(plain, bulk);
        if (HasFatalFailure()) return;
    }
    Graph moved(std::move(bulk));
    for (int i = 0; i < 500; ++i) {
        run.step(plain, moved);
        if (HasFatalFailure()) return;
    }
    // Assigned over a graph that defers with a log of its own, which goes with it.
    Graph target;
    target.defer_adjacency(true);
    ASSERT_TRUE(target.create_node(std::vector<std::string>{"X"}, {}));
    ASSERT_TRUE(target.create_node(std::vector<std::string>{"X"}, {}));
    ASSERT_TRUE(target.create_edge(0, 1, "OTHER", {}));
    target = std::move(moved);
    for (int i = 0; i < 500; ++i) {
        run.step(plain, target);
        if (HasFatalFailure()) return;
    }
    expect_same_adjacency(plain, target, true, "after the moves");
    target.defer_adjacency(false);
    expect_same_adjacency(plain, target, true, "after deferring ended");
}

// The way a bulk writer makes its load durable: the log folds while the checkpoint writes the records.
// Transactions change the graph afterwards, a second checkpoint writes their changes, and the reopened
// file gives the same graph and adjacency.
TEST(GraphBulkLog, FoldBesideACheckpointThenTransactionsAndReopen) {
    testing::ScratchDir dir;
    const std::string path = dir.file("graph.pmdb");
    Graph plain;
    {
        auto opened = Database::open(path);
        ASSERT_TRUE(opened);
        Database& db = **opened;
        Graph& bulk = db.graph();
        BulkRun run(21);
        run.nodes(plain, bulk, 300);
        bulk.defer_adjacency(true);
        for (int i = 0; i < 6000; ++i) {
            run.step(plain, bulk);
            if (HasFatalFailure()) return;
        }
        CoreResult<void> saved;
        tbb::parallel_invoke([&] { bulk.compact_adjacency(); }, [&] { saved = db.checkpoint(); });
        ASSERT_TRUE(saved);
        bulk.defer_adjacency(false);
        expect_same_adjacency(plain, bulk, true, "after the bulk session");

        auto tx = WriteTransaction::begin(db.shared_state());
        std::mt19937 rng(3);
        for (int i = 0; i < 200; ++i) {
            const NodeId s = run.node_ids[rng() % run.node_ids.size()];
            const NodeId t = run.node_ids[rng() % run.node_ids.size()];
            ASSERT_TRUE(plain.create_edge(s, t, "TX", {}));
            ASSERT_TRUE(tx->create_edge(s, t, "TX", {}));
            const EdgeId e = run.live[rng() % run.live.size()];
            if (plain.edge(e)) {
                ASSERT_TRUE(plain.delete_edge(e));
                ASSERT_TRUE(tx->delete_edge(e));
            }
        }
        ASSERT_TRUE(tx->commit());
        ASSERT_TRUE(db.checkpoint());
        expect_same_adjacency(plain, db.graph(), true, "after the transaction");
        db.close();
    }
    auto reopened = Database::open(path);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(testing::dump_graph((*reopened)->graph(), false), testing::dump_graph(plain, false));
    expect_same_adjacency(plain, (*reopened)->graph(), false, "after reopening");
}

}  // namespace
}  // namespace pelmanor
