#pragma once
// The one interface through which everything outside the store reads and changes a graph. Implemented by
// the in-memory Graph, by the write transaction and by read-only views. The order of the operations is
// fixed; every implementation keeps the contracts noted here.
//
// Rules every implementation keeps:
//  - fallible operations return CoreResult; nothing throws;
//  - a missing node or edge is NodeNotFound / EdgeNotFound carrying the id; a name that was never interned
//    finds nothing instead of failing;
//  - creating operations intern the names they are given; reading and removing ones only look names up;
//  - a change is complete when the operation returns: indexes, adjacency, counters, change sets and events;
//  - callers wrap every in-place edit of a record from node_mut / edge_mut in the change hooks.
// References an operation returns (records, adjacency slices, the interner, registries, statistics) stay
// valid until the next change of the graph.

#include <absl/functional/function_ref.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/graph/adjacency.h"
#include "core/graph/constraint.h"
#include "core/graph/core_error.h"
#include "core/graph/dense_id_map.h"
#include "core/graph/id_hash.h"
#include "core/graph/index_key.h"
#include "core/graph/property_value.h"
#include "core/graph/records.h"
#include "core/graph/secondary_index.h"
#include "core/graph/types.h"

namespace pelmanor {

class DerivedData;
class Interner;
class PropertyIndexRegistry;
class EdgeIndexRegistry;
struct GraphStats;

// An optional set of edge-type ids: nullptr lets every type through, an empty set lets nothing through.
using TypeIdFilter = const InternIdSet*;
// An optional edge-type name: absent lets every type through; a name never interned matches nothing.
using TypeNameFilter = std::optional<std::string_view>;
// Called once per passing neighbour, in order; it cannot stop the walk.
using NeighborCallback = void (*)(void* context, NodeId neighbor);

// One adjacent edge as seen from the queried node.
struct AdjacentEdgeRecord {
    EdgeId edge = 0;
    NodeId neighbor = 0;
    NodeId source = 0;
    NodeId target = 0;
    InternId edge_type = 0;

    friend bool operator==(const AdjacentEdgeRecord&, const AdjacentEdgeRecord&) = default;
};

class GraphView {
public:
    virtual ~GraphView() = default;

    // Which open database the view reads: a number no other database opened by this process shares;
    // 0 for a graph that belongs to no open database (an in-memory Graph on its own).
    virtual std::uint64_t database_serial() const { return 0; }

    // 1-13: records, counts, listings.
    virtual GraphView& as_graph_view() = 0;
    virtual CoreResult<const NodeRecord*> node(NodeId id) const = 0;
    virtual CoreResult<EdgeRef> edge(EdgeId id) const = 0;
    virtual CoreResult<bool> node_has_label(NodeId id, InternId label) const = 0;
    virtual std::uint64_t node_count() const = 0;
    virtual std::uint64_t edge_count() const = 0;
    virtual std::vector<NodeId> node_ids() const = 0;
    virtual std::vector<EdgeId> edge_ids() const = 0;
    virtual std::vector<NodeId> nodes_with_label(std::string_view label) const = 0;
    // How many nodes carry the label: nodes_with_label(label).size() without building the list.
    virtual std::uint64_t node_count_with_label(std::string_view label) const {
        return nodes_with_label(label).size();
    }
    virtual std::vector<EdgeId> edges_with_type(std::string_view edge_type) const = 0;
    virtual std::vector<std::string> labels() const = 0;
    virtual std::vector<std::string> edge_types() const = 0;
    virtual std::vector<std::string> property_keys() const = 0;

