#pragma once
// The whole property graph in memory: nodes, full and compact edges, adjacency in both directions, the
// interned names, the label and edge-type indexes, the index and constraint registries, the change
// bookkeeping the next checkpoint reads, and the id counters.
//
// The Graph has no lock of its own: one writer at a time changes it, readers read it while no writer does.
// Every mutation tests everything before its first change, so a failed call leaves the graph as it was
// (adding a label interns its name first, and building a property block interns its keys).

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/graph/adjacency.h"
#include "core/graph/compact_props.h"
#include "core/graph/constraint.h"
#include "core/graph/dense_id_map.h"
#include "core/graph/dense_id_set.h"
#include "core/graph/derived_data.h"
#include "core/graph/edge_store_worker.h"
#include "core/graph/events.h"
#include "core/graph/graph_view.h"
#include "core/graph/id_hash.h"
#include "core/graph/interner.h"
#include "core/graph/property_index.h"
#include "core/graph/records.h"
#include "core/graph/secondary_index.h"
#include "core/graph/stats.h"

namespace pelmanor {

class ConstraintPrecheck;

// A version record of the write transaction; the Graph only holds pointers to the newest ones.
struct VersionRecord;

// Ids are held in 32 bits by the adjacency, so node and edge ids must stay below this bound.
inline constexpr std::uint64_t kMaxEntityIds = std::uint64_t{1} << 32;

// Estimated memory of records: node 128 + 32 per label + block bytes; edge 88 + block bytes.
inline constexpr std::uint64_t kNodeRecordCost = 128;
inline constexpr std::uint64_t kLabelCost = 32;
inline constexpr std::uint64_t kEdgeRecordCost = 88;

// The records are addressed by id; the other id-keyed tables stay hash maps.
using NodeMap = DenseIdMap<NodeRecord>;
using FullEdgeMap = DenseIdMap<EdgeRecord>;
using CompactEdgeMap = DenseIdMap<CompactEdgeRecord>;
using IdIndex = IdMap<DenseIdSet>;  // label or edge-type id -> member ids
using VersionMap = IdMap<VersionRecord*>;

// The members of an id set in ascending order: the order of label and type scans and of index builds, so
// that they read the records and the dense adjacency front to back.
std::vector<std::uint64_t> ids_in_order(const IdSet& set);
inline std::vector<std::uint64_t> ids_in_order(const DenseIdSet& set) { return set.to_vector(); }

// The parts a load assembles (on the worker pool) before they become a Graph.
struct LoadedGraphParts {
    Interner interner;
    NodeMap nodes;
    FullEdgeMap full_edges;
    CompactEdgeMap compact_edges;
    IdIndex label_index;
    IdIndex edge_type_index;
    PropertyKeyRegistry property_keys;
    AdjacencyArrays out;
    AdjacencyArrays in;
    std::optional<GraphStats> stats;
    std::uint64_t next_node_id = 0;
    std::uint64_t next_edge_id = 0;
    // Figures a loader already summed while it filled the maps (the estimated memory use and one past the
    // largest edge id); from_loaded computes them from the maps when absent.
    std::optional<std::uint64_t> estimated_memory;
    std::optional<std::uint64_t> edge_id_bound;
};

// The entries of a single-key property index over the given members (a label's node set) of a node map:
// what creating the index on a graph holding them builds.
IndexEntries build_property_entries(const DenseIdSet& members, const NodeMap& nodes, InternId key);
// Its two steps, for a loader that reads the records on the whole pool and adds the pairs later beside
// other work: the (key, id) pairs of the members in ascending id order, then IndexEntries::add_all.
std::vector<std::pair<IndexKey, std::uint64_t>> property_index_pairs(const DenseIdSet& members, const NodeMap& nodes,
                                                                     InternId key);

// The change bookkeeping a checkpoint takes out of the graph.
struct ChangeSets {
    DenseIdSet dirty_nodes;
    DenseIdSet dirty_edges;
    DenseIdSet deleted_nodes;
    DenseIdSet deleted_edges;
    bool schema_changed = false;
};

// An id no interner hands out: an empty slot of a name cache.
inline constexpr InternId kNoName = ~InternId{0};

class Graph final : public GraphView {
    static constexpr std::array<InternId, 8> make_name_cache() {
        std::array<InternId, 8> a{};
        a.fill(kNoName);
        return a;
    }

public:
    Graph();
    ~Graph() override;
    Graph(Graph&&) noexcept;
    Graph& operator=(Graph&&) noexcept;
    Graph(const Graph&) = delete;
    Graph& operator=(const Graph&) = delete;

