/*
 * Helpers that take entities, names and types out of Cypher values and write properties and labels
 * to a graph. Ids are read from both full entities and references, so callers need not tell them
 * apart. Property writes go through write_entity_property, which brackets the change with the
 * graph's before and after hooks and updates the query statistics.
 */
#include "cypher/procedures/apoc/entity_operations.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "core/graph/interner.h"
#include "cypher/exec/result_set.h"
#include "cypher/operators/property_writes.h"
#include "cypher/procedures/apoc/procedure_frame.h"
#include "cypher/value/value_store.h"

namespace pelmanor {

// The flag in the result tells node ids from edge ids, and write_entity_property relies on it to
// choose the record. Any other value, null included, gives nothing.
std::optional<EntityId> entity_of(const Value& v) {
    if (auto node = node_id_of(v)) return EntityId{false, *node};
    if (auto edge = edge_id_of(v)) return EntityId{true, *edge};
    return std::nullopt;
}

std::optional<NodeId> node_id_of(const Value& v) {
    if (v.is(ValueKind::Node)) return v.as_node().id;
    if (v.is(ValueKind::NodeRef)) return v.as_node_ref();
    return std::nullopt;
}

std::optional<EdgeId> edge_id_of(const Value& v) {
    if (v.is(ValueKind::Edge)) return v.as_edge().id;
    if (v.is(ValueKind::EdgeRef)) return v.as_edge_ref().id;
    return std::nullopt;
}

// Null is not a list, so it comes back as one element holding null rather than as an empty vector.
std::vector<Value> elements_or_self(const Value& v) {
    if (v.is(ValueKind::List)) return v.as_list();
    return {v};
}

// List elements that are not strings are skipped silently, and a value that is neither string nor
// list gives no names.
std::vector<std::string> label_names_from_value(const Value& v) {
    std::vector<std::string> names;
    if (v.is(ValueKind::String)) {
        names.emplace_back(v.as_string());
    } else if (v.is(ValueKind::List)) {
        for (const Value& e : v.as_list())
            if (e.is(ValueKind::String)) names.emplace_back(e.as_string());
    }
    return names;
}

// Keeps the first occurrence and the order: B, A, B becomes B, A. Each name is searched for among
// those kept, so the cost grows with the square of the count.
std::vector<std::string> distinct_names(std::vector<std::string> names) {
    std::vector<std::string> out;
    out.reserve(names.size());
    for (std::string& n : names)
        if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(std::move(n));
    return out;
}

// An empty value removes the key. The result is true for every set on an existing record, even
// with an equal value, but for a removal only if the key was there. A missing record gives false,
// though both hooks still run.
bool write_entity_property(GraphView& graph, EntityId entity, std::string_view key,
                           const std::optional<PropertyValue>& value) {
    const InternId k = graph.register_property_key(key);
    bool written = false;
    auto change = [&](auto& record) {
        if (value) {
            record.properties.insert(k, *value);
            written = true;
        } else {
            written = record.properties.remove(k).has_value();
        }
    };
    if (entity.is_edge) {
        graph.before_edge_change(entity.id);
        if (auto rec = graph.edge_mut(entity.id)) change(**rec);
        graph.after_edge_change(entity.id);
    } else {
        graph.before_node_change(entity.id);
        if (auto rec = graph.node_mut(entity.id)) change(**rec);
        graph.after_node_change(entity.id);
    }
    if (written) count_property_set();
    return written;
}

// Keys that the map lacks keep their values on the node: {a: 1} written over {a: 0, b: 2} leaves
// {a: 1, b: 2}. An argument that is not a map changes nothing.
void replace_properties_from_map(GraphView& graph, NodeId node, const Value& map) {
    if (!map.is(ValueKind::Map)) return;
    for (const auto& [key, value] : map.as_map()) {
        std::optional<PropertyValue> stored = property_from_value(value);
        // Without this test, a value that cannot be stored would reach write_entity_property as
        // empty and delete the key.
        if (stored) write_entity_property(graph, EntityId{false, node}, key, stored);
    }
}

CypherResult<void> add_label_if_absent(GraphView& graph, NodeId node, std::string_view label) {
    // A name the interner does not know cannot be on the node, so the check is skipped. If the
    // check itself fails, add_label decides the outcome.
    if (auto id = graph.interner().lookup(label)) {
        if (auto has = graph.node_has_label(node, *id); has && *has) return {};
    }
    if (auto added = graph.add_label(node, label); !added) return cypher_fail(CypherError(std::move(added.error())));
    statistics_add(StatCounter::LabelsAdded);
    return {};
}

// A node that is not found gives an empty list, the same as a node without labels.
std::vector<std::string> node_label_names(const GraphView& graph, NodeId node) {
    std::vector<std::string> names;
    auto record = graph.node(node);
    if (!record) return names;
    const Interner& interner = graph.interner();
    for (InternId l : (*record)->labels) names.push_back(interner.name(l));
    return names;
}

CypherResult<std::string> relationship_type_argument(const ProcedureInvocation& call, std::size_t index,
                                                     const Row& row) {
    auto type = procedure_argument_value(call, index, row);
    if (!type) return cypher_fail(std::move(type.error()));
    if (!type->is(ValueKind::String))
        return cypher_fail(
            CypherError::type(fmt::format("relationship type must be a STRING, got {}", value_type_name(*type))));
    return std::string(type->as_string());
}

CypherResult<Value> edge_ref_value(const GraphView& graph, EdgeId id) {
    auto e = graph.edge(id);
    if (!e) return cypher_fail(CypherError(std::move(e.error())));
    return Value::edge_ref(id, (*e)->edge_type, (*e)->source, (*e)->target);
}

}  // namespace pelmanor