    // 14-33: adjacency and property reads.
    virtual CoreResult<std::vector<NodeId>> neighbors_of_type(NodeId id, Direction dir,
                                                              TypeNameFilter edge_type) const = 0;
    virtual CoreResult<std::vector<EdgeId>> edges_of_type(NodeId id, Direction dir,
                                                          TypeNameFilter edge_type) const = 0;
    virtual CoreResult<OptValue> node_property(NodeId id, std::string_view key) const = 0;
    virtual CoreResult<OptValue> node_property_by_id(NodeId id, InternId key) const = 0;
    // A hint that node id's record will be read soon: starts fetching it into the cache. Never changes
    // what any read answers; views without a record store of their own ignore it.
    virtual void prefetch_node(NodeId /*id*/) const noexcept {}
    // The id-addressed table every node read of this view answers from, for scans that read record after
    // record without a call each; null for a view without one (its reads then go through the operations).
    // Reading a record from it answers what node(), node_property_by_id() and node_properties_columns()
    // answer at that moment.
    virtual const DenseIdMap<NodeRecord>* node_records() const { return nullptr; }
    // The same for edges: the table of edges with a property block and the table of those without (an
    // edge is in one of them); both null for a view without them. A record read from them answers what
    // edge() answers at that moment.
    struct EdgeTables {
        const DenseIdMap<EdgeRecord>* full = nullptr;
        const DenseIdMap<CompactEdgeRecord>* compact = nullptr;
    };
    virtual EdgeTables edge_records() const { return {}; }
    // What readers derived from the whole graph and keep while it does not change (see DerivedData); null
    // for a view that cannot tell when its graph changes, and while a bulk load is under way.
    virtual DerivedData* derived_data() const { return nullptr; }
    // Calls visit with every node record in the store's own order (not id order, but sequential in
    // memory) until visit answers false; answers whether the view could list its records at all (a view
    // that cannot calls nothing and answers false).
    virtual bool for_each_node_record(absl::FunctionRef<bool(const NodeRecord&)> /*visit*/) const {
        return false;
    }
    virtual CoreResult<OptValue> edge_property(EdgeId id, std::string_view key) const = 0;
    // Row i, cell j of `out` (row-major, at least n x k cells) receives node i's value of key j.
    virtual CoreResult<void> node_properties_batch(std::span<const NodeId> ids,
                                                   std::span<const InternId> keys,
                                                   std::span<OptValue> out) const = 0;
    // Integer properties only: values and presence bytes (0 or 1), row-major as above.
    virtual CoreResult<void> node_properties_columns(std::span<const NodeId> ids,
                                                     std::span<const InternId> keys,
                                                     std::span<std::int64_t> values,
                                                     std::span<std::uint8_t> present) const = 0;
    virtual std::span<const AdjacencyEntry> out_adjacency(NodeId id) const = 0;
    virtual std::span<const AdjacencyEntry> in_adjacency(NodeId id) const = 0;
    // True while version records of an open write transaction exist.
    virtual bool has_deferred_work() const = 0;
    virtual std::uint64_t next_node_id() const = 0;
    virtual CoreResult<std::vector<AdjacentEdgeRecord>> adjacent_edge_records(
        NodeId id, Direction dir, TypeNameFilter edge_type) const = 0;
    virtual CoreResult<std::vector<NodeId>> neighbors(NodeId id, Direction dir, TypeIdFilter types) const = 0;
    virtual CoreResult<std::vector<std::pair<EdgeId, NodeId>>> adjacent_edges(NodeId id, Direction dir,
                                                                              TypeIdFilter types) const = 0;
    virtual CoreResult<std::vector<EdgeId>> edges_between(NodeId a, NodeId b, Direction dir,
                                                          TypeIdFilter types) const = 0;
    virtual CoreResult<void> for_each_neighbor(NodeId id, Direction dir, TypeIdFilter types,
                                               NeighborCallback callback, void* context) const = 0;
    virtual CoreResult<void> for_each_neighbor_batch(std::span<const NodeId> ids, Direction dir,
                                                     TypeIdFilter types, NodeIdSet& out) const = 0;
    virtual CoreResult<std::uint64_t> degree(NodeId id, Direction dir) const = 0;
    virtual const Interner& interner() const = 0;
    virtual const GraphStats* stats() const = 0;