    // ---- GraphView -------------------------------------------------------------------------------------
    GraphView& as_graph_view() override { return *this; }
    CoreResult<const NodeRecord*> node(NodeId id) const override;
    CoreResult<EdgeRef> edge(EdgeId id) const override;
    CoreResult<bool> node_has_label(NodeId id, InternId label) const override { return has_label(id, label); }
    std::uint64_t node_count() const override { return nodes_.size(); }
    std::uint64_t edge_count() const override { return full_edges_.size() + compact_edges_.size(); }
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
    CoreResult<OptValue> node_property_by_id(NodeId id, InternId key) const override;
    void prefetch_node(NodeId id) const noexcept override { nodes_.prefetch(id); }
    const NodeMap* node_records() const override { return &nodes_; }
    EdgeTables edge_records() const override { return {&full_edges_, &compact_edges_}; }
    DerivedData* derived_data() const override;
    bool for_each_node_record(absl::FunctionRef<bool(const NodeRecord&)> visit) const override {
        nodes_.for_each([&](std::uint64_t, const NodeRecord& record) { return visit(record); });
        return true;
    }
    CoreResult<OptValue> edge_property(EdgeId id, std::string_view key) const override;
    CoreResult<void> node_properties_batch(std::span<const NodeId> ids, std::span<const InternId> keys,
                                           std::span<OptValue> out) const override;
    CoreResult<void> node_properties_columns(std::span<const NodeId> ids, std::span<const InternId> keys,
                                             std::span<std::int64_t> values,
                                             std::span<std::uint8_t> present) const override;
    std::span<const AdjacencyEntry> out_adjacency(NodeId id) const override;
    std::span<const AdjacencyEntry> in_adjacency(NodeId id) const override;
    bool has_deferred_work() const override { return has_version_records(); }
    std::uint64_t next_node_id() const override { return next_node_id_; }
    CoreResult<std::vector<AdjacentEdgeRecord>> adjacent_edge_records(
        NodeId id, Direction dir, TypeNameFilter edge_type) const override;
    CoreResult<std::vector<NodeId>> neighbors(NodeId id, Direction dir, TypeIdFilter types) const override;
    CoreResult<std::vector<std::pair<EdgeId, NodeId>>> adjacent_edges(NodeId id, Direction dir,
                                                                      TypeIdFilter types) const override;
    CoreResult<std::vector<EdgeId>> edges_between(NodeId a, NodeId b, Direction dir,
                                                  TypeIdFilter types) const override;
    CoreResult<void> for_each_neighbor(NodeId id, Direction dir, TypeIdFilter types,
                                       NeighborCallback callback, void* context) const override;
    CoreResult<void> for_each_neighbor_batch(std::span<const NodeId> ids, Direction dir, TypeIdFilter types,
                                             NodeIdSet& out) const override;
    CoreResult<std::uint64_t> degree(NodeId id, Direction dir) const override;
    const Interner& interner() const override { return interner_; }
    const GraphStats* stats() const override { return stats_ ? &*stats_ : nullptr; }

    CoreResult<NodeId> create_node(std::span<const std::string> labels,
                                   const PropertyValue::Map& properties) override;
    CoreResult<EdgeId> create_edge(NodeId source, NodeId target, std::string_view edge_type,
                                   const PropertyValue::Map& properties) override;
    CoreResult<void> create_node_with_id(NodeId id, std::span<const std::string> labels,
                                         const PropertyValue::Map& properties) override;
    CoreResult<void> create_edge_with_id(EdgeId id, NodeId source, NodeId target, std::string_view edge_type,
                                         const PropertyValue::Map& properties) override;
    CoreResult<void> set_node_properties(NodeId id, const PropertyValue::Map& properties) override;
    CoreResult<void> set_edge_properties(EdgeId id, const PropertyValue::Map& properties) override;
    CoreResult<void> delete_node(NodeId id) override;
    CoreResult<void> detach_delete_node(NodeId id) override;
    CoreResult<void> detach_delete_nodes(std::span<const NodeId> ids) override;
    CoreResult<void> delete_edge(EdgeId id) override;
    CoreResult<void> add_label(NodeId id, std::string_view label) override;
    CoreResult<void> remove_label(NodeId id, std::string_view label) override;
    CoreResult<NodeRecord*> node_mut(NodeId id) override;
    CoreResult<EdgeRecord*> edge_mut(EdgeId id) override;

