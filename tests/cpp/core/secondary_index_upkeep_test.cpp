// Point and text indexes kept in step with the nodes: after random creates, property sets, label
// changes and deletes (through the graph and through write transactions, with statement rollbacks and
// aborts), after a reopen from the log, the indexes hold exactly what a fresh build over the graph holds.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/graph/graph.h"
#include "core/storage/database.h"
#include "core/tx/recover.h"
#include "core/tx/transaction.h"
#include "node_change_util.h"
#include "tx_test_util.h"

namespace pelmanor {
namespace {

using PV = PropertyValue;
using Strings = std::vector<std::string>;

// The contents of every point and text index, by index name, as comparable text.
std::map<std::string, std::string> contents(const Graph& g) {
    // Keys are the index kind plus its name, so a point index and a text index of the same name
    // stay apart. An index with no entries still gets a key, which makes a comparison of two
    // results cover the set of indexes as well as their entries.
    std::map<std::string, std::string> out;
    for (const auto& [name, index] : g.point_index_registry()) {
        // Sorting by node id makes the text independent of the order in which the index iterates
        // over its own entities.
        std::map<NodeId, std::string> points;
        for (const auto& [id, p] : index->entities) points[id] = fmt::format("{}:{},{},{}", p.srid, p.x, p.y, p.z);
        std::string text;
        for (const auto& [id, p] : points) text += fmt::format("{}={} ", id, p);
        // The sum over the trees exposes entries that stayed in a tree after their entity was
        // gone. The lookup per entity below can't notice those, as it starts from the entities.
        std::uint64_t in_trees = 0;
        for (const auto& [srid, tree] : index->trees) {
            in_trees += tree.size;
            // Every entity can be found in its tree at its point.
            for (const auto& [id, p] : index->entities) {
                if (p.srid != srid) continue;
                // The box has no extent, with both corners on the point itself, so a hit means the
                // tree holds the entity exactly where its entry says. An entity whose srid has no
                // tree isn't looked up here, but it does show as a lower tree total.
                const auto hits = index->within_bbox({p.x, p.y, p.z}, {p.x, p.y, p.z}, srid);
                if (std::find(hits.begin(), hits.end(), id) == hits.end()) text += fmt::format("lost {} ", id);
            }
        }
        out["point " + name] = text + fmt::format("| trees hold {}", in_trees);
    }
    for (const auto& [name, index] : g.text_index_registry()) {
        // Trigram numbers are internal to one index and may differ between an index kept up step
        // by step and one built afresh. They are translated back to the trigram strings before
        // comparing. An entity with no matching number leaves no text.
        std::map<NodeId, std::set<std::string>> grams;
        for (const auto& [id, numbers] : index->entities) {
            for (const auto& [gram, number] : index->trigrams) {
                for (std::uint32_t n : numbers)
                    if (n == number) grams[id].insert(gram);
            }
        }
        std::string text;
        for (const auto& [id, set] : grams) {
            text += fmt::format("{}:", id);
            for (const auto& gram : set) text += gram + "|";
        }
        out["text " + name] = text;
    }
    return out;
}

// What a fresh build over the same graph holds: every index dropped and created again.
std::map<std::string, std::string> rebuilt(const Graph& g) {
    // The output of contents() includes node ids, so the comparison relies on the copy keeping the
    // ids of g.
    Graph copy = node_change::copy_nodes(g);
    // EXPECT rather than ASSERT, because a fatal gtest assertion can't be used in a function that
    // returns a value.
    for (const auto& d : g.point_indexes()) EXPECT_TRUE(copy.create_point_index(d.name, d.label, d.property));
    for (const auto& d : g.text_indexes()) EXPECT_TRUE(copy.create_text_index(d.name, d.label, d.property));
    return contents(copy);
}

// Values of every kind the indexes must tell apart: points of several systems, point-like maps, maps
// that are no points, strings, lists of strings, numbers, NaN coordinates.
PV random_value(std::mt19937_64& rng) {
    // Draws inside braces are evaluated left to right, so a seed gives the same coordinates on
    // each run. In the first case y is divided by 3 and stays within about -66.7 to 66.7, while x
    // spans the full range.
    std::uniform_real_distribution<double> u(-200, 200);
    switch (rng() % 12) {
        case 0: return PV(Point2D{u(rng), u(rng) / 3, 4326});
        case 1: return PV(Point2D{u(rng), u(rng), 7203});
        case 2: return PV(Point3D{u(rng), u(rng), u(rng), 9157});
        case 3: return PV(PropertyValue::Map{{"x", PV(std::int64_t(rng() % 50))}, {"y", PV(u(rng))}});
        case 4: return PV(PropertyValue::Map{{"x", PV(1.0)}, {"y", PV(2.0)}, {"z", PV(true)}, {"srid", PV(std::int64_t{4326})}});
        case 5: return PV(PropertyValue::Map{{"x", PV(1.0)}, {"y", PV("no")}});
        case 6: return PV(Point2D{std::nan(""), 1, 7203});
        // Just seven different strings, v0 to v6, so nodes often share a value. The next case
        // gives "", "a" or "aa", the short end for a trigram index.
        case 7: return PV(fmt::format("v{}", rng() % 7));
        case 8: return PV(std::string(rng() % 3, 'a'));
        case 9: return PV(PropertyValue::List{PV("v1"), PV("v2")});
        case 10: return PV(std::int64_t(rng() % 5));
        default: return PV(nullptr);
    }
}

// Few labels and keys, so random changes often touch an indexed pair, and often move a node into
// or out of an index.
const Strings kLabels = {"A", "B", "C"};
const Strings kKeys = {"p", "s"};

// Label A has point indexes on both keys, key p is indexed under A and B, and tb and tb2 cover the
// same pair, so one change may have to reach several indexes. A failed ASSERT leaves this helper,
// not the calling test.
void add_indexes(GraphView& g) {
    ASSERT_TRUE(g.create_point_index("pa", "A", "p"));
    ASSERT_TRUE(g.create_point_index("pb", "B", "p"));
    ASSERT_TRUE(g.create_point_index("pa_s", "A", "s"));
    ASSERT_TRUE(g.create_text_index("ta", "A", "s"));
    ASSERT_TRUE(g.create_text_index("tb", "B", "s"));
    ASSERT_TRUE(g.create_text_index("tb2", "B", "s"));
    ASSERT_TRUE(g.create_text_index("tc_p", "C", "p"));
}

void random_change(GraphView& g, std::mt19937_64& rng, std::vector<NodeId>& ids) {
    node_change::random_change(g, rng, ids, kLabels, kKeys, random_value);
}

TEST(SecondaryIndexUpkeep, GraphMutationsKeepIndexesAsAFreshBuild) {
    for (std::uint64_t seed = 1; seed <= 6; ++seed) {
        std::mt19937_64 rng(seed);
        Graph g;
        std::vector<NodeId> ids;
        // These changes come before any index exists, so creating the indexes has to pick up nodes
        // that are already there.
        for (int i = 0; i < 30; ++i) random_change(g, rng, ids);
        add_indexes(g);
        ASSERT_EQ(contents(g), rebuilt(g));
        for (int i = 0; i < 300; ++i) {
            random_change(g, rng, ids);
            // Compares at steps 0, 25 and so on up to 275. The check after the loop covers the
            // remaining changes, 276 to 299.
            if (i % 25 == 0) {
                ASSERT_EQ(contents(g), rebuilt(g)) << "seed " << seed << " step " << i;
            }
        }
        EXPECT_EQ(contents(g), rebuilt(g));
        // Running the update half again on every node changes nothing.
        const auto before = contents(g);
        for (NodeId id : g.node_ids()) g.update_secondary_indexes(id);
        EXPECT_EQ(contents(g), before);
    }
}

TEST(SecondaryIndexUpkeep, RollbackRestoresIndexEntriesAndDefinitions) {
    for (std::uint64_t seed = 1; seed <= 6; ++seed) {
        std::mt19937_64 rng(seed * 31);
        Graph base;
        std::vector<NodeId> ids;
        for (int i = 0; i < 40; ++i) random_change(base, rng, ids);
        add_indexes(base);
        SharedGraphState state(std::move(base));
        const auto start = contents(state.graph);
        {
            auto tx = WriteTransaction::begin(state);
            for (int stmt = 0; stmt < 10; ++stmt) {
                const auto mark = tx->mark_statement();
                // Taken per statement, since kept statements move the state on and a rollback must
                // return to this mark, not to the start.
                const auto at_mark = contents(state.graph);
                // No rollback restores ids. Whatever earlier calls did to it stays, even when the
                // graph has gone back.
                for (int i = 0; i < 15; ++i) random_change(*tx, rng, ids);
                // Statements 3 and 5 are odd and so aren't rolled back below. The dropped tb and
                // the added late last until abort(), which has to undo both definitions.
                if (stmt == 3) {
                    ASSERT_TRUE(tx->drop_text_index("tb"));
                }
                if (stmt == 5) {
                    ASSERT_TRUE(tx->create_point_index("late", "C", "p"));
                }
                // Checked before any rollback, so the indexes must already be in step while the
                // transaction is open.
                ASSERT_EQ(contents(state.graph), rebuilt(state.graph)) << "seed " << seed;
                if (stmt % 2 == 0) {
                    tx->rollback_to(mark);
                    ASSERT_EQ(contents(state.graph), at_mark) << "seed " << seed << " statement " << stmt;
                }
            }
            tx->abort();
        }
        // Equality needs tb back and late gone, because each index has its own key in the
        // contents.
        EXPECT_EQ(contents(state.graph), start) << "seed " << seed;
    }
}

TEST(SecondaryIndexUpkeep, ReopenRebuildsTheIndexesFromTheLog) {
    tx_test::TempDir dir;
    const std::string path = dir / "db.pmdb";
    std::map<std::string, std::string> expected;
    {
        auto state = recover(path, Graph(), 0);
        ASSERT_TRUE(state);
        std::mt19937_64 rng(77);
        std::vector<NodeId> ids;
        {
            auto tx = WriteTransaction::begin(**state);
            for (int i = 0; i < 40; ++i) random_change(*tx, rng, ids);
            // The definitions are created in the same transaction as the first nodes, so the
            // reopen has to bring back both from one commit.
            add_indexes(*tx);
            ASSERT_TRUE(tx->commit());
        }
        {
            auto tx = WriteTransaction::begin(**state);
            for (int i = 0; i < 80; ++i) random_change(*tx, rng, ids);
            ASSERT_TRUE(tx->drop_point_index("pb"));
            ASSERT_TRUE(tx->commit());
        }
        {
            // Nothing from this transaction may survive: ta must still exist after the reopen,
            // whereas pb, dropped in the committed one before, must not.
            auto tx = WriteTransaction::begin(**state);
            for (int i = 0; i < 30; ++i) random_change(*tx, rng, ids);
            ASSERT_TRUE(tx->drop_text_index("ta"));
            tx->abort();
        }
        // Taken after the abort, and compared with a fresh build first, so the reopened state is
        // measured against contents known to be in step. The block then ends, releasing the first
        // state before the path is recovered again.
        expected = contents((*state)->graph);
        ASSERT_EQ(expected, rebuilt((*state)->graph));
    }
    auto state = recover(path, Graph(), 0);
    ASSERT_TRUE(state);
    EXPECT_EQ(contents((*state)->graph), expected);
    EXPECT_FALSE((*state)->graph.has_point_index("pb"));
    EXPECT_TRUE((*state)->graph.has_text_index("ta"));
}

TEST(SecondaryIndexUpkeep, CheckpointKeepsDefinitionsAndTheOpenRebuildsContents) {
    tx_test::TempDir dir;
    const std::string path = dir / "db.pmdb";
    std::map<std::string, std::string> expected;
    {
        auto db = Database::open(path);
        ASSERT_TRUE(db) << db.error().message();
        Graph& g = (*db)->graph();
        std::mt19937_64 rng(5);
        std::vector<NodeId> ids;
        for (int i = 0; i < 60; ++i) random_change(g, rng, ids);
        add_indexes(g);
        // Changes go straight to the graph with no transaction commit, so the second open depends
        // on what checkpoint() wrote.
        for (int i = 0; i < 60; ++i) random_change(g, rng, ids);
        ASSERT_TRUE(g.drop_text_index("tb2"));
        expected = contents(g);
        ASSERT_TRUE((*db)->checkpoint());
    }
    auto db = Database::open(path);
    ASSERT_TRUE(db) << db.error().message();
    EXPECT_EQ(contents((*db)->graph()), expected);
    EXPECT_FALSE((*db)->graph().has_text_index("tb2"));
}

TEST(SecondaryIndexRegistry, CreateDropAndLookupRules) {
    Graph g;
    // The three nodes get ids 0, 1 and 2 in this order, which the lookups below rely on.
    ASSERT_TRUE(g.create_node(Strings{"Place"}, {{"loc", PV(Point2D{1, 2, 7203})}, {"name", PV("abc")}}));
    ASSERT_TRUE(g.create_node(Strings{"Place"}, {{"loc", PV(PropertyValue::Map{{"x", PV(1.0)}, {"y", PV(2.5)}, {"z", PV(true)}})}}));
    ASSERT_TRUE(g.create_node(Strings{"Place"}, {{"loc", PV(PropertyValue::Map{{"x", PV(1.0)}, {"y", PV(2.0)}, {"z", PV(3.0)}})}}));
    // Clears what the node creations marked, so schema_changed() below reflects the index
    // creations.
    g.clear_dirty_sets();
    ASSERT_TRUE(g.create_point_index("same", "Place", "loc"));
    ASSERT_TRUE(g.create_text_index("same", "Place", "name"));  // one name per kind
    EXPECT_TRUE(g.schema_changed());
    // The label and key differ from those of the existing index, so the name alone causes the
    // refusal.
    const auto dup = g.create_point_index("same", "Other", "key");
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().message(), "index error: point index 'same' already exists");
    EXPECT_TRUE(g.interner().lookup("Other"));  // interned all the same
    EXPECT_FALSE(g.has_point_index_for("Other", "key"));
    EXPECT_EQ(g.create_text_index("same", "X", "y").error().message(), "index error: text index 'same' already exists");
    EXPECT_EQ(g.drop_point_index("nope").error().message(), "index error: no such point index: nope");
    EXPECT_EQ(g.drop_text_index("nope").error().message(), "index error: no such text index: nope");

