/*
 * Turns Cypher values into node and relationship ids, labels and property maps, and uses them to
 * read and change a graph. Ids taken from values are not looked up at that point, so a missing
 * record first shows when a later function asks the graph for it. Rewiring and cloning copy
 * properties through read_properties and write through the checked write functions. Statistics are
 * counted here, after the write they describe has succeeded.
 */
#include "extended/procedures/entity_operations.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "core/graph/interner.h"
#include "cypher/exec/result_set.h"
#include "cypher/procedures/procedure_frame.h"
#include "cypher/value/value_store.h"
#include "cypher/writes/checked_writes.h"
#include "cypher/writes/property_writes.h"

namespace pelmanor {

// The flag in EntityId tells a relationship (true) from a node (false), since the id alone does
// not. Any other value, null included, gives nullopt.
std::optional<EntityId> entity_of(const Value& v) {
    if (auto node = node_id_of(v)) return EntityId{false, *node};
    if (auto edge = edge_id_of(v)) return EntityId{true, *edge};
    return std::nullopt;
}

// Accepts a full node value as well as a bare reference. The id comes from the value alone;
// whether the graph holds such a node is not checked.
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

// Lets a caller loop over one value or many: [1, 2] stays as it is, 5 becomes [5] and an empty
// list stays empty. Null is not a list, so it becomes one null element.
std::vector<Value> elements_or_self(const Value& v) {
    if (v.is(ValueKind::List)) return v.as_list();
    return {v};
}

// List elements that are not strings are dropped without an error, and any value other than a
// string or list gives no names.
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

// Keeps the first occurrence of each name in its original order: A, B, A becomes A, B. The search
// is linear per name, which suits short lists.
std::vector<std::string> distinct_names(std::vector<std::string> names) {
    std::vector<std::string> out;
    out.reserve(names.size());
    for (std::string& n : names)
        if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(std::move(n));
    return out;
}

// False covers both a failed write and one that reports no change; the error itself is not passed
// on. The key is registered even when the write then fails.
bool write_entity_property(GraphView& graph, EntityId entity, std::string_view key,
                           const std::optional<PropertyValue>& value) {
    const InternId k = graph.register_property_key(key);
    // A record that cannot be had for writing is left as it is.
    auto written = write_property_checked(graph, entity.is_edge, entity.id, k, value);
    if (!written || !*written) return false;
    count_property_set();
    return true;
}

// Writes just the keys the map names; other properties of the node stay. An entry whose value has
// no property form is skipped, so that key keeps what it held.
void replace_properties_from_map(GraphView& graph, NodeId node, const Value& map) {
    if (!map.is(ValueKind::Map)) return;
    for (const auto& [key, value] : map.as_map()) {
        std::optional<PropertyValue> stored = property_from_value(value);
        if (stored) write_entity_property(graph, EntityId{false, node}, key, stored);
    }
}

CypherResult<void> add_label_if_absent(GraphView& graph, NodeId node, std::string_view label) {
    // A lookup does not register the label. If the name is unknown or the membership check fails,
    // control falls through to the write, which reports any error.
    if (auto id = graph.interner().lookup(label)) {
        if (auto has = graph.node_has_label(node, *id); has && *has) return {};
    }
    if (auto added = add_label_checked(graph, node, label); !added) return cypher_fail(CypherError(std::move(added.error())));
    statistics_add(StatCounter::LabelsAdded);
    return {};
}

// An unreadable node gives an empty list, just as an unlabelled one does, so callers that must
// tell them apart check the node first.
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

// An unreadable record gives an empty map, not an error. The names in skip are removed from the
// result, not from the graph.
PropertyValue::Map read_properties(const GraphView& graph, EntityId entity, std::span<const std::string> skip) {
    PropertyValue::Map properties;
    if (entity.is_edge) {
        auto e = graph.edge(entity.id);
        if (!e) return properties;
        properties = std::move(edge_value_from_record(graph, **e).mut_edge().properties);
    } else {
        auto n = graph.node(entity.id);
        if (!n) return properties;
        properties = std::move(node_value_from_record(graph, **n).mut_node().properties);
    }
    for (const std::string& key : skip) properties.erase(key);
    return properties;
}

// The relationship gets a new id, which is returned; the old id is no longer valid after success.
// An omitted type, source or target is taken from the old record.
CypherResult<EdgeId> recreate_edge(GraphView& graph, EdgeId id, std::optional<std::string_view> type,
                                   std::optional<NodeId> source, std::optional<NodeId> target) {
    auto e = graph.edge(id);
    if (!e) return cypher_fail(CypherError(std::move(e.error())));
    const std::string type_name = type ? std::string(*type) : graph.interner().name((*e)->edge_type);
    const NodeId from = source.value_or((*e)->source);
    const NodeId to = target.value_or((*e)->target);
    // Properties are read while the old relationship still exists. Creation comes before deletion,
    // so a failed creation leaves the old one in place.
    const PropertyValue::Map properties = read_properties(graph, EntityId{true, id});
    auto created = create_edge_checked(graph, from, to, type_name, properties);
    if (!created) return cypher_fail(CypherError(std::move(created.error())));
    if (auto deleted = delete_edge_write(graph, id); !deleted) return cypher_fail(CypherError(std::move(deleted.error())));
    count_relationship_created();
    statistics_add(StatCounter::RelationshipsDeleted);
    return *created;
}

CypherResult<NodeId> clone_node_with_edges(GraphView& graph, NodeId node, bool with_edges,
                                           std::span<const std::string> skip) {
    // Without this check an unreadable node would be cloned as a bare node, because the label and
    // property readers below return empty results on failure.
    if (auto n = graph.node(node); !n) return cypher_fail(CypherError(std::move(n.error())));
    const std::vector<std::string> labels = node_label_names(graph, node);
    auto copy = create_node_checked(graph, labels, read_properties(graph, EntityId{false, node}, skip));
    if (!copy) return cypher_fail(CypherError(std::move(copy.error())));
    statistics_add(StatCounter::NodesCreated);
    if (!with_edges) return *copy;
    // Both lists are taken before anything is copied, so a copied relationship is never copied again.
    const Direction dirs[] = {Direction::Outgoing, Direction::Incoming};
    std::vector<EdgeId> lists[2];
    for (int d = 0; d < 2; ++d)
        if (auto edges = graph.edges_of_type(node, dirs[d], std::nullopt)) lists[d] = std::move(*edges);
    for (int d = 0; d < 2; ++d) {
        const Direction dir = dirs[d];
        for (EdgeId id : lists[d]) {
            auto e = graph.edge(id);
            if (!e) continue;
            const std::string type = graph.interner().name((*e)->edge_type);
            // The end that was the original node becomes the copy and the other end stays. With
            // node 1 copied as 9, 1 to 2 gives 9 to 2, and 3 to 1 gives 3 to 9.
            const NodeId from = dir == Direction::Outgoing ? *copy : (*e)->source;
            const NodeId to = dir == Direction::Outgoing ? (*e)->target : *copy;
            auto created = create_edge_checked(graph, from, to, type, read_properties(graph, EntityId{true, id}));
            if (!created) return cypher_fail(CypherError(std::move(created.error())));
            count_relationship_created();
        }
    }
    return *copy;
}

// A relationship reference also carries its type and both ends, so the record has to be read, and
// an unreadable id returns the graph's error.
CypherResult<Value> edge_ref_value(const GraphView& graph, EdgeId id) {
    auto e = graph.edge(id);
    if (!e) return cypher_fail(CypherError(std::move(e.error())));
    return Value::edge_ref(id, (*e)->edge_type, (*e)->source, (*e)->target);
}

}  // namespace pelmanor