    // 34-46: mutations. Property maps are ordered by key name. A map whose text (a String, in lists and
    // maps too, or a map key) is not well-formed UTF-8 is refused with SerializationError before anything
    // changes: the store could keep it but never give it back.
    virtual CoreResult<NodeId> create_node(std::span<const std::string> labels,
                                           const PropertyValue::Map& properties) = 0;
    virtual CoreResult<EdgeId> create_edge(NodeId source, NodeId target, std::string_view edge_type,
                                           const PropertyValue::Map& properties) = 0;
    virtual CoreResult<void> create_node_with_id(NodeId id, std::span<const std::string> labels,
                                                 const PropertyValue::Map& properties) = 0;
    virtual CoreResult<void> create_edge_with_id(EdgeId id, NodeId source, NodeId target,
                                                 std::string_view edge_type,
                                                 const PropertyValue::Map& properties) = 0;
    virtual CoreResult<void> set_node_properties(NodeId id, const PropertyValue::Map& properties) = 0;
    virtual CoreResult<void> set_edge_properties(EdgeId id, const PropertyValue::Map& properties) = 0;
    virtual CoreResult<void> delete_node(NodeId id) = 0;
    virtual CoreResult<void> detach_delete_node(NodeId id) = 0;
    // Detach-deletes several distinct nodes as one change: a relationship between two of them goes once,
    // and a neighbour's lists are passed over once for all of them (a node linked to every one of them
    // costs its degree once, not once per node). Nodes are checked to exist before anything changes.
    virtual CoreResult<void> detach_delete_nodes(std::span<const NodeId> ids) {
        for (NodeId id : ids) {
            if (auto ok = detach_delete_node(id); !ok) return ok;
        }
        return {};
    }
    virtual CoreResult<void> delete_edge(EdgeId id) = 0;
    virtual CoreResult<void> add_label(NodeId id, std::string_view label) = 0;
    virtual CoreResult<void> remove_label(NodeId id, std::string_view label) = 0;
    virtual CoreResult<NodeRecord*> node_mut(NodeId id) = 0;
    virtual CoreResult<EdgeRecord*> edge_mut(EdgeId id) = 0;

    // 47-52: property indexes.
    virtual CoreResult<void> create_index(std::string_view name, std::string_view label,
                                          std::string_view key) = 0;
    virtual CoreResult<void> create_composite_index(std::string_view name, std::string_view target,
                                                    std::span<const std::string> keys, bool on_edges) = 0;
    virtual CoreResult<void> drop_index(std::string_view name) = 0;
    virtual std::optional<std::vector<NodeId>> index_seek(std::string_view label, std::string_view key,
                                                          const PropertyValue& value) const = 0;
    virtual std::optional<std::vector<NodeId>> index_range_scan(std::string_view label, std::string_view key,
                                                                const IndexBound& lower,
                                                                const IndexBound& upper) const = 0;
    virtual const PropertyIndexRegistry& property_indexes() const = 0;

    // 53-57: vector indexes.
    virtual CoreResult<void> create_vector_index(std::string_view name, std::string_view label,
                                                 std::string_view key, std::uint64_t dimensions,
                                                 VectorSimilarity similarity,
                                                 const VectorIndexParams& params) = 0;
    virtual CoreResult<void> drop_vector_index(std::string_view name) = 0;
    virtual bool has_vector_index(std::string_view name) const = 0;
    virtual std::optional<ScoredIds> vector_search(std::string_view name, std::span<const float> query,
                                                   std::uint64_t k,
                                                   std::optional<std::uint64_t> search_breadth) const = 0;
    virtual std::vector<VectorIndexDescriptor> vector_indexes() const = 0;

    // 58-62: full-text indexes.
    virtual CoreResult<void> create_fulltext_index(std::string_view name, std::span<const std::string> labels,
                                                   std::span<const std::string> keys,
                                                   FulltextAnalyzer analyzer) = 0;
    virtual CoreResult<void> drop_fulltext_index(std::string_view name) = 0;
    virtual bool has_fulltext_index(std::string_view name) const = 0;
    virtual std::optional<ScoredIds> fulltext_search(std::string_view name, std::string_view query,
                                                     std::uint64_t limit) const = 0;
    virtual std::vector<FulltextIndexDescriptor> fulltext_indexes() const = 0;

