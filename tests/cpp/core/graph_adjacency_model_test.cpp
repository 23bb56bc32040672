// The adjacency of a database against a plain model (the live edges, from which every node's lists
// follow) through random write transactions: creations with self-loops, parallel edges and several types,
// deletions, detach-deletes of hubs, commits, aborts and statement rollbacks, folds of the overflow into
// dense lists, checkpoints and reopens. One hub grows past the largest arena room and shrinks again.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/graph/graph.h"
#include "core/storage/database.h"
#include "core/tx/shared_state.h"
#include "core/tx/transaction.h"
#include "storage_test_util.h"

namespace pelmanor {
namespace {

using Entries = std::vector<AdjacencyEntry>;

struct ModelEdge {
    NodeId source = 0;
    NodeId target = 0;
    std::string type;
};

struct Model {
    std::map<EdgeId, ModelEdge> edges;
    std::vector<NodeId> nodes;
};

Entries sorted(std::span<const AdjacencyEntry> s) {
    Entries v(s.begin(), s.end());
    std::sort(v.begin(), v.end(), [](const AdjacencyEntry& a, const AdjacencyEntry& b) { return a.edge < b.edge; });
    return v;
}

// Every node's lists in both directions, as sets: the order within a list after an undo or a reload is the
// store's own (undo appends re-inserted entries, a load follows the record order).
void expect_matches(const Graph& g, const Model& m, const std::string& when) {
    std::map<NodeId, Entries> out, in;
    for (NodeId n : m.nodes) {
        out[n];
        in[n];
    }
    for (const auto& [id, e] : m.edges) {
        const auto type = g.interner().lookup(e.type);
        ASSERT_TRUE(type.has_value()) << when;
        out[e.source].push_back({static_cast<std::uint32_t>(id), static_cast<std::uint32_t>(e.target), *type});
        in[e.target].push_back({static_cast<std::uint32_t>(id), static_cast<std::uint32_t>(e.source), *type});
    }
    ASSERT_EQ(g.edge_count(), m.edges.size()) << when;
    for (const auto& [n, list] : out) {
        ASSERT_EQ(sorted(g.out_adjacency(n)), list) << when << ", outgoing of node " << n;
        ASSERT_EQ(*g.degree(n, Direction::Outgoing), list.size()) << when << ", node " << n;
    }
    for (const auto& [n, list] : in) {
        ASSERT_EQ(sorted(g.in_adjacency(n)), list) << when << ", incoming of node " << n;
    }
    // Ids past every node read empty.
    const NodeId past = g.next_node_id() + 3;
    EXPECT_TRUE(g.out_adjacency(past).empty()) << when;
    EXPECT_TRUE(g.in_adjacency(past).empty()) << when;
}

TEST(GraphAdjacencyModel, TransactionsRollbacksFoldsCheckpointsAndReopensKeepEveryList) {
    testing::ScratchDir dir;
    const std::string path = dir.file("adjacency.pmdb");
    auto opened = Database::open(path);
    ASSERT_TRUE(opened) << opened.error().message();
    std::unique_ptr<Database> db = std::move(*opened);

    std::mt19937_64 rng(19);
    const char* types[] = {"KNOWS", "LIKES", "OWES"};
    const std::vector<std::string> labels = {"P"};
    Model model;
    std::size_t hub_peak = 0;
    NodeId hub = 0;

    const auto random_op = [&](WriteTransaction& tx, Model& m, int round) {
        const unsigned what = static_cast<unsigned>(rng() % 100);
        if (m.nodes.size() < 2 || what < 4) {
            auto id = tx.create_node(labels, {});
            ASSERT_TRUE(id);
            m.nodes.push_back(*id);
            return;
        }
        const auto some_node = [&] { return m.nodes[rng() % m.nodes.size()]; };
        // The hub takes a share of the edges in the first half of the run and loses them in the second.
        const bool hub_grows = round < 30;
        if (what < 70) {
            NodeId s = some_node();
            NodeId t = some_node();
            const unsigned shape = static_cast<unsigned>(rng() % 10);
            if (shape == 0) t = s;  // self-loop
            if (shape == 1 && !m.edges.empty()) {
                // A parallel edge beside an existing one.
                const auto& [_, e] = *std::next(m.edges.begin(), static_cast<long>(rng() % m.edges.size()));
                s = e.source;
                t = e.target;
            }
            if (hub_grows && shape >= 4) (rng() % 2 == 0 ? s : t) = hub;
            const std::string type = types[rng() % 3];
            auto id = tx.create_edge(s, t, type, {});
            ASSERT_TRUE(id) << id.error().message();
            m.edges[*id] = ModelEdge{s, t, type};
        } else if (what < 97) {
            if (m.edges.empty()) return;
            auto it = std::next(m.edges.begin(), static_cast<long>(rng() % m.edges.size()));
            if (!hub_grows && rng() % 2 == 0) {
                // Prefer the hub's edges while it shrinks.
                auto found = std::find_if(m.edges.begin(), m.edges.end(), [&](const auto& kv) {
                    return kv.second.source == hub || kv.second.target == hub;
                });
                if (found != m.edges.end()) it = found;
            }
            ASSERT_TRUE(tx.delete_edge(it->first));
            m.edges.erase(it);
        } else {
            NodeId n = some_node();
            if (n == hub) return;
            ASSERT_TRUE(tx.detach_delete_node(n));
            std::erase_if(m.edges, [&](const auto& kv) { return kv.second.source == n || kv.second.target == n; });
            std::erase(m.nodes, n);
        }
    };

    for (int round = 0; round < 60; ++round) {
        auto tx = WriteTransaction::begin(db->shared_state());
        Model work = model;
        const int ops = 150 + static_cast<int>(rng() % 150);
        for (int i = 0; i < ops; ++i) {
            if (rng() % 40 == 0) {
                // A statement that fails halfway: what it did is undone, what came before stays.
                const auto mark = tx->mark_statement();
                Model scratch = work;
                for (int j = 0; j < 20; ++j) random_op(*tx, scratch, round);
                tx->rollback_to(mark);
                expect_matches(db->graph(), work, "after a statement rollback in round " + std::to_string(round));
                continue;
            }
            random_op(*tx, work, round);
            if (::testing::Test::HasFatalFailure()) return;
        }
        std::size_t hub_degree = 0;
        for (const auto& [_, e] : work.edges) hub_degree += (e.source == hub) + (e.target == hub);
        hub_peak = std::max(hub_peak, hub_degree);

        const unsigned end = static_cast<unsigned>(rng() % 10);
        if (end < 2) {
            tx->abort();
            expect_matches(db->graph(), model, "after an abort in round " + std::to_string(round));
        } else {
            ASSERT_TRUE(tx->commit());
            model = std::move(work);
            expect_matches(db->graph(), model, "after a commit in round " + std::to_string(round));
        }
        tx.reset();

        const unsigned next = static_cast<unsigned>(rng() % 10);
        if (next == 0) {
            db->graph().compact_adjacency();
            expect_matches(db->graph(), model, "after a fold in round " + std::to_string(round));
        } else if (next == 1) {
            ASSERT_TRUE(db->checkpoint());
            expect_matches(db->graph(), model, "after a checkpoint in round " + std::to_string(round));
        } else if (next == 2) {
            db.reset();
            auto again = Database::open(path);
            ASSERT_TRUE(again) << again.error().message();
            db = std::move(*again);
            expect_matches(db->graph(), model, "after a reopen in round " + std::to_string(round));
        }
        if (::testing::Test::HasFatalFailure()) return;
    }
    // The hub outgrew the arena's largest room (384 entries) on the way.
    EXPECT_GT(hub_peak, 400u);
}

}  // namespace
}  // namespace pelmanor
