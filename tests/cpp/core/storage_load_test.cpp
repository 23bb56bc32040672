// The load's steps on their own: the order-preserving parallel decode with its first-error slot, and
// the rebuild of a graph from decoded records and catalog sections.

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <map>
#include <vector>

#include "core/storage/load.h"
#include "core/storage/records.h"

namespace pelmanor {
namespace {

struct RawList {
    std::vector<std::vector<std::uint8_t>> bytes;
    std::vector<RawRecord> raw;
    void finish() {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            raw.push_back({i / 100, static_cast<std::uint16_t>(i % 100), bytes[i]});
        }
    }
};

RawList node_records(std::size_t n) {
    RawList l;
    for (std::size_t i = 0; i < n; ++i) {
        const std::vector<InternId> labels{static_cast<InternId>(i % 3)};
        l.bytes.push_back(*encode_node_record(n - i, labels, CompactProps{}));
    }
    l.finish();
    return l;
}

TEST(LoadDecode, KeepsInputOrderWhateverTheNumberOfWorkers) {
    const RawList l = node_records(20000);
    auto all = decode_node_records_parallel(l.raw);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), l.raw.size());
    for (std::size_t i = 0; i < all->size(); ++i) {
        ASSERT_EQ((*all)[i].record.id, l.raw.size() - i);
        ASSERT_EQ((*all)[i].location, (RecordLocation{i / 100, static_cast<std::uint16_t>(i % 100)}));
    }
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    auto single = decode_node_records_parallel(l.raw);
    ASSERT_TRUE(single);
    for (std::size_t i = 0; i < all->size(); ++i) ASSERT_EQ((*single)[i].record.id, (*all)[i].record.id);
}

TEST(LoadDecode, AnyDamagedRecordFailsTheWholeDecode) {
    RawList l = node_records(5000);
    for (std::size_t bad : {std::size_t{0}, std::size_t{2500}, std::size_t{4999}}) {
        RawList copy = l;
        copy.raw.clear();
        copy.bytes[bad][0] = 7;  // unknown record flag
        copy.finish();
        auto r = decode_node_records_parallel(copy.raw);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().kind, CoreErrorKind::SerializationError);
        EXPECT_NE(r.error().message().find("unknown record flag"), std::string::npos) << r.error().message();
    }
    EXPECT_TRUE(decode_node_records_parallel({}).has_value());
}

// An edge record keeps its id and ends in 32 bits: an edge whose id or end does not fit is refused by
// the decode (a damaged file), never cut down to another edge's id.
TEST(LoadDecode, EdgeIdsAndEndsPastThirtyTwoBitsAreRefused) {
    constexpr std::uint64_t kPast = std::uint64_t{1} << 32;
    struct Case {
        EdgeId id;
        NodeId source;
        NodeId target;
        bool ok;
    };
    for (const Case& c : {Case{kPast - 1, kPast - 1, kPast - 1, true}, Case{kPast, 1, 2, false},
                          Case{5, kPast + 1, 2, false}, Case{5, 1, kPast, false}}) {
        RawList l;
        l.bytes.push_back(*encode_edge_record(3, 0, 1, 2, CompactProps{}));
        l.bytes.push_back(*encode_edge_record(c.id, 0, c.source, c.target, CompactProps{}));
        l.finish();
        auto r = decode_edge_records_parallel(l.raw);
        ASSERT_EQ(r.has_value(), c.ok) << c.id << " " << c.source << " " << c.target;
        if (c.ok) {
            EXPECT_EQ(EdgeId{(*r)[1].record.id}, c.id);
            EXPECT_EQ(NodeId{(*r)[1].record.source}, c.source);
            EXPECT_EQ(NodeId{(*r)[1].record.target}, c.target);
        } else {
            EXPECT_EQ(r.error().kind, CoreErrorKind::InvalidFormat) << r.error().message();
        }
    }
}

DecodedNode node(NodeId id, std::vector<InternId> labels, RecordLocation loc) {
    DecodedNode d;
    d.record.id = id;
    d.record.labels.assign(labels.begin(), labels.end());
    d.location = loc;
    return d;
}

