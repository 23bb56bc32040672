/*
 * Checks a cache of derived results that are valid only for the state they were computed from,
 * first alone and then as a graph holds it. The caller takes a stamp, derives something, and hands
 * it to keep() with a byte cost and that stamp; a change moves the stamp on and drops what was
 * held. The first two tests drive the cache directly for staleness and for eviction by budget. The
 * rest plant an entry in a small graph and see whether changes, reads, deferred adjacency and a
 * move leave it there.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/graph/derived_data.h"
#include "core/graph/graph.h"

namespace pelmanor {
namespace {

using PV = PropertyValue;

// Entries are held as untyped shared pointers, so the type is known only to whoever kept them.
std::shared_ptr<const void> entry(int value) { return std::make_shared<const int>(value); }

// The cast back is unchecked: found must be non-null and made by entry(), which is why lookups
// that may miss are compared with nullptr instead.
int value_of(const std::shared_ptr<const void>& found) { return *std::static_pointer_cast<const int>(found); }

TEST(DerivedData, KeepsWhatWasDerivedFromTheStateItNames) {
    DerivedData d;
    d.set_budget(1000);
    EXPECT_EQ(d.find("a"), nullptr);
    const std::uint64_t stamp = d.stamp();
    d.keep("a", entry(1), 10, stamp);
    ASSERT_NE(d.find("a"), nullptr);
    EXPECT_EQ(value_of(d.find("a")), 1);
    EXPECT_EQ(d.find("b"), nullptr);
    // Kept again under the same name: the newer one answers.
    d.keep("a", entry(2), 10, stamp);
    EXPECT_EQ(value_of(d.find("a")), 2);

    // A change empties it; an entry derived before the change is not kept after it.
    d.note_change();
    EXPECT_EQ(d.find("a"), nullptr);
    // This stamp was taken before note_change(), so the entry is refused even though the cache is
    // empty and has room.
    d.keep("a", entry(3), 10, stamp);
    EXPECT_EQ(d.find("a"), nullptr);
    d.keep("a", entry(4), 10, d.stamp());
    EXPECT_EQ(value_of(d.find("a")), 4);
}

// With a budget of 100, two entries of 40 fit at 80; a third would make 120, so one has to go. The
// lookup of "a" in between counts as a use, which leaves "b" as the victim although "a" was kept
// first.
TEST(DerivedData, TheLeastRecentlyUsedGoFirstOverTheBudget) {
    DerivedData d;
    d.set_budget(100);
    d.keep("a", entry(1), 40, d.stamp());
    d.keep("b", entry(2), 40, d.stamp());
    ASSERT_NE(d.find("a"), nullptr);  // "b" is now the least recently used
    d.keep("c", entry(3), 40, d.stamp());
    EXPECT_NE(d.find("a"), nullptr);
    EXPECT_EQ(d.find("b"), nullptr);
    EXPECT_NE(d.find("c"), nullptr);
    // An entry alone over the budget is not kept, and leaves the others.
    d.keep("d", entry(4), 101, d.stamp());
    EXPECT_EQ(d.find("d"), nullptr);
    EXPECT_NE(d.find("a"), nullptr);
    EXPECT_NE(d.find("c"), nullptr);
}

// A graph of four nodes and two edges, one with a property; `held` is the graph's derived data after
// an entry was kept in it.
struct Fixture {
    Graph g;
    // Points to data belonging to g, and is read again after g has changed, so it relies on the
    // graph keeping the same object throughout.
    DerivedData* held = nullptr;

    Fixture() {
        const std::vector<std::string> labels{"P"};
        // Node ids run from 0 to 3 and edge ids from 0 to 1, and the tests use these numbers
        // directly. Node 3 has no edges, so it can be deleted without detaching.
        for (int i = 0; i < 4; ++i) EXPECT_TRUE(g.create_node(labels, {{"k", PV(i)}}));
        EXPECT_TRUE(g.create_edge(0, 1, "R", {{"w", PV(1.5)}}));
        EXPECT_TRUE(g.create_edge(1, 2, "R", {}));
        held = g.derived_data();
        EXPECT_NE(held, nullptr);
        if (held != nullptr) held->keep("entry", entry(7), 8, held->stamp());
        EXPECT_NE(held->find("entry"), nullptr);
    }
};

TEST(GraphDerivedData, EveryChangeOfTheGraphEmptiesIt) {
    const std::vector<std::pair<std::string, std::function<void(Graph&)>>> changes = {
        {"create a node", [](Graph& g) { ASSERT_TRUE(g.create_node({}, {})); }},
        {"create a node with an id", [](Graph& g) { ASSERT_TRUE(g.create_node_with_id(20, {}, {})); }},
        {"create an edge", [](Graph& g) { ASSERT_TRUE(g.create_edge(2, 0, "R", {})); }},
        {"create an edge with an id", [](Graph& g) { ASSERT_TRUE(g.create_edge_with_id(30, 2, 0, "R", {})); }},
        {"set an edge's properties", [](Graph& g) { ASSERT_TRUE(g.set_edge_properties(0, {{"w", PV(2.5)}})); }},
        {"set a node's properties", [](Graph& g) { ASSERT_TRUE(g.set_node_properties(0, {{"k", PV(9)}})); }},
        {"delete an edge", [](Graph& g) { ASSERT_TRUE(g.delete_edge(1)); }},
        {"detach and delete a node", [](Graph& g) { ASSERT_TRUE(g.detach_delete_node(1)); }},
        {"delete a lone node", [](Graph& g) { ASSERT_TRUE(g.delete_node(3)); }},
        {"add a label", [](Graph& g) { ASSERT_TRUE(g.add_label(0, "Q")); }},
        {"remove a label", [](Graph& g) { ASSERT_TRUE(g.remove_label(0, "P")); }},
        {"edit an edge in place",
         [](Graph& g) {
             const InternId w = g.register_property_key("w");
             // The write goes through the returned pointer, out of the graph's sight, so handing
             // out the mutable record must itself count as the change.
             EdgeRecord* record = *g.edge_mut(1);
             record->properties.insert(w, PV(4.0));
         }},
        {"edit a node in place", [](Graph& g) { ASSERT_TRUE(g.node_mut(0)); }},
        {"the hooks around an edge's property", [](Graph& g) { g.before_edge_property_change(0, "w"); }},
        {"the hooks around an edge", [](Graph& g) { g.after_edge_change(0); }},
        {"the hooks around a node's property", [](Graph& g) { g.after_node_property_change(0, "k"); }},
        {"the hooks around a node", [](Graph& g) { g.before_node_change(0); }},
        {"give an edge its block back", [](Graph& g) { g.restore_edge_properties(0, CompactProps{}, false); }},
        {"put a deleted edge back",
         [](Graph& g) {
             // Deleting already empties the cache, so a new entry is kept before the restore;
             // otherwise its absence afterwards would say nothing about restore_edge().
             ASSERT_TRUE(g.delete_edge(1));
             g.derived_data()->keep("entry", entry(7), 8, g.derived_data()->stamp());
             g.restore_edge(1, 1, 2, *g.interner().lookup("R"), CompactProps{}, false);
         }},
        {"compact the lists", [](Graph& g) { g.compact_adjacency(); }},
        {"a bulk load's modes", [](Graph& g) { g.end_bulk_modes(); }},
    };
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        // Each change gets a new graph, so ids stay predictable and no earlier change can have
        // emptied the cache.
        Fixture f;
        const std::uint64_t before = f.held->stamp();
        change(f.g);
        // Both effects matter: the new stamp turns away results still being derived from the old
        // state, and the lookup shows that those already held are gone.
        EXPECT_NE(f.held->stamp(), before);
        EXPECT_EQ(f.held->find("entry"), nullptr);
    }
}

TEST(GraphDerivedData, ReadsLeaveItAndABulkLoadHasNone) {
    Fixture f;
    (void)f.g.out_adjacency(0);
    (void)f.g.edge_property(0, "w");
    (void)f.g.node_ids();
    EXPECT_NE(f.held->find("entry"), nullptr);
    // While a bulk load holds the lists back there is nothing to derive from.
    f.g.defer_adjacency(true);
    EXPECT_EQ(f.g.derived_data(), nullptr);
    f.g.defer_adjacency(false);
    EXPECT_NE(f.g.derived_data(), nullptr);
    // Having the cache available again does not bring back what it held before the deferral.
    EXPECT_EQ(f.held->find("entry"), nullptr);
    // A graph moved into another takes nothing derived with it.
    f.g.derived_data()->keep("entry", entry(7), 8, f.g.derived_data()->stamp());
    Graph other;
    other = std::move(f.g);
    ASSERT_NE(other.derived_data(), nullptr);
    EXPECT_EQ(other.derived_data()->find("entry"), nullptr);
}

}  // namespace
}  // namespace pelmanor
