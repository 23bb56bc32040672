#pragma once
// The write transaction: the one writer of an open database. It changes the Graph of the shared state in
// place, inside the writer window, and beside every change keeps an undo entry (rollback puts the graph
// back exactly, index entries included), a logged operation (commit writes them to the logical log as
// one batch) and, when version tracking is on, a version record.
//
// Life: `begin` waits for the writer mutex and holds it; `commit` or `abort` end the transaction and
// release the mutex; destroying an unfinished transaction rolls it back. After commit or abort every
// change fails with TransactionFinished. A transaction is used by one thread at a time.
//
// Logged forms: creation logs CreateNode / CreateEdge, with the next id or a given one (recovery
// replays them through create_node_with_id / create_edge_with_id, logging nothing); the after hooks
// log the entity's whole property set. Every schema change is logged so that it replays, and
// every schema change is undone by rollback: a composite index is logged as CreateIndex (on edges
// CreateEdgeIndex) whose property joins the key names with U+001F; vector, full-text, point and text
// index changes get undo entries like the others.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/graph/dense_id_set.h"
#include "core/graph/graph_view.h"
#include "core/tx/log_op.h"
#include "core/tx/shared_state.h"
#include "core/tx/undo.h"
#include "core/tx/version.h"

namespace pelmanor {

class RlogBatchBuilder;

class WriteTransaction final : public GraphView {
  public:
    // Waits until no other transaction holds the writer mutex. Cannot fail. The state must outlive
    // the transaction and must not move while it is open. A thread that holds an open transaction of
    // the state must not begin another one (it would wait for itself).
    static std::unique_ptr<WriteTransaction> begin(SharedGraphState& state);
    // The same with the writer mutex already taken by the caller (one that waits for it in its own way).
    static std::unique_ptr<WriteTransaction> begin_locked(SharedGraphState& state,
                                                          std::unique_lock<WriterLock> writer);
    // Whether the calling thread holds the open transaction of the state (a begin would never return).
    static bool held_by_current_thread(const SharedGraphState& state);
    ~WriteTransaction() override;
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;

    // Writes the logged operations as one batch (when there are any and the database has a log),
    // publishes the commit time, releases the writer mutex and then waits until an fdatasync covers the
    // batch. A failure while the batch is built or appended rolls the transaction back; a failure of
    // the durability wait (or a log poisoned by an earlier one) leaves the changes in the graph.
    // Either way the transaction is finished afterwards.
    CoreResult<HybridTimestamp> commit();
    // Rolls back and releases the writer mutex. Nothing when already finished.
    void abort();

    // Applies the undo log newest first inside one writer window and unlinks this transaction's
    // version records. Never fails: an inverse that cannot be applied is passed over. An inverse that
    // memory running out stops marks the shared state `undo_incomplete`, after which commits and
    // checkpoints are refused. The queued
    // operations are dropped with the changes they describe, so a transaction that goes on after a
    // rollback logs only what it changes afterwards.
    void rollback();

    // A point inside the transaction that a failed statement goes back to: everything changed after
    // it (graph, index and constraint entries, queued log operations, version records) is undone by
    // `rollback_to`, and what came before stays. Marks nest: a later mark lies inside an earlier one.
    struct StatementMark {
        std::size_t undo_size = 0;
        std::size_t op_size = 0;
        std::uint32_t mutation_count = 0;
        std::size_t node_range_count = 0;
        std::size_t edge_range_count = 0;
    };
    StatementMark mark_statement();
    // Undoes the changes made since the mark, newest first; the transaction stays open and usable.
    void rollback_to(StatementMark mark);

    // Before-images for the undo log; each entity at most once, nothing for what this transaction
    // created or for an id that does not exist.
    void save_node_undo(NodeId id);
    void save_edge_undo(EdgeId id);
    void record_node_version(NodeId id, VersionChange change);
    void record_edge_version(EdgeId id, VersionChange change);

