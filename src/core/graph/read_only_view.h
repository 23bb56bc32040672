/*
 * Declares a GraphView that stands in for another one and holds nothing but a const reference to
 * it. Because it has the full GraphView interface, query code can take it without knowing that
 * changes are barred; an attempt to change something comes back as an ordinary error result. A few
 * small forwards are written inline here, and the rest are defined out of line. The wrapped view
 * must outlive this object, as well as the pointers, references and spans obtained through it.
 */
#pragma once
// A view that answers every read from the view it wraps and refuses every change with
// ReadOnlyTransaction (it never aborts). The change hooks do nothing; register_property_key and
// refresh_stats, which callers never ask of a read-only view, change nothing. Parallel query workers
// receive views derived from it.

#include "core/graph/graph_view.h"

namespace pelmanor {

// What register_property_key answers on a read-only view for a name that was never interned.
inline constexpr InternId kNoInternId = 0xFFFFFFFFu;

// When GraphView gains a virtual method, decide here whether to forward or refuse it. If the base
// gives it a body, this class still compiles without an override and would run the base version on
// itself instead of asking inner_. The override keyword on the declarations guards the other case:
// a changed signature in the base becomes a compile error.
class ReadOnlyGraphView : public GraphView {
public:
    // Stores a reference and copies nothing, so passing a temporary leaves the object dangling
    // after the statement. Another ReadOnlyGraphView may be wrapped as a GraphView; reads then
    // pass through both layers, and changes stop at the outer one. Being explicit, it keeps a
    // GraphView from turning into a read-only one unnoticed.
    explicit ReadOnlyGraphView(const GraphView& inner) : inner_(inner) {}

    // The result is const, so it opens no way to the non-const methods of the wrapped view.
    const GraphView& inner() const { return inner_; }

