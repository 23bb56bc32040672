// Random operation sequences in write transactions. Rollback restores the graph exactly: a transaction
// is aborted or dropped and the graph is compared with a dump taken at begin (records, label and
// edge-type indexes, adjacency, index registries and index entries, constraints, memory estimate).
// Replay restores what was committed: the log of a run of committed (and aborted) transactions,
// replayed on the graph the run started from, gives the graph the run ended with.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/graph/graph.h"
#include "core/tx/recover.h"
#include "core/tx/transaction.h"
#include "tx_test_util.h"

namespace pelmanor {
namespace {

using PV = PropertyValue;
using Strings = std::vector<std::string>;

const Strings kLabels = {"A", "B", "C"};
const Strings kTypes = {"R", "S"};
const Strings kKeys = {"k", "m"};

PV random_value(std::mt19937_64& rng) {
    const auto probes = tx_test::probe_values();
    return probes[rng() % probes.size()];
}

PropertyValue::Map random_props(std::mt19937_64& rng) {
    PropertyValue::Map m;
    const int n = static_cast<int>(rng() % 3);
    for (int i = 0; i < n; ++i) m[kKeys[rng() % kKeys.size()]] = random_value(rng);
    return m;
}

// A graph with indexes of every kind the build offers (a kind that is not available yet is left out).
Graph random_graph(std::mt19937_64& rng) {
    Graph g;
    (void)g.create_index("ix_a_k", "A", "k");
    (void)g.create_edge_index("ex_r_k", "R", std::string_view("k"));
    (void)g.create_node_constraint("c_b_m", "B", "m", ConstraintKind::exists());
    for (NodeId id = 0; id < 12; ++id) {
        Strings labels;
        for (const auto& l : kLabels) {
            if (rng() % 3 == 0) labels.push_back(l);
        }
        PropertyValue::Map props = random_props(rng);
        if (std::find(labels.begin(), labels.end(), "B") != labels.end()) props["m"] = PV(1);
        EXPECT_TRUE(g.create_node_with_id(id, labels, props));
    }
    for (EdgeId id = 0; id < 20; ++id) {
        EXPECT_TRUE(g.create_edge_with_id(id, rng() % 12, rng() % 12, kTypes[rng() % kTypes.size()],
                                          rng() % 2 ? random_props(rng) : PropertyValue::Map{}));
    }
    return g;
}

NodeId some_node(const Graph& g, std::mt19937_64& rng) {
    auto ids = g.node_ids();
    if (ids.empty() || rng() % 8 == 0) return 1000 + rng() % 4;  // sometimes a missing one
    return ids[rng() % ids.size()];
}

EdgeId some_edge(const Graph& g, std::mt19937_64& rng) {
    auto ids = g.edge_ids();
    if (ids.empty() || rng() % 8 == 0) return 1000 + rng() % 4;
    return ids[rng() % ids.size()];
}

// One random operation; its result is ignored (a failure must leave no trace either). `in_place` lets
// records be edited through node_mut / edge_mut, which the graph's memory estimate does not follow.
void random_operation(WriteTransaction& tx, std::mt19937_64& rng, bool in_place) {
    const Graph& g = tx.graph();
    const int op = static_cast<int>(rng() % 16);
    switch (!in_place && (op == 9 || op == 10) ? 2 : op) {
        case 0: {
            Strings labels{kLabels[rng() % kLabels.size()]};
            (void)tx.create_node(labels, random_props(rng));
            break;
        }
        case 1:
            (void)tx.create_edge(some_node(g, rng), some_node(g, rng), kTypes[rng() % kTypes.size()],
                                 random_props(rng));
            break;
        case 2: (void)tx.set_node_properties(some_node(g, rng), random_props(rng)); break;
        case 3: (void)tx.set_edge_properties(some_edge(g, rng), random_props(rng)); break;
        case 4: (void)tx.delete_node(some_node(g, rng)); break;
        case 5: (void)tx.detach_delete_node(some_node(g, rng)); break;
        case 6: (void)tx.delete_edge(some_edge(g, rng)); break;
        case 7: (void)tx.add_label(some_node(g, rng), kLabels[rng() % kLabels.size()]); break;
        case 8: (void)tx.remove_label(some_node(g, rng), kLabels[rng() % kLabels.size()]); break;
        case 9: {
            const NodeId id = some_node(g, rng);
            auto rec = tx.node_mut(id);
            if (!rec) break;
            const std::string key = kKeys[rng() % kKeys.size()];
            tx.before_node_property_change(id, key);
            const InternId k = tx.register_property_key(key);
            if (rng() % 2) {
                (*rec)->properties.insert(k, random_value(rng));
            } else {
                (*rec)->properties.remove(k);
            }
            tx.after_node_property_change(id, key);
            break;
        }
        case 10: {
            const EdgeId id = some_edge(g, rng);
            auto rec = tx.edge_mut(id);
            if (!rec) break;
            tx.before_edge_change(id);
            (*rec)->properties.insert(tx.register_property_key(kKeys[rng() % kKeys.size()]),
                                      random_value(rng));
            tx.after_edge_change(id);
            break;
        }
        case 11: (void)tx.create_node_with_id(g.next_node_id() + rng() % 3, {}, random_props(rng)); break;
        case 12:
            (void)tx.create_index("ix_new_" + std::to_string(rng() % 2), kLabels[rng() % kLabels.size()],
                                  kKeys[rng() % kKeys.size()]);
            break;
        case 13: (void)tx.drop_index("ix_a_k"); break;
        case 14: (void)tx.drop_constraint("c_b_m"); break;
        case 15: (void)tx.drop_edge_index("ex_r_k"); break;
    }
}

TEST(Rollback, RandomSequencesRestoreTheGraphExactly) {
    for (std::uint64_t seed = 1; seed <= 150; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937_64 rng(seed);
        const bool in_place = seed % 3 != 0;
        SharedGraphState state(random_graph(rng));
        // A committed transaction first, so the undo also meets records changed by earlier commits.
        {
            auto tx = WriteTransaction::begin(state);
            for (int i = 0; i < 5; ++i) random_operation(*tx, rng, in_place);
            ASSERT_TRUE(tx->commit());
        }
        const auto before = tx_test::graph_dump(state.graph, !in_place);
        const std::uint64_t next_node = state.graph.next_node_id();
        {
            auto tx = WriteTransaction::begin(state);
            const int n = 1 + static_cast<int>(rng() % 40);
            for (int i = 0; i < n; ++i) random_operation(*tx, rng, in_place);
            if (seed % 2 == 0) tx->abort();  // otherwise the drop rolls back
        }
        EXPECT_EQ(tx_test::dump_diff(before, tx_test::graph_dump(state.graph, !in_place)),
                  std::vector<std::string>{});
        EXPECT_GE(state.graph.next_node_id(), next_node);
        EXPECT_EQ(state.writer_active.load(), 0);
    }
}

TEST(Replay, RandomCommittedRunsComeBackFromTheLog) {
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        tx_test::TempDir dir;
        const std::string path = dir / "db.pmdb";
        std::vector<std::string> expected;
        {
            std::mt19937_64 rng(seed);
            auto state = recover(path, random_graph(rng), 0);
            ASSERT_TRUE(state) << state.error().message();
            for (int t = 0; t < 6; ++t) {
                auto tx = WriteTransaction::begin(**state);
                const int n = 1 + static_cast<int>(rng() % 25);
                for (int i = 0; i < n; ++i) random_operation(*tx, rng, true);
                if (rng() % 4 == 0) {
                    tx->abort();
                } else if (auto committed = tx->commit(); !committed) {
                    // A run that breaks the existence constraint on B is refused and rolled back.
                    ASSERT_EQ(committed.error().kind, CoreErrorKind::ConstraintViolation)
                        << committed.error().message();
                }
            }
            expected = tx_test::graph_dump((*state)->graph, false);
        }
        std::mt19937_64 rng(seed);  // the same starting graph, as a checkpoint would hold it
        auto state = recover(path, random_graph(rng), 0);
        ASSERT_TRUE(state) << state.error().message();
        EXPECT_EQ(tx_test::dump_diff(expected, tx_test::graph_dump((*state)->graph, false)),
                  std::vector<std::string>{});
    }
}

TEST(Rollback, RestoredRecordsAreMarkedForTheNextCheckpoint) {
    Graph g;
    ASSERT_TRUE(g.create_node_with_id(0, Strings{"A"}, {{"k", PV(1)}}));
    ASSERT_TRUE(g.create_node_with_id(1, {}, {}));
    ASSERT_TRUE(g.create_edge_with_id(0, 0, 1, "R", {}));
    ASSERT_TRUE(g.create_edge_with_id(1, 1, 0, "S", {{"w", PV(2)}}));
    g.clear_dirty_sets();
    SharedGraphState state(std::move(g));
    auto tx = WriteTransaction::begin(state);
    ASSERT_TRUE(tx->detach_delete_node(0));
    EXPECT_TRUE(state.graph.deleted_nodes().contains(0));
    tx->abort();
    const Graph& after = state.graph;
    EXPECT_TRUE(after.dirty_nodes().contains(0));
    EXPECT_FALSE(after.deleted_nodes().contains(0));
    EXPECT_TRUE(after.dirty_edges().contains(0));
    EXPECT_TRUE(after.dirty_edges().contains(1));
    EXPECT_FALSE(after.deleted_edges().contains(0));
    EXPECT_TRUE(after.compact_edge_map().contains(0));  // it had no properties: compact again
    EXPECT_TRUE(after.full_edge_map().contains(1));
    EXPECT_EQ(after.nodes_with_label("A"), std::vector<NodeId>{0});
}

TEST(Rollback, EmptyUndoLogStillOpensAndClosesTheWindow) {
    SharedGraphState state;
    auto tx = WriteTransaction::begin(state);
    tx->rollback();
    EXPECT_EQ(state.writer_active.load(), 0);
    EXPECT_EQ(state.graph.node_count(), 0u);
}

}  // namespace
}  // namespace pelmanor