DecodedEdge edge(EdgeId id, NodeId s, NodeId t, InternId type, RecordLocation loc) {
    DecodedEdge d;
    d.record.id = id;
    d.record.source = s;
    d.record.target = t;
    d.record.edge_type = type;
    d.location = loc;
    return d;
}

CatalogContents names(std::vector<std::string> n, std::uint64_t next_node, std::uint64_t next_edge) {
    CatalogContents c;
    c.interner.names = std::move(n);
    c.interner.next_node_id = next_node;
    c.interner.next_edge_id = next_edge;
    return c;
}

TEST(LoadRebuild, LaterRecordOfTheSameIdWins) {
    std::vector<DecodedNode> nodes;
    nodes.push_back(node(0, {0}, {0, 0}));
    nodes.push_back(node(1, {0}, {0, 1}));
    nodes.push_back(node(0, {1}, {3, 2}));  // a second live record of node 0
    std::vector<DecodedEdge> edges;
    edges.push_back(edge(0, 0, 1, 2, {1, 0}));
    auto r = rebuild_graph_from_sections(std::move(nodes), std::move(edges), names({"A", "B", "T"}, 2, 1));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->graph.nodes_with_label("A"), std::vector<NodeId>{1});
    EXPECT_EQ(r->graph.nodes_with_label("B"), std::vector<NodeId>{0});
    EXPECT_EQ(r->node_locations.at(0), (RecordLocation{3, 2}));
    EXPECT_EQ(r->edge_locations.at(0), (RecordLocation{1, 0}));
    EXPECT_FALSE(r->graph.schema_changed());
    EXPECT_TRUE(r->graph.dirty_nodes().empty());
    // Memory estimate: two nodes with one label each and no block, one compact edge.
    EXPECT_EQ(r->graph.estimated_memory(), 2 * (128 + 32) + 88u);
}

// What a rebuilt graph holds of its edges: the members of each type, the block of each full edge and
// the ids of the compact ones, all in id order.
struct EdgeContents {
    std::map<InternId, std::vector<EdgeId>> by_type;
    std::map<EdgeId, CompactProps> full;
    std::vector<EdgeId> compact;
    std::map<EdgeId, RecordLocation> locations;
    bool operator==(const EdgeContents&) const = default;
};

EdgeContents edge_contents(const RebuiltGraph& r) {
    EdgeContents c;
    for (const auto& [type, ids] : r.graph.edge_type_index()) {
        if (ids.empty()) continue;
        auto& list = c.by_type[static_cast<InternId>(type)];
        list.assign(ids.begin(), ids.end());
        std::sort(list.begin(), list.end());
    }
    for (const auto& [id, e] : r.graph.full_edge_map()) c.full[id] = e.properties;
    for (const auto& [id, e] : r.graph.compact_edge_map()) c.compact.push_back(id);
    std::sort(c.compact.begin(), c.compact.end());
    for (const auto& [id, loc] : r.edge_locations) c.locations[id] = loc;
    return c;
}