    CoreResult<void> create_index(std::string_view name, std::string_view label,
                                  std::string_view key) override;
    // As create_index, with the entries already built from this graph's nodes by build_property_entries
    // (a load builds them beside its other work). Entries of any other origin make a wrong index.
    CoreResult<void> create_index_with_entries(std::string_view name, std::string_view label,
                                               std::string_view key, IndexEntries entries);
    CoreResult<void> create_composite_index(std::string_view name, std::string_view target,
                                            std::span<const std::string> keys, bool on_edges) override;
    CoreResult<void> drop_index(std::string_view name) override;
    std::optional<std::vector<NodeId>> index_seek(std::string_view label, std::string_view key,
                                                  const PropertyValue& value) const override;
    std::optional<std::vector<NodeId>> index_range_scan(std::string_view label, std::string_view key,
                                                        const IndexBound& lower,
                                                        const IndexBound& upper) const override;
    const PropertyIndexRegistry& property_indexes() const override { return property_indexes_; }

    CoreResult<void> create_vector_index(std::string_view name, std::string_view label, std::string_view key,
                                         std::uint64_t dimensions, VectorSimilarity similarity,
                                         const VectorIndexParams& params) override;
    CoreResult<void> drop_vector_index(std::string_view name) override;
    bool has_vector_index(std::string_view name) const override;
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
    InternId register_property_key(std::string_view key) override;
    void refresh_stats(std::span<const std::string> labels) override;
    CoreResult<void> create_node_constraint(std::string_view name, std::string_view label,
                                            std::string_view key, ConstraintKind kind) override;
    CoreResult<void> create_edge_constraint(std::string_view name, std::string_view edge_type,
                                            std::string_view key, ConstraintKind kind) override;
    CoreResult<void> drop_constraint(std::string_view name) override;
    const ConstraintRegistry& constraints() const override { return constraints_; }
    CoreResult<void> create_edge_index(std::string_view name, std::string_view edge_type,
                                       std::optional<std::string_view> key) override;
    CoreResult<void> drop_edge_index(std::string_view name) override;
    std::optional<std::vector<EdgeId>> edge_index_seek(std::string_view edge_type, std::string_view key,
                                                       const PropertyValue& value) const override;
    const EdgeIndexRegistry& edge_indexes() const override { return edge_indexes_; }

    // ---- Graph's own ------------------------------------------------------------------------------------
    // A graph made of loaded parts: empty change sets, registries and version maps, the schema-changed flag
    // clear, the memory estimate computed from the records. It cannot fail today (the record maps take no
    // id the adjacency cannot hold); the result type leaves room for checks of the parts.
    static CoreResult<Graph> from_loaded(LoadedGraphParts parts);
    // Whether the node exists: one indexed load, any id accepted.
    bool has_node(NodeId id) const { return nodes_.contains(id); }
    // True when the label has an index entry holding the node (the node map is not consulted).
    bool has_label(NodeId id, InternId label) const;
    bool has_version_records() const { return !node_versions_.empty() || !edge_versions_.empty(); }
    std::uint64_t next_edge_id() const { return next_edge_id_; }
    std::uint64_t estimated_memory() const { return estimated_memory_; }
    bool schema_changed() const { return schema_changed_; }
    void set_schema_changed() { schema_changed_ = true; }

    // Frees the records, their maps, the label and edge-type indexes and the adjacency side by side on the
    // pool, for a graph about to be destroyed (closing a large database): the graph is left without them
    // and must not be used for anything but its destruction.
    void release_for_destruction();