namespace pelmanor {
namespace {

// A failed statement goes back to its mark: the graph is exactly as it was at the mark, the changes
// made before it stay, and the transaction goes on. Marks nest, and what a committed transaction
// logged after a rolled-back statement replays to the same graph.
TEST(StatementMark, RollbackToAMarkRestoresTheGraphAsItWasThere) {
    for (std::uint64_t seed = 1; seed <= 120; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937_64 rng(seed);
        const bool in_place = seed % 3 != 0;
        SharedGraphState state(random_graph(rng));
        const auto at_begin = tx_test::graph_dump(state.graph, false);
        auto tx = WriteTransaction::begin(state);
        std::vector<std::vector<std::string>> dumps;
        std::vector<WriteTransaction::StatementMark> marks;
        for (int level = 0; level < 3; ++level) {
            const int n = static_cast<int>(rng() % 15);
            for (int i = 0; i < n; ++i) random_operation(*tx, rng, in_place);
            dumps.push_back(tx_test::graph_dump(state.graph, false));
            marks.push_back(tx->mark_statement());
        }
        for (int i = 0; i < 20; ++i) random_operation(*tx, rng, in_place);
        // Innermost first, with more work in between: each rollback leaves the outer marks valid.
        for (int level = 2; level >= 0; --level) {
            tx->rollback_to(marks[level]);
            EXPECT_EQ(tx_test::dump_diff(dumps[level], tx_test::graph_dump(state.graph, false)),
                      std::vector<std::string>{});
            for (int i = 0; i < 5; ++i) random_operation(*tx, rng, in_place);
            tx->rollback_to(marks[level]);
        }
        tx->abort();
        EXPECT_EQ(tx_test::dump_diff(at_begin, tx_test::graph_dump(state.graph, false)),
                  std::vector<std::string>{});
    }
}

TEST(StatementMark, CommittedWorkAroundARolledBackStatementReplays) {
    for (std::uint64_t seed = 1; seed <= 30; ++seed) {
        SCOPED_TRACE(seed);
        tx_test::TempDir dir;
        const std::string path = dir / "db.pmdb";
        std::vector<std::string> expected;
        {
            std::mt19937_64 rng(seed);
            auto state = recover(path, random_graph(rng), 0);
            ASSERT_TRUE(state) << state.error().message();
            auto tx = WriteTransaction::begin(**state);
            for (int i = 0; i < 10; ++i) random_operation(*tx, rng, true);
            auto mark = tx->mark_statement();
            for (int i = 0; i < 10; ++i) random_operation(*tx, rng, true);
            tx->rollback_to(mark);
            for (int i = 0; i < 10; ++i) random_operation(*tx, rng, true);
            if (auto committed = tx->commit(); !committed) {
                // A run that breaks the existence constraint on B is refused and rolled back.
                ASSERT_EQ(committed.error().kind, CoreErrorKind::ConstraintViolation)
                    << committed.error().message();
            }
            expected = tx_test::graph_dump((*state)->graph, false);
        }
        std::mt19937_64 rng(seed);
        auto state = recover(path, random_graph(rng), 0);
        ASSERT_TRUE(state) << state.error().message();
        EXPECT_EQ(tx_test::dump_diff(expected, tx_test::graph_dump((*state)->graph, false)),
                  std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace pelmanor
