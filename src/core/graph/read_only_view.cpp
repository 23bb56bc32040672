/*
 * Puts a barrier in front of a graph view: questions go through, changes stop here. A read passes
 * its arguments unchanged to the method of the same name on inner_ and returns that answer as it
 * came, errors included. A change ignores its arguments and returns the read_only_transaction
 * error without touching inner_. Methods that have no way to return an error are either empty or,
 * for register_property_key, answer from a lookup. No results are kept between calls, so the view
 * has no state of its own that could go stale.
 */
#include "core/graph/read_only_view.h"

#include "core/graph/interner.h"

namespace pelmanor {

// Returns this view and not inner_, so code that asks for the plain GraphView interface still
// meets the refusals below.
GraphView& ReadOnlyGraphView::as_graph_view() {
    return *this;
}

// The record pointer is the one the wrapped view hands back. Nothing is copied or held here, so it
// stays valid only as long as the wrapped view's own rules allow.
CoreResult<const NodeRecord*> ReadOnlyGraphView::node(NodeId id) const {
    return inner_.node(id);
}

CoreResult<EdgeRef> ReadOnlyGraphView::edge(EdgeId id) const {
    return inner_.edge(id);
}

// Takes an interned label id, which must come from the interner that interner() returns; the label
// lists further down take the name as text instead.
CoreResult<bool> ReadOnlyGraphView::node_has_label(NodeId id, InternId label) const {
    return inner_.node_has_label(id, label);
}

// Asked anew on each call. If the wrapped view's count changes during the life of this object, the
// new number shows here at once.
std::uint64_t ReadOnlyGraphView::node_count() const {
    return inner_.node_count();
}

std::uint64_t ReadOnlyGraphView::edge_count() const {
    return inner_.edge_count();
}

// Returns a vector by value, so the caller owns the list and may change it without any effect on
// the graph.
std::vector<NodeId> ReadOnlyGraphView::node_ids() const {
    return inner_.node_ids();
}

std::vector<EdgeId> ReadOnlyGraphView::edge_ids() const {
    return inner_.edge_ids();
}

std::vector<NodeId> ReadOnlyGraphView::nodes_with_label(std::string_view label) const {
    return inner_.nodes_with_label(label);
}

// Forwarded as its own question and not worked out from nodes_with_label, which would build a
// whole vector just to take its size.
std::uint64_t ReadOnlyGraphView::node_count_with_label(std::string_view label) const {
    return inner_.node_count_with_label(label);
}

std::vector<EdgeId> ReadOnlyGraphView::edges_with_type(std::string_view edge_type) const {
    return inner_.edges_with_type(edge_type);
}

std::vector<std::string> ReadOnlyGraphView::labels() const {
    return inner_.labels();
}

std::vector<std::string> ReadOnlyGraphView::edge_types() const {
    return inner_.edge_types();
}

std::vector<std::string> ReadOnlyGraphView::property_keys() const {
    return inner_.property_keys();
}

// Filters by a TypeNameFilter, whereas neighbors() takes a TypeIdFilter; the two stay separate
// calls so that the wrapped view does any name resolution.
CoreResult<std::vector<NodeId>> ReadOnlyGraphView::neighbors_of_type(NodeId id, Direction dir,
                                                                     TypeNameFilter edge_type) const {
    return inner_.neighbors_of_type(id, dir, edge_type);
}

CoreResult<std::vector<EdgeId>> ReadOnlyGraphView::edges_of_type(NodeId id, Direction dir,
                                                                 TypeNameFilter edge_type) const {
    return inner_.edges_of_type(id, dir, edge_type);
}

// The result has three outcomes that must stay apart: an error, an empty OptValue for an absent
// property, and a value that may itself be a stored Null.
CoreResult<OptValue> ReadOnlyGraphView::node_property(NodeId id, std::string_view key) const {
    return inner_.node_property(id, key);
}

CoreResult<OptValue> ReadOnlyGraphView::node_property_by_id(NodeId id, InternId key) const {
    return inner_.node_property_by_id(id, key);
}

CoreResult<OptValue> ReadOnlyGraphView::edge_property(EdgeId id, std::string_view key) const {
    return inner_.edge_property(id, key);
}

// Fills the caller's buffer and not the graph, which is why a read-only view can offer it. The
// span lengths are not checked against each other here; the wrapped view receives them as they
// are.
CoreResult<void> ReadOnlyGraphView::node_properties_batch(std::span<const NodeId> ids,
                                                          std::span<const InternId> keys,
                                                          std::span<OptValue> out) const {
    return inner_.node_properties_batch(ids, keys, out);
}

// The column form splits each answer into a 64-bit value and a presence byte in two caller-owned
// spans. Both are passed on without being cleared first.
CoreResult<void> ReadOnlyGraphView::node_properties_columns(std::span<const NodeId> ids,
                                                            std::span<const InternId> keys,
                                                            std::span<std::int64_t> values,
                                                            std::span<std::uint8_t> present) const {
    return inner_.node_properties_columns(ids, keys, values, present);
}

// The span borrows storage and owns nothing, so it must not be used after that storage changes or
// goes away. There is no CoreResult here, so an unknown id cannot be reported as an error.
std::span<const AdjacencyEntry> ReadOnlyGraphView::out_adjacency(NodeId id) const {
    return inner_.out_adjacency(id);
}

std::span<const AdjacencyEntry> ReadOnlyGraphView::in_adjacency(NodeId id) const {
    return inner_.in_adjacency(id);
}

// Only reports the wrapped view's answer; nothing is carried out by asking through this layer.
bool ReadOnlyGraphView::has_deferred_work() const {
    return inner_.has_deferred_work();
}

// Reading the next id does not reserve it, and create_node on this view cannot use it up.
std::uint64_t ReadOnlyGraphView::next_node_id() const {
    return inner_.next_node_id();
}

CoreResult<std::vector<AdjacentEdgeRecord>> ReadOnlyGraphView::adjacent_edge_records(
    NodeId id, Direction dir, TypeNameFilter edge_type) const {
    return inner_.adjacent_edge_records(id, dir, edge_type);
}

CoreResult<std::vector<NodeId>> ReadOnlyGraphView::neighbors(NodeId id, Direction dir,
                                                             TypeIdFilter types) const {
    return inner_.neighbors(id, dir, types);
}

CoreResult<std::vector<std::pair<EdgeId, NodeId>>> ReadOnlyGraphView::adjacent_edges(
    NodeId id, Direction dir, TypeIdFilter types) const {
    return inner_.adjacent_edges(id, dir, types);
}

// The order of a and b matters together with dir, so both are handed on exactly as given.
CoreResult<std::vector<EdgeId>> ReadOnlyGraphView::edges_between(NodeId a, NodeId b, Direction dir,
                                                                 TypeIdFilter types) const {
    return inner_.edges_between(a, b, dir, types);
}

// The callback and its context pointer go straight to the wrapped view. This layer neither reads
// the context nor wraps the callback, so the order of calls and any early end are decided there.
CoreResult<void> ReadOnlyGraphView::for_each_neighbor(NodeId id, Direction dir, TypeIdFilter types,
                                                      NeighborCallback callback, void* context) const {
    return inner_.for_each_neighbor(id, dir, types, callback, context);
}

// The set belongs to the caller and is passed by reference. It is not emptied here, so this layer
// gives no promise about ids that were in it before the call.
CoreResult<void> ReadOnlyGraphView::for_each_neighbor_batch(std::span<const NodeId> ids, Direction dir,
                                                            TypeIdFilter types, NodeIdSet& out) const {
    return inner_.for_each_neighbor_batch(ids, dir, types, out);
}

CoreResult<std::uint64_t> ReadOnlyGraphView::degree(NodeId id, Direction dir) const {
    return inner_.degree(id, dir);
}

// This is the wrapped view's own interner, so ids obtained through either view mean the same
// names.
const Interner& ReadOnlyGraphView::interner() const {
    return inner_.interner();
}

// The pointer is passed on even when it is null. Since refresh_stats does nothing here, the
// figures are those the wrapped view already holds.
const GraphStats* ReadOnlyGraphView::stats() const {
    return inner_.stats();
}

// The parameters are unnamed because the refusal does not depend on them: an empty label list and
// a full one get the same error, and no id is handed out.
CoreResult<NodeId> ReadOnlyGraphView::create_node(std::span<const std::string>, const PropertyValue::Map&) {
    return core_fail(CoreError::read_only_transaction());
}

// Neither end node is looked up, so a missing source or target is reported as a read-only error
// and not as a missing node.
CoreResult<EdgeId> ReadOnlyGraphView::create_edge(NodeId, NodeId, std::string_view,
                                                  const PropertyValue::Map&) {
    return core_fail(CoreError::read_only_transaction());
}

// Refused before the id is looked at; a caller cannot use this error to learn whether the id is
// taken.
CoreResult<void> ReadOnlyGraphView::create_node_with_id(NodeId, std::span<const std::string>,
                                                        const PropertyValue::Map&) {
    return core_fail(CoreError::read_only_transaction());
}

CoreResult<void> ReadOnlyGraphView::create_edge_with_id(EdgeId, NodeId, NodeId, std::string_view,
                                                        const PropertyValue::Map&) {
    return core_fail(CoreError::read_only_transaction());
}

// An empty map is refused as well, although it might seem to change nothing.
CoreResult<void> ReadOnlyGraphView::set_node_properties(NodeId, const PropertyValue::Map&) {
    return core_fail(CoreError::read_only_transaction());
}

CoreResult<void> ReadOnlyGraphView::set_edge_properties(EdgeId, const PropertyValue::Map&) {
    return core_fail(CoreError::read_only_transaction());
}

// Refused for an id that does not exist too, since the graph is not consulted.
CoreResult<void> ReadOnlyGraphView::delete_node(NodeId) {
    return core_fail(CoreError::read_only_transaction());
}

CoreResult<void> ReadOnlyGraphView::detach_delete_node(NodeId) {
    return core_fail(CoreError::read_only_transaction());
}

CoreResult<void> ReadOnlyGraphView::delete_edge(EdgeId) {
    return core_fail(CoreError::read_only_transaction());
}

// Adding a label the node already carries is still an attempt to change it and fails in the same
// way.
CoreResult<void> ReadOnlyGraphView::add_label(NodeId, std::string_view) {
    return core_fail(CoreError::read_only_transaction());
}

CoreResult<void> ReadOnlyGraphView::remove_label(NodeId, std::string_view) {
    return core_fail(CoreError::read_only_transaction());
}

// A mutable record would let the caller edit the node without passing through the setters, so the
// request for the pointer is itself refused. Readers use node(), whose record is const.
CoreResult<NodeRecord*> ReadOnlyGraphView::node_mut(NodeId) {
    return core_fail(CoreError::read_only_transaction());
}

// Refused for the same reason as node_mut; edge() is the reading counterpart.
CoreResult<EdgeRecord*> ReadOnlyGraphView::edge_mut(EdgeId) {
    return core_fail(CoreError::read_only_transaction());
}

// Index definitions count as changes as well. The name is not checked, so a duplicate gives the
// read-only error.
CoreResult<void> ReadOnlyGraphView::create_index(std::string_view, std::string_view, std::string_view) {
    return core_fail(CoreError::read_only_transaction());
}

CoreResult<void> ReadOnlyGraphView::create_composite_index(std::string_view, std::string_view,
                                                           std::span<const std::string>, bool) {
    return core_fail(CoreError::read_only_transaction());
}

CoreResult<void> ReadOnlyGraphView::drop_index(std::string_view) {
    return core_fail(CoreError::read_only_transaction());
}

// No value and an empty vector are different answers, and both reach the caller as given. Code
// that treats them alike would lose that difference.
std::optional<std::vector<NodeId>> ReadOnlyGraphView::index_seek(std::string_view label, std::string_view key,
                                                                 const PropertyValue& value) const {
    return inner_.index_seek(label, key, value);
}

// Both bounds have the same type, so swapping lower and upper would still compile; keep the order.
std::optional<std::vector<NodeId>> ReadOnlyGraphView::index_range_scan(std::string_view label,
                                                                       std::string_view key,
                                                                       const IndexBound& lower,
                                                                       const IndexBound& upper) const {
    return inner_.index_range_scan(label, key, lower, upper);
}

// The registry is the live one, not a copy, and the const reference keeps its changing methods out
// of reach.
const PropertyIndexRegistry& ReadOnlyGraphView::property_indexes() const {
    return inner_.property_indexes();
}

CoreResult<void> ReadOnlyGraphView::create_vector_index(std::string_view, std::string_view, std::string_view,
                                                        std::uint64_t, VectorSimilarity,
                                                        const VectorIndexParams&) {
    return core_fail(CoreError::read_only_transaction());
}

CoreResult<void> ReadOnlyGraphView::drop_vector_index(std::string_view) {
    return core_fail(CoreError::read_only_transaction());
}

bool ReadOnlyGraphView::has_vector_index(std::string_view name) const {
    return inner_.has_vector_index(name);
}

// An unset search_breadth is forwarded unset, which leaves the choice of a default to the wrapped
// view instead of fixing a second one here.
std::optional<ScoredIds> ReadOnlyGraphView::vector_search(std::string_view name, std::span<const float> query,
                                                          std::uint64_t k,
                                                          std::optional<std::uint64_t> search_breadth) const {
    return inner_.vector_search(name, query, k, search_breadth);
}

std::vector<VectorIndexDescriptor> ReadOnlyGraphView::vector_indexes() const {
    return inner_.vector_indexes();
}

// The label and key lists are not inspected, so even empty ones lead to the read-only error.
CoreResult<void> ReadOnlyGraphView::create_fulltext_index(std::string_view, std::span<const std::string>,
                                                          std::span<const std::string>, FulltextAnalyzer) {
    return core_fail(CoreError::read_only_transaction());
}

CoreResult<void> ReadOnlyGraphView::drop_fulltext_index(std::string_view) {
    return core_fail(CoreError::read_only_transaction());
}

bool ReadOnlyGraphView::has_fulltext_index(std::string_view name) const {
    return inner_.has_fulltext_index(name);
}

// The query text is passed on unparsed; this layer does not split or normalise it, and it does not
// cap the limit.
std::optional<ScoredIds> ReadOnlyGraphView::fulltext_search(std::string_view name, std::string_view query,
                                                            std::uint64_t limit) const {
    return inner_.fulltext_search(name, query, limit);
}

std::vector<FulltextIndexDescriptor> ReadOnlyGraphView::fulltext_indexes() const {
    return inner_.fulltext_indexes();
}

CoreResult<void> ReadOnlyGraphView::create_point_index(std::string_view, std::string_view, std::string_view) {
    return core_fail(CoreError::read_only_transaction());
}

CoreResult<void> ReadOnlyGraphView::drop_point_index(std::string_view) {
    return core_fail(CoreError::read_only_transaction());
}

bool ReadOnlyGraphView::has_point_index(std::string_view name) const {
    return inner_.has_point_index(name);
}

// Asks by label and key, while has_point_index asks by index name. The arguments are all string
// views, so the compiler tells the two apart only by their number.
bool ReadOnlyGraphView::has_point_index_for(std::string_view label, std::string_view key) const {
    return inner_.has_point_index_for(label, key);
}

// The two corners are not sorted into minimum and maximum here; they arrive in the wrapped view in
// the order the caller gave.
std::optional<std::vector<std::uint64_t>> ReadOnlyGraphView::point_index_within_bbox(
    std::string_view label, std::string_view key, const SpatialPoint& corner, const SpatialPoint& opposite,
    std::uint64_t srid) const {
    return inner_.point_index_within_bbox(label, key, corner, opposite, srid);
}

// The srid comes before the distance. An integer and a double convert into each other implicitly,
// so a swap would still compile.
std::optional<ScoredIds> ReadOnlyGraphView::point_index_within_distance(std::string_view label,
                                                                        std::string_view key,
                                                                        const SpatialPoint& centre,
                                                                        std::uint64_t srid,
                                                                        double distance) const {
    return inner_.point_index_within_distance(label, key, centre, srid, distance);
}

// Here k comes before srid, and both are 64-bit integers. Exchanging them would compile and ask
// for, say, 4326 neighbours in system 5 instead of 5 neighbours in system 4326.
std::optional<ScoredIds> ReadOnlyGraphView::point_index_nearest(std::string_view label, std::string_view key,
                                                                const SpatialPoint& point, std::uint64_t k,
                                                                std::uint64_t srid) const {
    return inner_.point_index_nearest(label, key, point, k, srid);
}

bool ReadOnlyGraphView::point_index_uniform(std::string_view label, std::string_view key,
                                            std::uint64_t srid) const {
    return inner_.point_index_uniform(label, key, srid);
}

std::vector<IndexDescriptor> ReadOnlyGraphView::point_indexes() const {
    return inner_.point_indexes();
}

CoreResult<void> ReadOnlyGraphView::create_text_index(std::string_view, std::string_view, std::string_view) {
    return core_fail(CoreError::read_only_transaction());
}

CoreResult<void> ReadOnlyGraphView::drop_text_index(std::string_view) {
    return core_fail(CoreError::read_only_transaction());
}

bool ReadOnlyGraphView::has_text_index(std::string_view name) const {
    return inner_.has_text_index(name);
}

bool ReadOnlyGraphView::has_text_index_for(std::string_view label, std::string_view key) const {
    return inner_.has_text_index_for(label, key);
}

// The mode is a bare byte and is not checked against a list of known values here; its meaning and
// its range belong to the wrapped view.
std::optional<std::vector<std::uint64_t>> ReadOnlyGraphView::text_search(std::string_view label,
                                                                         std::string_view key,
                                                                         std::uint8_t mode,
                                                                         std::string_view pattern) const {
    return inner_.text_search(label, key, mode, pattern);
}

std::vector<IndexDescriptor> ReadOnlyGraphView::text_indexes() const {
    return inner_.text_indexes();
}

// The hooks return void and so cannot refuse. A caller that runs a before hook gets no sign that
// the change is forbidden; it learns that from the change method itself.
void ReadOnlyGraphView::before_node_change(NodeId) {}

void ReadOnlyGraphView::after_node_change(NodeId) {}

void ReadOnlyGraphView::before_node_property_change(NodeId, std::string_view) {}

void ReadOnlyGraphView::after_node_property_change(NodeId, std::string_view) {}

void ReadOnlyGraphView::before_edge_property_change(EdgeId, std::string_view) {}

void ReadOnlyGraphView::after_edge_property_change(EdgeId, std::string_view) {}

void ReadOnlyGraphView::before_edge_change(EdgeId) {}

void ReadOnlyGraphView::after_edge_change(EdgeId) {}

// The on_edges flag is ignored with the rest, so constraints on nodes and on edges are refused
// alike.
CoreResult<void> ReadOnlyGraphView::create_composite_constraint(std::string_view, std::string_view,
                                                                std::span<const std::string>, ConstraintKind,
                                                                bool) {
    return core_fail(CoreError::read_only_transaction());
}

// Uses lookup on a const interner, so a new name is not added. A known key gives its normal id; an
// unknown one gives kNoInternId, because the return type has no room for an error. Test for that
// value before using the result as an id.
InternId ReadOnlyGraphView::register_property_key(std::string_view key) {
    return inner_.interner().lookup(key).value_or(kNoInternId);
}

// Returns void, so the call is silently without effect, and stats() answers the same before and
// after it.
void ReadOnlyGraphView::refresh_stats(std::span<const std::string>) {}

// The constraint kind is not looked at, and existing data is not checked against the constraint
// before the refusal.
CoreResult<void> ReadOnlyGraphView::create_node_constraint(std::string_view, std::string_view,
                                                           std::string_view, ConstraintKind) {
    return core_fail(CoreError::read_only_transaction());
}

CoreResult<void> ReadOnlyGraphView::create_edge_constraint(std::string_view, std::string_view,
                                                           std::string_view, ConstraintKind) {
    return core_fail(CoreError::read_only_transaction());
}

CoreResult<void> ReadOnlyGraphView::drop_constraint(std::string_view) {
    return core_fail(CoreError::read_only_transaction());
}

// Constraints already defined on the wrapped view stay visible, even though they cannot be added
// or dropped from here.
const ConstraintRegistry& ReadOnlyGraphView::constraints() const {
    return inner_.constraints();
}

// Refused whether or not the optional key is given.
CoreResult<void> ReadOnlyGraphView::create_edge_index(std::string_view, std::string_view,
                                                      std::optional<std::string_view>) {
    return core_fail(CoreError::read_only_transaction());
}

CoreResult<void> ReadOnlyGraphView::drop_edge_index(std::string_view) {
    return core_fail(CoreError::read_only_transaction());
}

// As with index_seek, an empty optional is kept distinct from an empty list of edges.
std::optional<std::vector<EdgeId>> ReadOnlyGraphView::edge_index_seek(std::string_view edge_type,
                                                                      std::string_view key,
                                                                      const PropertyValue& value) const {
    return inner_.edge_index_seek(edge_type, key, value);
}

const EdgeIndexRegistry& ReadOnlyGraphView::edge_indexes() const {
    return inner_.edge_indexes();
}

}  // namespace pelmanor
