/*
 * Performs graph writes together with the constraint checks they call for. A write function
 * changes the graph and then notes the entity in a record kept per thread; a WriteCheckScope
 * remembers how long the lists were when it opened, and finish checks what was added since. Checks
 * of the AtOnce passes run when a scope finishes, while existence checks made in a call wait for
 * the enclosing statement scope, if there is one. Scopes must close in the reverse order of
 * opening, on the thread that opened them. A scope that is closed without finish drops its notes
 * unchecked.
 */
#include "cypher/writes/checked_writes.h"

#include <algorithm>
#include <utility>

#include "core/graph/compact_props.h"
#include "core/graph/constraint.h"
#include "core/graph/constraint_check.h"
#include "core/graph/interner.h"
#include "cypher/exec/deadline.h"
#include "cypher/exec/result_set.h"
#include "cypher/parser/parse_util.h"

namespace pelmanor {

namespace {

// What the writers of the calling thread noted since the outermost open scope began: entities for the
// check at the end of the innermost scope, and entities whose existence constraints wait for the end of
// the innermost statement scope.
struct NotedWrites {
    // Nested scopes share these lists. Each scope owns the tail from its start mark on, and
    // whatever lies before it belongs to the scopes outside.
    std::vector<NodeId> nodes;
    std::vector<EdgeId> edges;
    std::vector<NodeId> existence_nodes;
    std::vector<EdgeId> existence_edges;
    // Counts scopes of both sorts; at zero the note functions do nothing, because nobody would
    // check or clear the notes.
    std::size_t open_scopes = 0;
    std::size_t statement_scopes = 0;
};

// Being per thread, the record needs no lock, but writes made on another thread are not seen by a
// scope opened on this one.
thread_local NotedWrites t_noted;

bool any_constraint_on(const GraphView& graph, bool on_edges) {
    const ConstraintRegistry& registry = graph.constraints();
    if (registry.empty()) return false;
    return std::any_of(registry.constraints().begin(), registry.constraints().end(),
                       [&](const Constraint& c) { return c.on_edges == on_edges; });
}

// NodeKey counts besides Exists, so nodes under a key constraint are also queued for the existence
// pass.
bool any_existence_constraint_on(const GraphView& graph, bool on_edges) {
    using Tag = ConstraintKind::Tag;
    const auto& all = graph.constraints().constraints();
    return std::any_of(all.begin(), all.end(), [&](const Constraint& c) {
        return c.on_edges == on_edges && (c.kind.tag == Tag::Exists || c.kind.tag == Tag::NodeKey);
    });
}

// Whether existence waits for the end of an open statement.
bool existence_deferred() {
    return t_noted.statement_scopes != 0;
}

// The ids once each; creation notes them in ascending order, which needs no sort.
template <typename Id>
std::span<const Id> distinct_tail(std::vector<Id>& ids, std::size_t from) {
    // Only the tail is sorted and thinned, as outer scopes hold positions in the part before it.
    // With ids 9, 5, 7, 5 and from 1 the list becomes 9, 5, 7 and the span covers 5, 7. The span
    // points into the vector and is lost once that vector grows.
    auto first = ids.begin() + static_cast<std::ptrdiff_t>(from);
    if (!std::is_sorted(first, ids.end())) std::sort(first, ids.end());
    ids.erase(std::unique(first, ids.end()), ids.end());
    return std::span<const Id>(ids).subspan(from);
}

CypherResult<void> from_core(CoreResult<void> ok) {
    if (!ok) return cypher_fail(CypherError(std::move(ok.error())));
    return {};
}

}  // namespace

bool node_constraints_exist(const GraphView& graph) {
    return any_constraint_on(graph, false);
}

bool edge_constraints_exist(const GraphView& graph) {
    return any_constraint_on(graph, true);
}

// With no statement open nothing has to wait. Otherwise the node may still lack a property that a
// later step of the statement sets, so it is queued for the existence pass and only the AtOnce
// passes run here.
CypherResult<void> check_node_now(const GraphView& graph, NodeId id) {
    if (!existence_deferred()) return from_core(check_node_constraints(graph, id));
    if (any_existence_constraint_on(graph, false)) t_noted.existence_nodes.push_back(id);
    return from_core(check_node_constraints(graph, id, ConstraintPasses::AtOnce));
}

// Only the constraints on key are checked now, but the queue takes the node's id alone, so the
// existence pass at the end looks at the node and not just at this key.
CypherResult<void> check_node_key_now(const GraphView& graph, NodeId id, std::string_view key) {
    if (!existence_deferred()) return from_core(check_node_property_constraints(graph, id, key));
    if (any_existence_constraint_on(graph, false)) t_noted.existence_nodes.push_back(id);
    return from_core(check_node_property_constraints(graph, id, key, ConstraintPasses::AtOnce));
}

CypherResult<void> check_edge_now(const GraphView& graph, EdgeId id) {
    if (!existence_deferred()) return from_core(check_edge_constraints(graph, id));
    if (any_existence_constraint_on(graph, true)) t_noted.existence_edges.push_back(id);
    return from_core(check_edge_constraints(graph, id, ConstraintPasses::AtOnce));
}

void note_written_node(const GraphView& graph, NodeId id) {
    // The scope count is tested first because it is cheap; the second test walks the constraints.
    // Skipping unconstrained graphs keeps the lists from growing for nothing.
    if (t_noted.open_scopes == 0 || !node_constraints_exist(graph)) return;
    t_noted.nodes.push_back(id);
}

void note_written_edge(const GraphView& graph, EdgeId id) {
    if (t_noted.open_scopes == 0 || !edge_constraints_exist(graph)) return;
    t_noted.edges.push_back(id);
}

// Asks about constraints once for the whole batch instead of once per node.
void note_written_nodes(const GraphView& graph, std::span<const NodeId> ids) {
    if (t_noted.open_scopes == 0 || ids.empty() || !node_constraints_exist(graph)) return;
    t_noted.nodes.insert(t_noted.nodes.end(), ids.begin(), ids.end());
}

// The range excludes end: first 10 and end 13 note 10, 11 and 12. The early return for first >=
// end also keeps the subtraction below from running backwards.
void note_written_edge_range(const GraphView& graph, EdgeId first, EdgeId end) {
    if (t_noted.open_scopes == 0 || first >= end || !edge_constraints_exist(graph)) return;
    t_noted.edges.reserve(t_noted.edges.size() + (end - first));
    for (EdgeId id = first; id < end; ++id) t_noted.edges.push_back(id);
}

// The list lengths at this moment become the start marks of the scope's own tail in each of the
// four lists.
WriteCheckScope::WriteCheckScope(Ends ends)
    : ends_(ends),
      nodes_from_(t_noted.nodes.size()),
      edges_from_(t_noted.edges.size()),
      existence_nodes_from_(t_noted.existence_nodes.size()),
      existence_edges_from_(t_noted.existence_edges.size()) {
    ++t_noted.open_scopes;
    if (ends_ == Ends::Statement) ++t_noted.statement_scopes;
}

// When a write fails and the scope is left early, this removes its notes so that they do not leak
// into an outer scope's check.
WriteCheckScope::~WriteCheckScope() {
    close();
}

// Runs at most once in effect: finish calls it and the destructor calls it again, so the flag
// keeps the counters from being lowered twice.
void WriteCheckScope::close() noexcept {
    if (!open_) return;
    open_ = false;
    --t_noted.open_scopes;
    if (ends_ == Ends::Statement) --t_noted.statement_scopes;
    // The minimum makes resize shrink only. If a list were already shorter than the mark, a plain
    // resize would fill it up with made-up zero ids.
    t_noted.nodes.resize(std::min(nodes_from_, t_noted.nodes.size()));
    t_noted.edges.resize(std::min(edges_from_, t_noted.edges.size()));
    t_noted.existence_nodes.resize(std::min(existence_nodes_from_, t_noted.existence_nodes.size()));
    t_noted.existence_edges.resize(std::min(existence_edges_from_, t_noted.existence_edges.size()));
}

CypherResult<void> WriteCheckScope::finish(const GraphView& graph) {
    // A scope that is already closed has no notes left, so a second finish reports success.
    if (!open_) return {};
    // A call inside a statement leaves the existence of what it wrote to the statement's end.
    const bool defer = ends_ == Ends::Call && t_noted.statement_scopes != 0;
    CoreResult<void> ok;
    if (t_noted.nodes.size() > nodes_from_ || t_noted.edges.size() > edges_from_) {
        const auto nodes = distinct_tail(t_noted.nodes, nodes_from_);
        const auto edges = distinct_tail(t_noted.edges, edges_from_);
        // The AtOnce passes come first, and entities join the existence queue only if these
        // succeed.
        ok = check_written_entities(graph, nodes, edges, ConstraintPasses::AtOnce);
        // nodes is a view into t_noted.nodes; the insert grows a different vector, so the view
        // stays valid.
        if (ok && !nodes.empty() && any_existence_constraint_on(graph, false))
            t_noted.existence_nodes.insert(t_noted.existence_nodes.end(), nodes.begin(), nodes.end());
        if (ok && !edges.empty() && any_existence_constraint_on(graph, true))
            t_noted.existence_edges.insert(t_noted.existence_edges.end(), edges.begin(), edges.end());
    }
    // Reached by a statement scope, or by a call with no statement around it. The queue may hold
    // entries even when nothing was noted above, since check_node_now and its siblings add to it
    // directly.
    if (ok && !defer && (t_noted.existence_nodes.size() > existence_nodes_from_ ||
                         t_noted.existence_edges.size() > existence_edges_from_)) {
        ok = check_written_entities(graph, distinct_tail(t_noted.existence_nodes, existence_nodes_from_),
                                    distinct_tail(t_noted.existence_edges, existence_edges_from_),
                                    ConstraintPasses::Existence);
    }
    // What a deferring call noted for existence stays for the statement; everything else goes.
    if (defer && ok) {
        // Moving the marks to the end makes close keep the entries. With a mark of 2 and three
        // entries added, the mark becomes 5 and the resize to 5 removes nothing. After a failure
        // the marks stay put and close drops them.
        existence_nodes_from_ = t_noted.existence_nodes.size();
        existence_edges_from_ = t_noted.existence_edges.size();
    }
    close();
    return from_core(std::move(ok));
}

// ---- creation ----------------------------------------------------------------------------------------------

CypherResult<NodeId> create_node_checked(GraphView& graph, std::span<const std::string> labels,
                                         const PropertyValue::Map& properties, CheckAt at) {
    // Work is charged before the graph is touched, here and in the other creating and
    // property-setting functions that charge for it.
    PELMANOR_CHECK(charge_work(1));
    auto id = graph.create_node(labels, properties);
    if (!id) return cypher_fail(CypherError(std::move(id.error())));
    // With any other CheckAt nothing is noted, so the scope will not check this node and that task
    // stays with the caller.
    if (at == CheckAt::ScopeEnd) note_written_node(graph, *id);
    return *id;
}

CypherResult<EdgeId> create_edge_checked(GraphView& graph, NodeId source, NodeId target, std::string_view type,
                                         const PropertyValue::Map& properties, CheckAt at) {
    PELMANOR_CHECK(charge_work(1));
    auto id = graph.create_edge(source, target, type, properties);
    if (!id) return cypher_fail(CypherError(std::move(id.error())));
    if (at == CheckAt::ScopeEnd) note_written_edge(graph, *id);
    return *id;
}

CypherResult<void> create_node_batch_checked(WriteTransaction& tx, std::span<const WriteTransaction::NodeToCreate> nodes,
                                           std::vector<NodeId>* ids) {
    // One unit of work for each node, charged for the whole batch at once.
    PELMANOR_CHECK(charge_work(nodes.size()));
    std::vector<NodeId> own;
    const bool noting = t_noted.open_scopes != 0 && node_constraints_exist(tx);
    // The new ids are needed if the caller wants them or if they must be noted. A local list
    // serves the second case alone; when neither holds, a null pointer is passed.
    std::vector<NodeId>* made = ids != nullptr ? ids : (noting ? &own : nullptr);
    // The caller's list may already hold ids, and only those appended by this batch are noted:
    // with 4 before and 3 added, the last 3.
    const std::size_t from = made != nullptr ? made->size() : 0;
    auto ok = tx.create_node_batch(nodes, made);
    // Comes before the result is looked at, so ids the batch delivered before failing are noted as
    // well.
    if (noting) note_written_nodes(tx, std::span<const NodeId>(*made).subspan(from));
    return from_core(std::move(ok));
}

CypherResult<void> create_edge_batch_checked(WriteTransaction& tx,
                                           std::span<const WriteTransaction::EdgeToCreate> edges) {
    PELMANOR_CHECK(charge_work(edges.size()));
    // The batch returns no ids, so the range is taken from the next free id before and after it.
    // This relies on edges getting consecutive ids and on nothing else creating edges in between.
    const EdgeId first = tx.graph().next_edge_id();
    auto ok = tx.create_edge_batch(edges);
    note_written_edge_range(tx, first, tx.graph().next_edge_id());
    return from_core(std::move(ok));
}

CypherResult<void> create_edges_checked(WriteTransaction& tx, std::string_view type,
                                      std::span<const std::pair<NodeId, NodeId>> ends) {
    PELMANOR_CHECK(charge_work(ends.size()));
    const EdgeId first = tx.graph().next_edge_id();
    auto ok = tx.create_edges(type, ends);
    // Noted whatever the outcome: if nothing was created, both ends of the range are equal and the
    // call does nothing.
    note_written_edge_range(tx, first, tx.graph().next_edge_id());
    return from_core(std::move(ok));
}

// ---- properties and labels -----------------------------------------------------------------------------------

CypherResult<void> set_node_properties_checked(GraphView& graph, NodeId id, const PropertyValue::Map& properties,
                                               CheckAt at) {
    PELMANOR_CHECK(charge_work(1));
    // A failed write returns here and is not noted.
    if (auto ok = graph.set_node_properties(id, properties); !ok) return from_core(std::move(ok));
    if (at == CheckAt::ScopeEnd) note_written_node(graph, id);
    return {};
}

CypherResult<void> set_edge_properties_checked(GraphView& graph, EdgeId id, const PropertyValue::Map& properties,
                                               CheckAt at) {
    PELMANOR_CHECK(charge_work(1));
    if (auto ok = graph.set_edge_properties(id, properties); !ok) return from_core(std::move(ok));
    if (at == CheckAt::ScopeEnd) note_written_edge(graph, id);
    return {};
}

// change gets the property block in place and tells whether it altered anything; a false answer is
// passed on to the caller and leaves the entity unnoted. It runs at most once, and not at all when
// the record cannot be had.
CypherResult<bool> edit_properties_checked(GraphView& graph, bool is_edge, std::uint64_t id,
                                         absl::FunctionRef<bool(CompactProps&)> change) {
    PELMANOR_CHECK(charge_work(1));
    bool written = false;
    if (is_edge) {
        graph.before_edge_change(id);
        auto rec = graph.edge_mut(id);
        if (rec) written = change((*rec)->properties);
        // Called even when edge_mut failed, so that every before call has its after call; the
        // error is returned only then.
        graph.after_edge_change(id);
        if (!rec) return cypher_fail(CypherError(std::move(rec.error())));
        if (written) note_written_edge(graph, id);
    } else {
        graph.before_node_change(id);
        auto rec = graph.node_mut(id);
        if (rec) written = change((*rec)->properties);
        // The same pairing as for edges: the closing call precedes the error return.
        graph.after_node_change(id);
        if (!rec) return cypher_fail(CypherError(std::move(rec.error())));
        if (written) note_written_node(graph, id);
    }
    return written;
}

CypherResult<bool> write_property_checked(GraphView& graph, bool is_edge, std::uint64_t id, InternId key,
                                        std::optional<PropertyValue> value) {
    PELMANOR_CHECK(charge_work(1));
    // The block would keep text that is not UTF-8 but never give it back: refused before anything changes.
    if (value) {
        const Interner& names = graph.interner();
        // A key id outside the interner gets an empty name, which avoids a lookup past its end.
        const std::string_view name = key < names.len() ? std::string_view(names.name(key)) : std::string_view();
        if (auto ok = check_property_text(name, *value); !ok) return cypher_fail(CypherError(std::move(ok.error())));
    }
    return edit_properties_checked(graph, is_edge, id, [&](CompactProps& properties) {
        // No value means removal. Removing a key that is not there yields false, so the caller
        // learns that nothing changed and no check is queued.
        if (!value) return properties.remove(key).has_value();
        // The value is moved out, which is fine only because edit_properties_checked calls this
        // function no more than once.
        properties.insert(key, std::move(*value));
        return true;
    });
}

CypherResult<void> write_node_fields_checked(GraphView& graph, NodeId id, std::span<const std::string> names,
                                           std::span<const InternId> keys,
                                           std::span<std::optional<PropertyValue>> values) {
    // The three spans run in parallel: names[f], keys[f] and values[f] describe one field, and an
    // empty value skips it. All texts are checked in this first loop, so a bad one in the last
    // field is refused before the first field is written.
    for (std::size_t f = 0; f < names.size(); ++f) {
        if (!values[f]) continue;
        if (auto ok = check_property_text(names[f], *values[f]); !ok) return from_core(std::move(ok));
    }
    bool any = false;
    for (std::size_t f = 0; f < names.size(); ++f) {
        if (!values[f]) continue;
        graph.before_node_property_change(id, names[f]);
        auto record = graph.node_mut(id);
        if (!record) {
            // The change opened above has to be closed on the error path too.
            graph.after_node_property_change(id, names[f]);
            return cypher_fail(CypherError(std::move(record.error())));
        }
        (*record)->properties.insert(keys[f], std::move(*values[f]));
        graph.after_node_property_change(id, names[f]);
        any = true;
    }
    // One note per node is enough however many fields were written, as the check goes by id.
    if (any) note_written_node(graph, id);
    return {};
}

CoreResult<void> add_label_checked(GraphView& graph, NodeId id, std::string_view label, CheckAt at) {
    auto ok = graph.add_label(id, label);
    // A new label can bring the node under constraints that did not apply to it before, so it is
    // noted like a property write.
    if (ok && at == CheckAt::ScopeEnd) note_written_node(graph, id);
    return ok;
}

CoreResult<void> remove_label_checked(GraphView& graph, NodeId id, std::string_view label) {
    // Removing a label lifts that label's constraints and touches no other, so there is nothing to check.
    return graph.remove_label(id, label);
}

// ---- deletion ------------------------------------------------------------------------------------------------

CoreResult<void> delete_node_write(GraphView& graph, NodeId id, bool detach) {
    return detach ? graph.detach_delete_node(id) : graph.delete_node(id);
}

CoreResult<void> delete_edge_write(GraphView& graph, EdgeId id) {
    return graph.delete_edge(id);
}

CoreResult<void> detach_delete_nodes_write(GraphView& graph, std::span<const NodeId> ids) {
    return graph.detach_delete_nodes(ids);
}

// False means there was nothing to delete: a node that is already gone is not an error, and no
// statistics change. Other errors are passed on.
CypherResult<bool> delete_node_counted(GraphView& graph, NodeId id, bool detach) {
    PELMANOR_CHECK(charge_work(1));
    auto gone = [](const CoreError& e) {
        return e.kind == CoreErrorKind::NodeNotFound || e.kind == CoreErrorKind::EdgeNotFound;
    };
    std::uint64_t edges = 0;
    if (detach) {
        // The relationships have to be counted before the deletion, because afterwards they can no
        // longer be listed.
        auto listed = graph.edges_of_type(id, Direction::Both, std::nullopt);
        if (!listed) {
            if (gone(listed.error())) return false;
            return cypher_fail(std::move(listed.error()));
        }
        // A self-loop is listed twice.
        std::sort(listed->begin(), listed->end());
        // unique moves the distinct ids to the front and returns their end, so 4, 7, 7 counts as
        // 2.
        edges = static_cast<std::uint64_t>(std::unique(listed->begin(), listed->end()) - listed->begin());
    }
    if (auto ok = delete_node_write(graph, id, detach); !ok) {
        if (gone(ok.error())) return false;
        return cypher_fail(std::move(ok.error()));
    }
    // Counted only after the deletion succeeded. Without detach the number is still 0 and this
    // line is skipped.
    if (edges != 0) statistics_add(StatCounter::RelationshipsDeleted, edges);
    statistics_add(StatCounter::NodesDeleted);
    return true;
}

}  // namespace pelmanor