    // The creating calls of a bulk load: the same as create_node and create_edge with the property map
    // the builder's entries make, and the same errors, but the block is written straight from the
    // builder's encoded values. The builder's entries come back ordered by name, each with its key's id.
    // A successful call leaves the ids it found in the builder, and a refill of the same names (given
    // with the same labels or edge type) takes them from there instead of looking the names up again.
    // With a `check`, the new record is put to it before anything is changed, and the call fails with
    // its error, nothing changed; once the record is in, the check is told it was accepted.
    CoreResult<NodeId> create_node_built(std::span<const std::string_view> labels,
                                         CompactPropsBuilder& properties, ConstraintPrecheck* check = nullptr);
    CoreResult<EdgeId> create_edge_built(NodeId source, NodeId target, std::string_view edge_type,
                                         CompactPropsBuilder& properties, ConstraintPrecheck* check = nullptr);

    // Compact edge -> full edge with an empty block; no effect on anything else.
    void promote_compact_edge(EdgeId id);
    // Empties the four change sets (keeping capacity) and lowers the schema-changed flag.
    void clear_dirty_sets();
    // Moves the change sets and the flag out (leaving them empty and lowered), for a checkpoint.
    ChangeSets take_change_sets();
    // Puts change sets taken by a checkpoint that failed back, merged with the changes made since, so
    // that the next checkpoint still writes them: an id deleted since is not dirty again.
    void restore_change_sets(ChangeSets taken);
    // Interns the map's keys, registers them as property keys and builds the block; sets the
    // schema-changed flag when the map is not empty.
    CoreResult<CompactProps> set_properties_from_list(const PropertyValue::Map& properties);
    // Enters the (already interned) keys of a new record's properties in the key registry.
    void register_new_keys(const PropertyValue::Map& properties);
    // Statistics of the chosen labels (all labels in use when none are named), starting from `previous`.
    GraphStats compute_stats(std::span<const std::string> label_names, const GraphStats* previous) const;
    // The names of the edge-type index's entries (ids the interner does not hold are skipped).
    std::vector<std::string> edge_type_names() const;

    // Read access for the checkpoint, the loader, statistics and tests.
    const AdjacencyArrays& out_arrays() const { return out_; }
    const AdjacencyArrays& in_arrays() const { return in_; }
    const NodeMap& node_map() const { return nodes_; }
    const FullEdgeMap& full_edge_map() const { return full_edges_; }
    const CompactEdgeMap& compact_edge_map() const { return compact_edges_; }
    const IdIndex& label_index() const { return label_index_; }
    const IdIndex& edge_type_index() const { return edge_type_index_; }
    const DenseIdSet& dirty_nodes() const { return dirty_nodes_; }
    const DenseIdSet& dirty_edges() const { return dirty_edges_; }
    const DenseIdSet& deleted_nodes() const { return deleted_nodes_; }
    const DenseIdSet& deleted_edges() const { return deleted_edges_; }
    const PropertyKeyRegistry& property_key_registry() const { return property_keys_; }
    const VectorIndexRegistry& vector_index_registry() const { return vector_indexes_; }
    const FulltextIndexRegistry& fulltext_index_registry() const { return fulltext_indexes_; }
    const PointIndexRegistry& point_index_registry() const { return point_indexes_; }
    const TextIndexRegistry& text_index_registry() const { return text_indexes_; }