    // A hint before a run of creations (a bulk procedure that knows its sizes): room in the undo log, the
    // logged operations and the sets of created entities for that many more nodes and edges at once, rather
    // than by repeated doubling. Changes nothing that can be seen.
    void expect_creations(std::uint64_t nodes, std::uint64_t edges);

    // Recovery replays with no log whatever the shared state holds.
    void set_no_log() { no_log_ = true; }

    const std::vector<UndoEntry>& undo_log() const { return undo_log_; }
    // The queued operations apart from the elements of creation batches (see CreatedRange).
    const std::vector<LogOp>& op_list() const { return op_list_; }
    // Every operation a commit would log now, in order, with each creation batch's elements in it.
    CoreResult<std::vector<LogOp>> logged_ops();
    // Entities created since the latest statement mark (or begin); they need no before-image. Dense sets:
    // creations come in ascending id order, so each is an append (a hash set would miss the cache on
    // every insert of a large run).
    const DenseIdSet& created_nodes() const { return created_nodes_; }
    const DenseIdSet& created_edges() const { return created_edges_; }
    std::uint32_t mutation_count() const { return mutation_count_; }
    HybridTimestamp start_ts() const { return start_ts_; }
    bool no_log() const { return no_log_; }
    bool no_version() const { return no_version_; }
    bool finished() const { return finished_; }
    const VersionArena& version_arena() const { return arena_; }
    Graph& graph() { return state_.graph; }
    const Graph& graph() const { return state_.graph; }

    // ---- GraphView ---------------------------------------------------------------------------------------
    std::uint64_t database_serial() const override { return state_.serial; }
    GraphView& as_graph_view() override;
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
    CoreResult<OptValue> node_property_by_id(NodeId id, InternId key) const override;
    void prefetch_node(NodeId id) const noexcept override;
    bool for_each_node_record(absl::FunctionRef<bool(const NodeRecord&)> visit) const override;
    const DenseIdMap<NodeRecord>* node_records() const override;
    EdgeTables edge_records() const override;
    DerivedData* derived_data() const override;
    CoreResult<OptValue> edge_property(EdgeId id, std::string_view key) const override;
    CoreResult<void> node_properties_batch(std::span<const NodeId> ids, std::span<const InternId> keys,
                                           std::span<OptValue> out) const override;
    CoreResult<void> node_properties_columns(std::span<const NodeId> ids, std::span<const InternId> keys,
                                             std::span<std::int64_t> values,
                                             std::span<std::uint8_t> present) const override;
    std::span<const AdjacencyEntry> out_adjacency(NodeId id) const override;
    std::span<const AdjacencyEntry> in_adjacency(NodeId id) const override;
    bool has_deferred_work() const override;
    std::uint64_t next_node_id() const override;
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
    const Interner& interner() const override;
    const GraphStats* stats() const override;
    CoreResult<NodeId> create_node(std::span<const std::string> labels,
                                   const PropertyValue::Map& properties) override;
    CoreResult<EdgeId> create_edge(NodeId source, NodeId target, std::string_view edge_type,
                                   const PropertyValue::Map& properties) override;
    CoreResult<void> create_node_with_id(NodeId id, std::span<const std::string> labels,
                                         const PropertyValue::Map& properties) override;
    CoreResult<void> create_edge_with_id(EdgeId id, NodeId source, NodeId target, std::string_view edge_type,
                                         const PropertyValue::Map& properties) override;
    // Edges of one type without properties, one per (source, target) pair in order, with the next ids: the
    // same as create_edge for each pair in turn (undo entries, logged operations, version records and change
    // events alike), with the room for all of them taken at once and one writer window around the batch.
    // Stops at the first failure; the edges made before it stay (a failed statement rolls them back).
    CoreResult<void> create_edges(std::string_view edge_type, std::span<const std::pair<NodeId, NodeId>> ends);
    // One node or relationship of a creation batch; the spans, views and maps it points to outlive the call.
    struct NodeToCreate {
        std::span<const std::string> labels;
        const PropertyValue::Map* properties = nullptr;
    };
    struct EdgeToCreate {
        NodeId source = 0;
        NodeId target = 0;
        std::string_view edge_type;
        const PropertyValue::Map* properties = nullptr;
    };
    // A run of many creations by one caller (a bulk import): while the run is open, the adjacency entries
    // of new edges are gathered and entered into the lists at once when it finishes (inside a writer
    // window), or at the first read of the lists before that: one build of the lists instead of a growth
    // of two lists per edge. Lists, their order, undo, logged operations and events are the same as
    // without it. Between the run's writer windows the lists lag behind the edge records, so nothing but
    // this transaction's own thread may read the graph until the run finishes. Inside an open run (or a
    // graph already gathering its adjacency) a new run changes nothing. A run must not outlive its
    // transaction; a commit or rollback finishes it first.
    class CreationRun {
      public:
        explicit CreationRun(WriteTransaction& tx);
        // Finishes the run when `finish` was not called. Memory running out there is not reported (the
        // caller is on its way out with a failure that rolls its creations back).
        ~CreationRun();
        CreationRun(const CreationRun&) = delete;
        CreationRun& operator=(const CreationRun&) = delete;
        // Enters the gathered entries into the lists. Throws std::bad_alloc like any creation; the run is
        // over either way, and the edges whose entries a failure left out must be rolled back.
        void finish();

