/*
 * Checks the read side of Graph against one small fixture whose nodes and edges cover parallel
 * edges, opposite directions, a self-loop and both edge stores. The tests pin the order of
 * adjacency results, how filters and missing ids are answered, and how batch reads lay out their
 * output. One test swaps the adjacency for a dense build and repeats the reads, then changes the
 * graph on top of it. The last one assembles a second Graph from copied parts, where names have to
 * be interned in the source order before the records make sense.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/graph/graph.h"

namespace pelmanor {
namespace {

using PV = PropertyValue;
using Labels = std::vector<std::string>;
using Ids = std::vector<std::uint64_t>;

// n0 -R-> n1 (e0), n0 -S-> n1 (e1), n1 -R-> n0 (e2), self-loop n0 -L-> n0 (e3, with a property).
class GraphReads : public ::testing::Test {
protected:
    // Runs on a fresh fixture object for each test, so tests may change g freely. Ids count up
    // from 0 in creation order, and that order also fixes the adjacency lists the tests compare:
    // n0 has e0, e1, e3 going out and e2, e3 coming in.
    void SetUp() override {
        n0 = *g.create_node(Labels{"A"}, {{"name", PV("zero")}, {"age", PV(-300)}, {"f", PV(1.5)}});
        n1 = *g.create_node(Labels{"A", "B"}, {{"age", PV(7)}});
        e0 = *g.create_edge(n0, n1, "R", {});
        e1 = *g.create_edge(n0, n1, "S", {});
        e2 = *g.create_edge(n1, n0, "R", {});
        e3 = *g.create_edge(n0, n0, "L", {{"w", PV(2)}});
    }
    // The lookup is dereferenced unchecked, so the name must be one that the graph has already
    // interned.
    InternId type(const char* name) const { return *g.interner().lookup(name); }

    Graph g;
    NodeId n0 = 0, n1 = 0;
    EdgeId e0 = 0, e1 = 0, e2 = 0, e3 = 0;
};

TEST_F(GraphReads, DirectionsOrderAndSelfLoops) {
    EXPECT_EQ(*g.neighbors(n0, Direction::Outgoing, nullptr), (Ids{n1, n1, n0}));
    EXPECT_EQ(*g.neighbors(n0, Direction::Incoming, nullptr), (Ids{n1, n0}));
    // Both: outgoing first, nothing de-duplicated, the self-loop once from each list.
    EXPECT_EQ(*g.neighbors(n0, Direction::Both, nullptr), (Ids{n1, n1, n0, n1, n0}));
    EXPECT_EQ(*g.edges_of_type(n0, Direction::Both, std::nullopt), (Ids{e0, e1, e3, e2, e3}));
    EXPECT_EQ(*g.edges_between(n0, n0, Direction::Both, nullptr), (Ids{e3, e3}));
    EXPECT_EQ(*g.degree(n0, Direction::Both), 5u);
    EXPECT_EQ(*g.degree(n0, Direction::Outgoing), 3u);
    EXPECT_EQ(*g.degree(n0, Direction::Incoming), 2u);
    // Pairs of an edge and the node at its far end. For e2, which runs from n1 to n0, that is n1;
    // for the self-loop it is n0 itself, once for each list.
    const std::vector<std::pair<EdgeId, NodeId>> adj = {{e0, n1}, {e1, n1}, {e3, n0}, {e2, n1}, {e3, n0}};
    EXPECT_EQ(*g.adjacent_edges(n0, Direction::Both, nullptr), adj);
    EXPECT_EQ(*g.edges_between(n0, n1, Direction::Both, nullptr), (Ids{e0, e1, e2}));
}

TEST_F(GraphReads, AdjacentEdgeRecordsAreOrientedFromTheQueriedNode) {
    // The second field is the far end as seen from n0, while the third and fourth keep the stored
    // source and target. So e2 names n1 as the neighbour and n1 to n0 as its direction.
    const std::vector<AdjacentEdgeRecord> expect = {
        {e0, n1, n0, n1, type("R")},
        {e2, n1, n1, n0, type("R")},
    };
    EXPECT_EQ(*g.adjacent_edge_records(n0, Direction::Both, "R"), expect);
}

TEST_F(GraphReads, TypeFilters) {
    // A null filter lets each type through, but an empty set matches none. The two must not be
    // treated alike.
    const InternIdSet empty;
    const InternIdSet only_r = {type("R")};
    EXPECT_TRUE(g.neighbors(n0, Direction::Both, &empty)->empty());
    EXPECT_TRUE(g.adjacent_edges(n0, Direction::Both, &empty)->empty());
    EXPECT_TRUE(g.edges_between(n0, n1, Direction::Both, &empty)->empty());
    EXPECT_EQ(*g.edges_between(n0, n1, Direction::Both, &only_r), (Ids{e0, e2}));
    EXPECT_EQ(*g.neighbors_of_type(n0, Direction::Outgoing, "S"), (Ids{n1}));
    EXPECT_EQ(*g.edges_of_type(n0, Direction::Incoming, "R"), (Ids{e2}));
    // A name never interned: an empty answer for an existing node, NodeNotFound for a missing one.
    EXPECT_TRUE(g.neighbors_of_type(n0, Direction::Both, "NOPE")->empty());
    EXPECT_TRUE(g.adjacent_edge_records(n0, Direction::Both, "NOPE")->empty());
    EXPECT_EQ(g.neighbors_of_type(99, Direction::Both, "NOPE").error().message(), "node node#99 not found");
    // Reading by name looks it up without interning, so asking for unknown types does not grow the
    // interner.
    EXPECT_FALSE(g.interner().lookup("NOPE"));
}

TEST_F(GraphReads, MissingNodesAndEdges) {
    EXPECT_EQ(g.neighbors(99, Direction::Both, nullptr).error().kind, CoreErrorKind::NodeNotFound);
    EXPECT_EQ(g.degree(99, Direction::Both).error().kind, CoreErrorKind::NodeNotFound);
    EXPECT_EQ(g.edges_between(99, n0, Direction::Both, nullptr).error().kind, CoreErrorKind::NodeNotFound);
    // Only the first node has to exist. A missing second node means that there are no edges
    // between the two, hence an empty list and no error.
    EXPECT_TRUE(g.edges_between(n0, 99, Direction::Both, nullptr)->empty());
    EXPECT_EQ(g.node_property(99, "age").error().kind, CoreErrorKind::NodeNotFound);
    EXPECT_EQ(g.edge_property(99, "w").error().message(), "edge edge#99 not found");
    // The label test answers false for a missing node, unlike the property reads above, which
    // report NodeNotFound.
    EXPECT_FALSE(*g.node_has_label(99, type("A")));
    EXPECT_TRUE(g.out_adjacency(99).empty());
    // An id past the 32-bit range never reads another node's list.
    EXPECT_FALSE(g.out_adjacency(n0).empty());
    // Cut down to 32 bits, this id would equal n0, whose list was just shown to hold edges. The
    // empty answer proves that the full id is compared.
    EXPECT_TRUE(g.out_adjacency(kMaxEntityIds + n0).empty());
    EXPECT_TRUE(g.in_adjacency(kMaxEntityIds + n0).empty());
    EXPECT_TRUE(g.for_each_neighbor(
                     99, Direction::Both, nullptr, [](void*, NodeId) {}, nullptr)
                    .error()
                    .kind == CoreErrorKind::NodeNotFound);
}

TEST_F(GraphReads, PropertyReads) {
    EXPECT_EQ(*g.node_property(n0, "name"), PV("zero"));
    EXPECT_EQ(*g.node_property(n0, "never"), std::nullopt);
    // Reads by interned key id, which skips the name lookup and suits callers that read the same
    // key from many nodes.
    EXPECT_EQ(*g.node_property_by_id(n1, *g.interner().lookup("age")), PV(7));
    // A compact edge has no properties, even for a key other edges carry.
    EXPECT_EQ(*g.edge_property(e0, "w"), std::nullopt);
    EXPECT_EQ(*g.edge_property(e3, "w"), PV(2));
    EXPECT_TRUE(*g.node_has_label(n1, type("B")));
    EXPECT_FALSE(*g.node_has_label(n0, type("B")));
}

TEST_F(GraphReads, ListingsAndScans) {
    auto labels = g.labels();
    std::sort(labels.begin(), labels.end());
    EXPECT_EQ(labels, (std::vector<std::string>{"A", "B"}));
    auto types = g.edge_types();
    std::sort(types.begin(), types.end());
    EXPECT_EQ(types, (std::vector<std::string>{"L", "R", "S"}));
    // Compared without sorting, unlike the lists above, so the keys have to come back in this
    // order. "w" is among them although only an edge carries it.
    EXPECT_EQ(g.property_keys(), (std::vector<std::string>{"age", "f", "name", "w"}));
    auto a = g.nodes_with_label("A");
    std::sort(a.begin(), a.end());
    EXPECT_EQ(a, (Ids{n0, n1}));
    EXPECT_TRUE(g.nodes_with_label("Unknown").empty());
    auto r = g.edges_with_type("R");
    std::sort(r.begin(), r.end());
    EXPECT_EQ(r, (Ids{e0, e2}));
    // Full edges first, then compact ones.
    const Ids ids = g.edge_ids();
    ASSERT_EQ(ids.size(), 4u);
    // The full edge was created last, so its first place comes from the store order. The compact
    // edges after it are not pinned to an order.
    EXPECT_EQ(ids[0], e3);
    EXPECT_EQ(g.node_ids().size(), 2u);
}

TEST_F(GraphReads, ForEachNeighbor) {
    std::vector<NodeId> seen;
    // The callback is a plain function with a context pointer, so the lambda cannot capture and
    // reaches the vector through ctx.
    ASSERT_TRUE(g.for_each_neighbor(
        n0, Direction::Both, nullptr,
        [](void* ctx, NodeId n) { static_cast<std::vector<NodeId>*>(ctx)->push_back(n); }, &seen));
    EXPECT_EQ(seen, (Ids{n1, n1, n0, n1, n0}));
    NodeIdSet set;
    const Ids batch = {n0, 42, n1};
    // Unlike the single-node call, the batch skips the missing node 42 without an error. n0
    // reaches n1 twice and itself, n1 reaches n0, and the set folds these into two ids.
    ASSERT_TRUE(g.for_each_neighbor_batch(batch, Direction::Outgoing, nullptr, set));
    EXPECT_EQ(set, (NodeIdSet{n0, n1}));
}

TEST_F(GraphReads, BatchRead) {
    const InternId age = *g.interner().lookup("age");
    const InternId name = *g.interner().lookup("name");
    const Ids ids = {n0, 42, n1};
    const std::vector<InternId> keys = {age, age, name};
    // Cells are laid out row by row, one row per node and one column per key, 3 x 3 = 9. The
    // "stale" filling shows that cells without a value are cleared, not left as they were.
    std::vector<OptValue> cells(ids.size() * keys.size(), PV("stale"));
    ASSERT_TRUE(g.node_properties_batch(ids, keys, cells));
    const std::vector<OptValue> expect = {
        PV(-300),     std::nullopt, PV("zero"),    // repeated key: first slot only
        std::nullopt, std::nullopt, std::nullopt,  // missing node
        PV(7),        std::nullopt, std::nullopt};
    EXPECT_EQ(cells, expect);
}

TEST_F(GraphReads, ColumnReadDeliversIntegersOnly) {
    Graph h;
    // The four integers need 8, 16, 32 and 64 bits in turn, all negative so that a lost sign
    // extension would show. The string and the float, even though 2.0 is a whole number, must be
    // reported as not present.
    const PropertyValue::Map props = {{"a", PV(-5)},     {"b", PV(-300)},
                                      {"c", PV(-70000)}, {"d", PV(std::int64_t{-1} << 40)},
                                      {"s", PV("text")}, {"x", PV(2.0)}};
    const NodeId n = *h.create_node({}, props);
    std::vector<InternId> keys;
    for (const char* k : {"a", "b", "c", "d", "s", "x"}) keys.push_back(*h.interner().lookup(k));
    // The same node twice must fill both rows, whereas the batch read above fills just the first
    // column of a repeated key.
    const Ids ids = {n, n, 42};
    // Three rows of six columns, 18 cells. The fillers 123 and 9 tell apart a cell that was
    // written from one that was not.
    std::vector<std::int64_t> values(ids.size() * keys.size(), 123);
    std::vector<std::uint8_t> present(values.size(), 9);
    ASSERT_TRUE(h.node_properties_columns(ids, keys, values, present));
    for (std::size_t row : {0, 1}) {
        EXPECT_EQ(values[row * 6 + 0], -5);
        EXPECT_EQ(values[row * 6 + 1], -300);
        EXPECT_EQ(values[row * 6 + 2], -70000);
        EXPECT_EQ(values[row * 6 + 3], -(1LL << 40));
        EXPECT_EQ(std::vector<std::uint8_t>(present.begin() + row * 6, present.begin() + row * 6 + 6),
                  (std::vector<std::uint8_t>{1, 1, 1, 1, 0, 0}));
    }
    // A missing node: presence cleared, values untouched.
    EXPECT_EQ(std::vector<std::uint8_t>(present.begin() + 12, present.end()),
              std::vector<std::uint8_t>(6, 0));
    EXPECT_EQ(values[12], 123);
}

TEST_F(GraphReads, ShortOutputsAreNotOverrun) {
    const Ids ids = {n0, n1};
    const std::vector<InternId> keys = {*g.interner().lookup("age")};
    // Two nodes and one key would need two cells, but there is room for one. The read is expected
    // to fill what fits and still succeed.
    std::vector<OptValue> cells(1);
    ASSERT_TRUE(g.node_properties_batch(ids, keys, cells));
    EXPECT_EQ(cells[0], PV(-300));
    std::vector<std::int64_t> values(1);
    std::vector<std::uint8_t> present(1);
    ASSERT_TRUE(g.node_properties_columns(ids, keys, values, present));
    EXPECT_EQ(values[0], -300);
}

// The same reads after the adjacency was rebuilt into its dense form, as the loader does.
TEST_F(GraphReads, DenseAndOverflowFormsAgree) {
    std::vector<AdjacencyEdge> edges;
    std::vector<EdgeId> ids = g.edge_ids();
    // edge_ids lists full edges first. Sorting restores creation order, which the rebuilt lists
    // need in order to match the ones grown edge by edge.
    std::sort(ids.begin(), ids.end());
    for (EdgeId id : ids) {
        auto e = *g.edge(id);
        edges.push_back({id, e->source, e->target, e->edge_type});
    }
    // Copied out before the swap, because set_adjacency replaces the arrays these answers come
    // from.
    const auto before = *g.adjacent_edges(n0, Direction::Both, nullptr);
    const auto before1 = *g.adjacent_edges(n1, Direction::Both, nullptr);
    auto [out, in] = AdjacencyArrays::rebuild_parallel(edges, g.next_node_id());
    g.set_adjacency(std::move(out), std::move(in));
    // A fresh build holds everything in its dense form, so overflow lists can appear only through
    // the changes made below.
    EXPECT_EQ(g.out_arrays().overflow_list_count(), 0u);
    EXPECT_EQ(*g.adjacent_edges(n0, Direction::Both, nullptr), before);
    EXPECT_EQ(*g.adjacent_edges(n1, Direction::Both, nullptr), before1);
    // Changes after the build land in overflow lists and keep every read right.
    ASSERT_TRUE(g.delete_edge(e1));
    const EdgeId e4 = *g.create_edge(n1, n0, "S", {});
    // e1 has gone from the outgoing part and e4, pointing at n0, joins the end of the incoming
    // part: e0, e3, then e2, e3, e4.
    EXPECT_EQ(*g.edges_of_type(n0, Direction::Both, std::nullopt), (Ids{e0, e3, e2, e3, e4}));
    // Removes edges from the dense build (e0, e2) together with one added after it (e4), leaving
    // the self-loop once in each list.
    ASSERT_TRUE(g.detach_delete_node(n1));
    EXPECT_EQ(*g.edges_of_type(n0, Direction::Both, std::nullopt), (Ids{e3, e3}));
    EXPECT_FALSE(g.dirty_edges().contains(e4));
    EXPECT_TRUE(g.deleted_edges().contains(e4));
}

}  // namespace
}  // namespace pelmanor

namespace pelmanor {
namespace {

// What a load does: assemble the maps, build the dense adjacency, and make a Graph of the parts.
TEST(GraphFromLoaded, RebuildsDerivedState) {
    Graph src;
    const NodeId a = *src.create_node(Labels{"A"}, {{"k", PV(1)}});
    const NodeId b = *src.create_node({}, {});
    const EdgeId full = *src.create_edge(a, b, "R", {{"w", PV("x")}});
    const EdgeId compact = *src.create_edge(b, a, "S", {});
    // Leaves a gap: id 2 was used and deleted, so the stored counter is 3 although two nodes
    // remain.
    ASSERT_TRUE(src.delete_node(*src.create_node({}, {})));

    LoadedGraphParts parts;
    // The records copied below refer to names by id. Interning the names in the source's order
    // gives each the same id again; another order would silently swap labels, types and keys.
    for (const std::string& name : src.interner().names()) parts.interner.intern(name);
    parts.nodes = src.node_map();
    parts.full_edges = src.full_edge_map();
    parts.compact_edges = src.compact_edge_map();
    parts.label_index = src.label_index();
    parts.edge_type_index = src.edge_type_index();
    parts.property_keys = src.property_key_registry();
    parts.next_node_id = src.next_node_id();
    parts.next_edge_id = src.next_edge_id();
    std::vector<AdjacencyEdge> edges = {{full, a, b, src.full_edge_map().at(full).edge_type},
                                        {compact, b, a, src.compact_edge_map().at(compact).edge_type}};
    // The node counter is passed as the range of ids to cover, so it has to be set in parts
    // beforehand.
    std::tie(parts.out, parts.in) = AdjacencyArrays::rebuild_parallel(edges, parts.next_node_id);

    auto loaded = Graph::from_loaded(std::move(parts));
    ASSERT_TRUE(loaded);
    Graph& g = *loaded;
    // None of the parts filled above carries the estimate, so the equal figure shows that it was
    // worked out again from the records.
    EXPECT_EQ(g.estimated_memory(), src.estimated_memory());
    EXPECT_FALSE(g.schema_changed());
    EXPECT_TRUE(g.dirty_nodes().empty());
    EXPECT_TRUE(g.has_node(a));
    EXPECT_FALSE(g.has_node(2));
    EXPECT_EQ(g.next_node_id(), 3u);
    EXPECT_EQ(*g.edges_of_type(a, Direction::Both, std::nullopt), (Ids{full, compact}));
    EXPECT_EQ(*g.edge_property(full, "w"), PV("x"));
    EXPECT_EQ(g.nodes_with_label("A"), Ids{a});
    // The loaded graph keeps working: a new node takes the stored counter, deletes keep it consistent.
    EXPECT_EQ(*g.create_node({}, {}), 3u);
    ASSERT_TRUE(g.detach_delete_node(a));
    EXPECT_FALSE(g.has_node(a));
    EXPECT_EQ(*g.degree(b, Direction::Both), 0u);
    EXPECT_EQ(g.edge_count(), 0u);
}

}  // namespace
}  // namespace pelmanor
