// Functions over nodes, relationships and paths: identifiers, labels, types, keys, properties, endpoints and
// the elements of a path. They read only the values they are given.

#include "cypher/functions/builtin_bodies.h"
#include "cypher/value/value_store.h"

namespace pelmanor {

// Answers questions about nodes, relationships, paths and maps by reading the argument values. The
// bodies index args without a size test because the argument count is checked beforehand. A Null
// entity gives Null and a value of an unsuitable kind gives a type failure, with the kind tested
// before its contents are read. fn_keys, fn_properties and fn_property_exists share
// entity_properties for nodes and relationships and treat maps on a branch of their own.
CypherResult<Value> fn_id(std::string_view name, Args args) {
    const Value& v = args[0];
    if (v.is_null()) return Value();
    std::optional<std::uint64_t> id = v.node_id();
    if (!id) id = v.edge_id();
    if (!id) {
        // The called name is in lower case, so the message restores the mixed-case spelling for
        // names other than id.
        const std::string_view shown = name == "id" ? "id" : "elementId";
        return type_failure("{}() requires a node or relationship, got {}", shown, value_type_name(v));
    }
    // The name id gives an Integer and other names give the same number as decimal text: node 42
    // gives 42 or '42'.
    if (name == "id") return Value::integer(static_cast<std::int64_t>(*id));
    return Value::string(fmt::format_int(*id).str());
}

CypherResult<Value> fn_type(std::string_view, Args args) {
    const Value& v = args[0];
    if (v.is_null()) return Value();
    if (!v.is(ValueKind::Edge)) return type_failure("type() requires a relationship, got {}", value_type_name(v));
    return Value::string(v.as_edge().edge_type);
}

CypherResult<Value> fn_labels(std::string_view, Args args) {
    const Value& v = args[0];
    if (v.is_null()) return Value();
    if (!v.is(ValueKind::Node)) return type_failure("labels() requires a node, got {}", value_type_name(v));
    Value::List out;
    out.reserve(v.as_node().labels.size());
    for (const std::string& l : v.as_node().labels) out.push_back(Value::string(l));
    return Value::list(std::move(out));
}

namespace {

// The pointer borrows from v and is valid only while v lives. A Map also gives null here, so
// callers must test for it separately.
const PropertyValue::Map* entity_properties(const Value& v) {
    if (v.is(ValueKind::Node)) return &v.as_node().properties;
    if (v.is(ValueKind::Edge)) return &v.as_edge().properties;
    return nullptr;
}

}  // namespace

CypherResult<Value> fn_keys(std::string_view, Args args) {
    const Value& v = args[0];
    if (v.is_null()) return Value();
    Value::List out;
    if (v.is(ValueKind::Map)) {
        out.reserve(v.as_map().size());
        for (const auto& [k, e] : v.as_map()) out.push_back(Value::string(k));
    } else if (const PropertyValue::Map* props = entity_properties(v)) {
        out.reserve(props->size());
        for (const auto& [k, e] : *props) out.push_back(Value::string(k));
    } else {
        return type_failure("keys() requires a node, relationship, or map, got {}", value_type_name(v));
    }
    return Value::list(std::move(out));
}

CypherResult<Value> fn_properties(std::string_view, Args args) {
    const Value& v = args[0];
    if (v.is_null()) return Value();
    if (v.is(ValueKind::Map)) return v;
    const PropertyValue::Map* props = entity_properties(v);
    if (props == nullptr)
        return type_failure("properties() requires a node, relationship, or map, got {}", value_type_name(v));
    Value::Map out;
    out.reserve(props->size());
    // Stored properties are PropertyValue, not Value, so each one is converted on its way into the
    // new map.
    for (const auto& [k, p] : *props) out.push_back_sorted(k, value_from_property(p));
    return Value::map(std::move(out));
}

CypherResult<Value> fn_property_exists(std::string_view, Args args) {
    const Value& entity = args[0];
    const Value& key = args[1];
    // The key is judged before the entity: a Null key gives Null even for an unsuitable entity,
    // and a key that is not a string fails even when the entity is Null.
    if (key.is_null()) return Value();
    if (!key.is(ValueKind::String))
        return type_failure("property_exists() requires a string property name, got {}", value_type_name(key));
    if (entity.is_null()) return Value();
    if (entity.is(ValueKind::Map)) {
        const Value* found = entity.as_map().find(key.as_string());
        // A key that is present but holds Null counts as missing, so {a: null} with 'a' gives
        // false. The stored properties below follow the same rule.
        return Value::boolean(found != nullptr && !found->is_null());
    }
    const PropertyValue::Map* props = entity_properties(entity);
    if (props == nullptr)
        return type_failure("property_exists() requires a node, edge, or map, got {}", value_type_name(entity));
    auto it = props->find(key.as_string());
    return Value::boolean(it != props->end() && !it->second.is_null());
}

// The endpoint as a reference to the stored node, so that its labels and properties read from the graph.
CypherResult<Value> fn_end_node(std::string_view name, Args args) {
    const Value& v = args[0];
    const bool start = name == "startnode";
    if (v.is_null()) return Value();
    if (v.is(ValueKind::Edge)) return edge_end_value(v.as_edge(), start);
    // An EdgeRef already carries both endpoint ids, so the node reference is built from them
    // directly.
    if (v.is(ValueKind::EdgeRef)) return Value::node_ref(start ? v.as_edge_ref().source : v.as_edge_ref().target);
    return type_failure("{}() requires a relationship, got {}", start ? "startNode" : "endNode", value_type_name(v));
}

CypherResult<Value> fn_nodes(std::string_view, Args args) {
    const Value& v = args[0];
    if (v.is_null()) return Value();
    if (!v.is(ValueKind::Path)) return type_failure("nodes() requires a path");
    return Value::list(v.as_path().nodes);
}

CypherResult<Value> fn_relationships(std::string_view, Args args) {
    const Value& v = args[0];
    if (v.is_null()) return Value();
    if (!v.is(ValueKind::Path)) return type_failure("relationships() requires a path");
    // Has as many elements as fn_size reports for the same path, since both read its edges.
    return Value::list(v.as_path().edges);
}

}  // namespace pelmanor