    // Write access for the loader and the write transaction.
    Interner& interner_mut() { return interner_; }
    PropertyKeyRegistry& property_key_registry_mut() { return property_keys_; }
    VersionMap& node_versions() { return node_versions_; }
    VersionMap& edge_versions() { return edge_versions_; }
    // Room for this many nodes and edges in the id maps and change sets (bulk loads and the loader).
    void reserve(std::uint64_t nodes, std::uint64_t edges);
    // The loader sets both counters to the stored values and installs the adjacency it built.
    void set_id_counters(std::uint64_t next_node, std::uint64_t next_edge);
    void set_adjacency(AdjacencyArrays out, AdjacencyArrays in);
    // Folds the adjacency changed since the last build back into dense arrays, both directions on the
    // pool (the end of a bulk load). Every node's lists read as before.
    void compact_adjacency();
    // A bulk load's mode: while on, new edges' adjacency entries are logged and folded into dense lists
    // at once, at the first read of the lists or when the mode ends. Only the loading writer may touch
    // the graph while it is on; ending it folds the log, so readers never see one.
    void defer_adjacency(bool on);
    // Ends both of a bulk load's modes below with every edge it made stored and in both directions of
    // the lists. Memory running out throws std::bad_alloc with the modes still on and nothing lost or
    // entered twice: the edges not stored stay held and the log's unfolded part stays logged, for the
    // next call to take up.
    void end_bulk_modes();
    bool adjacency_deferred() const { return adjacency_log_.log != nullptr; }
    // Whether gathering the adjacency of this many new edges and folding it at once builds the lists anew
    // (rather than placing the entries one by one, which adding them directly does as well).
    bool adjacency_rebuild_pays(std::size_t new_edges) const {
        return new_edges * 4 >= std::max(out_.held_entries(), in_.held_entries());
    }
    // A bulk load's second mode, on top of the first: while on, edges made by create_edge_built are
    // checked and given their ids at once and entered into the maps on a worker thread. The loading
    // writer may go on creating nodes and such edges; everything else that touches edges must call
    // drain_edge_stores first (ending deferred adjacency, compacting adjacency and creating or dropping
    // an index do so themselves).
    void store_edges_on_worker(bool on);
    void drain_edge_stores() { edge_worker_.drain(); }
    // Whether the worker ran out of memory storing edges since the last call: they are held and stored
    // by the next drain or creating call for an edge; each failure is told once.
    bool take_edge_store_failure() noexcept { return edge_worker_.take_failure(); }
    std::uint64_t edge_store_failures() const noexcept { return edge_worker_.failures(); }
    void set_stats(std::optional<GraphStats> stats) { stats_ = std::move(stats); }

    // Index upkeep: enter a node or edge into every index that covers it, or take it out of all of them.
    // Mutations pair them around a change; the change hooks and the write transaction's undo use them too.
    void index_node(NodeId id);
    void unindex_node(NodeId id);
    // The secondary-index halves of that upkeep, which index_node and unindex_node end with: enter the
    // node into every vector, full-text, point and text index of its current labels (replacing what it
    // had there), or take it out of every such index whatever their labels. A missing node is a no-op.
    void update_secondary_indexes(NodeId id);
    void remove_from_secondary_indexes(NodeId id);
    // The point a node's property holds (a point value, or a map with numeric "x" and "y"); none else.
    std::optional<IndexedPoint> point_from_value(NodeId id, InternId key) const;
    void index_edge(EdgeId id, InternId edge_type);
    void unindex_edge(EdgeId id, InternId edge_type);
    // Undo of a write transaction: put records back as they were before the transaction, with their
    // label-index, adjacency, edge-type-index and index entries, the memory estimate and the change sets.
    // A node that exists is replaced in place (labels and block); one that does not is inserted.
    void restore_node(NodeId id, LabelList labels, CompactProps block);
    // Puts back a deleted edge: a full edge when the block has entries or `full` is set, else a compact
    // one, its entries at the given places of its source's outgoing and its target's incoming list (as
    // removal_positions gave them; by default at their ends). Does nothing when the id is in use or an endpoint is missing.
    void restore_edge(EdgeId id, NodeId source, NodeId target, InternId type, CompactProps block, bool full,
                      AdjacencyPlaces places = {});
    // Where each of the given edges stands in its source's outgoing and in its target's incoming list when
    // they are removed one after another in the given order. Putting them back newest first, each at its
    // places, gives the lists back in their order. An edge the graph does not hold, or one missing from a
    // list, gets kAtEnd there.
    std::vector<AdjacencyPlaces> removal_positions(std::span<const EdgeId> order) const;
    // Gives an existing edge back its block; `full` false turns an empty-blocked edge compact again.
    void restore_edge_properties(EdgeId id, CompactProps block, bool full);
    // Whether some property index is composite (its key name holds the separator byte).
    bool has_composite_index() const { return !property_indexes_.composites().empty(); }
    // Whether the edge property hooks may take their single-key path.
    bool change_hooks_idle() const;
    // For each composite property index on one of the labels (in creation order) whose components the
    // block holds as scalars: (label, key id of the joined name, composite key).
    std::vector<std::tuple<InternId, InternId, IndexKey>> composite_indexes_for_labels(
        std::span<const InternId> labels, const CompactProps& block) const;
    // For each composite edge index of the type whose components the block holds as scalars:
    // (key id of the joined name, composite key).
    std::vector<std::pair<InternId, IndexKey>> edge_index_keys(InternId edge_type,
                                                               const CompactProps& block) const;

