/*
 * Exercises the write side of Graph: creating, deleting, labelling and re-propertying nodes and
 * edges, and the bookkeeping that has to move with each write. A test builds its own small Graph,
 * makes a few writes, then reads back counters, dirty and deleted sets, the interner, indexes and
 * the memory estimate. Refused writes are checked for the error and then for state that must be as
 * it was. Edges live in two stores, compact for those without properties and full for the rest,
 * and several tests follow an edge from one to the other. Change capture is switched through free
 * functions, not through a Graph.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "core/graph/graph.h"

namespace pelmanor {
namespace {

using PV = PropertyValue;
using Labels = std::vector<std::string>;

// Resolves the interned label ids in the order the record stores them, so callers can check order
// as well as membership. The lookup result is dereferenced unchecked: the node must exist.
std::vector<std::string> label_names(const Graph& g, NodeId id) {
    std::vector<std::string> out;
    for (InternId l : (*g.node(id))->labels) out.push_back(g.interner().name(l));
    return out;
}

// Byte size of the node's encoded property block. Expected memory figures add this instead of a
// fixed number, so they hold whatever the encoding costs. The node must exist.
std::uint64_t block_len(const Graph& g, NodeId id) {
    return (*g.node(id))->properties.bytes.size();
}

TEST(GraphRecords, FreshGraph) {
    Graph g;
    EXPECT_EQ(g.node_count(), 0u);
    EXPECT_EQ(g.edge_count(), 0u);
    EXPECT_EQ(g.next_node_id(), 0u);
    EXPECT_EQ(g.next_edge_id(), 0u);
    EXPECT_EQ(g.stats(), nullptr);
    EXPECT_FALSE(g.has_version_records());
    EXPECT_FALSE(g.schema_changed());
    // The estimate starts from nothing: no base cost is charged for the graph itself, which lets
    // later tests state exact totals.
    EXPECT_EQ(g.estimated_memory(), 0u);
}

TEST(GraphRecords, IdCountersOnlyGrow) {
    Graph g;
    ASSERT_TRUE(g.create_node_with_id(10, {}, {}));
    EXPECT_EQ(g.next_node_id(), 11u);
    // Id 3 lies below the counter, so it fills a gap and leaves the counter at 11; setting it to 3
    // + 1 would later hand out ids such as 10 again.
    ASSERT_TRUE(g.create_node_with_id(3, {}, {}));
    EXPECT_EQ(g.next_node_id(), 11u);
    EXPECT_EQ(*g.create_node({}, {}), 11u);
    // Deleting the node with the highest id does not give the id back: create_node took 11, the
    // counter went to 12 and stays there.
    ASSERT_TRUE(g.delete_node(11));
    EXPECT_EQ(g.next_node_id(), 12u);
    // Edge ids have a counter of their own, so edge 40 moves it to 41 while the node counter is
    // not involved.
    ASSERT_TRUE(g.create_edge_with_id(40, 3, 10, "R", {}));
    EXPECT_EQ(g.next_edge_id(), 41u);
    EXPECT_EQ(*g.create_edge(3, 10, "R", {}), 41u);
}

TEST(GraphRecords, NodeAndEdgeWithSameIdAreDistinct) {
    Graph g;
    ASSERT_TRUE(g.create_node_with_id(7, Labels{"N"}, {}));
    // Node 7 carries edge 7 as a self-loop, and "w" is set on the edge alone. If the two id spaces
    // shared a lookup, the node would appear to have "w" as well.
    ASSERT_TRUE(g.create_edge_with_id(7, 7, 7, "E", {{"w", PV(1)}}));
    EXPECT_EQ((*g.node(7))->id, 7u);
    EXPECT_EQ((*g.edge(7))->source, 7u);
    // The outer dereference opens the result, the inner optional is the value: a missing key on an
    // existing node is an empty optional, not an error.
    EXPECT_EQ(*g.node_property(7, "w"), std::nullopt);
    EXPECT_EQ(*g.edge_property(7, "w"), PV(1));
}

// Explicit ids that adjacency cannot hold, or that are taken, are refused and change nothing.
TEST(GraphRecords, ExplicitIdsOutOfRangeOrInUseAreRefused) {
    Graph g;
    ASSERT_TRUE(g.create_node_with_id(1, {}, {}));
    ASSERT_TRUE(g.create_edge_with_id(5, 1, 1, "R", {}));
    // Taken before the cases, because the calls inside the array run as soon as it is initialised.
    const std::uint64_t memory = g.estimated_memory();
    struct Case {
        CoreResult<void> result;
        std::string message;
    };
    // The four refused calls are made here, in order and on the same graph, and the loop below
    // merely inspects their results. Each tries to bring in a new label, type or property, so any
    // write made before the refusal would show up afterwards.
    const Case cases[] = {
        {g.create_node_with_id(kMaxEntityIds, Labels{"X"}, {{"k", PV(1)}}),
         "invalid format: node id 4294967296 is out of range: ids must be below 4294967296"},
        {g.create_node_with_id(1, Labels{"X"}, {}), "invalid format: node node#1 already exists"},
        {g.create_edge_with_id(kMaxEntityIds + 3, 1, 1, "T", {}),
         "invalid format: edge id 4294967299 is out of range: ids must be below 4294967296"},
        {g.create_edge_with_id(5, 1, 1, "T", {{"k", PV(1)}}), "invalid format: edge edge#5 already exists"},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.result);
        EXPECT_EQ(c.result.error().message(), c.message);
    }
    EXPECT_EQ(g.node_count(), 1u);
    EXPECT_EQ(g.edge_count(), 1u);
    // The counters still follow from ids 1 and 5. Had the refused edge id 4294967299 been counted,
    // the next edge id would be 4294967300.
    EXPECT_EQ(g.next_node_id(), 2u);
    EXPECT_EQ(g.next_edge_id(), 6u);
    EXPECT_EQ(g.estimated_memory(), memory);
    // "X" and "T" occur in refused calls alone, so their absence shows that the id checks come
    // before any name is interned.
    EXPECT_FALSE(g.interner().lookup("X"));
    EXPECT_FALSE(g.interner().lookup("T"));
    EXPECT_TRUE(g.compact_edge_map().contains(5));

    // The counter itself cannot pass the bound either.
    Graph h;
    // The highest permitted id, 4294967295, is accepted and uses up the range: the next automatic
    // id would be 4294967296, which create_node has to refuse instead of wrapping round to 0.
    ASSERT_TRUE(h.create_node_with_id(kMaxEntityIds - 1, {}, {}));
    auto r = h.create_node({}, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, CoreErrorKind::InvalidFormat);
    EXPECT_EQ(h.node_count(), 1u);
}

// Compact edges hold their ends in 32 bits: the largest node ids survive the round trip through the
// record, through the promotion to a full edge and through the id-ordered listings.
TEST(GraphRecords, CompactEdgesKeepTheLargestNodeIds) {
    Graph g;
    // 4294967295, the value with all 32 bits set. Storing the ends in a signed or narrower field
    // would change it, and subtracting 70,000 gives a second id that differs from it in more than
    // the low 16 bits.
    const NodeId top = kMaxEntityIds - 1;
    ASSERT_TRUE(g.create_node_with_id(top, {}, {}));
    ASSERT_TRUE(g.create_node_with_id(top - 70'000, {}, {}));
    ASSERT_TRUE(g.create_edge_with_id(kMaxEntityIds - 2, top, top - 70'000, "R", {}));
    ASSERT_TRUE(g.create_edge_with_id(3, top - 70'000, top, "R", {}));
    ASSERT_TRUE(g.compact_edge_map().contains(kMaxEntityIds - 2));
    auto e = g.edge(kMaxEntityIds - 2);
    ASSERT_TRUE(e);
    EXPECT_EQ((*e)->source, top);
    EXPECT_EQ((*e)->target, top - 70'000);
    // The larger node was created first, so this order comes from sorting by id and not from
    // insertion.
    EXPECT_EQ(g.node_ids(), (std::vector<NodeId>{top - 70'000, top}));
    EXPECT_EQ(g.edges_with_type("R"), (std::vector<EdgeId>{3, kMaxEntityIds - 2}));
    // Giving edge 3 a property moves it from the compact store to the full one, and both of its
    // ends have to be widened back to the same node ids.
    ASSERT_TRUE(g.set_edge_properties(3, {{"w", PV(1)}}));
    auto promoted = g.edge(3);
    ASSERT_TRUE(promoted);
    // A full edge is lent out from its store, whereas a compact one is read back as a record built
    // for the caller, which is_owned reports.
    EXPECT_FALSE(promoted->is_owned());
    EXPECT_EQ((*promoted)->source, top - 70'000);
    EXPECT_EQ((*promoted)->target, top);
    EXPECT_EQ(*g.neighbors(top, Direction::Outgoing, nullptr), std::vector<NodeId>{top - 70'000});
}

// A new edge id skips the lookup only above every id the graph has held, so an edge that came in without
// moving the counter (restored by an undo, or loaded with a lower stored counter) still blocks its id.
TEST(GraphRecords, EdgeIdsHeldWithoutRaisingTheCounterAreStillRefused) {
    Graph restored;
    ASSERT_TRUE(restored.create_node_with_id(1, {}, {}));
    // restore_edge takes a type id, not a name, so the name has to be in the interner first.
    const InternId r_type = restored.interner_mut().intern("R");
    restored.restore_edge(40, 1, 1, r_type, CompactProps{}, false);
    restored.restore_edge(41, 1, 1, r_type, CompactProps{}, true);
    // Restoring edges 40 and 41 left the counter at 0, so comparing a new id with the counter
    // alone would wrongly take both ids for free.
    EXPECT_EQ(restored.next_edge_id(), 0u);

    // The second graph reaches the same state by loading: edge 9 in the full store and 12 in the
    // compact one, with a stored counter of 0.
    LoadedGraphParts parts;
    const InternId l_type = parts.interner.intern("R");
    parts.nodes.emplace(1, NodeRecord{{}, 1, {}});
    parts.full_edges.emplace(9, EdgeRecord{{}, 9, 1, 1, l_type});
    parts.compact_edges.emplace(12, CompactEdgeRecord{1, 1, l_type});
    parts.edge_type_index[l_type].insert({9, 12});
    parts.next_node_id = 2;
    parts.next_edge_id = 0;  // lower than the stored edges
    // The adjacency has to list the same edges, ends and types as the two stores and the type
    // index above, since from_loaded is given them as separate parts.
    std::vector<AdjacencyEdge> adj = {{9, 1, 1, l_type}, {12, 1, 1, l_type}};
    std::tie(parts.out, parts.in) = AdjacencyArrays::rebuild_parallel(adj, 2);
    auto loaded = Graph::from_loaded(std::move(parts));
    ASSERT_TRUE(loaded);

    struct Case {
        Graph* graph;
        EdgeId taken;
        EdgeId free;
    };
    // Each taken id is paired with a free neighbour. Id 39 lies below edges the graph already
    // holds and must still be accepted, which shows that the check looks for the id itself and
    // does not refuse everything under the highest one.
    for (const Case& c : {Case{&restored, 40, 39}, Case{&restored, 41, 42}, Case{&*loaded, 9, 10},
                          Case{&*loaded, 12, 13}}) {
        // Counted afresh in each round, because the accepted edge of the previous round has raised
        // it by one.
        const std::uint64_t before = c.graph->edge_count();
        auto refused = c.graph->create_edge_with_id(c.taken, 1, 1, "R", {{"k", PV(1)}});
        ASSERT_FALSE(refused) << c.taken;
        EXPECT_EQ(refused.error().message(), fmt::format("invalid format: edge edge#{} already exists", c.taken));
        EXPECT_EQ(c.graph->edge_count(), before);
        EXPECT_TRUE(c.graph->create_edge_with_id(c.free, 1, 1, "R", {})) << c.free;
        EXPECT_EQ(c.graph->edge_count(), before + 1);
    }
}

TEST(GraphCreate, NodeBookkeeping) {
    Graph g;
    const NodeId a = *g.create_node({}, {});
    // A node without labels or properties is charged a flat 128, and with no new names to record
    // the schema flag stays down.
    EXPECT_EQ(g.estimated_memory(), 128u);
    EXPECT_FALSE(g.schema_changed());
    EXPECT_TRUE((*g.node(a))->labels.empty());
    EXPECT_TRUE((*g.node(a))->properties.empty());
    EXPECT_TRUE(g.dirty_nodes().contains(a));

    // Repeated label names are listed once; the label index holds the node once.
    const NodeId b = *g.create_node(Labels{"A", "B", "A"}, {{"k", PV(1)}});
    EXPECT_EQ(label_names(g, b), (std::vector<std::string>{"A", "B"}));
    EXPECT_TRUE(g.schema_changed());
    // The first node costs 128, the second 128 plus 32 for each distinct label plus its block. The
    // repeated "A" is charged once, so the label part is 64 and not 96.
    EXPECT_EQ(g.estimated_memory(), 128u + 128u + 2 * 32u + block_len(g, b));
    EXPECT_EQ(g.nodes_with_label("A"), std::vector<NodeId>{b});
    EXPECT_EQ(g.property_keys(), std::vector<std::string>{"k"});
}

TEST(GraphCreate, EdgesAreCompactWithoutProperties) {
    Graph g;
    const NodeId a = *g.create_node({}, {});
    const NodeId b = *g.create_node({}, {});
    // Clearing after the nodes are made means that the dirty and schema checks below can be met by
    // the edges alone.
    g.clear_dirty_sets();
    const EdgeId e1 = *g.create_edge(a, b, "R", {});
    const EdgeId e2 = *g.create_edge(a, b, "R", {{"w", PV(2.5)}});
    EXPECT_TRUE(g.compact_edge_map().contains(e1));
    EXPECT_FALSE(g.full_edge_map().contains(e1));
    EXPECT_TRUE(g.full_edge_map().contains(e2));
    EXPECT_TRUE(g.schema_changed());
    EXPECT_TRUE(g.dirty_edges().contains(e1));
    // Both edges are charged a flat 88 whichever store holds them, and the full one adds its
    // block: 256 + 176 = 432 plus the block's bytes.
    EXPECT_EQ(g.estimated_memory(), 2 * 128u + 88u + 88u + g.full_edge_map().at(e2).properties.bytes.size());
    EXPECT_EQ(g.edges_with_type("R").size(), 2u);

    // A compact edge reads back as an owned record with an empty block.
    auto rec = g.edge(e1);
    ASSERT_TRUE(rec);
    EXPECT_TRUE(rec->is_owned());
    EXPECT_EQ((*rec)->source, a);
    EXPECT_EQ((*rec)->target, b);
    EXPECT_EQ(g.interner().name((*rec)->edge_type), "R");
    EXPECT_TRUE((*rec)->properties.empty());
}

TEST(GraphCreate, EdgeEndpointErrors) {
    Graph g;
    const NodeId a = *g.create_node({}, {});
    struct Case {
        NodeId source, target;
        std::string message;
    };
    // The source is checked before the target, so when both are missing (8 and 9) the message
    // names node 8.
    const Case cases[] = {
        {a, 9, "target node node#9 not found"},
        {8, a, "source node node#8 not found"},
        {8, 9, "source node node#8 not found"},
    };
    for (const Case& c : cases) {
        auto r = g.create_edge(c.source, c.target, "NEW", {{"p", PV(1)}});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.message);
    }
    EXPECT_EQ(g.edge_count(), 0u);
    // A refused edge uses up no id, and the zero lengths below show that the existing end was not
    // given half an adjacency entry.
    EXPECT_EQ(g.next_edge_id(), 0u);
    EXPECT_FALSE(g.interner().lookup("NEW"));
    EXPECT_FALSE(g.interner().lookup("p"));
    EXPECT_EQ(g.in_arrays().len(a) + g.out_arrays().len(a), 0u);
}

TEST(GraphDelete, NodeErrorsAndBookkeeping) {
    Graph g;
    const NodeId a = *g.create_node(Labels{"Only"}, {});
    // A self-loop counts as an attached edge, so the plain delete below must refuse. Otherwise the
    // edge would be left pointing at a node that is gone.
    const EdgeId loop = *g.create_edge(a, a, "SELF", {});
    auto r = g.delete_node(a);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "node node#0 still has edges attached");
    EXPECT_EQ(g.delete_node(42).error().message(), "node node#42 not found");
    EXPECT_EQ(g.delete_edge(42).error().message(), "edge edge#42 not found");
    EXPECT_EQ(g.detach_delete_node(42).error().message(), "node node#42 not found");
    EXPECT_EQ(g.node_count(), 1u);

    ASSERT_TRUE(g.delete_edge(loop));
    // The node's 128 and its label's 32 remain, 160 in all, once the edge's 88 has been released.
    EXPECT_EQ(g.estimated_memory(), 128u + 32u);
    EXPECT_TRUE(g.edge_types().empty());
    // Deletion moves an id from the dirty set to the deleted set. An id in both would ask for the
    // same record to be written and removed.
    EXPECT_TRUE(g.deleted_edges().contains(loop));
    EXPECT_FALSE(g.dirty_edges().contains(loop));
    ASSERT_TRUE(g.delete_node(a));
    EXPECT_TRUE(g.labels().empty());
    EXPECT_TRUE(g.deleted_nodes().contains(a));
    EXPECT_FALSE(g.dirty_nodes().contains(a));
    EXPECT_EQ(g.estimated_memory(), 0u);
    // Deleting frees nothing twice: the estimate stays at 0.
    EXPECT_EQ(g.delete_node(a).error().kind, CoreErrorKind::NodeNotFound);
    EXPECT_EQ(g.estimated_memory(), 0u);
}

TEST(GraphDelete, DetachDeleteParallelEdgesAndSelfLoop) {
    Graph g;
    const NodeId a = *g.create_node({}, {});
    const NodeId b = *g.create_node({}, {});
    const EdgeId e0 = *g.create_edge(a, b, "R", {});
    const EdgeId e1 = *g.create_edge(a, a, "L", {{"x", PV(1)}});
    const EdgeId e2 = *g.create_edge(b, a, "R", {});
    const EdgeId keep = *g.create_edge(b, b, "L", {});
    set_change_capture(true);
    // Drains whatever was queued before, so that the count below covers the detach alone.
    take_change_events();
    ASSERT_TRUE(g.detach_delete_node(a));
    auto events = take_change_events();
    set_change_capture(false);
    // Three edges and the node. The self-loop e1 sits in both the outgoing and incoming lists of
    // a, yet must be reported once.
    ASSERT_EQ(events.size(), 4u);
    // The outgoing edges come first (e0, e1), then the incoming e2, and the node last, so that a
    // consumer sees each edge go while its ends still exist.
    EXPECT_EQ(std::get<EdgeDeletedEvent>(events[0]).id, e0);
    EXPECT_EQ(std::get<EdgeDeletedEvent>(events[1]).id, e1);
    // The event carries the properties the edge had, which can no longer be read from the graph by
    // then.
    EXPECT_EQ(std::get<EdgeDeletedEvent>(events[1]).properties.size(), 1u);
    EXPECT_EQ(std::get<EdgeDeletedEvent>(events[2]).id, e2);
    EXPECT_EQ(std::get<NodeDeletedEvent>(events[3]).id, a);

    EXPECT_EQ(g.edge_count(), 1u);
    // What is left for b is its own self-loop, listed once as outgoing and once as incoming. The
    // parallel links to a have gone from both of its lists.
    EXPECT_EQ(*g.neighbors(b, Direction::Both, nullptr), (std::vector<NodeId>{b, b}));
    EXPECT_EQ(*g.edges_of_type(b, Direction::Both, std::nullopt), (std::vector<EdgeId>{keep, keep}));
    EXPECT_EQ(g.edges_with_type("R").size(), 0u);
    EXPECT_FALSE(g.node(a));
}

// A hub with many edges, parallel edges to a second hub and self-loops, against the neighbours' lists.
TEST(GraphDelete, DetachDeleteHub) {
    Graph g;
    const NodeId hub = *g.create_node({}, {});
    const NodeId other = *g.create_node({}, {});
    std::vector<NodeId> leaves;
    for (int i = 0; i < 2000; ++i) leaves.push_back(*g.create_node({}, {}));
    std::vector<EdgeId> kept;
    // Each round adds four edges: hub to leaf, leaf to hub, one between the hubs whose direction
    // alternates, and one from the other hub to the leaf. A self-loop is added every hundredth
    // round, 20 in total.
    for (int i = 0; i < 2000; ++i) {
        (void)*g.create_edge(hub, leaves[i], "OUT", {});
        (void)*g.create_edge(leaves[i], hub, "IN", {{"i", PV(i)}});
        if (i % 100 == 0) (void)*g.create_edge(hub, hub, "SELF", {});
        // Parallel edges between the two hubs interleaved with edges the other hub keeps.
        (void)*g.create_edge(i % 2 ? hub : other, i % 2 ? other : hub, "P", {});
        kept.push_back(*g.create_edge(other, leaves[i], "KEEP", {}));
    }
    const std::uint64_t before = g.edge_count();
    // The hub's degree is 2000 out, 2000 in, 2000 shared with the other hub and 40 for the 20
    // self-loops, so 6040. Subtracting 20 leaves 6020 distinct edges out of 8020, and 2000 should
    // remain.
    const std::uint64_t hub_edges = *g.degree(hub, Direction::Both) - 20;  // self-loops count twice
    ASSERT_TRUE(g.detach_delete_node(hub));
    EXPECT_EQ(g.edge_count(), before - hub_edges);
    // Compared in order: taking the 1000 shared edges out of this list must not reshuffle the kept
    // edges between them, as filling a gap with the last entry would.
    EXPECT_EQ(*g.edges_of_type(other, Direction::Outgoing, std::nullopt), kept);
    EXPECT_EQ(*g.degree(other, Direction::Incoming), 0u);
    // Each leaf had three edges, two with the hub and one with the other hub, and keeps the last.
    for (NodeId leaf : leaves) EXPECT_EQ(*g.degree(leaf, Direction::Both), 1u);
    EXPECT_TRUE(g.edges_with_type("P").empty());
    EXPECT_TRUE(g.edges_with_type("SELF").empty());
    EXPECT_EQ(g.edges_with_type("KEEP").size(), 2000u);
}

TEST(GraphDelete, CompactEdgeReleases88AndEstimateStaysNonNegative) {
    Graph g;
    const NodeId a = *g.create_node({}, {});
    const EdgeId e = *g.create_edge(a, a, "R", {});
    // A compact edge is charged 88 like a full one, so deletion has to release that same figure:
    // 216 goes back to 128. Releasing a different amount would make the total drift with each
    // create and delete.
    EXPECT_EQ(g.estimated_memory(), 128u + 88u);
    ASSERT_TRUE(g.delete_edge(e));
    EXPECT_EQ(g.estimated_memory(), 128u);
}

TEST(GraphLabels, ErrorsInTestOrder) {
    Graph g;
    const NodeId n = *g.create_node(Labels{"A"}, {});
    struct Case {
        CoreResult<void> result;
        std::string message;
    };
    // The order matters. The first call fails on node 9 but interns "Fresh", so the last one meets
    // a known name. For remove_label an unknown name is answered before the node is looked up:
    // "NeverSeen" on node 9 reports a missing label, while the known "A" on the same node reports
    // a missing node.
    const Case cases[] = {
        {g.add_label(9, "Fresh"), "node node#9 not found"},
        {g.add_label(n, "A"), "node node#0 already has label \"A\""},
        {g.remove_label(9, "NeverSeen"), "node node#9 does not have label \"NeverSeen\""},
        {g.remove_label(9, "A"), "node node#9 not found"},
        {g.remove_label(n, "Fresh"), "node node#0 does not have label \"Fresh\""},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.result);
        EXPECT_EQ(c.result.error().message(), c.message);
    }
    // A failed add still interned its name; nothing else changed.
    EXPECT_TRUE(g.interner().lookup("Fresh"));
    // remove_label merely looks its name up, so an unknown name stays unknown.
    EXPECT_FALSE(g.interner().lookup("NeverSeen"));
    EXPECT_EQ(label_names(g, n), std::vector<std::string>{"A"});
    EXPECT_EQ(g.estimated_memory(), 128u + 32u);
}

TEST(GraphLabels, OrderAndIndexes) {
    Graph g;
    const NodeId n = *g.create_node(Labels{"A", "B", "C"}, {});
    const NodeId m = *g.create_node(Labels{"B"}, {});
    g.clear_dirty_sets();
    ASSERT_TRUE(g.remove_label(n, "B"));
    EXPECT_EQ(label_names(g, n), (std::vector<std::string>{"A", "C"}));
    EXPECT_TRUE(g.dirty_nodes().contains(n));
    // Taking a label away does not mark the schema as changed, whereas adding it back below does,
    // although the name "B" is already interned.
    EXPECT_FALSE(g.schema_changed());
    // Adding appends, so a label that was removed and put back moves to the end instead of
    // returning to its old place.
    ASSERT_TRUE(g.add_label(n, "B"));
    EXPECT_EQ(label_names(g, n), (std::vector<std::string>{"A", "C", "B"}));
    EXPECT_TRUE(g.schema_changed());
    ASSERT_TRUE(g.remove_label(m, "B"));
    ASSERT_TRUE(g.remove_label(n, "B"));
    // Once m and n have both lost "B" no node carries it, and the listing must drop it. The result
    // is sorted because its order is not what is being tested.
    auto labels = g.labels();
    std::sort(labels.begin(), labels.end());
    EXPECT_EQ(labels, (std::vector<std::string>{"A", "C"}));
    // The name outlives its last use in the interner, which is why this lookup can be
    // dereferenced.
    EXPECT_FALSE(*g.node_has_label(n, *g.interner().lookup("B")));
    // Two nodes and the labels "A" and "C" on n: 256 + 64 = 320. The 32 for each removed "B" has
    // been given back.
    EXPECT_EQ(g.estimated_memory(), 2 * 128u + 2 * 32u);
}

TEST(GraphProperties, SetNodePropertiesReplacesTheSet) {
    Graph g;
    const NodeId n = *g.create_node({}, {{"k", PV(1)}, {"j", PV(3)}});
    g.clear_dirty_sets();
    // The new map replaces the old one instead of merging with it, so "j" disappears because it is
    // not listed.
    ASSERT_TRUE(g.set_node_properties(n, {{"k", PV(2)}}));
    EXPECT_EQ(*g.node_property(n, "k"), PV(2));
    EXPECT_EQ(*g.node_property(n, "j"), std::nullopt);
    // The old block's bytes are released as the new ones are charged. Adding without subtracting
    // would count both blocks.
    EXPECT_EQ(g.estimated_memory(), 128u + block_len(g, n));
    EXPECT_TRUE(g.schema_changed());
    g.clear_dirty_sets();
    ASSERT_TRUE(g.set_node_properties(n, {}));
    EXPECT_TRUE((*g.node(n))->properties.empty());
    // An empty map brings in no keys, so the node becomes dirty without the schema being marked.
    EXPECT_FALSE(g.schema_changed());
    EXPECT_TRUE(g.dirty_nodes().contains(n));
    EXPECT_EQ(g.estimated_memory(), 128u);
    // The missing node is noticed before the keys are interned, so "z" leaves no trace.
    EXPECT_EQ(g.set_node_properties(77, {{"z", PV(1)}}).error().message(), "node node#77 not found");
    EXPECT_FALSE(g.interner().lookup("z"));
}

TEST(GraphProperties, OversizedBlockIsRefusedBeforeAnyChange) {
    Graph g;
    const NodeId n = *g.create_node({}, {{"k", PV(1)}});
    PropertyValue::Map huge;
    // The size here comes from the number of entries, with each value small; the tests further
    // down reach the same error through one long string.
    for (int i = 0; i < 65536; ++i) huge.emplace("p" + std::to_string(i), PV(i));
    auto r = g.set_node_properties(n, huge);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, CoreErrorKind::RecordTooLarge);
    EXPECT_EQ(*g.node_property(n, "k"), PV(1));
    // The refusal has to come before interning, or tens of thousands of unused names would stay
    // behind.
    EXPECT_FALSE(g.interner().lookup("p0"));
    auto c = g.create_node(Labels{"Big"}, huge);
    ASSERT_FALSE(c);
    EXPECT_EQ(g.node_count(), 1u);
    EXPECT_EQ(g.next_node_id(), 1u);
    EXPECT_FALSE(g.interner().lookup("Big"));
}

TEST(GraphProperties, SetEdgePropertiesAndPromotion) {
    Graph g;
    const NodeId a = *g.create_node({}, {});
    const EdgeId e = *g.create_edge(a, a, "R", {});
    g.clear_dirty_sets();

    // An empty map keeps a compact edge compact and does not mark it dirty.
    ASSERT_TRUE(g.set_edge_properties(e, {}));
    EXPECT_TRUE(g.compact_edge_map().contains(e));
    EXPECT_FALSE(g.dirty_edges().contains(e));

    // The first real property promotes the edge. It must leave the compact store as it enters the
    // full one, or edge_count, which covers both, would report 2.
    ASSERT_TRUE(g.set_edge_properties(e, {{"w", PV("x")}}));
    EXPECT_TRUE(g.full_edge_map().contains(e));
    EXPECT_FALSE(g.compact_edge_map().contains(e));
    EXPECT_TRUE(g.dirty_edges().contains(e));
    EXPECT_EQ(*g.edge_property(e, "w"), PV("x"));
    EXPECT_EQ(g.edge_count(), 1u);

    // A full edge given an empty map stays full, with an empty block.
    ASSERT_TRUE(g.set_edge_properties(e, {}));
    EXPECT_TRUE(g.full_edge_map().contains(e));
    EXPECT_TRUE(g.full_edge_map().at(e).properties.empty());
    // Back to 128 + 88 = 216: the emptied block costs nothing, and promotion itself did not charge
    // the edge a second time.
    EXPECT_EQ(g.estimated_memory(), 128u + 88u);
    EXPECT_EQ(g.set_edge_properties(9, {}).error().message(), "edge edge#9 not found");
}

TEST(GraphRecords, MutableRecordsMarkDirtyAndPromote) {
    Graph g;
    const NodeId a = *g.create_node({}, {});
    const EdgeId e = *g.create_edge(a, a, "R", {});
    g.clear_dirty_sets();
    // A failed request for a mutable record must not mark the id dirty, since there would be no
    // record behind it to write.
    EXPECT_EQ(g.node_mut(5).error().kind, CoreErrorKind::NodeNotFound);
    EXPECT_EQ(g.edge_mut(5).error().kind, CoreErrorKind::EdgeNotFound);
    EXPECT_TRUE(g.dirty_nodes().empty());
    EXPECT_TRUE(g.dirty_edges().empty());

    // Asking for a mutable edge is enough to promote it and mark it dirty, even if the caller then
    // changes nothing. Callers that merely read should use edge(), which leaves the edge compact.
    auto rec = g.edge_mut(e);
    ASSERT_TRUE(rec);
    EXPECT_EQ(g.edge_count(), 1u);
    EXPECT_TRUE(g.full_edge_map().contains(e));
    EXPECT_FALSE(g.compact_edge_map().contains(e));
    EXPECT_TRUE(g.dirty_edges().contains(e));
    EXPECT_EQ((*rec)->source, a);
    ASSERT_TRUE(g.node_mut(a));
    EXPECT_TRUE(g.dirty_nodes().contains(a));

    // Raised by hand, since nothing after the last clear has brought in a name; otherwise the
    // check that clearing resets the flag would pass without proving it.
    g.set_schema_changed();
    g.clear_dirty_sets();
    EXPECT_TRUE(g.dirty_nodes().empty() && g.dirty_edges().empty());
    EXPECT_TRUE(g.deleted_nodes().empty() && g.deleted_edges().empty());
    EXPECT_FALSE(g.schema_changed());
    EXPECT_EQ(g.node_count(), 1u);
    EXPECT_EQ(g.edge_count(), 1u);
}

}  // namespace
}  // namespace pelmanor

namespace pelmanor {
namespace {

// Builds n lowercase letters from a shift-and-xor generator with a fixed start, so each run gets
// the same text. It gives a compressor little to shorten, unlike a run of one letter, and a test
// can therefore steer the stored size through n. The start must not be 0, because the steps would
// then yield 0 for good.
std::string incompressible(std::size_t n) {
    std::string s(n, '\0');
    std::uint64_t x = 0x9E3779B97F4A7C15ULL;
    for (char& c : s) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        c = static_cast<char>('a' + x % 26);
    }
    return s;
}

// Records that could never be stored in a data-file page are refused when written; the graph is unchanged.
TEST(GraphRecordSize, OversizedRecordsAreRefusedWhenWritten) {
    Graph g;
    // big and squeezable hold strings of the same length, 17000, and differ only in how well they
    // compress, so it is the compressed size that decides. near is accepted on its own but leaves
    // little room, which the label loop relies on.
    const PropertyValue::Map big = {{"blob", PV(incompressible(17000))}};
    const PropertyValue::Map squeezable = {{"blob", PV(std::string(17000, 'a'))}};
    const PropertyValue::Map near = {{"blob", PV(incompressible(16200))}};

    auto n = g.create_node(Labels{"Fresh"}, big);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().kind, CoreErrorKind::RecordTooLarge);
    EXPECT_EQ(g.node_count(), 0u);
    EXPECT_EQ(g.next_node_id(), 0u);
    EXPECT_FALSE(g.interner().lookup("Fresh"));
    EXPECT_EQ(g.estimated_memory(), 0u);

    // A record that compresses below the page capacity is accepted.
    const NodeId a = *g.create_node(Labels{"L"}, squeezable);
    const NodeId b = *g.create_node({}, near);
    // The refused write must leave the old block in place, so the value read back is still the
    // squeezable one.
    EXPECT_EQ(g.set_node_properties(a, big).error().kind, CoreErrorKind::RecordTooLarge);
    EXPECT_EQ(*g.node_property(a, "blob"), squeezable.at("blob"));

    auto e = g.create_edge(a, b, "NEW_TYPE", big);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().kind, CoreErrorKind::RecordTooLarge);
    EXPECT_FALSE(g.interner().lookup("NEW_TYPE"));
    EXPECT_EQ(g.edge_count(), 0u);
    const EdgeId c = *g.create_edge(a, b, "R", {});
    // The size check has to precede promotion: the edge is still compact after the refusal.
    EXPECT_EQ(g.set_edge_properties(c, big).error().kind, CoreErrorKind::RecordTooLarge);
    EXPECT_TRUE(g.compact_edge_map().contains(c));

    // Labels grow a node record too: enough of them push a nearly full record over the capacity.
    bool refused = false;
    // The cap of 64 ends the loop if no label is ever refused, and the check after it then fails.
    // The numbered names are distinct, so an add cannot fail because the label is already there.
    for (int i = 0; i < 64 && !refused; ++i) {
        auto r = g.add_label(b, "Label" + std::to_string(i));
        if (!r) {
            EXPECT_EQ(r.error().kind, CoreErrorKind::RecordTooLarge);
            // Labels 0 to i - 1 were accepted, so exactly i are stored and the refused one was not
            // appended.
            EXPECT_EQ((*g.node(b))->labels.size(), static_cast<std::size_t>(i));
            refused = true;
        }
    }
    EXPECT_TRUE(refused);
}

// New names are interned in the order a creation meets them: labels (or the edge type) first, then the
// property keys; a refused record interns nothing, neither its labels nor its keys.
TEST(GraphCreate, NamesAreInternedLabelsFirst) {
    Graph g;
    const NodeId a = *g.create_node(Labels{"Person"}, {{"age", PV(std::int64_t{300})}});
    // Ids are handed out from 0 in the order names are first seen, so each expected number records
    // when its name arrived.
    EXPECT_EQ(*g.interner().lookup("Person"), 0u);
    EXPECT_EQ(*g.interner().lookup("age"), 1u);
    EXPECT_EQ(*g.node_property(a, "age"), PV(std::int64_t{300}));
    EXPECT_EQ(g.property_keys(), (std::vector<std::string>{"age"}));

    // "Person" keeps id 0 and the second "B" is dropped, so just three new names arrive: "B" gets
    // 2, then the keys "a" and "z" get 3 and 4.
    const NodeId b = *g.create_node(Labels{"B", "Person", "B"}, {{"a", PV(true)}, {"z", PV(1.5)}});
    EXPECT_EQ(label_names(g, b), (Labels{"B", "Person"}));
    EXPECT_EQ(*g.interner().lookup("B"), 2u);
    EXPECT_EQ(*g.interner().lookup("a"), 3u);
    EXPECT_EQ(*g.interner().lookup("z"), 4u);
    EXPECT_EQ(*g.node_property(b, "z"), PV(1.5));

    const EdgeId e = *g.create_edge(a, b, "KNOWS", {{"since", PV(std::int64_t{1})}});
    EXPECT_EQ(*g.interner().lookup("KNOWS"), 5u);
    EXPECT_EQ(*g.interner().lookup("since"), 6u);
    EXPECT_EQ(*g.edge_property(e, "since"), PV(std::int64_t{1}));

    const PropertyValue::Map big = {{"fresh_key", PV(incompressible(17000))}};
    ASSERT_FALSE(g.create_node(Labels{"Fresh"}, big));
    ASSERT_FALSE(g.create_edge(a, b, "FRESH", big));
    EXPECT_FALSE(g.interner().lookup("Fresh"));
    EXPECT_FALSE(g.interner().lookup("FRESH"));
    EXPECT_FALSE(g.interner().lookup("fresh_key"));
    // Ids 0 to 6 are in use, seven names, so the two refused writes added none.
    EXPECT_EQ(g.interner().len(), 7u);
}

// An edge whose type and keys the interner already holds (here first met as labels) takes a quicker path;
// it must record the same: the keys enter the key registry, the schema is marked changed, and an
// oversized record is still refused without any change.
TEST(GraphCreate, EdgesWithOnlyKnownNames) {
    Graph g;
    const NodeId a = *g.create_node(Labels{"since"}, {});
    const NodeId b = *g.create_node(Labels{"KNOWS"}, {{"w", PV(std::int64_t{1})}});
    // With the flag cleared and no new name in the next call, the schema can be marked only
    // because an edge uses "since" as a property key for the first time.
    g.clear_dirty_sets();
    const EdgeId e = *g.create_edge(a, b, "KNOWS", {{"since", PV(std::int64_t{2})}, {"w", PV(3.5)}});
    EXPECT_TRUE(g.schema_changed());
    // Labels, edge types and property keys share one interner, so "since", "KNOWS" and "w" remain
    // three names whatever roles they take on.
    EXPECT_EQ(g.interner().len(), 3u);
    auto keys = g.property_keys();
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"since", "w"}));
    EXPECT_EQ(*g.edge_property(e, "since"), PV(std::int64_t{2}));
    EXPECT_EQ(*g.edge_property(e, "w"), PV(3.5));
    EXPECT_EQ((*g.edge(e))->edge_type, *g.interner().lookup("KNOWS"));

    // The same name now serves as an edge type, after being a label and a key. Without properties
    // the edge is compact here too.
    const EdgeId f = *g.create_edge(b, a, "since", {});
    EXPECT_EQ((*g.edge(f))->edge_type, *g.interner().lookup("since"));
    EXPECT_TRUE(g.compact_edge_map().contains(f));

    ASSERT_FALSE(g.create_edge(a, b, "KNOWS", {{"w", PV(incompressible(17000))}}));
    EXPECT_EQ(g.edge_count(), 2u);
    // The refused edge took no id, so the counter still stands just after f.
    EXPECT_EQ(g.next_edge_id(), f + 1);
    EXPECT_EQ(g.interner().len(), 3u);
}

}  // namespace
}  // namespace pelmanor

namespace pelmanor {
namespace {

// A checkpoint takes the change sets; when it fails they go back, merged with what changed meanwhile.
TEST(GraphChangeSets, TakeAndRestoreAfterAFailedCheckpoint) {
    Graph g;
    const NodeId a = *g.create_node(Labels{"A"}, {});
    const NodeId b = *g.create_node({}, {});
    const EdgeId e = *g.create_edge(a, b, "R", {});
    // Created and deleted before the take, so it belongs to the deleted set alone. That leaves a
    // and b as the two dirty nodes counted below.
    const NodeId gone = *g.create_node({}, {});
    ASSERT_TRUE(g.delete_node(gone));

    // Taking hands the sets over and leaves the graph's own empty, so that later changes are
    // gathered separately from those being saved.
    ChangeSets taken = g.take_change_sets();
    EXPECT_EQ(taken.dirty_nodes.size(), 2u);
    EXPECT_EQ(taken.deleted_nodes.size(), 1u);
    EXPECT_TRUE(taken.schema_changed);
    EXPECT_TRUE(g.dirty_nodes().empty() && g.deleted_nodes().empty() && g.dirty_edges().empty());
    EXPECT_FALSE(g.schema_changed());

    // Changes while the checkpoint runs (or after it failed).
    ASSERT_TRUE(g.detach_delete_node(b));
    const NodeId c = *g.create_node({}, {});

    // In the merge a later deletion wins over an earlier dirty mark. Putting b or e back as dirty
    // would refer to records the graph no longer holds.
    g.restore_change_sets(std::move(taken));
    EXPECT_TRUE(g.dirty_nodes().contains(a));
    EXPECT_TRUE(g.dirty_nodes().contains(c));
    EXPECT_FALSE(g.dirty_nodes().contains(b));  // deleted since: not dirty again
    EXPECT_TRUE(g.deleted_nodes().contains(b));
    EXPECT_TRUE(g.deleted_nodes().contains(gone));
    EXPECT_FALSE(g.dirty_edges().contains(e));
    EXPECT_TRUE(g.deleted_edges().contains(e));
    // Nothing done after the take introduced a name, so the raised flag must have come back with
    // the restored sets.
    EXPECT_TRUE(g.schema_changed());
}

}  // namespace
}  // namespace pelmanor
