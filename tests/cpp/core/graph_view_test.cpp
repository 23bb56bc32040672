/*
 * Checks the graph through its GraphView interface, first on a plain Graph and then through a
 * ReadOnlyGraphView laid over one, which must refuse changes with one error while passing reads on
 * to the same data and interner. Calls that need an index or constraint the graph lacks must fail
 * or answer nullopt, without interning names or raising the schema flag. The statistics tests
 * build a graph, refresh, and then read the stored figures. The last test sums the same reads
 * serially and in parallel tasks, relying on no writer running, and compares the two totals.
 */
#include <gtest/gtest.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include <functional>
#include <string>
#include <vector>

#include "core/graph/graph.h"
#include "core/graph/read_only_view.h"

namespace pelmanor {
namespace {

using PV = PropertyValue;
using Labels = std::vector<std::string>;

// Drops the value of a result and carries its error over, so calls returning different CoreResult
// types fit one function signature.
template <typename T>
CoreResult<void> no_value(CoreResult<T> r) {
    if (!r) return core_fail(r.error());
    return {};
}

TEST(GraphViewOfGraph, BasicContract) {
    Graph g;
    GraphView& v = g;
    EXPECT_EQ(&v.as_graph_view(), &v);
    EXPECT_EQ(*v.create_node(Labels{}, {}), 0u);
    EXPECT_EQ(v.next_node_id(), 1u);
    EXPECT_FALSE(v.has_deferred_work());
    const EdgeId e = *v.create_edge(0, 0, "R", {});
    auto rec = v.edge(e);
    ASSERT_TRUE(rec);
    EXPECT_TRUE((*rec)->properties.empty());
    // A property the edge lacks is a successful result holding nullopt, not an error.
    EXPECT_EQ(*v.edge_property(e, "anything"), std::nullopt);
    EXPECT_EQ(v.out_adjacency(0).size(), 1u);
    EXPECT_EQ(v.in_adjacency(0)[0].edge, e);
    const InternId k = v.register_property_key("k");
    EXPECT_EQ(v.interner().lookup("k"), k);
    EXPECT_EQ(v.property_keys(), std::vector<std::string>{"k"});
}

TEST(GraphViewOfGraph, IndexOperationsOverEmptyRegistries) {
    Graph g;
    const NodeId n = *g.create_node(Labels{"A"}, {{"k", PV(1)}});
    // Clears what the setup marked, so the schema_changed check below reflects the later calls
    // alone.
    g.clear_dirty_sets();
    struct Case {
        CoreResult<void> result;
        std::string message;
    };
    // The calls run in order while this array is being filled, so all of them are done before the
    // loop looks at the first result.
    const Case cases[] = {
        {g.drop_index("i"), "index error: index 'i' not found"},
        {g.drop_edge_index("i"), "index error: edge index 'i' not found"},
        {g.drop_vector_index("v"), "index error: index 'v' not found"},
        {g.drop_fulltext_index("f"), "index error: no such fulltext index: f"},
        {g.drop_point_index("p"), "index error: no such point index: p"},
        {g.drop_text_index("t"), "index error: no such text index: t"},
        {g.drop_constraint("c"), "constraint error: constraint 'c' not found"},
        {g.create_vector_index("v", "A", "k", 0, 0, {}), "index error: vector index 'v' needs a positive dimension"},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.result);
        EXPECT_EQ(c.result.error().message(), c.message);
    }
    // Nothing was registered, interned or flagged.
    EXPECT_FALSE(g.schema_changed());
    EXPECT_FALSE(g.interner().lookup("R"));
    EXPECT_TRUE(g.property_indexes().empty());
    EXPECT_TRUE(g.constraints().empty());

