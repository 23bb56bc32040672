/*
 * Turns runtime values into storable properties and carries out property and label changes on the
 * one node or relationship that a row's variable designates. A property change reads the entity's
 * current set from the graph, edits that copy and stores it whole through the checked writers with
 * CheckAt::Caller, so the constraint check stays with the code here or its caller. The row's
 * variable is then pointed at the entity again, and the constraints are checked last, against what
 * was written. Errors travel back as results, and a step that fails does not take back the writes
 * before it.
 */
#include "cypher/writes/property_writes.h"

#include <fmt/format.h>

#include <algorithm>

#include "cypher/eval/evaluator.h"
#include "cypher/exec/result_set.h"
#include "cypher/value/value_store.h"
#include "cypher/writes/checked_writes.h"

namespace pelmanor {

namespace {

// Only the presence of the four keys is tested: the values under them are not looked at, and
// further keys do no harm.
bool is_point_map(const Value::Map& m) {
    return m.contains("x") && m.contains("y") && m.contains("srid") && m.contains("crs");
}

CypherError invalid_property_type() {
    return CypherError::type("InvalidPropertyType");
}

// A node, relationship, reference or path anywhere inside the value.
bool holds_graph_element(const Value& v) {
    // The search goes through nested lists and map values and stops at the first hit; an empty
    // list or map holds none.
    switch (v.kind()) {
        case ValueKind::Node:
        case ValueKind::Edge:
        case ValueKind::NodeRef:
        case ValueKind::EdgeRef:
        case ValueKind::Path: return true;
        case ValueKind::List:
            for (const Value& e : v.as_list()) {
                if (holds_graph_element(e)) return true;
            }
            return false;
        case ValueKind::Map:
            for (const auto& entry : v.as_map()) {
                if (holds_graph_element(entry.second)) return true;
            }
            return false;
        default: return false;
    }
}

}  // namespace

// Null falls to the default and is accepted, and so is an empty list. Lists are walked to any
// depth, so [[1, 2], [3]] passes while [1, node] fails at its second element. Acceptance is a test
// of kinds only, which is why storable_property can still refuse a value that passed here.
bool is_valid_property_value(const Value& v) {
    switch (v.kind()) {
        case ValueKind::List:
            for (const Value& e : v.as_list()) {
                if (!is_valid_property_value(e)) return false;
            }
            return true;
        case ValueKind::Map: return is_point_map(v.as_map());
        case ValueKind::Node:
        case ValueKind::Edge:
        case ValueKind::NodeRef:
        case ValueKind::EdgeRef:
        case ValueKind::Path: return false;
        default: return true;
    }
}

bool property_values_equal(const PropertyValue& a, const PropertyValue& b) {
    return a == b;
}

CypherResult<PropertyValue> storable_property(const Value& v) {
    auto stored = property_from_value(v);
    if (!stored) return cypher_fail(invalid_property_type());
    return std::move(*stored);
}

// Conversion is tried first, so the search for a graph element is paid only by entries that
// failed. The fallback covers the entry as a whole: when [1, node] cannot be converted, one null
// is kept, not a list with a gap.
CypherResult<PropertyValue> map_entry_property(const Value& v) {
    auto stored = property_from_value(v);
    if (stored) return std::move(*stored);
    // Graph elements have no stored form and are kept as a null; anything else the store cannot keep is
    // refused rather than silently replaced.
    if (!holds_graph_element(v)) return cypher_fail(invalid_property_type());
    return PropertyValue();
}

CypherResult<PropertyValue::Map> property_map_from_value(const Value& v, const GraphView& graph) {
    switch (v.kind()) {
        case ValueKind::Map: {
            PropertyValue::Map out;
            for (const auto& [key, value] : v.as_map()) {
                // Nulls are dropped before conversion, which keeps them apart from the stored null
                // of a graph element: {a: 1, b: null, c: node} gives no entry for b, but a null
                // under c when the node has no stored form.
                if (value.is_null()) continue;
                auto stored = map_entry_property(value);
                if (!stored) return cypher_fail(std::move(stored.error()));
                out.emplace_hint(out.end(), key, std::move(*stored));
            }
            return out;
        }
        // A full node or relationship carries its own properties, so these two cases give them as
        // the value holds them, without reading the graph; the reference cases below read the
        // current record and can fail when it cannot be had.
        case ValueKind::Node: return v.as_node().properties;
        case ValueKind::Edge: return v.as_edge().properties;
        case ValueKind::NodeRef: return node_properties_map(graph, v.as_node_ref());
        case ValueKind::EdgeRef: return edge_properties_map(graph, v.as_edge_ref().id);
        default:
            return cypher_fail(
                CypherError::type(fmt::format("expected map for properties, got {}", value_type_name(v))));
    }
}

CypherResult<PropertyValue::Map> pattern_properties(const std::optional<Expr>& properties, const Row& row,
                                                    const GraphView& graph, const Frame& frame) {
    if (!properties) return PropertyValue::Map{};
    auto v = eval_expr(*properties, row, graph, frame);
    if (!v) return cypher_fail(std::move(v.error()));
    return property_map_from_value(*v, graph);
}

void count_property_set() {
    statistics_add(StatCounter::PropertiesSet, 1);
}

void add_properties_set(std::uint64_t n) {
    if (n != 0) statistics_add(StatCounter::PropertiesSet, n);
}

void count_relationship_created() {
    statistics_add(StatCounter::RelationshipsCreated, 1);
}

// Kind and id are copied, but the slot pointer borrows the row's cell, so it must not outlive the
// row. A slot beyond the end of the row counts as absent, like a null cell.
RowEntity row_entity(const Row& row, const Frame& frame, std::string_view variable) {
    const auto slot = frame_slot_of(frame, variable);
    if (!slot || *slot >= row.size()) return {};
    const Slot& cell = row[*slot];
    switch (cell.tag()) {
        case SlotTag::Null: return {};
        case SlotTag::NodeRef: return {RowEntity::Kind::Node, cell.as_node_ref(), &cell};
        case SlotTag::EdgeRef: return {RowEntity::Kind::Edge, cell.edge_id(), &cell};
        case SlotTag::Boxed: {
            const Value& v = cell.boxed_value();
            if (v.is_null()) return {};
            // A boxed value may still designate an entity, so it is asked for a node id and then a
            // relationship id before it counts as Other, whose id of 0 has no meaning.
            if (auto n = v.node_id()) return {RowEntity::Kind::Node, *n, &cell};
            if (auto e = v.edge_id()) return {RowEntity::Kind::Edge, *e, &cell};
            return {RowEntity::Kind::Other, 0, &cell};
        }
        default: return {RowEntity::Kind::Other, 0, &cell};
    }
}

CypherResult<PropertyValue::Map> node_properties_map(const GraphView& graph, NodeId id) {
    auto record = graph.node(id);
    if (!record) return cypher_fail(std::move(record.error()));
    // The record is turned into a temporary value to get its properties by name; the map is then
    // moved out of that temporary, so the stored record is not touched.
    Value node = node_value_from_record(graph, **record);
    return std::move(node.mut_node().properties);
}

CypherResult<PropertyValue::Map> edge_properties_map(const GraphView& graph, EdgeId id) {
    auto record = graph.edge(id);
    if (!record) return cypher_fail(std::move(record.error()));
    Value edge = edge_value_from_record(graph, **record);
    return std::move(edge.mut_edge().properties);
}

CypherResult<void> rebind_node(Row& row, const Frame& frame, std::string_view variable, const GraphView& graph,
                               NodeId id) {
    // The lookup comes before the slot is touched, so a failure leaves the row as it was, and a
    // missing entity is reported even when the frame has no slot for the variable.
    auto record = graph.node(id);
    if (!record) return cypher_fail(std::move(record.error()));
    if (auto slot = frame_slot_of(frame, variable); slot && *slot < row.size()) {
        row.set(*slot, Slot::node_ref(id));
    }
    return {};
}

CypherResult<void> rebind_edge(Row& row, const Frame& frame, std::string_view variable, const GraphView& graph,
                               EdgeId id) {
    auto record = graph.edge(id);
    if (!record) return cypher_fail(std::move(record.error()));
    if (auto slot = frame_slot_of(frame, variable); slot && *slot < row.size()) {
        // A relationship reference carries its type and both ends besides the id, so they are
        // taken from the record just read.
        const EdgeRecord& e = **record;
        row.set(*slot, Slot::edge_ref(id, e.edge_type, e.source, e.target));
    }
    return {};
}

// The entity must be a node or a relationship: whatever is not a node is handled as a
// relationship, so callers must sort out Absent and Other first.
CypherResult<void> change_properties(GraphView& graph, const RowEntity& entity,
                                     const std::vector<PropertyChange>& changes) {
    auto current = entity.is_node() ? node_properties_map(graph, entity.id) : edge_properties_map(graph, entity.id);
    if (!current) return cypher_fail(std::move(current.error()));
    bool changed = false;
    for (const auto& [key, value] : changes) {
        if (!value) {
            // Removing a key the entity lacks changes nothing and does not by itself cause a
            // write.
            changed |= current->erase(key) != 0;
            continue;
        }
        auto it = current->find(key);
        // Kinds are compared as well as values, so replacing a stored 1 by 1.0 is a change and is
        // written.
        if (it != current->end() && it->second.kind() == value->kind() && it->second == *value) continue;
        (*current)[key] = *value;
        changed = true;
    }
    if (!changed) return {};
    // With CheckAt::Caller nothing is noted for a later check, so whoever calls this must run the
    // constraint check itself, as write_one_property does.
    return entity.is_node() ? set_node_properties_checked(graph, entity.id, *current, CheckAt::Caller)
                            : set_edge_properties_checked(graph, entity.id, *current, CheckAt::Caller);
}

CypherResult<void> write_one_property(GraphView& graph, Row& row, const Frame& frame, std::string_view variable,
                                      const RowEntity& entity, const std::string& key,
                                      std::optional<PropertyValue> value) {
    std::vector<PropertyChange> change;
    change.emplace_back(key, std::move(value));
    if (auto ok = change_properties(graph, entity, change); !ok) return ok;
    // The count follows a successful call, not an actual change: setting a property to the value
    // it already has still adds one.
    count_property_set();
    if (entity.is_node()) {
        if (auto ok = rebind_node(row, frame, variable, graph, entity.id); !ok) return ok;
        // A node is checked only for the constraints on the key just written, while a relationship
        // below has all of its constraints checked.
        return check_node_key_now(graph, entity.id, key);
    }
    if (auto ok = rebind_edge(row, frame, variable, graph, entity.id); !ok) return ok;
    return check_edge_now(graph, entity.id);
}

CypherResult<void> change_labels(GraphView& graph, const Row& row, const Frame& frame, NodeId node,
                                 const std::vector<std::string>& labels, const std::vector<Expr>& dynamic_labels,
                                 bool add, std::string_view what) {
    // Names already handled in this call, shared by the static and dynamic labels: static A and B
    // with a dynamic "A" make two store calls and add two to the counter.
    std::vector<std::string> done;
    auto apply = [&](const std::string& label) -> CypherResult<void> {
        if (std::find(done.begin(), done.end(), label) != done.end()) return {};
        done.push_back(label);
        auto ok = add ? add_label_checked(graph, node, label, CheckAt::Caller) : remove_label_checked(graph, node, label);
        if (!ok) {
            const CoreErrorKind kind = ok.error().kind;
            // The tolerated error depends on the direction; it and a missing node fall through to
            // the counter below, while other errors return before counting.
            const CoreErrorKind tolerated = add ? CoreErrorKind::LabelAlreadyPresent : CoreErrorKind::LabelNotPresent;
            if (kind != tolerated && kind != CoreErrorKind::NodeNotFound) return cypher_fail(std::move(ok.error()));
        }
        statistics_add(add ? StatCounter::LabelsAdded : StatCounter::LabelsRemoved);
        return {};
    };
    for (const std::string& label : labels) {
        if (auto ok = apply(label); !ok) return ok;
    }
    for (const Expr& e : dynamic_labels) {
        // Each expression is evaluated after the labels before it were applied, so an error here
        // leaves those labels changed.
        auto v = eval_expr(e, row, graph, frame);
        if (!v) return cypher_fail(std::move(v.error()));
        if (v->is_null()) continue;
        if (!v->is(ValueKind::String)) {
            return cypher_fail(
                CypherError::type(fmt::format("{} must evaluate to STRING, got {}", what, value_type_name(*v))));
        }
        if (auto ok = apply(v->as_string()); !ok) return ok;
    }
    return {};
}

// Completes change_labels, which adds labels with CheckAt::Caller and passes over a missing node:
// the rebind reports that node, and only then are the constraints checked.
CypherResult<void> rebind_and_check(GraphView& graph, Row& row, const Frame& frame, std::string_view variable,
                                    const RowEntity& entity) {
    if (entity.is_node()) {
        if (auto ok = rebind_node(row, frame, variable, graph, entity.id); !ok) return ok;
        return check_node_now(graph, entity.id);
    }
    if (auto ok = rebind_edge(row, frame, variable, graph, entity.id); !ok) return ok;
    return check_edge_now(graph, entity.id);
}

}  // namespace pelmanor
