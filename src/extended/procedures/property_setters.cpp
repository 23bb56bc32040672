/*
 * Sets or removes properties, with key names given as data, on nodes or relationships, and yields
 * one record for each entity handled. The procedure's name alone picks the entity kind and the
 * mode. For each input row the arguments are first turned into a list of changes, and that list is
 * then applied in order to each entity of the chosen kind. Entities and changes are both evaluated
 * before the row's first write, so a failing argument leaves that row unwritten.
 */
#include "extended/procedures/property_setters.h"

#include <optional>
#include <string>
#include <utility>

#include "cypher/procedures/procedure_frame.h"
#include "cypher/text_case.h"
#include "cypher/value/value_store.h"
#include "cypher/value/value_text.h"
#include "extended/procedures/entity_operations.h"

namespace pelmanor {

namespace {

enum class SetMode : std::uint8_t { One, Many, Remove };

// One change: the key and the stored value, or nothing to remove the key.
struct Change {
    std::string key;
    std::optional<PropertyValue> value;
};

std::string key_text(const Value& v) { return v.is(ValueKind::String) ? std::string(v.as_string()) : display_value(v); }

// The result can refer into `v`, so `v` must outlive it. Anything but a List acts as an empty
// list, which makes the call change nothing in the list modes.
const Value::List& setter_list(const Value& v) {
    static const Value::List kEmpty;
    return v.is(ValueKind::List) ? v.as_list() : kEmpty;
}

CypherResult<std::vector<Change>> changes_of(const ProcedureInvocation& call, SetMode mode, const Row& row) {
    std::vector<Change> changes;
    auto keys = procedure_argument_value(call, 1, row);
    if (!keys) return cypher_fail(std::move(keys.error()));
    if (mode == SetMode::Remove) {
        for (const Value& k : setter_list(*keys)) changes.push_back(Change{key_text(k), std::nullopt});
        return changes;
    }
    auto values = procedure_argument_value(call, 2, row);
    if (!values) return cypher_fail(std::move(values.error()));
    if (mode == SetMode::One) {
        changes.push_back(Change{key_text(*keys), property_from_value(*values)});
        return changes;
    }
    const Value::List& vs = setter_list(*values);
    const Value::List& ks = setter_list(*keys);
    // The keys drive the pairing: keys [a, b, c] with values [1, 2] set a and b and remove c,
    // while surplus values are ignored.
    for (std::size_t i = 0; i < ks.size(); ++i)
        changes.push_back(Change{key_text(ks[i]), i < vs.size() ? property_from_value(vs[i]) : std::nullopt});
    return changes;
}

}  // namespace

CypherResult<std::vector<Row>> apoc_create_set_properties(const ProcedureInvocation& call) {
    const std::string lower = ascii_lower(call.name);
    const bool on_edges = lower.find("rel") != std::string::npos;
    // "remove" is tested first because removeProperties also ends in "properties". A name such as
    // setRelProperty matches neither test and falls to One.
    const SetMode mode = lower.find("remove") != std::string::npos ? SetMode::Remove
                         : lower.ends_with("properties")            ? SetMode::Many
                                                                    : SetMode::One;
    return run_procedure_per_row(call, [&](const Row& row) -> CypherResult<std::vector<ProcedureRecord>> {
        auto entities = procedure_argument_value(call, 0, row);
        if (!entities) return cypher_fail(std::move(entities.error()));
        auto changes = changes_of(call, mode, row);
        if (!changes) return cypher_fail(std::move(changes.error()));
        std::vector<ProcedureRecord> records;
        for (const Value& element : elements_or_self(*entities)) {
            const std::optional<EntityId> entity = entity_of(element);
            if (!entity || entity->is_edge != on_edges) continue;
            for (const Change& c : *changes) write_entity_property(call.graph, *entity, c.key, c.value);
            if (!on_edges) {
                records.push_back(ProcedureRecord{{"node", Value::node_ref(entity->id)}});
                continue;
            }
            auto rel = edge_ref_value(call.graph, entity->id);
            if (!rel) return cypher_fail(std::move(rel.error()));
            records.push_back(ProcedureRecord{{"rel", std::move(*rel)}});
        }
        return records;
    });
}

}  // namespace pelmanor
