/*
 * Turns the change events of a finished statement into query parameters and runs the active
 * triggers' statements with them. The events are first sorted into lists and maps by kind of
 * change, with the created relationships looked up in the graph as it stands after the statement.
 * That one result is then installed as the thread's query parameters for each trigger in turn,
 * with the trigger's own parameters laid over it. The caller's parameters are put back after each
 * trigger, and the first failure ends the firing.
 */
#include "cypher/session/trigger_firing.h"

#include <chrono>
#include <fmt/format.h>

#include "core/graph/graph_view.h"
#include "cypher/exec/query_state.h"
#include "cypher/exec/row.h"
#include "cypher/value/value_store.h"

namespace pelmanor {

namespace {

// Deleted elements are reported with ids of their own, beyond every stored id.
constexpr std::uint64_t kFirstDeletedId = (std::uint64_t{1} << 62) + 1;

// Counts the calls of change_parameters on this thread and is reported as transactionId, so the
// first firing on any thread reports 1.
thread_local std::uint64_t firing_counter = 0;

PropertyValue::Map property_map(const NamedProperties& props) {
    PropertyValue::Map out;
    for (const auto& [key, value] : props) out.insert_or_assign(key, value);
    return out;
}

// An absent value still yields an entry, so the change maps hold both "old" and "new" whichever
// side is missing.
Value stored_or_null(const OptValue& v) {
    return v ? value_from_property(*v) : Value();
}

// Appends to the list under `key` of a map whose values are lists, creating the list on first use.
void append_under(ValueMap& map, const std::string& key, Value item) {
    Value* list = map.find(key);
    if (list == nullptr) {
        map.insert(key, Value::list({}));
        // The first lookup found nothing, so the pointer has to be fetched again to reach the list
        // now stored in the map.
        list = map.find(key);
    }
    list->mut_list().push_back(std::move(item));
}

}  // namespace

ValueMap change_parameters(std::span<const ChangeEvent> events, const GraphView& view) {
    Value::List created_nodes;
    Value::List deleted_nodes;
    Value::List deleted_edges;
    ValueMap assigned_labels;
    ValueMap removed_labels;
    ValueMap assigned_node_props;
    ValueMap removed_node_props;
    ValueMap assigned_edge_props;
    ValueMap removed_edge_props;
    std::uint64_t deletions = 0;

    for (const ChangeEvent& event : events) {
        if (auto* e = std::get_if<NodeCreatedEvent>(&event)) {
            created_nodes.push_back(Value::node_ref(e->id));
        } else if (auto* e = std::get_if<NodeDeletedEvent>(&event)) {
            // Nodes and relationships draw on one counter in event order, so no two deleted
            // elements of a firing share an id: a node deleted first gets 2^62 + 1 and a
            // relationship deleted next 2^62 + 2. Labels and properties come from the event, not
            // from the view.
            deleted_nodes.push_back(Value::node(NodeValue{kFirstDeletedId + deletions++, e->labels,
                                                          property_map(e->properties)}));
        } else if (auto* e = std::get_if<EdgeDeletedEvent>(&event)) {
            deleted_edges.push_back(Value::edge(EdgeValue{kFirstDeletedId + deletions++, e->edge_type, e->source,
                                                          e->target, property_map(e->properties)}));
        } else if (auto* e = std::get_if<LabelAddedEvent>(&event)) {
            append_under(assigned_labels, e->label, Value::node_ref(e->id));
        } else if (auto* e = std::get_if<LabelRemovedEvent>(&event)) {
            append_under(removed_labels, e->label, Value::node_ref(e->id));
        } else if (auto* e = std::get_if<NodePropertyChangedEvent>(&event)) {
            ValueMap change;
            change.insert("node", Value::node_ref(e->id));
            change.insert("key", Value::string(e->key));
            change.insert("old", stored_or_null(e->old_value));
            change.insert("new", stored_or_null(e->new_value));
            // The presence of a new value picks the map: a change from 1 to 2 goes under assigned
            // with old 1 and new 2, a removal under removed with a null new. Repeated changes of
            // one key stay separate entries in event order.
            append_under(e->new_value ? assigned_node_props : removed_node_props, e->key,
                         Value::map(std::move(change)));
        } else if (auto* e = std::get_if<EdgePropertyChangedEvent>(&event)) {
            ValueMap change;
            change.insert("key", Value::string(e->key));
            change.insert("relationshipId", Value::integer(static_cast<std::int64_t>(e->id)));
            change.insert("old", stored_or_null(e->old_value));
            change.insert("new", stored_or_null(e->new_value));
            append_under(e->new_value ? assigned_edge_props : removed_edge_props, e->key,
                         Value::map(std::move(change)));
        }
    }

    // Relationships created and deleted again within the statement are left out.
    Value::List created_edges;
    // A second pass because the event supplies only the id here; type and end points are read from
    // the view's record.
    for (const ChangeEvent& event : events) {
        const auto* e = std::get_if<EdgeCreatedEvent>(&event);
        if (e == nullptr) continue;
        auto rec = view.edge(e->id);
        if (!rec) continue;
        const EdgeRecord& r = rec->get();
        created_edges.push_back(Value::edge_ref(e->id, r.edge_type, r.source, r.target));
    }

    ++firing_counter;
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 gives 0 instead of a negative time.
    const std::int64_t millis = std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());