    // nullopt says that no index covers the pair, which differs from an index that finds nothing:
    // node n does have k = 1 here.
    EXPECT_EQ(g.index_seek("A", "k", PV(1)), std::nullopt);
    EXPECT_EQ(g.index_range_scan("A", "k", IndexBound::unbounded(), IndexBound::unbounded()), std::nullopt);
    EXPECT_EQ(g.edge_index_seek("R", "k", PV(1)), std::nullopt);
    EXPECT_FALSE(g.has_vector_index("v"));
    EXPECT_FALSE(g.has_point_index_for("A", "k"));
    EXPECT_FALSE(g.has_text_index_for("Never", "k"));
    // The has_text_index_for query just above must look the name up without interning it.
    EXPECT_FALSE(g.interner().lookup("Never"));
    EXPECT_EQ(g.vector_search("v", std::vector<float>{1.f}, 3, std::nullopt), std::nullopt);
    EXPECT_EQ(g.fulltext_search("f", "q", 10), std::nullopt);
    EXPECT_EQ(g.point_index_nearest("A", "k", {}, 3, 7203), std::nullopt);
    EXPECT_EQ(g.text_search("A", "k", 0, "x"), std::nullopt);
    EXPECT_TRUE(g.vector_indexes().empty());
    EXPECT_TRUE(g.text_indexes().empty());
    EXPECT_TRUE(g.change_hooks_idle());
    EXPECT_FALSE(g.has_composite_index());
    // The hooks still run their index upkeep on every path without touching the node.
    g.before_node_property_change(n, "k");
    g.after_node_property_change(n, "k");
    EXPECT_EQ(*g.node_property(n, "k"), PV(1));
}

TEST(ReadOnlyView, RefusesEveryChangeAndForwardsReads) {
    Graph g;
    const NodeId n = *g.create_node(Labels{"A"}, {{"k", PV(1)}});
    const EdgeId e = *g.create_edge(n, n, "R", {{"w", PV(2)}});
    ReadOnlyGraphView ro(g);
    GraphView& v = ro;
    const std::vector<std::string> keys = {"a", "b"};
    // Each change is wrapped in a function so the loop can run them one at a time; the captures
    // are references, so v, keys, n and e must outlive this list.
    const std::vector<std::function<CoreResult<void>()>> changes = {
        [&] { return no_value(v.create_node(Labels{}, {})); },
        [&] { return no_value(v.create_edge(n, n, "R", {})); },
        [&] { return v.create_node_with_id(9, Labels{}, {}); },
        [&] { return v.create_edge_with_id(9, n, n, "R", {}); },
        [&] { return v.set_node_properties(n, {}); },
        [&] { return v.set_edge_properties(e, {}); },
        [&] { return v.delete_node(n); },
        [&] { return v.detach_delete_node(n); },
        [&] { return v.delete_edge(e); },
        [&] { return v.add_label(n, "B"); },
        [&] { return v.remove_label(n, "A"); },
        [&] { return no_value(v.node_mut(n)); },
        [&] { return no_value(v.edge_mut(e)); },
        [&] { return v.create_index("i", "A", "k"); },
        [&] { return v.create_composite_index("i", "A", keys, false); },
        [&] { return v.drop_index("i"); },
        [&] { return v.create_vector_index("v", "A", "k", 2, 0, {}); },
        [&] { return v.drop_vector_index("v"); },
        [&] { return v.create_fulltext_index("f", Labels{"A"}, keys, 0); },
        [&] { return v.drop_fulltext_index("f"); },
        [&] { return v.create_point_index("p", "A", "k"); },
        [&] { return v.drop_point_index("p"); },
        [&] { return v.create_text_index("t", "A", "k"); },
        [&] { return v.drop_text_index("t"); },
        [&] { return v.create_composite_constraint("c", "A", keys, ConstraintKind::unique(), false); },
        [&] { return v.create_node_constraint("c", "A", "k", ConstraintKind::exists()); },
        [&] { return v.create_edge_constraint("c", "R", "w", ConstraintKind::exists()); },
        [&] { return v.drop_constraint("c"); },
        [&] { return v.create_edge_index("i", "R", "w"); },
        [&] { return v.drop_edge_index("i"); },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        auto r = changes[i]();
        ASSERT_FALSE(r) << "change " << i;
        // The refusal takes precedence over a missing target: dropping the absent index i gives an
        // index error on a plain Graph, but the read-only error here.
        EXPECT_EQ(r.error().kind, CoreErrorKind::ReadOnlyTransaction) << "change " << i;
        EXPECT_EQ(r.error().message(), "read-only transaction");
    }
    // Hooks are ignored; the graph is as it was.
    v.before_node_change(n);
    v.after_node_change(n);
    EXPECT_EQ(g.node_count(), 1u);
    EXPECT_EQ(g.edge_count(), 1u);
    EXPECT_TRUE(g.interner().lookup("A"));
    // add_label was called with B, so its absence shows that the refused call did not intern the
    // name.
    EXPECT_FALSE(g.interner().lookup("B"));

    EXPECT_EQ(&v.as_graph_view(), &v);
    EXPECT_EQ((*v.node(n))->id, n);
    EXPECT_EQ(*v.node_property(n, "k"), PV(1));
    EXPECT_EQ(*v.edge_property(e, "w"), PV(2));
    // With Both, the self-loop is followed once outward and once inward, so n is listed twice.
    EXPECT_EQ(*v.neighbors(n, Direction::Both, nullptr), (std::vector<NodeId>{n, n}));
    EXPECT_EQ(v.nodes_with_label("A"), std::vector<NodeId>{n});
    EXPECT_EQ(v.out_adjacency(n).size(), 1u);
    EXPECT_EQ(&v.interner(), &g.interner());
    // Registering through the read-only view is just a lookup: a known key gives its id, an
    // unknown one gives kNoInternId and is not added.
    EXPECT_EQ(v.register_property_key("k"), *g.interner().lookup("k"));
    EXPECT_EQ(v.register_property_key("unknown"), kNoInternId);
    EXPECT_FALSE(g.interner().lookup("unknown"));
}

TEST(GraphStatistics, RefreshComputesAndKeepsGenerations) {
    Graph g;
    const NodeId a = *g.create_node(Labels{"P"}, {{"v", PV(3)}, {"s", PV(1)}});
    const NodeId b = *g.create_node(Labels{"P"}, {{"v", PV(3)}, {"s", PV(1.0)}});
    (void)*g.create_node(Labels{"P"}, {{"v", PV()}, {"l", PV(PropertyValue::List{PV(1)})}});
    const NodeId t1 = *g.create_node(Labels{"Q"}, {});
    const NodeId t2 = *g.create_node(Labels{"Q"}, {});
    (void)*g.create_edge(a, t1, "E", {});
    (void)*g.create_edge(a, t2, "E", {});
    (void)*g.create_edge(b, b, "SELF", {});
    g.clear_dirty_sets();

    g.refresh_stats({});
    const GraphStats* st = g.stats();
    ASSERT_NE(st, nullptr);
    EXPECT_TRUE(g.schema_changed());
    EXPECT_EQ(st->generation, 1u);
    EXPECT_EQ(st->node_count, 5u);
    EXPECT_EQ(st->edge_count, 3u);
    EXPECT_EQ(st->label_stats.at("P").node_count, 3u);
    // In P, a has two outgoing edges, b has a self-loop worth 2 and the third node has none: 4
    // ends over 3 nodes.
    EXPECT_DOUBLE_EQ(st->label_stats.at("P").average_degree, 4.0 / 3.0);  // self-loop counts twice
    const PropertyStats& v = st->property_stats.at("P.v");
    EXPECT_EQ(v.non_null_count, 2u);
    EXPECT_EQ(v.distinct_count, 1u);
    EXPECT_EQ(v.min, StatsValue{std::int64_t{3}});
    ASSERT_TRUE(v.histogram);
    EXPECT_EQ(v.histogram->bounds.size(), 2u);
    EXPECT_DOUBLE_EQ(v.histogram->rows_per_bucket, 1.0);
    EXPECT_EQ(st->property_stats.at("P.s").distinct_count, 2u);  // 1 and 1.0 differ
    const PropertyStats& l = st->property_stats.at("P.l");
    EXPECT_EQ(l.non_null_count, 1u);
    EXPECT_FALSE(l.histogram || l.min || l.max);
    EXPECT_EQ(st->edge_type_stats.at("E").distinct_sources, 1u);
    EXPECT_EQ(st->edge_type_stats.at("E").distinct_targets, 2u);
    EXPECT_FALSE(st->property_stats.contains("Q.v"));

    // Naming a label not in use changes only the generation and the counts.
    const std::vector<std::string> names = {"Nope"};
    g.refresh_stats(names);
    EXPECT_EQ(g.stats()->generation, 2u);
    // P and Q, and on the next line E and SELF, stay from the first refresh; Nope gets no entry.
    EXPECT_EQ(g.stats()->label_stats.size(), 2u);
    EXPECT_EQ(g.stats()->edge_type_stats.size(), 2u);
}

TEST(GraphStatistics, HistogramOfManyValuesUsesTheBucketPositions) {
    Graph g;
    for (int i = 99; i >= 0; --i) (void)*g.create_node(Labels{"N"}, {{"x", PV(i)}});
    g.refresh_stats({});
    const auto& h = *g.stats()->property_stats.at("N.x").histogram;
    ASSERT_EQ(h.bounds.size(), 64u);
    EXPECT_DOUBLE_EQ(h.rows_per_bucket, 1.5625);
    // With 100 sorted values and 64 bounds, the checked bounds agree with position i * 99 / 63
    // rounded to the nearest; since the values are 0 to 99, each value equals its position.
    const std::int64_t expect_first[] = {0, 2, 3, 5, 6};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(h.bounds[i], StatsValue{expect_first[i]});
    EXPECT_EQ(h.bounds.back(), StatsValue{std::int64_t{99}});
}

}  // namespace
}  // namespace pelmanor

