// Property and edge indexes of the Graph: creation with its build and errors, drops, seeks and range
// scans across kinds, composite and type-only indexes, and upkeep through every kind of mutation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/graph/graph.h"

namespace pelmanor {
namespace {

using PV = PropertyValue;
using Labels = std::vector<std::string>;
using Ids = std::vector<std::uint64_t>;

Ids sorted(Ids v) {
    std::sort(v.begin(), v.end());
    return v;
}

// An index_seek without a matching index gives nullopt, not an empty list. This helper fails the
// test without stopping it and carries on with no ids, so tests of a missing index call index_seek
// directly.
Ids seek(const Graph& g, std::string_view label, std::string_view key, const PV& v) {
    auto r = g.index_seek(label, key, v);
    EXPECT_TRUE(r.has_value());
    return r ? *r : Ids{};
}

Ids scan(const Graph& g, std::string_view label, std::string_view key, IndexBound lo, IndexBound hi) {
    auto r = g.index_range_scan(label, key, lo, hi);
    EXPECT_TRUE(r.has_value());
    return r ? *r : Ids{};
}

// Maps success to "ok", so one comparison covers both an unexpected success and a wrong message.
std::string error_of(const CoreResult<void>& r) {
    return r ? std::string("ok") : r.error().message();
}

TEST(PropertyIndex, CreateBuildsFromExistingNodesAndReportsTheSpecifiedErrors) {
    Graph g;
    // Of the four nodes, a and b belong in the index on A and k. The third has only label B, and
    // the fourth holds a list, which yields no key.
    const NodeId a = *g.create_node(Labels{"A"}, {{"k", PV(5)}});
    const NodeId b = *g.create_node(Labels{"A", "B"}, {{"k", PV(5)}});
    ASSERT_TRUE(g.create_node(Labels{"B"}, {{"k", PV(5)}}));
    ASSERT_TRUE(g.create_node(Labels{"A"}, {{"k", PV(PV::List{PV(5)})}}));
    // Resets the schema flag, so that schema_changed below answers for create_index alone.
    g.clear_dirty_sets();

    ASSERT_TRUE(g.create_index("byk", "A", "k"));
    EXPECT_TRUE(g.schema_changed());
    EXPECT_EQ(sorted(seek(g, "A", "k", PV(5))), (Ids{a, b}));
    EXPECT_EQ(seek(g, "A", "k", PV(6)), Ids{});
    // The index exists, so a value without a key finds an empty list rather than nullopt.
    EXPECT_EQ(seek(g, "A", "k", PV(PV::List{PV(5)})), Ids{});

    // The name is taken whatever the label; the next call has a free name and fails on the label
    // and property instead.
    EXPECT_EQ(error_of(g.create_index("byk", "B", "k")), "index error: index 'byk' already exists");
    EXPECT_EQ(error_of(g.create_index("other", "A", "k")),
              "index error: an index already exists for that label/property combination");
    // A failed create keeps what it interned and the flag it raised.
    g.clear_dirty_sets();
    EXPECT_FALSE(g.create_index("byk", "Fresh", "fresh"));
    EXPECT_TRUE(g.interner().lookup("Fresh"));
    EXPECT_TRUE(g.schema_changed());

    // An index on a label no node carries is created empty; seeks on unknown names give nothing.
    ASSERT_TRUE(g.create_index("empty", "Nobody", "k"));
    EXPECT_EQ(seek(g, "Nobody", "k", PV(5)), Ids{});
    EXPECT_EQ(g.index_seek("Never", "k", PV(5)), std::nullopt);
    EXPECT_EQ(g.index_seek("A", "never", PV(5)), std::nullopt);
    // B is a known label with nodes carrying k, but no index covers the pair, which gives nullopt
    // as for unknown names.
    EXPECT_EQ(g.index_seek("B", "k", PV(5)), std::nullopt);
    // Seeking must leave the interner alone, unlike the failed create above.
    EXPECT_FALSE(g.interner().lookup("Never"));

    g.clear_dirty_sets();
    ASSERT_TRUE(g.drop_index("byk"));
    EXPECT_TRUE(g.schema_changed());
    EXPECT_EQ(g.index_seek("A", "k", PV(5)), std::nullopt);
    EXPECT_EQ(error_of(g.drop_index("byk")), "index error: index 'byk' not found");
    // Re-created, it indexes the current nodes.
    ASSERT_TRUE(g.set_node_properties(a, {{"k", PV(6)}}));
    // The build reads the values as they are now: a moved to 6 while no index covered it, and b is
    // still at 5.
    ASSERT_TRUE(g.create_index("byk2", "A", "k"));
    EXPECT_EQ(seek(g, "A", "k", PV(6)), Ids{a});
    EXPECT_EQ(seek(g, "A", "k", PV(5)), Ids{b});
}

TEST(PropertyIndex, ABuildListsEachKeysNodesInTheLabelSetsOrder) {
    Graph g;
    for (int i = 0; i < 300; ++i) {
        ASSERT_TRUE(g.create_node(Labels{"A"}, {{"k", i % 3 == 0 ? PV(1) : i % 3 == 1 ? PV(1.0) : PV("x")}}));
    }
    ASSERT_TRUE(g.create_index("i", "A", "k"));
    Ids ones;
    Ids xs;
    // Relies on ids running 0, 1, 2 from a fresh graph, so that id % 3 equals the i % 3 used at
    // creation: ids 0 and 1 go to ones, id 2 to xs.
    for (NodeId id : g.nodes_with_label("A")) {
        (id % 3 == 2 ? xs : ones).push_back(id);
    }
    // Compared unsorted, because the order of the list is what is under test. 1 and 1.0 share one
    // key and so one interleaved list.
    EXPECT_EQ(seek(g, "A", "k", PV(1)), ones);
    EXPECT_EQ(seek(g, "A", "k", PV("x")), xs);
    // Later additions go to the end of their key's list.
    const NodeId late = *g.create_node(Labels{"A"}, {{"k", PV(1.0)}});
    ones.push_back(late);
    EXPECT_EQ(seek(g, "A", "k", PV(1)), ones);
}

// An index built over many existing records (read on the pool and sorted in bulk) holds exactly what an
// index that was there from the start collected one record at a time.
TEST(PropertyIndex, ABuildOverManyRecordsEqualsUpkeepFromTheStart) {
    const std::vector<std::string> composite_keys{"k", "m"};
    // Runs one seeded script on g and creates the indexes either before or after it. Creating them
    // draws no random numbers, so both graphs end with the same ids and properties and differ only
    // in how the indexes came about.
    const auto make = [&](Graph& g, bool early) {
        const auto create = [&] {
            ASSERT_TRUE(g.create_index("by_k", "A", "k"));
            ASSERT_TRUE(g.create_composite_index("by_km", "A", composite_keys, false));
            ASSERT_TRUE(g.create_edge_index("by_e", "R", "k"));
        };
        if (early) create();
        std::mt19937_64 rng(5);
        const auto value = [&]() -> PV {
            switch (rng() % 6) {
                case 0: return PV(static_cast<std::int64_t>(rng() % 5000));
                case 1: return PV(static_cast<double>(rng() % 5000));  // equal to the integer of that value
                case 2: return PV("s" + std::to_string(rng() % 3000));
                case 3: return PV(rng() % 2 == 0);
                case 4: return PV(PV::List{PV(1)});  // not indexable
                default: return PV(static_cast<std::int64_t>(rng() % 7));  // a few keys with long lists
            }
        };
        Ids nodes;
        for (int i = 0; i < 30000; ++i) {
            PropertyValue::Map props;
            if (rng() % 8 != 0) props["k"] = value();
            if (rng() % 2 != 0) props["m"] = value();
            nodes.push_back(*g.create_node(rng() % 5 == 0 ? Labels{"B"} : Labels{"A"}, props));
        }
        for (int i = 0; i < 30000; ++i) {
            PropertyValue::Map props;
            if (rng() % 4 != 0) props["k"] = value();
            ASSERT_TRUE(g.create_edge(nodes[rng() % nodes.size()], nodes[rng() % nodes.size()], "R", props));
        }
        // A node drawn a second time is already gone, and the result of that call is ignored. The
        // early indexes take these entries out one by one, while the late ones never see them.
        for (int i = 0; i < 500; ++i) (void)g.detach_delete_node(nodes[rng() % nodes.size()]);
        if (!early) create();
    };
    Graph kept;
    Graph built;
    make(kept, true);
    make(built, false);
    // Compares group by group. Id lists are compared unsorted, so the bulk build has to reproduce
    // the order of arrival as well as the members.
    const auto same = [](const IndexEntries& a_entries, const IndexEntries& b_entries) {
        const auto a = a_entries.snapshot();
        const auto b = b_entries.snapshot();
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i) {
            // Equal keys of two kinds (1 and 1.0) may be filed under either: upkeep keeps the kind of a
            // key's first holder even after that holder is deleted.
            ASSERT_EQ(compare_index_keys(a[i].first, b[i].first), std::weak_ordering::equivalent) << i;
            ASSERT_EQ(a[i].second, b[i].second) << i;
        }
        EXPECT_EQ(a_entries.id_count(), b_entries.id_count());
        // Keeps the comparison from passing on two nearly empty indexes.
        EXPECT_GT(a_entries.id_count(), 5000u);
    };
    for (const char* name : {"by_k", "by_km"}) {
        same(built.property_indexes().find_by_name(name)->entries, kept.property_indexes().find_by_name(name)->entries);
    }
    // by_e is the sole edge index here, so the first one is the right one.
    const auto edge_entries = [](const Graph& g) -> const IndexEntries& {
        return g.edge_indexes().indexes().begin()->second->entries;
    };
    same(edge_entries(built), edge_entries(kept));
}

TEST(PropertyIndex, SeeksMeetIntAndFloatButNotNegativeZero) {
    Graph g;
    ASSERT_TRUE(g.create_index("i", "A", "k"));
    const NodeId one = *g.create_node(Labels{"A"}, {{"k", PV(1)}});
    const NodeId onef = *g.create_node(Labels{"A"}, {{"k", PV(1.0)}});
    const NodeId zero = *g.create_node(Labels{"A"}, {{"k", PV(0)}});
    const NodeId negz = *g.create_node(Labels{"A"}, {{"k", PV(-0.0)}});
    const NodeId big = *g.create_node(Labels{"A"}, {{"k", PV(std::int64_t{1} << 53)}});
    const NodeId big1 = *g.create_node(Labels{"A"}, {{"k", PV((std::int64_t{1} << 53) + 1)}});
    EXPECT_EQ(seek(g, "A", "k", PV(1)), (Ids{one, onef}));
    EXPECT_EQ(seek(g, "A", "k", PV(1.0)), (Ids{one, onef}));
    EXPECT_EQ(seek(g, "A", "k", PV(0.0)), Ids{zero});
    EXPECT_EQ(seek(g, "A", "k", PV(-0.0)), Ids{negz});
    // 2^53 + 1 is a key of its own although it rounds to 2^53 as a double.
    EXPECT_EQ(seek(g, "A", "k", PV(9007199254740992.0)), Ids{big});
    EXPECT_EQ(seek(g, "A", "k", PV((std::int64_t{1} << 53) + 1)), Ids{big1});
    // Excluding 2^53 given as a double must still return 2^53 + 1. Were the integer rounded to a
    // double for the comparison, it would equal the bound and drop out.
    EXPECT_EQ(scan(g, "A", "k", IndexBound::excluded(IndexKey{9007199254740992.0}), IndexBound::unbounded()),
              Ids{big1});
}

TEST(PropertyIndex, RangeScansReachAcrossKindsInKeyOrder) {
    Graph g;
    // Used with both signs below: the negative NaN sorts under minus infinity and the positive one
    // above infinity, so NaN has a fixed place instead of being unordered.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Created in scrambled order; the expected ascending key order is the index in `values`.
    const std::vector<PV> values = {PV(false), PV(true),    PV(-nan), PV(-inf), PV(-3),  PV(-0.0),
                                    PV(0),     PV(2.5),     PV(5),    PV(7),    PV(inf), PV(nan),
                                    PV(""),    PV("Zebra"), PV("a"),  PV("ab")};
    // node_of[i] is the node holding values[i], so positions in it are ranks in key order and a
    // range can be written as a slice.
    std::vector<NodeId> node_of(values.size());
    std::vector<std::size_t> order(values.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Creating the nodes in shuffled order separates ids from key order; a scan returning ids by
    // age would fail.
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    for (std::size_t i : order) node_of[i] = *g.create_node(Labels{"A"}, {{"k", values[i]}});
    ASSERT_TRUE(g.create_index("i", "A", "k"));

    EXPECT_EQ(scan(g, "A", "k", IndexBound::unbounded(), IndexBound::unbounded()),
              Ids(node_of.begin(), node_of.end()));
    // Above the Int 5: the larger numbers, then every string.
    EXPECT_EQ(scan(g, "A", "k", IndexBound::excluded(IndexKey{std::int64_t{5}}), IndexBound::unbounded()),
              Ids(node_of.begin() + 9, node_of.end()));
    // Below the Int 5: the booleans first.
    EXPECT_EQ(scan(g, "A", "k", IndexBound::unbounded(), IndexBound::excluded(IndexKey{std::int64_t{5}})),
              Ids(node_of.begin(), node_of.begin() + 8));
    // From position 8, the Int 5 that 5.0 equals, to position 12: 7, infinity and the positive NaN
    // lie between the bounds.
    EXPECT_EQ(scan(g, "A", "k", IndexBound::included(IndexKey{5.0}),
                   IndexBound::included(IndexKey{std::string("")})),
              Ids(node_of.begin() + 8, node_of.begin() + 13));
    // A bound that names no key reads as unbounded.
    const IndexBound keyless{IndexBound::Kind::Included, std::nullopt};
    EXPECT_EQ(scan(g, "A", "k", keyless, IndexBound::excluded(IndexKey{std::int64_t{5}})),
              Ids(node_of.begin(), node_of.begin() + 8));
    // Empty and inverted ranges give empty lists.
    EXPECT_EQ(scan(g, "A", "k", IndexBound::excluded(IndexKey{std::int64_t{5}}),
                   IndexBound::excluded(IndexKey{std::int64_t{5}})),
              Ids{});
    EXPECT_EQ(scan(g, "A", "k", IndexBound::included(IndexKey{std::string("b")}),
                   IndexBound::included(IndexKey{false})),
              Ids{});
}

TEST(PropertyIndex, UpkeepFollowsEveryMutation) {
    Graph g;
    ASSERT_TRUE(g.create_index("i", "A", "k"));
    const NodeId n = *g.create_node(Labels{"A"}, {{"k", PV(5)}, {"other", PV(1)}});
    EXPECT_EQ(seek(g, "A", "k", PV(5)), Ids{n});

    ASSERT_TRUE(g.set_node_properties(n, {{"k", PV("s")}}));
    EXPECT_EQ(seek(g, "A", "k", PV(5)), Ids{});
    EXPECT_EQ(seek(g, "A", "k", PV("s")), Ids{n});

    // A map yields no key, so the node leaves the index although it still has the property. The
    // unbounded scan shows that no entry is left under any key.
    ASSERT_TRUE(g.set_node_properties(n, {{"k", PV(PV::Map{})}}));
    EXPECT_EQ(scan(g, "A", "k", IndexBound::unbounded(), IndexBound::unbounded()), Ids{});
    ASSERT_TRUE(g.set_node_properties(n, {{"k", PV(8)}}));
    EXPECT_EQ(seek(g, "A", "k", PV(8)), Ids{n});

    // The property stays while the label goes, so membership has to follow the label; adding it
    // back files the node under its stored 8 again.
    ASSERT_TRUE(g.remove_label(n, "A"));
    EXPECT_EQ(seek(g, "A", "k", PV(8)), Ids{});
    ASSERT_TRUE(g.add_label(n, "A"));
    EXPECT_EQ(seek(g, "A", "k", PV(8)), Ids{n});

    // In-place edits between the hooks: the single-key path and the whole-node path.
    {
        NodeRecord* rec = *g.node_mut(n);
        const InternId k = *g.interner().lookup("k");
        // The hooks bracket a direct write to the record. The first one has to run while the
        // record still reads 8, or the entry under 8 could not be found; the second files the
        // value it finds, 9.
        g.before_node_property_change(n, "k");
        rec->properties.insert(k, PV(9));
        g.after_node_property_change(n, "k");
        EXPECT_EQ(seek(g, "A", "k", PV(8)), Ids{});
        EXPECT_EQ(seek(g, "A", "k", PV(9)), Ids{n});
        g.before_node_change(n);
        rec->properties.remove(k);
        g.after_node_change(n);
        EXPECT_EQ(seek(g, "A", "k", PV(9)), Ids{});
        // Here the record has no value beforehand, so there is no old entry to take out and the
        // node goes in fresh.
        g.before_node_property_change(n, "k");
        rec->properties.insert(k, PV(10));
        g.after_node_property_change(n, "k");
        EXPECT_EQ(seek(g, "A", "k", PV(10)), Ids{n});
    }

    const NodeId m = *g.create_node(Labels{"A"}, {{"k", PV(10)}});
    const EdgeId e = *g.create_edge(n, m, "R", {});
    EXPECT_EQ(seek(g, "A", "k", PV(10)), (Ids{n, m}));
    // n has an edge to m, hence the detaching delete. It takes e along, which leaves m without
    // edges for the plain delete_node below.
    ASSERT_TRUE(g.detach_delete_node(n));
    EXPECT_EQ(seek(g, "A", "k", PV(10)), Ids{m});
    ASSERT_TRUE(g.delete_node(m));
    EXPECT_EQ(seek(g, "A", "k", PV(10)), Ids{});
    EXPECT_FALSE(g.edge(e));

    // index_node twice without unindex_node lists the id once; one unindex takes it out.
    const NodeId x = *g.create_node(Labels{"A"}, {{"k", PV(3)}});
    g.index_node(x);
    EXPECT_EQ(seek(g, "A", "k", PV(3)), (Ids{x}));
    g.unindex_node(x);
    EXPECT_EQ(seek(g, "A", "k", PV(3)), Ids{});
    g.index_node(x);
    g.index_node(12345);  // not a node: ignored
    EXPECT_EQ(seek(g, "A", "k", PV(3)), Ids{x});
}

TEST(PropertyIndex, RemovingFromAKeyManyNodesShareKeepsTheOrderOfTheRest) {
    Graph g;
    ASSERT_TRUE(g.create_index("i", "A", "k"));
    std::vector<NodeId> ids;
    for (int i = 0; i < 5000; ++i) ids.push_back(*g.create_node(Labels{"A"}, {{"k", PV(1)}}));
    std::vector<NodeId> doomed = ids;
    std::shuffle(doomed.begin(), doomed.end(), std::mt19937(3));
    doomed.resize(4990);
    for (std::size_t i = 0; i < doomed.size(); ++i) {
        ASSERT_TRUE(g.set_node_properties(doomed[i], {{"k", PV(2)}}));
        // Building the reference list costs a pass over all ids, so it is done at i = 0, 997, 1994
        // and so on, and after the last move.
        if (i % 997 == 0 || i + 1 == doomed.size()) {
            std::vector<NodeId> left;
            std::vector<NodeId> gone(doomed.begin(), doomed.begin() + static_cast<std::ptrdiff_t>(i) + 1);
            // Sorted for binary_search, as the prefix of doomed is in shuffled order. ids stays in
            // order of creation, and so does left.
            std::sort(gone.begin(), gone.end());
            for (NodeId id : ids) {
                if (!std::binary_search(gone.begin(), gone.end(), id)) left.push_back(id);
            }
            ASSERT_EQ(seek(g, "A", "k", PV(1)), left);
        }
    }
    // The second key's list holds the moved ids in the order they arrived.
    EXPECT_EQ(seek(g, "A", "k", PV(2)), Ids(doomed.begin(), doomed.end()));
    // A re-added id goes to the end.
    const NodeId back = doomed[0];
    ASSERT_TRUE(g.set_node_properties(back, {{"k", PV(1)}}));
    EXPECT_EQ(seek(g, "A", "k", PV(1)).back(), back);
    // The first id moved has left the front of this list, so the second one moved is now first.
    EXPECT_EQ(seek(g, "A", "k", PV(2)).front(), doomed[1]);
}

TEST(CompositeIndex, EntriesExistOnlyWithEveryComponentScalar) {
    Graph g;
    const NodeId both = *g.create_node(Labels{"A"}, {{"k1", PV(1)}, {"k2", PV("x")}});
    // This node misses a component, and the next has a list for one; neither can form a composite
    // key.
    const NodeId lacks = *g.create_node(Labels{"A"}, {{"k1", PV(1)}});
    const NodeId list = *g.create_node(Labels{"A"}, {{"k1", PV(1)}, {"k2", PV(PV::List{})}});
    const std::vector<std::string> keys = {"k1", "k2"};
    ASSERT_TRUE(g.create_composite_index("c", "A", keys, false));
    EXPECT_TRUE(g.has_composite_index());
    // A composite index goes by its property names joined with the 0x1F separator, and that joined
    // name serves as the key argument for seeks and scans.
    const std::string joined = std::string("k1\x1fk2");
    const std::vector<IndexKey> parts = {IndexKey{std::int64_t{1}}, IndexKey{std::string("x")}};
    // The parts are encoded into a single string key, so the value to seek is that string: here
    // the one for (1, "x").
    const PV wanted(std::get<std::string>(encode_composite_key(parts).v));
    EXPECT_EQ(seek(g, "A", joined, wanted), Ids{both});
    EXPECT_EQ(scan(g, "A", joined, IndexBound::unbounded(), IndexBound::unbounded()), Ids{both});

    // Upkeep: completing a node enters it, the single-key hook path falls back to the whole node.
    ASSERT_TRUE(g.set_node_properties(lacks, {{"k1", PV(1)}, {"k2", PV("x")}}));
    EXPECT_EQ(seek(g, "A", joined, wanted), (Ids{both, lacks}));
    NodeRecord* rec = *g.node_mut(list);
    g.before_node_property_change(list, "k2");
    rec->properties.insert(*g.interner().lookup("k2"), PV("x"));
    g.after_node_property_change(list, "k2");
    EXPECT_EQ(seek(g, "A", joined, wanted), (Ids{both, lacks, list}));
    ASSERT_TRUE(g.remove_label(both, "A"));
    EXPECT_EQ(seek(g, "A", joined, wanted), (Ids{lacks, list}));

    struct Case {
        std::vector<std::string> keys;
        std::string message;
    };
    const Case bad[] = {
        {{"k1"}, "index error: composite indexes need at least two properties"},
        {{"k1", std::string("a\x1f"
                            "b")},
         "index error: property names may not contain the reserved separator"},
        {{"k1", "k2"}, "index error: index 'c' already exists"},
    };
    // Each case reuses the taken name "c", yet the first two report their property lists: the keys
    // are checked before the name.
    for (const Case& c : bad)
        EXPECT_EQ(error_of(g.create_composite_index("c", "A", c.keys, false)), c.message);
    EXPECT_EQ(error_of(g.create_composite_index("c2", "A", keys, false)),
              "index error: an index already exists for that label/property combination");

    // A composite index re-created from its stored joined name holds the same entries.
    const auto before = g.property_indexes().find_by_name("c")->entries.snapshot();
    ASSERT_TRUE(g.drop_index("c"));
    EXPECT_FALSE(g.has_composite_index());
    // Plain create_index given a joined name has to recognise the separator and build a composite
    // index; treating it as one property name would find no values.
    ASSERT_TRUE(g.create_index("c", "A", joined));
    const auto after = g.property_indexes().find_by_name("c")->entries.snapshot();
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        EXPECT_TRUE(compare_index_keys(after[i].first, before[i].first) == 0);
        EXPECT_EQ(sorted(after[i].second), sorted(before[i].second));
    }
}

TEST(CompositeIndex, AComponentNeverInternedGivesNoEntriesUntilItExists) {
    Graph g;
    ASSERT_TRUE(g.create_node(Labels{"A"}, {{"k1", PV(1)}}));
    ASSERT_TRUE(g.create_index("c", "A", std::string("k1\x1fnew")));
    EXPECT_FALSE(g.interner().lookup("new"));
    const std::string joined = std::string("k1\x1fnew");
    EXPECT_EQ(scan(g, "A", joined, IndexBound::unbounded(), IndexBound::unbounded()), Ids{});
    // Creating this node interns "new". The index has to look the component up again from then on
    // instead of settling it at creation.
    const NodeId n = *g.create_node(Labels{"A"}, {{"k1", PV(1)}, {"new", PV(2)}});
    EXPECT_EQ(scan(g, "A", joined, IndexBound::unbounded(), IndexBound::unbounded()), Ids{n});
}

TEST(EdgeIndex, KeyedCompositeAndTypeOnlyIndexes) {
    Graph g;
    const NodeId a = *g.create_node(Labels{}, {});
    const EdgeId compact = *g.create_edge(a, a, "R", {});
    const EdgeId full = *g.create_edge(a, a, "R", {{"w", PV(1)}, {"x", PV(2)}});
    const EdgeId other = *g.create_edge(a, a, "S", {{"w", PV(1)}});
    g.clear_dirty_sets();
    ASSERT_TRUE(g.create_edge_index("ew", "R", std::string_view("w")));
    EXPECT_TRUE(g.schema_changed());
    EXPECT_EQ(*g.edge_index_seek("R", "w", PV(1)), Ids{full});
    EXPECT_EQ(*g.edge_index_seek("R", "w", PV(1.0)), Ids{full});
    EXPECT_EQ(*g.edge_index_seek("R", "w", PV(3)), Ids{});
    EXPECT_EQ(g.edge_index_seek("S", "w", PV(1)), std::nullopt);
    EXPECT_EQ(g.edge_index_seek("Never", "w", PV(1)), std::nullopt);

    // A compact edge enters once it has properties; upkeep through the hooks and deletion.
    ASSERT_TRUE(g.set_edge_properties(compact, {{"w", PV(1)}}));
    // compact was created first but got its value later, so it comes second: the list follows
    // arrival in the index, not id.
    EXPECT_EQ(*g.edge_index_seek("R", "w", PV(1)), (Ids{full, compact}));
    EdgeRecord* rec = *g.edge_mut(full);
    g.before_edge_property_change(full, "w");
    rec->properties.insert(*g.interner().lookup("w"), PV(4));
    g.after_edge_property_change(full, "w");
    EXPECT_EQ(*g.edge_index_seek("R", "w", PV(4)), Ids{full});
    ASSERT_TRUE(g.delete_edge(compact));
    // compact was the last edge at 1; the index then answers with an empty list, not nullopt.
    EXPECT_EQ(*g.edge_index_seek("R", "w", PV(1)), Ids{});

    const std::vector<std::string> keys = {"w", "x"};
    // Built over existing edges, with the last argument choosing edges over nodes: full now holds
    // w = 4 and x = 2.
    ASSERT_TRUE(g.create_composite_index("ewx", "R", keys, true));
    const std::vector<IndexKey> parts = {IndexKey{std::int64_t{4}}, IndexKey{std::int64_t{2}}};
    const PV composite(std::get<std::string>(encode_composite_key(parts).v));
    EXPECT_EQ(*g.edge_index_seek("R", std::string("w\x1fx"), composite), Ids{full});
    // Changing x alone moves the composite key from (4, 2) to (4, 5), so the old pair has to stop
    // matching.
    g.before_edge_property_change(full, "x");
    rec = *g.edge_mut(full);
    rec->properties.insert(*g.interner().lookup("x"), PV(5));
    g.after_edge_property_change(full, "x");
    EXPECT_EQ(*g.edge_index_seek("R", std::string("w\x1fx"), composite), Ids{});
    EXPECT_EQ(error_of(g.create_composite_index("ewx", "R", keys, true)),
              "index error: edge index 'ewx' already exists");

    // Type-only registrations hold no entries; one per type; names shared with property indexes.
    ASSERT_TRUE(g.create_edge_index("t", "S", std::nullopt));
    EXPECT_EQ(error_of(g.create_edge_index("t2", "S", std::nullopt)),
              "index error: an edge type-only index already exists for that type");
    EXPECT_EQ(error_of(g.create_edge_index("ew2", "R", std::string_view("w"))),
              "index error: an edge index already exists for that type/property combination");
    // Type-only and keyed edge indexes share one set of names, so "t" is refused even with a
    // property.
    EXPECT_EQ(error_of(g.create_edge_index("t", "R", std::string_view("y"))),
              "index error: edge index 't' already exists");
    // Property indexes have names of their own, so this "t" can exist beside the edge index.
    ASSERT_TRUE(g.create_index("t", "A", "k"));
    g.clear_dirty_sets();
    ASSERT_TRUE(g.drop_edge_index("t"));
    EXPECT_TRUE(g.schema_changed());
    ASSERT_TRUE(g.create_edge_index("t2", "S", std::nullopt));
    EXPECT_EQ(error_of(g.drop_edge_index("t")), "index error: edge index 't' not found");
    EXPECT_TRUE(g.property_indexes().find_by_name("t"));
    (void)other;
}

}  // namespace
}  // namespace pelmanor