    // Every key is present even when its list or map is empty, so a trigger's query can name any
    // of them. The keys are the names those queries use.
    ValueMap out;
    out.insert("createdNodes", Value::list(std::move(created_nodes)));
    out.insert("createdRelationships", Value::list(std::move(created_edges)));
    out.insert("deletedNodes", Value::list(std::move(deleted_nodes)));
    out.insert("deletedRelationships", Value::list(std::move(deleted_edges)));
    out.insert("assignedLabels", Value::map(std::move(assigned_labels)));
    out.insert("removedLabels", Value::map(std::move(removed_labels)));
    out.insert("assignedNodeProperties", Value::map(std::move(assigned_node_props)));
    out.insert("removedNodeProperties", Value::map(std::move(removed_node_props)));
    out.insert("assignedRelationshipProperties", Value::map(std::move(assigned_edge_props)));
    out.insert("removedRelationshipProperties", Value::map(std::move(removed_edge_props)));
    out.insert("transactionId", Value::integer(static_cast<std::int64_t>(firing_counter)));
    out.insert("commitTime", Value::integer(millis));
    return out;
}

CypherResult<void> fire_triggers(std::span<const ChangeEvent> events, GraphView& view,
                                 std::span<const Trigger> triggers) {
    // Built once before the first trigger runs, so all triggers get the same changes and the same
    // transactionId, whatever earlier triggers do to the graph.
    const ValueMap changes = change_parameters(events, view);
    for (const Trigger& trigger : triggers) {
        // Firing follows a successful run of the plan, so triggers that select the rollback phase
        // are passed over; a missing or non-string phase still fires.
        if (const Value* phase = trigger.selector.find("phase");
            phase != nullptr && phase->is(ValueKind::String) && phase->as_string() == "rollback") {
            continue;
        }
        QueryParameters params;
        for (const auto& [key, value] : changes) params.insert_or_assign(key, value);
        // Laid in second, so a trigger parameter named like a change entry, say commitTime, wins
        // for that trigger only.
        for (const auto& [key, value] : trigger.params) params.insert_or_assign(key, value);

        QueryParameters saved = current_query_parameters();
        set_query_parameters(std::move(params));
        auto ran = run_trigger_statement(view, trigger.query);
        // Restored before the outcome is looked at, so a failing trigger also leaves the caller's
        // parameters in place.
        set_query_parameters(std::move(saved));
        if (!ran) {
            return cypher_fail(
                CypherError::runtime(fmt::format("trigger `{}` failed: {}", trigger.name, ran.error().to_string())));
        }
    }
    return {};
}

}  // namespace pelmanor