    // Registers a constraint: fails with ConstraintError when the name is taken or a constraint of the
    // same kind exists on the same target and first key.
    CoreResult<void> add_constraint(Constraint c);
    // A constraint read back from the data file, registered as it was stored, with its backing index:
    // the existing data is not checked again, so a stored constraint is never lost at load (data the
    // bulk writer loaded past it stays as it was in the session that checkpointed it). Fails with the
    // create operations' errors for what no checkpoint of a valid graph holds: a name already taken, a
    // second constraint of the same kind on the same target and first key, a composite constraint of
    // fewer than two keys or another kind than unique and key, a key holding the separator. One key
    // gives a single-key constraint, more a composite one.
    CoreResult<void> restore_constraint(std::string_view name, std::string_view target,
                                        std::span<const std::string> keys, ConstraintKind kind, bool on_edges);

private:
    // Empties what readers derived from the graph: called by every operation that changes it.
    void note_change() noexcept { derived_.note_change(); }
    struct DetachContext;

    bool has_secondary_indexes() const;
    // Interns the label and key names of a new secondary index (also when the create then fails) and
    // sets the schema-changed flag; fails only when the names do not fit the catalog.
    CoreResult<std::pair<InternId, InternId>> intern_index_names(std::string_view label, std::string_view key);
    // The point index that answers for (label, key) by name; none when either name was never interned.
    const PointIndex* point_index_for(std::string_view label, std::string_view key) const;
    // One pair of upkeep steps per secondary-index kind, called by the two halves above only while the
    // kind's registry is non-empty: enter the node into the kind's indexes of its labels, or take it out
    // of every index of the kind.
    void vector_index_upkeep(NodeId id, const NodeRecord& rec);
    void vector_index_removal(NodeId id);
    void fulltext_index_upkeep(NodeId id, const NodeRecord& rec);
    void fulltext_index_removal(NodeId id);
    void point_index_upkeep(NodeId id, const NodeRecord& rec);
    void point_index_removal(NodeId id);
    void text_index_upkeep(NodeId id, const NodeRecord& rec);
    void text_index_removal(NodeId id);
    bool has_composite_edge_index() const { return !edge_indexes_.composites().empty(); }
    CoreResult<void> check_new_node_id(NodeId id) const;
    CoreResult<void> check_name_room(std::span<const std::string> names, const PropertyValue::Map& properties) const;
    CoreResult<void> check_new_edge_id(EdgeId id) const;
    // The end of every node and edge creation, once the ids, names and block are settled and nothing
    // can fail any more: the record, the id counters, the indexes, the change sets and the memory count.
    void insert_node_record(NodeId id, LabelList labels, CompactProps block);
    void insert_edge_record(EdgeId id, NodeId source, NodeId target, InternId type, CompactProps block);
    // The two halves of insert_edge_record: the counters a new edge moves (kept by the creating thread),
    // and entering the record into the maps (which the edge store worker does for a bulk load).
    void count_new_edge(EdgeId id, std::size_t property_bytes);
    // `block` is moved into the record; when memory runs out nothing of the edge is left and the block
    // is back with the caller.
    void store_edge_record(EdgeId id, NodeId source, NodeId target, InternId type, CompactProps& block);
    // Resolves the builder's key names (after `first_names`, interned before them) to ids; see the .cpp.
    struct BuiltNames;
    CoreResult<void> resolve_built_names(std::span<const std::string_view> first_names,
                                         CompactPropsBuilder& properties, std::span<InternId> cache,
                                         BuiltNames& out) const;
    // Deletes one edge; when `detaching` is set, the entries of that node's own lists are left for the
    // caller to clear at once.
    CoreResult<void> delete_edge_impl(EdgeId id, DetachContext* detaching);
    // The member set of `key`, made empty when there is none. Memory running out leaves the index as it was.
    static DenseIdSet& id_index_set(IdIndex& index, std::uint64_t key);
    void remove_from_id_index(IdIndex& index, std::uint64_t key, std::uint64_t member);
    void release_memory(std::uint64_t bytes);
    NamedProperties node_named_properties(const NodeRecord& rec) const;
    // Property and edge index steps of one key / one label (the single-key hook path and label changes).
    void update_node_key_indexes(NodeId id, std::span<const InternId> labels, InternId key,
                                 const PropertyValue& value, bool add);
    void update_edge_key_index(EdgeId id, InternId edge_type, InternId key, const PropertyValue& value,
                               bool add);
    void update_label_indexes(NodeId id, InternId label, bool add);
    // The node's scalar and composite keys under the property indexes of the labels: added or removed.
    void property_index_step(NodeId id, std::span<const InternId> labels, const CompactProps& block,
                             bool add);
    // The edge's scalar and composite keys under the edge indexes of its type: added or removed.
    void edge_index_step(EdgeId id, InternId edge_type, const CompactProps& block, bool add);
    // The first property index build: every node of the label that the node map holds.
    void build_property_index(PropertyIndex& index);
    // create_index, taking entries built ahead when given (and the index has a single key).
    CoreResult<void> create_property_index(std::string_view name, std::string_view label, std::string_view key,
                                           std::optional<IndexEntries> built);
    void build_edge_index(EdgeIndex& index);
    CoreResult<void> create_single_constraint(std::string_view name, std::string_view target,
                                              std::string_view key, ConstraintKind kind, bool on_edges);
    CoreResult<void> check_node_constraint(InternId label, std::string_view label_name, InternId key,
                                           std::string_view key_name, ConstraintKind kind) const;
    CoreResult<void> check_edge_constraint(InternId edge_type, std::string_view type_name, InternId key,
                                           std::string_view key_name, ConstraintKind kind) const;
    void node_property_hook(NodeId id, std::string_view key, bool after);
    void edge_property_hook(EdgeId id, std::string_view key, bool after);

