// Statistics computed on request: label, edge-type and property figures, the histogram positions, the
// order of mixed kinds, and what a refresh naming labels keeps.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/graph/graph.h"

namespace pelmanor {
namespace {

using PV = PropertyValue;
using Labels = std::vector<std::string>;

StatsValue I(std::int64_t v) {
    return StatsValue{v};
}

TEST(GraphStats, EmptyGraphAndLabelsWithoutProperties) {
    Graph g;
    // An empty name list asks for a full refresh; with no nodes it still yields a stats object and
    // takes generation 1.
    g.refresh_stats({});
    ASSERT_NE(g.stats(), nullptr);
    EXPECT_TRUE(g.stats()->label_stats.empty());
    EXPECT_TRUE(g.stats()->edge_type_stats.empty());
    EXPECT_TRUE(g.stats()->property_stats.empty());
    EXPECT_EQ(g.stats()->generation, 1u);
    // Nothing else has been done to this graph, so the refresh itself must have set the flag.
    EXPECT_TRUE(g.schema_changed());

    const NodeId a = *g.create_node(Labels{"A"}, {});
    const NodeId b = *g.create_node(Labels{"A"}, {});
    ASSERT_TRUE(g.create_edge(a, a, "R", {}));  // a self-loop counts twice
    ASSERT_TRUE(g.create_edge(a, b, "R", {{"w", PV(1)}}));
    g.refresh_stats({});
    const GraphStats& s = *g.stats();
    EXPECT_EQ(s.generation, 2u);
    EXPECT_EQ(s.node_count, 2u);
    EXPECT_EQ(s.edge_count, 2u);
    EXPECT_EQ(s.label_stats.at("A").node_count, 2u);
    // Node a has degree 3, two ends of the self-loop plus the edge to b, and b has degree 1: 4 / 2
    // = 2.0.
    EXPECT_DOUBLE_EQ(s.label_stats.at("A").average_degree, (3.0 + 1.0) / 2.0);
    EXPECT_TRUE(s.property_stats.empty());
    const EdgeTypeStats& r = s.edge_type_stats.at("R");
    EXPECT_EQ(r.edge_count, 2u);
    EXPECT_EQ(r.distinct_sources, 1u);
    EXPECT_EQ(r.distinct_targets, 2u);
}

TEST(GraphStats, PropertyFiguresFollowTheValues) {
    Graph g;
    for (PV v : {PV(3), PV(3), PV()}) ASSERT_TRUE(g.create_node(Labels{"A"}, {{"k", v}}));
    for (PV v : {PV(PV::List{PV(1)}), PV(PV::List{PV(1)}), PV(PV::Map{})}) {
        ASSERT_TRUE(g.create_node(Labels{"A"}, {{"l", v}}));
    }
    // These six values tell equality rules apart: comparing bits would count 6, as the NaNs differ
    // in sign, and == on numbers would count 4, merging 1 with 1.0 and the two zeros but no NaNs.
    for (PV v : {PV(1), PV(1.0), PV(0.0), PV(-0.0), PV(std::nan("")), PV(-std::nan(""))}) {
        ASSERT_TRUE(g.create_node(Labels{"A"}, {{"n", v}}));
    }
    ASSERT_TRUE(g.create_node(Labels{"A"}, {{"z", PV()}}));
    g.refresh_stats({});
    const auto& ps = g.stats()->property_stats;

    const PropertyStats& k = ps.at("A.k");
    EXPECT_EQ(k.non_null_count, 2u);
    EXPECT_EQ(k.distinct_count, 1u);
    EXPECT_EQ(k.min, I(3));
    EXPECT_EQ(k.max, I(3));
    ASSERT_TRUE(k.histogram);
    // Bounds follow rows, not distinct values: the two non-null 3s give two equal bounds, and 2
    // rows / 2 bounds = 1.0 per bucket.
    EXPECT_EQ(k.histogram->bounds, (std::vector<StatsValue>{I(3), I(3)}));
    EXPECT_DOUBLE_EQ(k.histogram->rows_per_bucket, 1.0);
    EXPECT_EQ(k.histogram->distinct_count, 1u);

    const PropertyStats& l = ps.at("A.l");
    EXPECT_EQ(l.non_null_count, 3u);
    EXPECT_EQ(l.distinct_count, 2u);
    EXPECT_FALSE(l.histogram || l.min || l.max);

    // 1 and 1.0 are two values, 0.0 and -0.0 too, all NaNs one.
    EXPECT_EQ(ps.at("A.n").distinct_count, 5u);
    // A property that is null on every node still has an entry, as at would throw without one.
    const PropertyStats& z = ps.at("A.z");
    EXPECT_EQ(z.non_null_count, 0u);
    EXPECT_FALSE(z.histogram || z.min || z.max);
}

TEST(GraphStats, HistogramPositionsAndMixedKindOrder) {
    Graph g;
    for (int i = 99; i >= 0; --i) ASSERT_TRUE(g.create_node(Labels{"H"}, {{"v", PV(i)}}));
    // Mixed kinds: booleans, then numbers by value (NaN last), then strings.
    for (PV v : {PV("s"), PV(2.5), PV(true), PV(0), PV(std::nan("")), PV(-0.0), PV(-1), PV(false), PV("")}) {
        ASSERT_TRUE(g.create_node(Labels{"M"}, {{"v", v}}));
    }
    g.refresh_stats({});
    const PropertyStats& h = g.stats()->property_stats.at("H.v");
    ASSERT_TRUE(h.histogram);
    ASSERT_EQ(h.histogram->bounds.size(), 64u);
    EXPECT_DOUBLE_EQ(h.histogram->rows_per_bucket, 100.0 / 64.0);
    // These agree with position i * 99 / 63 rounded to the nearest: 1.57 gives 2, 3.14 gives 3,
    // 4.71 gives 5, 6.29 gives 6, and i = 63 gives the last value, 99.
    const std::vector<StatsValue> head = {I(0), I(2), I(3), I(5), I(6)};
    EXPECT_EQ(std::vector<StatsValue>(h.histogram->bounds.begin(), h.histogram->bounds.begin() + 5), head);
    EXPECT_EQ(h.histogram->bounds.back(), I(99));

    const PropertyStats& m = g.stats()->property_stats.at("M.v");
    ASSERT_TRUE(m.histogram);
    const auto& b = m.histogram->bounds;
    // Nine values are fewer than the 64 bounds used above, so each one is its own bound and the
    // full sort order can be read off.
    ASSERT_EQ(b.size(), 9u);
    EXPECT_EQ(b[0], StatsValue{false});
    EXPECT_EQ(b[1], StatsValue{true});
    EXPECT_EQ(b[2], I(-1));
    // 0 and -0.0 are equivalent: they keep the order the label's nodes were visited in.
    const bool int_first = b[3] == I(0);
    const StatsValue& neg_zero = int_first ? b[4] : b[3];
    EXPECT_EQ(int_first ? b[3] : b[4], I(0));
    // Index 2 is the double alternative; asserting it first keeps std::get from throwing. The sign
    // is then tested because -0.0 == 0.0 would hold for either zero.
    ASSERT_EQ(neg_zero.v.index(), 2u);
    EXPECT_TRUE(std::signbit(std::get<double>(neg_zero.v)));
    EXPECT_EQ(b[5], StatsValue{2.5});
    ASSERT_EQ(b[6].v.index(), 2u);
    EXPECT_TRUE(std::isnan(std::get<double>(b[6].v)));
    EXPECT_EQ(b[7], StatsValue{std::string("")});
    EXPECT_EQ(b[8], StatsValue{std::string("s")});
    EXPECT_EQ(m.min, StatsValue{false});
    EXPECT_EQ(m.max, StatsValue{std::string("s")});
}

TEST(GraphStats, NamedRefreshesKeepTheOtherEntries) {
    Graph g;
    const NodeId a = *g.create_node(Labels{"A"}, {{"k", PV(1)}});
    ASSERT_TRUE(g.create_node(Labels{"B"}, {{"k", PV(2)}}));
    ASSERT_TRUE(g.create_edge(a, a, "R", {}));
    const std::vector<std::string> only_b = {"B", "Nobody"};
    g.refresh_stats(only_b);  // a first refresh naming labels has no edge-type figures
    EXPECT_EQ(g.stats()->label_stats.size(), 1u);
    EXPECT_TRUE(g.stats()->edge_type_stats.empty());

    g.refresh_stats({});
    // The full refresh above recorded one node each for A and B. Now a moves from A to C and B
    // gains a node, which the stored figures do not show yet.
    ASSERT_TRUE(g.remove_label(a, "A"));
    ASSERT_TRUE(g.add_label(a, "C"));
    ASSERT_TRUE(g.create_node(Labels{"B"}, {{"k", PV(3)}}));
    const std::vector<std::string> nobody = {"Nobody"};
    g.refresh_stats(nobody);
    const GraphStats& s = *g.stats();
    EXPECT_EQ(s.generation, 3u);
    // The graph-wide counts are renewed even when the named label has no nodes: a and two B nodes
    // make 3.
    EXPECT_EQ(s.node_count, 3u);
    EXPECT_EQ(s.label_stats.at("B").node_count, 1u);  // unchanged: B was not named
    EXPECT_EQ(s.edge_type_stats.at("R").edge_count, 1u);

    g.refresh_stats({});
    EXPECT_EQ(g.stats()->label_stats.at("A").node_count, 1u);  // A left the label index: kept as it was
    EXPECT_EQ(g.stats()->property_stats.at("A.k").non_null_count, 1u);
    // B and C are in use, so the full refresh counts them anew: B goes from 1 to 2 and C gets a
    // first entry for a.
    EXPECT_EQ(g.stats()->label_stats.at("B").node_count, 2u);
    EXPECT_EQ(g.stats()->label_stats.at("C").node_count, 1u);
}

}  // namespace
}  // namespace pelmanor