    const PointIndex& p = *g.point_index_registry().at("same");
    EXPECT_EQ(p.entities.at(0).srid, 7203u);
    EXPECT_EQ(p.entities.at(1).srid, 7203u);  // a "z" that is no number leaves a 2-D point
    EXPECT_EQ(p.entities.at(2).srid, 9157u);
    // Nodes 0 at (1, 2) and 1 at (1, 2.5) lie inside the box. Node 2 shares x and y with node 0
    // but has srid 9157, so it is left out.
    EXPECT_EQ(*g.point_index_within_bbox("Place", "loc", {0, 0, 0}, {2, 3, 0}, 7203), (std::vector<std::uint64_t>{0, 1}));
    EXPECT_FALSE(g.point_index_nearest("Place", "nothing", {0, 0, 0}, 1, 7203));
    EXPECT_FALSE(g.point_index_nearest("Nobody", "loc", {0, 0, 0}, 1, 7203));
    // Unlike the refused creation above, a search with an unknown label doesn't intern it.
    EXPECT_FALSE(g.interner().lookup("Nobody"));
    // The index exists but holds no point of this srid, so the result is present and empty.
    // Without an index for the pair, as in the two searches above, there is no result at all.
    EXPECT_TRUE(g.point_index_nearest("Place", "loc", {0, 0, 0}, 1, 4326)->empty());