// Edge maps are built side by side when every record has its own id and one by one when a later record
// replaces an earlier one; both must give the graph the last records describe.
TEST(LoadRebuild, EdgeMapsAgreeWithTheLastRecordOfEachIdOnBothPaths) {
    constexpr std::size_t kEdges = 6000;
    constexpr NodeId kNodes = 50;
    const InternId key = 3;
    auto final_edge = [&](std::size_t i) {
        // Ids out of order; every third edge has a block, so both maps and every type get members.
        const EdgeId id = (i * 7919) % kEdges;
        DecodedEdge d = edge(id, i % kNodes, (i * 13) % kNodes, static_cast<InternId>(i % 3),
                             {i / 100, static_cast<std::uint16_t>(i % 100)});
        if (i % 3 == 1) d.record.properties.insert(key, PropertyValue(static_cast<std::int64_t>(i)));
        return d;
    };
    EdgeContents expected;
    for (std::size_t i = 0; i < kEdges; ++i) {
        const DecodedEdge d = final_edge(i);
        expected.by_type[d.record.edge_type].push_back(d.record.id);
        if (d.compact()) {
            expected.compact.push_back(d.record.id);
        } else {
            expected.full[d.record.id] = d.record.properties;
        }
        expected.locations[d.record.id] = d.location;
    }
    for (auto& [type, ids] : expected.by_type) std::sort(ids.begin(), ids.end());
    std::sort(expected.compact.begin(), expected.compact.end());

    auto rebuild = [&](std::vector<DecodedEdge> edges) {
        std::vector<DecodedNode> nodes;
        for (NodeId n = 0; n < kNodes; ++n) nodes.push_back(node(n, {}, {9000, static_cast<std::uint16_t>(n)}));
        return rebuild_graph_from_sections(std::move(nodes), std::move(edges),
                                           names({"T0", "T1", "T2", "k"}, kNodes, kEdges));
    };

    std::vector<DecodedEdge> unique;
    for (std::size_t i = 0; i < kEdges; ++i) unique.push_back(final_edge(i));
    auto one_each = rebuild(std::move(unique));
    ASSERT_TRUE(one_each) << one_each.error().message();
    EXPECT_TRUE(edge_contents(*one_each) == expected);
    EXPECT_EQ(one_each->graph.property_keys(), std::vector<std::string>{"k"});

    // Earlier records of some ids, each of another type and the other kind (compact or full), which the
    // final records must replace entirely.
    std::vector<DecodedEdge> repeated;
    for (std::size_t i = 0; i < kEdges; i += 5) {
        DecodedEdge earlier = final_edge(i);
        earlier.record.edge_type = static_cast<InternId>((i + 1) % 3);
        if (earlier.compact()) {
            earlier.record.properties.insert(key, PropertyValue(-1));
        } else {
            earlier.record.properties.bytes.clear();
            earlier.record.properties.count = 0;
        }
        earlier.location = {8000, static_cast<std::uint16_t>(i % 100)};
        repeated.push_back(std::move(earlier));
    }
    for (std::size_t i = 0; i < kEdges; ++i) repeated.push_back(final_edge(i));
    auto replaced = rebuild(std::move(repeated));
    ASSERT_TRUE(replaced) << replaced.error().message();
    EXPECT_TRUE(edge_contents(*replaced) == expected);
    EXPECT_EQ(replaced->graph.edge_count(), kEdges);
}

TEST(LoadRebuild, ContentsNoCheckpointWritesAreRefused) {
    struct Case {
        const char* what;
        std::vector<DecodedNode> nodes;
        std::vector<DecodedEdge> edges;
        CatalogContents catalog;
    };
    std::vector<Case> cases;
    cases.push_back({"repeated name", {}, {}, names({"A", "A"}, 0, 0)});
    cases.push_back({"label not interned", {node(0, {5}, {0, 0})}, {}, names({"A"}, 1, 0)});
    cases.push_back({"node id of 2^32", {node(1ull << 32, {}, {0, 0})}, {}, names({}, 0, 0)});
    cases.push_back({"edge to a missing node",
                     {node(0, {}, {0, 0}), node(2, {}, {0, 1})},
                     {edge(0, 0, 1, 0, {1, 0})},
                     names({"T"}, 3, 1)});
    cases.push_back(
        {"edge type not interned", {node(0, {}, {0, 0})}, {edge(0, 0, 0, 9, {1, 0})}, names({}, 1, 1)});
    for (Case& c : cases) {
        auto r = rebuild_graph_from_sections(std::move(c.nodes), std::move(c.edges), std::move(c.catalog));
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().kind, CoreErrorKind::InvalidFormat) << c.what;
    }
}

TEST(LoadRebuild, IdCountersAreKeptOrRaisedPastLoadedIds) {
    std::vector<DecodedNode> nodes;
    nodes.push_back(node(7, {}, {0, 0}));
    auto r = rebuild_graph_from_sections(std::move(nodes), {}, names({}, 100, 50));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->graph.next_node_id(), 100u);
    EXPECT_EQ(r->graph.next_edge_id(), 50u);
    nodes.clear();
    nodes.push_back(node(7, {}, {0, 0}));
    r = rebuild_graph_from_sections(std::move(nodes), {}, names({}, 3, 0));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->graph.next_node_id(), 8u);  // a stored counter at or below a loaded id is raised
}

}  // namespace
}  // namespace pelmanor