    // 63-70: point indexes.
    virtual CoreResult<void> create_point_index(std::string_view name, std::string_view label,
                                                std::string_view key) = 0;
    virtual CoreResult<void> drop_point_index(std::string_view name) = 0;
    virtual bool has_point_index(std::string_view name) const = 0;
    virtual bool has_point_index_for(std::string_view label, std::string_view key) const = 0;
    virtual std::optional<std::vector<std::uint64_t>> point_index_within_bbox(std::string_view label,
                                                                              std::string_view key,
                                                                              const SpatialPoint& corner,
                                                                              const SpatialPoint& opposite,
                                                                              std::uint64_t srid) const = 0;
    virtual std::optional<ScoredIds> point_index_within_distance(std::string_view label, std::string_view key,
                                                                 const SpatialPoint& centre,
                                                                 std::uint64_t srid,
                                                                 double distance) const = 0;
    virtual std::optional<ScoredIds> point_index_nearest(std::string_view label, std::string_view key,
                                                         const SpatialPoint& point, std::uint64_t k,
                                                         std::uint64_t srid) const = 0;
    virtual std::vector<IndexDescriptor> point_indexes() const = 0;
    // True when the point index of (label, key) exists and every node of the label holds either nothing
    // in the key or a point of `srid`, so that a search of the index answers what a test of each node of
    // the label would. False (the safe answer) when unsure.
    virtual bool point_index_uniform(std::string_view, std::string_view, std::uint64_t) const { return false; }

    // 71-76: text indexes. Match mode: 0 exact, 1 prefix, 2 suffix, 3 contains.
    virtual CoreResult<void> create_text_index(std::string_view name, std::string_view label,
                                               std::string_view key) = 0;
    virtual CoreResult<void> drop_text_index(std::string_view name) = 0;
    virtual bool has_text_index(std::string_view name) const = 0;
    virtual bool has_text_index_for(std::string_view label, std::string_view key) const = 0;
    virtual std::optional<std::vector<std::uint64_t>> text_search(std::string_view label,
                                                                  std::string_view key, std::uint8_t mode,
                                                                  std::string_view pattern) const = 0;
    virtual std::vector<IndexDescriptor> text_indexes() const = 0;

    // 77-84: change hooks around in-place edits of records obtained from node_mut / edge_mut.
    virtual void before_node_change(NodeId id) = 0;
    virtual void after_node_change(NodeId id) = 0;
    virtual void before_node_property_change(NodeId id, std::string_view key) = 0;
    virtual void after_node_property_change(NodeId id, std::string_view key) = 0;
    virtual void before_edge_property_change(EdgeId id, std::string_view key) = 0;
    virtual void after_edge_property_change(EdgeId id, std::string_view key) = 0;
    virtual void before_edge_change(EdgeId id) = 0;
    virtual void after_edge_change(EdgeId id) = 0;

    // 85-95: constraints, keys, statistics, edge indexes.
    virtual CoreResult<void> create_composite_constraint(std::string_view name, std::string_view target,
                                                         std::span<const std::string> keys,
                                                         ConstraintKind kind, bool on_edges) = 0;
    virtual InternId register_property_key(std::string_view key) = 0;
    virtual void refresh_stats(std::span<const std::string> labels) = 0;
    virtual CoreResult<void> create_node_constraint(std::string_view name, std::string_view label,
                                                    std::string_view key, ConstraintKind kind) = 0;
    virtual CoreResult<void> create_edge_constraint(std::string_view name, std::string_view edge_type,
                                                    std::string_view key, ConstraintKind kind) = 0;
    virtual CoreResult<void> drop_constraint(std::string_view name) = 0;
    virtual const ConstraintRegistry& constraints() const = 0;
    virtual CoreResult<void> create_edge_index(std::string_view name, std::string_view edge_type,
                                               std::optional<std::string_view> key) = 0;
    virtual CoreResult<void> drop_edge_index(std::string_view name) = 0;
    virtual std::optional<std::vector<EdgeId>> edge_index_seek(std::string_view edge_type,
                                                               std::string_view key,
                                                               const PropertyValue& value) const = 0;
    virtual const EdgeIndexRegistry& edge_indexes() const = 0;
};

}  // namespace pelmanor