    // First of the members: moving or destroying the graph stops it before any map it writes goes.
    EdgeStoreWorker edge_worker_;
    mutable DerivedData derived_;
    AdjacencyArrays out_;
    AdjacencyArrays in_;
    // The log new edges go to while a bulk load defers their adjacency (attached to both directions),
    // with the reader of the logged edges' ends from this graph's records. It stays with its graph: a
    // graph moved into this one hands its log over, and the log reads this graph's records from then on.
    class DeferredEdges final : public AdjacencyLog::Source {
      public:
        explicit DeferredEdges(const Graph* owner) noexcept : owner_(owner) {}
        DeferredEdges(const DeferredEdges&) = delete;
        DeferredEdges& operator=(DeferredEdges&& other) noexcept {
            log = std::move(other.log);
            if (log) log->source = this;
            return *this;
        }
        std::size_t ends(std::uint32_t first, std::uint32_t count, AdjacencyLog::Edge* out) const override;
        std::uint64_t node_bound() const override;

        std::unique_ptr<AdjacencyLog> log;

      private:
        const Graph* owner_;
    };
    DeferredEdges adjacency_log_{this};
    Interner interner_;
    ConstraintRegistry constraints_;
    NodeMap nodes_;
    FullEdgeMap full_edges_;
    CompactEdgeMap compact_edges_;
    IdIndex label_index_;
    IdIndex edge_type_index_;
    PropertyIndexRegistry property_indexes_;
    EdgeIndexRegistry edge_indexes_;
    VectorIndexRegistry vector_indexes_;
    FulltextIndexRegistry fulltext_indexes_;
    PointIndexRegistry point_indexes_;
    TextIndexRegistry text_indexes_;
    DenseIdSet dirty_nodes_;
    DenseIdSet dirty_edges_;
    DenseIdSet deleted_nodes_;
    DenseIdSet deleted_edges_;
    PropertyKeyRegistry property_keys_;
    VersionMap node_versions_;
    VersionMap edge_versions_;
    std::optional<GraphStats> stats_;
    std::uint64_t next_node_id_ = 0;
    std::uint64_t next_edge_id_ = 0;
    // The ids the last created edge's type and property keys had, tried first for the next one.
    std::array<InternId, 8> edge_name_cache_ = make_name_cache();
    // The same for the last node built from a bulk load's values: its labels, then its property keys.
    std::array<InternId, 8> node_name_cache_ = make_name_cache();
    // One past the largest edge id the maps have ever held: a new id at or above it needs no lookup.
    std::uint64_t edge_id_bound_ = 0;
    std::uint64_t estimated_memory_ = 0;
    bool schema_changed_ = false;
};

}  // namespace pelmanor