namespace pelmanor {
namespace {

// Parallel workers read through read-only views while no writer runs; reads change nothing, so every
// worker sees what a serial reader sees.
TEST(ReadOnlyView, ParallelReadersAgreeWithASerialReader) {
    Graph g;
    std::vector<NodeId> nodes;
    for (int i = 0; i < 2000; ++i) {
        nodes.push_back(*g.create_node(Labels{"N"}, {{"v", PV(i)}}));
    }
    // 7 shares no factor with 2000, so each node is the source of 4 of the 8000 edges. Odd i gives
    // an odd source position, an even target position and type A, so nodes at odd positions have 4
    // A edges going out and those at even positions have 4 coming in.
    for (int i = 0; i < 8000; ++i) {
        (void)*g.create_edge(nodes[(i * 7) % 2000], nodes[(i * 13 + 1) % 2000], i % 2 ? "A" : "B", {});
    }
    // Takes the base type, so the same reads run on the Graph and on the view. Unsigned addition
    // gives the same total however the range is split, even if it wrapped.
    const auto read = [&](const GraphView& v, std::size_t from, std::size_t to) {
        std::uint64_t sum = 0;
        for (std::size_t i = from; i < to; ++i) {
            const auto neighbors = v.neighbors_of_type(nodes[i], Direction::Both, "A");
            for (NodeId n : *neighbors) sum += n;
            sum += static_cast<std::uint64_t>((*v.node_property(nodes[i], "v"))->as_int());
            sum += v.out_adjacency(nodes[i]).size();
        }
        return sum;
    };
    const std::uint64_t serial = read(g, 0, nodes.size());
    // Splits the positions into ranges with a grain size of 16. acc may already hold the sum of
    // earlier ranges, so the body adds to it; returning the result of read alone would lose them.
    const std::uint64_t parallel = tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(0, nodes.size(), 16), std::uint64_t{0},
        [&](const tbb::blocked_range<std::size_t>& r, std::uint64_t acc) {
            // Each body call lays its own view over the shared graph, so tasks share no view
            // object.
            ReadOnlyGraphView view(g);
            return acc + read(view, r.begin(), r.end());
        },
        [](std::uint64_t a, std::uint64_t b) { return a + b; });
    EXPECT_EQ(parallel, serial);
}

}  // namespace
}  // namespace pelmanor