    // Two text indexes on one pair: the first name in byte order serves; after its drop, the other.
    ASSERT_TRUE(g.create_text_index("b", "Place", "name"));
    ASSERT_TRUE(g.create_text_index("a", "Place", "name"));
    // Three text indexes now cover this pair: a, b and same. Each must take the new value, since
    // after the drop of a the same search is answered by b.
    ASSERT_TRUE(g.set_node_properties(0, {{"name", PV("xyz")}}));
    EXPECT_EQ(*g.text_search("Place", "name", 0, "xyz"), (std::vector<std::uint64_t>{0}));
    g.clear_dirty_sets();
    ASSERT_TRUE(g.drop_text_index("a"));
    EXPECT_TRUE(g.schema_changed());
    EXPECT_EQ(*g.text_search("Place", "name", 0, "xyz"), (std::vector<std::uint64_t>{0}));
    ASSERT_TRUE(g.drop_text_index("b"));
    ASSERT_TRUE(g.drop_text_index("same"));
    // With the last text index on the pair gone there is no result, while the point index of the
    // same name remains.
    EXPECT_FALSE(g.text_search("Place", "name", 0, "xyz"));
    EXPECT_TRUE(g.has_point_index("same"));
    ASSERT_TRUE(g.create_text_index("same", "Place", "name"));  // the name is free again
    EXPECT_EQ(g.text_indexes().size(), 1u);
    EXPECT_EQ(g.point_indexes().front().label, "Place");
}

}  // namespace
}  // namespace pelmanor
