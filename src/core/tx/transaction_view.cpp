// The write transaction as a GraphView: reads answered by the Graph of the shared state, creation with
// the next id, in-place access and its change hooks, and the schema bookkeeping that is not undone.
#include <fmt/format.h>

#include "core/graph/graph.h"
#include "core/tx/transaction.h"

namespace pelmanor {

// ---- reads -------------------------------------------------------------------------------------------

GraphView& WriteTransaction::as_graph_view() {
    // Hands out the Graph itself, not this transaction. Whatever is called on the result goes
    // straight to the Graph, without the finished_ test, the undo saving and the log operations
    // that the methods of this class add around their graph calls.
    return state_.graph;
}

// The result points at the record inside the live node map, not at a copy, so a later in-place
// write to the node shows through it. An unknown id is an error and never a null pointer.
CoreResult<const NodeRecord*> WriteTransaction::node(NodeId id) const {
    const auto& nodes = state_.graph.node_map();
    auto it = nodes.find(id);
    if (it == nodes.end()) return core_fail(CoreError::node_not_found(id));
    return &it->second;
}

std::uint64_t WriteTransaction::node_count() const {
    return state_.graph.node_map().size();
}

std::uint64_t WriteTransaction::edge_count() const {
    // An edge stands either in the full table or in the compact one, and the count is the sum of
    // both: 3 full and 5 compact edges give 8. An edge held in both tables at once would be
    // counted twice.
    return state_.graph.full_edge_map().size() + state_.graph.compact_edge_map().size();
}

// The failure raised here is for a missing node. A node that exists but lacks the key gets
// whatever its property block returns for it, so a caller can tell the two cases apart.
CoreResult<OptValue> WriteTransaction::node_property_by_id(NodeId id, InternId key) const {
    const NodeRecord* rec = state_.graph.node_map().get(id);
    if (rec == nullptr) return core_fail(CoreError::node_not_found(id));
    return rec->properties.get(key);
}

void WriteTransaction::prefetch_node(NodeId id) const noexcept {
    state_.graph.prefetch_node(id);
}

bool WriteTransaction::for_each_node_record(absl::FunctionRef<bool(const NodeRecord&)> visit) const {
    return state_.graph.for_each_node_record(visit);
}

// The address of the graph's own map, so it is not null and shows the transaction's changes as
// they happen. Callers can walk the records without a call per node.
const DenseIdMap<NodeRecord>* WriteTransaction::node_records() const {
    return &state_.graph.node_map();
}

GraphView::EdgeTables WriteTransaction::edge_records() const {
    return state_.graph.edge_records();
}

DerivedData* WriteTransaction::derived_data() const {
    return state_.graph.derived_data();
}

// The answer comes from the graph alone: it is true while the graph holds version records, and the
// transaction's own undo entries or log operations play no part in it.
bool WriteTransaction::has_deferred_work() const {
    return state_.graph.has_version_records();
}

std::uint64_t WriteTransaction::next_node_id() const {
    return state_.graph.next_node_id();
}

// Collects the neighbours of several nodes into one set. With 1 linked to 3 and 4, and 2 linked to
// 4 and 5, the ids {1, 2} add {3, 4, 5}. What `out` held before stays in it, and an empty `ids`
// succeeds without touching it.
CoreResult<void> WriteTransaction::for_each_neighbor_batch(std::span<const NodeId> ids, Direction dir,
                                                           TypeIdFilter types, NodeIdSet& out) const {
    // The lambda captures nothing and gets the set back from the untyped context pointer. The cast
    // is right only because the call below passes &out, a NodeIdSet; change the two together.
    auto add = [](void* context, NodeId neighbor) { static_cast<NodeIdSet*>(context)->insert(neighbor); };
    for (NodeId id : ids) {
        // The first id that fails ends the loop and its error is returned. Neighbours inserted
        // before that remain in `out`, so after an error the set is partial.
        if (auto ok = state_.graph.for_each_neighbor(id, dir, types, add, &out); !ok) return ok;
    }
    return {};
}

const Interner& WriteTransaction::interner() const {
    return state_.graph.interner();
}
const GraphStats* WriteTransaction::stats() const {
    return state_.graph.stats();
}
const PropertyIndexRegistry& WriteTransaction::property_indexes() const {
    return state_.graph.property_indexes();
}
const ConstraintRegistry& WriteTransaction::constraints() const {
    return state_.graph.constraints();
}
const EdgeIndexRegistry& WriteTransaction::edge_indexes() const {
    return state_.graph.edge_indexes();
}

CoreResult<EdgeRef> WriteTransaction::edge(EdgeId id) const {
    return state_.graph.edge(id);
}

CoreResult<bool> WriteTransaction::node_has_label(NodeId id, InternId label) const {
    return state_.graph.node_has_label(id, label);
}

std::vector<NodeId> WriteTransaction::node_ids() const {
    return state_.graph.node_ids();
}

std::vector<EdgeId> WriteTransaction::edge_ids() const {
    return state_.graph.edge_ids();
}

std::vector<NodeId> WriteTransaction::nodes_with_label(std::string_view label) const {
    return state_.graph.nodes_with_label(label);
}

std::uint64_t WriteTransaction::node_count_with_label(std::string_view label) const {
    return state_.graph.node_count_with_label(label);
}

std::vector<EdgeId> WriteTransaction::edges_with_type(std::string_view edge_type) const {
    return state_.graph.edges_with_type(edge_type);
}

std::vector<std::string> WriteTransaction::labels() const {
    return state_.graph.labels();
}

std::vector<std::string> WriteTransaction::edge_types() const {
    return state_.graph.edge_types();
}

std::vector<std::string> WriteTransaction::property_keys() const {
    return state_.graph.property_keys();
}

CoreResult<std::vector<NodeId>> WriteTransaction::neighbors_of_type(NodeId id, Direction dir,
                                                                    TypeNameFilter edge_type) const {
    return state_.graph.neighbors_of_type(id, dir, edge_type);
}

CoreResult<std::vector<EdgeId>> WriteTransaction::edges_of_type(NodeId id, Direction dir,
                                                                TypeNameFilter edge_type) const {
    return state_.graph.edges_of_type(id, dir, edge_type);
}

CoreResult<OptValue> WriteTransaction::node_property(NodeId id, std::string_view key) const {
    return state_.graph.node_property(id, key);
}

CoreResult<OptValue> WriteTransaction::edge_property(EdgeId id, std::string_view key) const {
    return state_.graph.edge_property(id, key);
}

CoreResult<void> WriteTransaction::node_properties_batch(std::span<const NodeId> ids,
                                                         std::span<const InternId> keys,
                                                         std::span<OptValue> out) const {
    return state_.graph.node_properties_batch(ids, keys, out);
}

CoreResult<void> WriteTransaction::node_properties_columns(std::span<const NodeId> ids,
                                                           std::span<const InternId> keys,
                                                           std::span<std::int64_t> values,
                                                           std::span<std::uint8_t> present) const {
    return state_.graph.node_properties_columns(ids, keys, values, present);
}

// A span owns nothing: it views entries stored elsewhere, and a change to the node's edges may
// move or alter them. Code that creates or deletes edges while it walks a node should work on its
// own copy, such as the vector that adjacent_edges returns.
std::span<const AdjacencyEntry> WriteTransaction::out_adjacency(NodeId id) const {
    return state_.graph.out_adjacency(id);
}

std::span<const AdjacencyEntry> WriteTransaction::in_adjacency(NodeId id) const {
    return state_.graph.in_adjacency(id);
}

CoreResult<std::vector<AdjacentEdgeRecord>> WriteTransaction::adjacent_edge_records(
    NodeId id, Direction dir, TypeNameFilter edge_type) const {
    return state_.graph.adjacent_edge_records(id, dir, edge_type);
}

CoreResult<std::vector<NodeId>> WriteTransaction::neighbors(NodeId id, Direction dir,
                                                            TypeIdFilter types) const {
    return state_.graph.neighbors(id, dir, types);
}

CoreResult<std::vector<std::pair<EdgeId, NodeId>>> WriteTransaction::adjacent_edges(
    NodeId id, Direction dir, TypeIdFilter types) const {
    return state_.graph.adjacent_edges(id, dir, types);
}

CoreResult<std::vector<EdgeId>> WriteTransaction::edges_between(NodeId a, NodeId b, Direction dir,
                                                                TypeIdFilter types) const {
    return state_.graph.edges_between(a, b, dir, types);
}

CoreResult<void> WriteTransaction::for_each_neighbor(NodeId id, Direction dir, TypeIdFilter types,
                                                     NeighborCallback callback, void* context) const {
    return state_.graph.for_each_neighbor(id, dir, types, callback, context);
}

CoreResult<std::uint64_t> WriteTransaction::degree(NodeId id, Direction dir) const {
    return state_.graph.degree(id, dir);
}

// The optional keeps two answers apart: no value at all, and a vector that may be empty. Test it
// before use, and do not treat a missing value as "nothing matched".
std::optional<std::vector<NodeId>> WriteTransaction::index_seek(std::string_view label, std::string_view key,
                                                                const PropertyValue& value) const {
    return state_.graph.index_seek(label, key, value);
}

std::optional<std::vector<NodeId>> WriteTransaction::index_range_scan(std::string_view label,
                                                                      std::string_view key,
                                                                      const IndexBound& lower,
                                                                      const IndexBound& upper) const {
    return state_.graph.index_range_scan(label, key, lower, upper);
}

bool WriteTransaction::has_vector_index(std::string_view name) const {
    return state_.graph.has_vector_index(name);
}

std::optional<ScoredIds> WriteTransaction::vector_search(std::string_view name, std::span<const float> query,
                                                         std::uint64_t k,
                                                         std::optional<std::uint64_t> search_breadth) const {
    return state_.graph.vector_search(name, query, k, search_breadth);
}

std::vector<VectorIndexDescriptor> WriteTransaction::vector_indexes() const {
    return state_.graph.vector_indexes();
}

bool WriteTransaction::has_fulltext_index(std::string_view name) const {
    return state_.graph.has_fulltext_index(name);
}

std::optional<ScoredIds> WriteTransaction::fulltext_search(std::string_view name, std::string_view query,
                                                           std::uint64_t limit) const {
    return state_.graph.fulltext_search(name, query, limit);
}

std::vector<FulltextIndexDescriptor> WriteTransaction::fulltext_indexes() const {
    return state_.graph.fulltext_indexes();
}

bool WriteTransaction::has_point_index(std::string_view name) const {
    return state_.graph.has_point_index(name);
}

bool WriteTransaction::point_index_uniform(std::string_view label, std::string_view key,
                                           std::uint64_t srid) const {
    return state_.graph.point_index_uniform(label, key, srid);
}

bool WriteTransaction::has_point_index_for(std::string_view label, std::string_view key) const {
    return state_.graph.has_point_index_for(label, key);
}

std::optional<std::vector<std::uint64_t>> WriteTransaction::point_index_within_bbox(
    std::string_view label, std::string_view key, const SpatialPoint& corner, const SpatialPoint& opposite,
    std::uint64_t srid) const {
    return state_.graph.point_index_within_bbox(label, key, corner, opposite, srid);
}

std::optional<ScoredIds> WriteTransaction::point_index_within_distance(std::string_view label,
                                                                       std::string_view key,
                                                                       const SpatialPoint& centre,
                                                                       std::uint64_t srid,
                                                                       double distance) const {
    return state_.graph.point_index_within_distance(label, key, centre, srid, distance);
}

std::optional<ScoredIds> WriteTransaction::point_index_nearest(std::string_view label, std::string_view key,
                                                               const SpatialPoint& point, std::uint64_t k,
                                                               std::uint64_t srid) const {
    return state_.graph.point_index_nearest(label, key, point, k, srid);
}

std::vector<IndexDescriptor> WriteTransaction::point_indexes() const {
    return state_.graph.point_indexes();
}

bool WriteTransaction::has_text_index(std::string_view name) const {
    return state_.graph.has_text_index(name);
}

bool WriteTransaction::has_text_index_for(std::string_view label, std::string_view key) const {
    return state_.graph.has_text_index_for(label, key);
}

std::optional<std::vector<std::uint64_t>> WriteTransaction::text_search(std::string_view label,
                                                                        std::string_view key,
                                                                        std::uint8_t mode,
                                                                        std::string_view pattern) const {
    return state_.graph.text_search(label, key, mode, pattern);
}

std::vector<IndexDescriptor> WriteTransaction::text_indexes() const {
    return state_.graph.text_indexes();
}

std::optional<std::vector<EdgeId>> WriteTransaction::edge_index_seek(std::string_view edge_type,
                                                                     std::string_view key,
                                                                     const PropertyValue& value) const {
    return state_.graph.edge_index_seek(edge_type, key, value);
}

// ---- creation with the next id -----------------------------------------------------------------------

CoreResult<NodeId> WriteTransaction::create_node(std::span<const std::string> labels,
                                                 const PropertyValue::Map& properties) {
    // The id is read first because create_node_with_id wants it from its caller and the result has
    // to name it. The same graph call answers next_node_id().
    const NodeId id = state_.graph.next_node_id();
    // The error is moved into a new result because this method returns a NodeId on success.
    // Leaving here also skips the event below, so a failed creation announces nothing.
    if (auto ok = create_node_with_id(id, labels, properties); !ok) return core_fail(std::move(ok.error()));
    // Queued after the creation has succeeded. The event carries the id alone, so labels and
    // properties have to be looked up by whoever handles it.
    if (change_capture_enabled()) queue_change_event(NodeCreatedEvent{id});
    return id;
}

CoreResult<EdgeId> WriteTransaction::create_edge(NodeId source, NodeId target, std::string_view edge_type,
                                                 const PropertyValue::Map& properties) {
    const EdgeId id = state_.graph.next_edge_id();
    // The ends and the type are not examined in this method; a refusal by create_edge_with_id
    // reaches the caller unchanged, and no event is queued for it.
    if (auto ok = create_edge_with_id(id, source, target, edge_type, properties); !ok) {
        return core_fail(std::move(ok.error()));
    }
    if (change_capture_enabled()) queue_change_event(EdgeCreatedEvent{id});
    return id;
}

// ---- in-place access and the change hooks -------------------------------------------------------------

CoreResult<NodeRecord*> WriteTransaction::node_mut(NodeId id) {
    // Unlike the change hooks, which return silently once the transaction is finished, this method
    // has a result to report through, so a transaction that is not open gives an error. The test
    // comes before the undo step, so a refused call records nothing.
    if (auto open = check_open(); !open) return core_fail(std::move(open.error()));
    // Must come before the pointer is handed out. The caller writes through that pointer without
    // passing this class again, and rollback needs the labels and properties from before the
    // transaction's first change; saved later, the entry would hold values already overwritten.
    save_node_undo(id);
    WriterWindow window(state_);
    // No log operation is pushed in this method, since the new values are not known yet.
    // after_node_change or after_node_property_change does that once the caller has written them.
    return state_.graph.node_mut(id);
}

CoreResult<EdgeRecord*> WriteTransaction::edge_mut(EdgeId id) {
    if (auto open = check_open(); !open) return core_fail(std::move(open.error()));
    // Saved before graph.edge_mut runs, because an EdgeChanged entry also notes whether the edge
    // was full or compact. That has to be read while the edge is still in its old form, or
    // rollback could not bring a compact edge back as one.
    save_edge_undo(id);
    WriterWindow window(state_);
    return state_.graph.edge_mut(id);
}

// Records key their properties by interned id, so the interner is needed to turn them into names
// for the log. A node that exists gives a value even when it has no properties; only a missing
// node gives nullopt.
std::optional<PropertyList> WriteTransaction::node_property_list(NodeId id) const {
    const auto& nodes = state_.graph.node_map();
    auto it = nodes.find(id);
    if (it == nodes.end()) return std::nullopt;
    return named_properties(it->second.properties, state_.graph.interner());
}

std::optional<PropertyList> WriteTransaction::edge_property_list(EdgeId id) const {
    // Looks the edge up through graph.edge and not in one table, since edges are spread over a
    // full and a compact one. The lookup error is dropped and becomes nullopt.
    auto e = state_.graph.edge(id);
    if (!e) return std::nullopt;
    return named_properties((*e)->properties, state_.graph.interner());
}

// First half of a pair around a write: call this while the node still has its old state, then
// change the record, then call after_node_change with the same id. The hook returns nothing, so on
// a finished transaction it does nothing and the caller is not told.
void WriteTransaction::before_node_change(NodeId id) {
    if (finished_) return;
    keep_node_creation(id);
    WriterWindow window(state_);
    state_.graph.before_node_change(id);
}

void WriteTransaction::after_node_change(NodeId id) {
    if (finished_) return;
    WriterWindow window(state_);
    // The graph's hook runs before the no_log_ test, so a transaction without a log still lets the
    // graph react to the change; only the operation below is left out.
    state_.graph.after_node_change(id);
    if (no_log_) return;
    // The list is read after the write, so the operation holds the new values. If the node no
    // longer exists there is no list and nothing is pushed.
    if (auto props = node_property_list(id)) push_op(logop::SetNodeProperties{id, std::move(*props)});
}

// The narrower form of before_node_change: the graph is told which key is about to change. It
// pairs with after_node_property_change, which should get the same id and key.
void WriteTransaction::before_node_property_change(NodeId id, std::string_view key) {
    if (finished_) return;
    keep_node_creation(id);
    WriterWindow window(state_);
    state_.graph.before_node_property_change(id, key);
}

void WriteTransaction::after_node_property_change(NodeId id, std::string_view key) {
    if (finished_) return;
    WriterWindow window(state_);
    state_.graph.after_node_property_change(id, key);
    if (no_log_) return;
    // The key does not narrow what is logged: the operation carries the node's whole list.
    // Changing b from 2 to 3 on a node with a = 1 and b = 2 logs a = 1 and b = 3. Two single-key
    // changes therefore push two full lists, and the later one holds the final state.
    if (auto props = node_property_list(id)) push_op(logop::SetNodeProperties{id, std::move(*props)});
}

void WriteTransaction::before_edge_property_change(EdgeId id, std::string_view key) {
    if (finished_) return;
    keep_edge_creation(id);
    WriterWindow window(state_);
    state_.graph.before_edge_property_change(id, key);
}

void WriteTransaction::after_edge_property_change(EdgeId id, std::string_view key) {
    if (finished_) return;
    // The window lives until the method returns, so the graph's hook, the reading of the property
    // list and push_op all run inside it.
    WriterWindow window(state_);
    state_.graph.after_edge_property_change(id, key);
    if (no_log_) return;
    if (auto props = edge_property_list(id)) push_op(logop::SetEdgeProperties{id, std::move(*props)});
}

void WriteTransaction::before_edge_change(EdgeId id) {
    if (finished_) return;
    keep_edge_creation(id);
    WriterWindow window(state_);
    state_.graph.before_edge_change(id);
}

// Second half of the pair begun by before_edge_change, called once the edge has its new values. It
// logs the same operation as after_edge_property_change, with the edge's full property list, and
// pushes nothing if the edge cannot be found.
void WriteTransaction::after_edge_change(EdgeId id) {
    if (finished_) return;
    WriterWindow window(state_);
    state_.graph.after_edge_change(id);
    if (no_log_) return;
    if (auto props = edge_property_list(id)) push_op(logop::SetEdgeProperties{id, std::move(*props)});
}

// ---- keys and statistics -----------------------------------------------------------------------------

InternId WriteTransaction::register_property_key(std::string_view key) {
    WriterWindow window(state_);
    return state_.graph.register_property_key(key);
}

// Writes to the graph's statistics, so it opens a window as the other changes do, but it pushes no
// log operation and does not ask whether the transaction is finished.
void WriteTransaction::refresh_stats(std::span<const std::string> labels) {
    WriterWindow window(state_);
    state_.graph.refresh_stats(labels);
}

}  // namespace pelmanor