    // The view reports the serial of the view it wraps and has none of its own, so code that
    // compares serials sees the two as the same database.
    std::uint64_t database_serial() const override { return inner_.database_serial(); }
    // Not const, unlike the reads around it, because it returns a mutable reference to this
    // object.
    GraphView& as_graph_view() override;
    // Reads return a pointer to const, in contrast to node_mut below, which is declared with a
    // mutable pointer and always fails.
    CoreResult<const NodeRecord*> node(NodeId id) const override;
    CoreResult<EdgeRef> edge(EdgeId id) const override;
    CoreResult<bool> node_has_label(NodeId id, InternId label) const override;
    std::uint64_t node_count() const override;
    std::uint64_t edge_count() const override;
    std::vector<NodeId> node_ids() const override;
    std::vector<EdgeId> edge_ids() const override;
    std::vector<NodeId> nodes_with_label(std::string_view label) const override;
    std::uint64_t node_count_with_label(std::string_view label) const override;
    std::vector<EdgeId> edges_with_type(std::string_view edge_type) const override;
    std::vector<std::string> labels() const override;
    std::vector<std::string> edge_types() const override;
    std::vector<std::string> property_keys() const override;
    CoreResult<std::vector<NodeId>> neighbors_of_type(NodeId id, Direction dir,
                                                      TypeNameFilter edge_type) const override;
    CoreResult<std::vector<EdgeId>> edges_of_type(NodeId id, Direction dir,
                                                  TypeNameFilter edge_type) const override;
    CoreResult<OptValue> node_property(NodeId id, std::string_view key) const override;
    // Saves the key lookup by name when the caller already holds the interned id. An id from
    // register_property_key may be kNoInternId, so check it first.
    CoreResult<OptValue> node_property_by_id(NodeId id, InternId key) const override;
    // A hint with no result. It is noexcept in this override too, so an exception leaving the
    // forwarded call would end the program.
    void prefetch_node(NodeId id) const noexcept override { inner_.prefetch_node(id); }
    // Exposes the wrapped view's node table directly, as a pointer that may be null. Forwarding it
    // lets a caller holding this view take the same direct route as one holding the wrapped view.
    const DenseIdMap<NodeRecord>* node_records() const override { return inner_.node_records(); }
    EdgeTables edge_records() const override { return inner_.edge_records(); }
    // The pointer leads to non-const data although the method is const. The object is shared with
    // the wrapped view and not a copy, so whatever is done to it is seen through both.
    DerivedData* derived_data() const override { return inner_.derived_data(); }
    // FunctionRef does not own the callable; it only has to live until this call returns. The
    // visitor's bool and the final result are both passed along without being interpreted here.
    bool for_each_node_record(absl::FunctionRef<bool(const NodeRecord&)> visit) const override {
        return inner_.for_each_node_record(visit);
    }
    CoreResult<OptValue> edge_property(EdgeId id, std::string_view key) const override;
    // The result spans belong to the caller and must stay alive for the whole call. A failure is
    // returned as a CoreResult, so check it before reading out.
    CoreResult<void> node_properties_batch(std::span<const NodeId> ids, std::span<const InternId> keys,
                                           std::span<OptValue> out) const override;
    CoreResult<void> node_properties_columns(std::span<const NodeId> ids, std::span<const InternId> keys,
                                             std::span<std::int64_t> values,
                                             std::span<std::uint8_t> present) const override;
    // Returns a borrowed span, so no list is built for a walk over the edges; copy the entries if
    // they must outlast the storage behind them.
    std::span<const AdjacencyEntry> out_adjacency(NodeId id) const override;
    std::span<const AdjacencyEntry> in_adjacency(NodeId id) const override;
    bool has_deferred_work() const override;
    std::uint64_t next_node_id() const override;
    // Returns owned records, in contrast to the borrowed spans of out_adjacency and in_adjacency.
    CoreResult<std::vector<AdjacentEdgeRecord>> adjacent_edge_records(
        NodeId id, Direction dir, TypeNameFilter edge_type) const override;
    CoreResult<std::vector<NodeId>> neighbors(NodeId id, Direction dir, TypeIdFilter types) const override;
    CoreResult<std::vector<std::pair<EdgeId, NodeId>>> adjacent_edges(NodeId id, Direction dir,
                                                                      TypeIdFilter types) const override;
    CoreResult<std::vector<EdgeId>> edges_between(NodeId a, NodeId b, Direction dir,
                                                  TypeIdFilter types) const override;
    // A plain callback with a context pointer. The caller keeps ownership of whatever the context
    // points to and must keep it alive during the call.
    CoreResult<void> for_each_neighbor(NodeId id, Direction dir, TypeIdFilter types,
                                       NeighborCallback callback, void* context) const override;
    CoreResult<void> for_each_neighbor_batch(std::span<const NodeId> ids, Direction dir, TypeIdFilter types,
                                             NodeIdSet& out) const override;
    CoreResult<std::uint64_t> degree(NodeId id, Direction dir) const override;
    const Interner& interner() const override;
    // A pointer and not a reference, so callers need a null check before use.
    const GraphStats* stats() const override;
    // From here on the changing methods are mixed with reads. The changing ones are non-const,
    // which is why they could not be forwarded through the const inner_ even by mistake.
    CoreResult<NodeId> create_node(std::span<const std::string> labels,
                                   const PropertyValue::Map& properties) override;
    CoreResult<EdgeId> create_edge(NodeId source, NodeId target, std::string_view edge_type,
                                   const PropertyValue::Map& properties) override;
    // Returns no id, because the caller supplies it; create_node would return a new one. On this
    // view both fail.
    CoreResult<void> create_node_with_id(NodeId id, std::span<const std::string> labels,
                                         const PropertyValue::Map& properties) override;
    CoreResult<void> create_edge_with_id(EdgeId id, NodeId source, NodeId target, std::string_view edge_type,
                                         const PropertyValue::Map& properties) override;
    CoreResult<void> set_node_properties(NodeId id, const PropertyValue::Map& properties) override;
    CoreResult<void> set_edge_properties(EdgeId id, const PropertyValue::Map& properties) override;
    CoreResult<void> delete_node(NodeId id) override;
    CoreResult<void> detach_delete_node(NodeId id) override;
    CoreResult<void> delete_edge(EdgeId id) override;
    CoreResult<void> add_label(NodeId id, std::string_view label) override;
    CoreResult<void> remove_label(NodeId id, std::string_view label) override;
    // Always yields an error, so the result must be tested before the pointer is taken out of it.
    CoreResult<NodeRecord*> node_mut(NodeId id) override;
    CoreResult<EdgeRecord*> edge_mut(EdgeId id) override;
    CoreResult<void> create_index(std::string_view name, std::string_view label,
                                  std::string_view key) override;
    // One method serves nodes and edges, told apart by on_edges; target is the name of the label
    // or edge type accordingly.
    CoreResult<void> create_composite_index(std::string_view name, std::string_view target,
                                            std::span<const std::string> keys, bool on_edges) override;
    CoreResult<void> drop_index(std::string_view name) override;
    // The optional wraps the whole list, so test it before iterating over the ids.
    std::optional<std::vector<NodeId>> index_seek(std::string_view label, std::string_view key,
                                                  const PropertyValue& value) const override;
    std::optional<std::vector<NodeId>> index_range_scan(std::string_view label, std::string_view key,
                                                        const IndexBound& lower,
                                                        const IndexBound& upper) const override;
    const PropertyIndexRegistry& property_indexes() const override;
    CoreResult<void> create_vector_index(std::string_view name, std::string_view label, std::string_view key,
                                         std::uint64_t dimensions, VectorSimilarity similarity,
                                         const VectorIndexParams& params) override;
    CoreResult<void> drop_vector_index(std::string_view name) override;
    bool has_vector_index(std::string_view name) const override;
    // Query and name are borrowed for the call only; the scored result is returned by value and
    // belongs to the caller.
    std::optional<ScoredIds> vector_search(std::string_view name, std::span<const float> query,
                                           std::uint64_t k,
                                           std::optional<std::uint64_t> search_breadth) const override;
    std::vector<VectorIndexDescriptor> vector_indexes() const override;
    CoreResult<void> create_fulltext_index(std::string_view name, std::span<const std::string> labels,
                                           std::span<const std::string> keys,
                                           FulltextAnalyzer analyzer) override;
    CoreResult<void> drop_fulltext_index(std::string_view name) override;
    bool has_fulltext_index(std::string_view name) const override;
    std::optional<ScoredIds> fulltext_search(std::string_view name, std::string_view query,
                                             std::uint64_t limit) const override;
    std::vector<FulltextIndexDescriptor> fulltext_indexes() const override;
    CoreResult<void> create_point_index(std::string_view name, std::string_view label,
                                        std::string_view key) override;
    CoreResult<void> drop_point_index(std::string_view name) override;
    bool has_point_index(std::string_view name) const override;
    bool has_point_index_for(std::string_view label, std::string_view key) const override;
    // Takes the srid as 64 bits, wider than the 32-bit srid stored in Point2D and Point3D; it is
    // not narrowed on its way through.
    std::optional<std::vector<std::uint64_t>> point_index_within_bbox(std::string_view label,
                                                                      std::string_view key,
                                                                      const SpatialPoint& corner,
                                                                      const SpatialPoint& opposite,
                                                                      std::uint64_t srid) const override;
    std::optional<ScoredIds> point_index_within_distance(std::string_view label, std::string_view key,
                                                         const SpatialPoint& centre, std::uint64_t srid,
                                                         double distance) const override;
    std::optional<ScoredIds> point_index_nearest(std::string_view label, std::string_view key,
                                                 const SpatialPoint& point, std::uint64_t k,
                                                 std::uint64_t srid) const override;
    // A plain bool, so a missing index has no separate answer of its own at this level.
    bool point_index_uniform(std::string_view label, std::string_view key, std::uint64_t srid) const override;
    std::vector<IndexDescriptor> point_indexes() const override;
    CoreResult<void> create_text_index(std::string_view name, std::string_view label,
                                       std::string_view key) override;
    CoreResult<void> drop_text_index(std::string_view name) override;
    bool has_text_index(std::string_view name) const override;
    bool has_text_index_for(std::string_view label, std::string_view key) const override;
    std::optional<std::vector<std::uint64_t>> text_search(std::string_view label, std::string_view key,
                                                          std::uint8_t mode,
                                                          std::string_view pattern) const override;
    std::vector<IndexDescriptor> text_indexes() const override;
    // The hooks must be overridden although they do nothing: they are non-const and cannot be
    // passed on to the const inner_.
    void before_node_change(NodeId id) override;
    void after_node_change(NodeId id) override;
    void before_node_property_change(NodeId id, std::string_view key) override;
    void after_node_property_change(NodeId id, std::string_view key) override;
    void before_edge_property_change(EdgeId id, std::string_view key) override;
    void after_edge_property_change(EdgeId id, std::string_view key) override;
    void before_edge_change(EdgeId id) override;
    void after_edge_change(EdgeId id) override;
    CoreResult<void> create_composite_constraint(std::string_view name, std::string_view target,
                                                 std::span<const std::string> keys, ConstraintKind kind,
                                                 bool on_edges) override;
    // The one method with a changing name that still gives a useful answer, since a key that is
    // already interned can be found without changing anything.
    InternId register_property_key(std::string_view key) override;
    void refresh_stats(std::span<const std::string> labels) override;
    CoreResult<void> create_node_constraint(std::string_view name, std::string_view label,
                                            std::string_view key, ConstraintKind kind) override;
    CoreResult<void> create_edge_constraint(std::string_view name, std::string_view edge_type,
                                            std::string_view key, ConstraintKind kind) override;
    CoreResult<void> drop_constraint(std::string_view name) override;
    const ConstraintRegistry& constraints() const override;
    // The key is optional, so an index request may name an edge type alone; this view refuses both
    // forms.
    CoreResult<void> create_edge_index(std::string_view name, std::string_view edge_type,
                                       std::optional<std::string_view> key) override;
    CoreResult<void> drop_edge_index(std::string_view name) override;
    // Takes the edge type and key as text, and the value by const reference, so the caller's value
    // is left unchanged.
    std::optional<std::vector<EdgeId>> edge_index_seek(std::string_view edge_type, std::string_view key,
                                                       const PropertyValue& value) const override;
    const EdgeIndexRegistry& edge_indexes() const override;

private:
    // Const, so a change method called on it by mistake does not compile. Being a reference, it
    // cannot be pointed at another view later, and it also leaves the class without copy
    // assignment.
    const GraphView& inner_;
};

}  // namespace pelmanor