      private:
        WriteTransaction* tx_ = nullptr;
    };
    // Nodes with labels and properties, in order, with the next ids (written to `ids` when it is not null):
    // the same as create_node for each in turn (undo entries, logged operations, version records and change
    // events alike), with the room for all of them taken at once and one writer window around the batch.
    // Stops at the first failure; the nodes made before it stay (a failed statement rolls them back).
    CoreResult<void> create_node_batch(std::span<const NodeToCreate> nodes, std::vector<NodeId>* ids = nullptr);
    // Relationships with types and properties, in order, with the next ids: the same as create_edge for each
    // in turn, in one writer window, stopping at the first failure as create_node_batch does. A batch large
    // beside the graph's lists gathers its adjacency and builds the lists anew at its end; a caller with
    // many batches opens a CreationRun around them for the same gain.
    CoreResult<void> create_edge_batch(std::span<const EdgeToCreate> edges);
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
    CoreResult<void> create_composite_index(std::string_view name, std::string_view target,
                                            std::span<const std::string> keys, bool on_edges) override;
    CoreResult<void> drop_index(std::string_view name) override;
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
    const ConstraintRegistry& constraints() const override;
    CoreResult<void> create_edge_index(std::string_view name, std::string_view edge_type,
                                       std::optional<std::string_view> key) override;
    CoreResult<void> drop_edge_index(std::string_view name) override;
    std::optional<std::vector<EdgeId>> edge_index_seek(std::string_view edge_type, std::string_view key,
                                                       const PropertyValue& value) const override;
    const EdgeIndexRegistry& edge_indexes() const override;

  private:
    WriteTransaction(SharedGraphState& state, std::unique_lock<WriterLock> lock);

    // The elements a creation batch made while the transaction logs, ids first .. first + count - 1: the
    // commit logs each as the CreateNode (CreateEdge) that one-by-one creation would have queued, read from
    // the graph then, instead of holding an operation per element all along. They come before
    // op_list_[op_index]; `order` ranks ranges of both kinds that share an op_index. The ranges of a kind
    // ascend by id.
    struct CreatedRange {
        std::uint64_t first = 0;
        std::uint64_t count = 0;
        std::size_t op_index = 0;
        std::size_t order = 0;
    };

