#pragma once
// The one way the engine's writers change the graph: creation of nodes and relationships (one by one or
// in batches), property and label writes, deletions. Each call goes through the statement's view, so the
// transaction keeps its undo entries, logged operations, index entries, change events and version records;
// the counters stay with the callers, which alone know what their statement reports. No writer outside
// this folder and the store calls the view's mutating members.
//
// Uniqueness and property types are checked at once (as below); property existence (and the existence half
// of a node key) only when the statement ends, over every entity the statement wrote, so that a statement may
// create an entity and give it its required properties by later clauses. The end of a statement is the
// finish of a WriteCheckScope opened for it (one per statement, nested ones included, and one per batch of
// CALL { } IN TRANSACTIONS); writes outside any statement scope are checked in full.
//
// The constraints of what a call wrote are checked in one of two ways:
//   - CheckAt::ScopeEnd (procedures, importers, algorithm and catalog write-back): the written entities are
//     noted, and the innermost WriteCheckScope (one around every procedure call, one around every
//     statement) checks them together before it reports success, so a constraint error fails the call that
//     caused it and its statement is undone, while a bulk writer pays one batched check;
//   - CheckAt::Caller (the Cypher write operators): nothing is noted; the caller checks the entity at once
//     with check_*_now, so the error names the entity the row wrote.
// Nothing is noted while the database has no constraint, so bulk creation without constraints pays one
// test per call.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <absl/functional/function_ref.h>

#include "core/graph/compact_props.h"
#include "core/graph/graph_view.h"
#include "core/tx/transaction.h"
#include "cypher/cypher_error.h"

namespace pelmanor {

// ---- checks ----------------------------------------------------------------------------------------------

// Whether the database has a constraint on nodes (on relationships).
bool node_constraints_exist(const GraphView& graph);
bool edge_constraints_exist(const GraphView& graph);

// All constraints of the entity, or those that concern one property key, checked now (existence at the end
// of the statement when one is open: the entity is noted for it).
CypherResult<void> check_node_now(const GraphView& graph, NodeId id);
CypherResult<void> check_node_key_now(const GraphView& graph, NodeId id, std::string_view key);
CypherResult<void> check_edge_now(const GraphView& graph, EdgeId id);

// Notes written entities for the check at the end of the innermost open scope (nothing while there is
// no constraint of their kind, or no scope is open on the thread).
void note_written_node(const GraphView& graph, NodeId id);
void note_written_edge(const GraphView& graph, EdgeId id);
void note_written_nodes(const GraphView& graph, std::span<const NodeId> ids);
// Relationships with ids from `first` up to `end` (not included), as a batch creation gives them.
void note_written_edge_range(const GraphView& graph, EdgeId first, EdgeId end);

// A span of writes on the calling thread whose noted entities are checked together at its end. Scopes
// nest; `finish` checks what was noted since the scope opened (a nested scope that finished has checked
// and dropped its own notes already) and drops it; a scope that ends without `finish` (its call failed
// and is undone) drops its notes unchecked.
class WriteCheckScope {
  public:
    // A scope around a call checks existence too only when no statement scope encloses it; a statement's
    // scope checks the existence of everything written since it opened.
    enum class Ends : std::uint8_t { Call, Statement };
    explicit WriteCheckScope(Ends ends = Ends::Call);
    ~WriteCheckScope();
    WriteCheckScope(const WriteCheckScope&) = delete;
    WriteCheckScope& operator=(const WriteCheckScope&) = delete;

    CypherResult<void> finish(const GraphView& graph);

  private:
    void close() noexcept;

    Ends ends_;
    std::size_t nodes_from_ = 0;
    std::size_t edges_from_ = 0;
    std::size_t existence_nodes_from_ = 0;
    std::size_t existence_edges_from_ = 0;
    bool open_ = true;
};

enum class CheckAt : std::uint8_t { ScopeEnd, Caller };

// ---- creation --------------------------------------------------------------------------------------------

CypherResult<NodeId> create_node_checked(GraphView& graph, std::span<const std::string> labels,
                                         const PropertyValue::Map& properties, CheckAt at = CheckAt::ScopeEnd);
CypherResult<EdgeId> create_edge_checked(GraphView& graph, NodeId source, NodeId target, std::string_view type,
                                         const PropertyValue::Map& properties, CheckAt at = CheckAt::ScopeEnd);
// Batches: the same as a creation each, in one writer window (see WriteTransaction).
CypherResult<void> create_node_batch_checked(WriteTransaction& tx, std::span<const WriteTransaction::NodeToCreate> nodes,
                                           std::vector<NodeId>* ids);
CypherResult<void> create_edge_batch_checked(WriteTransaction& tx, std::span<const WriteTransaction::EdgeToCreate> edges);
CypherResult<void> create_edges_checked(WriteTransaction& tx, std::string_view type,
                                      std::span<const std::pair<NodeId, NodeId>> ends);

// ---- properties and labels -------------------------------------------------------------------------------

// Replaces the whole property set of the entity.
CypherResult<void> set_node_properties_checked(GraphView& graph, NodeId id, const PropertyValue::Map& properties,
                                               CheckAt at = CheckAt::ScopeEnd);
CypherResult<void> set_edge_properties_checked(GraphView& graph, EdgeId id, const PropertyValue::Map& properties,
                                               CheckAt at = CheckAt::ScopeEnd);

// Edits the stored properties of one node or relationship in place, inside the change hooks: `change`
// edits them and answers whether it changed anything. The store's error when the record cannot be had.
CypherResult<bool> edit_properties_checked(GraphView& graph, bool is_edge, std::uint64_t id,
                                         absl::FunctionRef<bool(CompactProps&)> change);

// Sets (a value) or removes (nothing) one property of a node or relationship inside the change hooks.
// Answers whether something changed: a value was stored, or a key the entity held was removed. A record
// that cannot be had for writing is the store's error; a value holding text that is not UTF-8 is refused
// as check_property_text does, before anything changes.
CypherResult<bool> write_property_checked(GraphView& graph, bool is_edge, std::uint64_t id, InternId key,
                                        std::optional<PropertyValue> value);
// The same for several keys of one node at once, announced key by key (the algorithm write-back): the
// values that are set are written, the others left (none of them when one holds text that is not UTF-8).
CypherResult<void> write_node_fields_checked(GraphView& graph, NodeId id, std::span<const std::string> names,
                                           std::span<const InternId> keys,
                                           std::span<std::optional<PropertyValue>> values);

// Adds or removes one label; a label already present (absent) is the store's error for the caller to judge.
CoreResult<void> add_label_checked(GraphView& graph, NodeId id, std::string_view label,
                                   CheckAt at = CheckAt::ScopeEnd);
CoreResult<void> remove_label_checked(GraphView& graph, NodeId id, std::string_view label);

// ---- deletion --------------------------------------------------------------------------------------------
// A deletion breaks no constraint; these are here so that every change goes one way.

CoreResult<void> delete_node_write(GraphView& graph, NodeId id, bool detach);
CoreResult<void> delete_edge_write(GraphView& graph, EdgeId id);
// Detach-deletes distinct nodes as one change (see GraphView::detach_delete_nodes).
CoreResult<void> detach_delete_nodes_write(GraphView& graph, std::span<const NodeId> ids);
// Deletes a node (with its relationships when `detach`) and counts what went: the node and, for a detach,
// each of its relationships once. A node that is gone already (deleted earlier in the statement) is no
// error: answers false.
CypherResult<bool> delete_node_counted(GraphView& graph, NodeId id, bool detach);

}  // namespace pelmanor
