// Components of maps, full entities, temporal values and durations.

#include "cypher/eval/components.h"

#include <fmt/format.h>

#include "cypher/temporal/temporal_components.h"
#include "cypher/value/value_store.h"

namespace pelmanor {

namespace {

Value component_value(std::optional<TemporalComponent> c) {
    if (!c) return Value();
    if (auto* i = std::get_if<std::int64_t>(&*c)) return Value::integer(*i);
    return Value::string(std::move(std::get<std::string>(*c)));
}

template <typename T>
CypherResult<Value> temporal_component(const T& t, std::string_view key) {
    auto c = component_of(t, key);
    if (!c) return cypher_fail(std::move(c.error()));
    return component_value(std::move(*c));
}

Value entity_property(const PropertyValue::Map& properties, std::string_view key) {
    auto it = properties.find(std::string(key));
    return it == properties.end() ? Value() : value_from_property(it->second);
}

}  // namespace

CypherResult<Value> value_component(const Value& v, std::string_view key) {
    switch (v.kind()) {
        case ValueKind::Null: return Value();
        case ValueKind::Map: {
            const Value* found = v.as_map().find(key);
            return found ? *found : Value();
        }
        case ValueKind::Node: return entity_property(v.as_node().properties, key);
        case ValueKind::Edge: return entity_property(v.as_edge().properties, key);
        case ValueKind::Date: return temporal_component(v.as_date(), key);
        case ValueKind::LocalTime: return temporal_component(v.as_local_time(), key);
        case ValueKind::Time: return temporal_component(v.as_time(), key);
        case ValueKind::LocalDateTime: return temporal_component(v.as_local_date_time(), key);
        case ValueKind::DateTime: return temporal_component(v.as_date_time(), key);
        case ValueKind::Duration: return temporal_component(v.as_duration(), key);
        default: break;
    }
    return cypher_fail(CypherError::type(fmt::format(
        "Type mismatch: expected a map, node, relationship, point or temporal value for property access, got {}",
        value_type_name(v))));
}

}  // namespace pelmanor