    CoreResult<void> check_open() const;
    // Room for `entries` more undo entries and log operations, taken before the graph changes: once it
    // has changed, recording the change may not fail for want of memory, or undoing the statement would
    // miss it. Throws std::bad_alloc like any allocation.
    void reserve_change_room(std::size_t entries) { reserve_change_room(entries, entries); }
    // The same with room for `undo_entries` undo entries (a creation batch takes one).
    void reserve_change_room(std::size_t entries, std::size_t undo_entries);
    // The part of creating a node inside an open writer window, with its room taken. Inside a creation
    // batch `batch_undo` is the batch's undo entry, whose count goes up instead of a new entry per node.
    CoreResult<void> create_node_in_window(NodeId id, std::span<const std::string> labels,
                                           const PropertyValue::Map& properties,
                                           undo::NodesCreated* batch_undo = nullptr,
                                           CreatedRange* range = nullptr);
    // The part of creating an edge inside an open writer window, with its room taken (`batch_undo` as for
    // nodes).
    CoreResult<void> create_edge_in_window(EdgeId id, NodeId source, NodeId target, std::string_view edge_type,
                                           const PropertyValue::Map& properties,
                                           undo::EdgesCreated* batch_undo = nullptr,
                                           CreatedRange* range = nullptr);
    // The undo entry of a creation batch starting with the next id, with no element yet.
    undo::NodesCreated& begin_node_batch_undo();
    undo::EdgesCreated& begin_edge_batch_undo();
    void push_op(LogOp op);
    // Finishes the open creation run, if any (see CreationRun::finish).
    void end_creation_run();
    void release_writer();
    // Unlinks this transaction's version records from `from_mutation` on of the entities the entries name.
    void unlink_versions(std::span<const UndoEntry> entries, std::uint32_t from_mutation);
    // Rolls back after a failed append, finishes and releases the writer; gives the error back.
    CoreError fail_commit(CoreError error);
    // The node's (edge's) whole property set, for the after hooks; none when it no longer exists.
    std::optional<PropertyList> node_property_list(NodeId id) const;
    std::optional<PropertyList> edge_property_list(EdgeId id) const;

    // The range for a batch of nodes (edges) beginning with the next id; null when the transaction does not
    // log or the id lies below an earlier range (the batch then queues an operation per element).
    CreatedRange* open_created_range(bool edges);
    // Before an element of a range changes or goes: keeps its creation as it was made, which the graph no
    // longer shows after the change.
    void keep_node_creation(NodeId id);
    void keep_edge_creation(EdgeId id);
    // The creation operation of a range element: the kept one, else read from the graph.
    CoreResult<LogOp> range_node_op(NodeId id) const;
    CoreResult<LogOp> range_edge_op(EdgeId id) const;
    // Calls `f` with each operation to log, in order; queued ones by reference (the commit lets them go as
    // it goes), range elements as they are made.
    template <typename F>
    CoreResult<void> for_each_logged_op(F&& f);
    // The same walk with the ranges handed whole to `range(range, nodes)` instead of element by element;
    // ranges of a kind that follow on from each other with nothing logged between them go as one.
    template <typename F, typename R>
    CoreResult<void> for_each_logged_step(F&& f, R&& range);
    // Adds the creation records of a range's elements to the batch, in id order: large ranges are read,
    // encoded and framed as log records (LSNs and checksums) on the pool a window at a time (the next
    // window while this thread adds the one before), so the batch's bytes and the first failure reported
    // are those of encoding the elements one by one.
    CoreResult<void> log_range(RlogBatchBuilder& batch, const CreatedRange& range, bool nodes) const;

    std::vector<UndoEntry> undo_log_;
    VersionArena arena_;
    std::vector<LogOp> op_list_;
    std::vector<CreatedRange> node_ranges_;
    std::vector<CreatedRange> edge_ranges_;
    std::unordered_map<NodeId, logop::CreateNode> kept_node_creations_;
    std::unordered_map<EdgeId, logop::CreateEdge> kept_edge_creations_;
    std::unique_lock<WriterLock> writer_lock_;
    SharedGraphState& state_;
    std::shared_ptr<std::uint64_t> commit_time_cell_;
    DenseIdSet created_nodes_;
    IdSet undo_saved_nodes_;
    DenseIdSet created_edges_;
    IdSet undo_saved_edges_;
    HybridTimestamp start_ts_;
    std::uint32_t mutation_count_ = 0;
    bool no_version_ = true;
    bool no_log_ = true;
    bool finished_ = false;
    bool creation_run_open_ = false;
};

}  // namespace pelmanor
