/*
 * Applies SET items to drained rows, writing to the graph and keeping the rows in step with it.
 * compute takes the rows one at a time and passes each item to apply_set_item, which picks the
 * function for the item's form. The property forms evaluate their value first, then find the
 * target with row_entity, write, and count what was set; the label form starts from the target. An
 * absent target ends an item quietly, while a cell holding something other than an entity is a
 * type error.
 */
#include "cypher/operators/set_property.h"

#include <fmt/format.h>

#include <algorithm>

#include "cypher/eval/evaluator.h"
#include "cypher/exec/drain.h"
#include "cypher/exec/result_set.h"
#include "cypher/value/value_store.h"
#include "cypher/writes/checked_writes.h"
#include "cypher/writes/property_writes.h"

namespace pelmanor {

namespace {

// Reads through the entity's slot pointer, so it must not be called for an absent entity; the
// callers return for that kind first.
CypherError not_an_entity(const RowEntity& e) {
    return CypherError::type(fmt::format("SET expected a node or relationship, got {}", slot_type_name(*e.slot)));
}

// SET v.key = value and SET v[key] = value, once the key is known.
CypherResult<void> set_one(GraphView& graph, Row& row, const Frame& frame, const std::string& variable,
                           const std::string& key, const Expr& value_expr) {
    auto value = eval_expr(value_expr, row, graph, frame);
    if (!value) return cypher_fail(std::move(value.error()));
    if (!is_valid_property_value(*value)) return cypher_fail(CypherError::type("InvalidPropertyType"));
    auto stored = storable_property(*value);
    if (!stored) return cypher_fail(std::move(stored.error()));
    const RowEntity entity = row_entity(row, frame, variable);
    switch (entity.kind) {
        case RowEntity::Kind::Absent: return {};
        case RowEntity::Kind::Other: return cypher_fail(not_an_entity(entity));
        default: break;
    }
    // A null value becomes an empty optional, which removes the property: SET n.x = null does the
    // same write as REMOVE n.x.
    std::optional<PropertyValue> new_value;
    if (!stored->is_null()) new_value = std::move(*stored);
    return write_one_property(graph, row, frame, variable, entity, key, std::move(new_value));
}

CypherResult<void> set_dynamic(const SetItem::DynamicProperty& item, Row& row, GraphView& graph,
                               const Frame& frame) {
    auto key = eval_expr(item.key, row, graph, frame);
    if (!key) return cypher_fail(std::move(key.error()));
    // A null key ends the item before its value expression is evaluated, so an error in that value
    // does not surface here.
    if (key->is_null()) return {};
    if (!key->is(ValueKind::String)) {
        return cypher_fail(CypherError::type(fmt::format("SET n[key] = \u2026: key must evaluate to STRING, got {}",
                                                         value_type_name(*key))));
    }
    return set_one(graph, row, frame, item.variable, key->as_string(), item.value);
}

CypherResult<void> set_all(const SetItem::AllProperties& item, Row& row, GraphView& graph, const Frame& frame) {
    auto value = eval_expr(item.value, row, graph, frame);
    if (!value) return cypher_fail(std::move(value.error()));
    auto map = property_map_from_value(*value, graph);
    if (!map) return cypher_fail(std::move(map.error()));
    const RowEntity entity = row_entity(row, frame, item.variable);
    switch (entity.kind) {
        case RowEntity::Kind::Absent: return {};
        case RowEntity::Kind::Other: return cypher_fail(not_an_entity(entity));
        default: break;
    }
    // CheckAt::Caller leaves the constraint check to this function; rebind_and_check below carries
    // it out, so the write must not return successfully without reaching that call.
    auto ok = entity.is_node() ? set_node_properties_checked(graph, entity.id, *map, CheckAt::Caller)
                               : set_edge_properties_checked(graph, entity.id, *map, CheckAt::Caller);
    if (!ok) return cypher_fail(std::move(ok.error()));
    // Counts the entries of the new map and not the properties it displaced: a map of two entries
    // adds 2 whatever the entity held before. The size is read after the write, so the map must
    // not be moved into it.
    add_properties_set(map->size());
    return rebind_and_check(graph, row, frame, item.variable, entity);
}

// The entries SET v += value applies, in key order: a null (or a stored null) removes its key.
CypherResult<std::vector<PropertyChange>> merge_changes(const Value& v, const GraphView& graph) {
    std::vector<PropertyChange> out;
    auto from_stored = [&](PropertyValue::Map props) {
        for (auto& [key, value] : props) {
            if (value.is_null()) {
                out.emplace_back(key, std::nullopt);
            } else {
                out.emplace_back(key, std::move(value));
            }
        }
    };
    switch (v.kind()) {
        case ValueKind::Map:
            for (const auto& [key, value] : v.as_map()) {
                // Null is taken out before map_entry_property sees it, because here it means
                // removal and is no value to convert.
                if (value.is_null()) {
                    out.emplace_back(key, std::nullopt);
                    continue;
                }
                auto stored = map_entry_property(value);
                if (!stored) return cypher_fail(std::move(stored.error()));
                out.emplace_back(key, std::move(*stored));
            }
            break;
        // A full node or edge value brings its own properties, so the merge uses what the value
        // holds and does not read the graph. The copy passed in is what lets from_stored move the
        // values out.
        case ValueKind::Node: from_stored(v.as_node().properties); break;
        case ValueKind::Edge: from_stored(v.as_edge().properties); break;
        case ValueKind::NodeRef:
        case ValueKind::EdgeRef: {
            // A reference carries no properties: they are read from the graph.
            auto props = property_map_from_value(v, graph);
            if (!props) return cypher_fail(std::move(props.error()));
            from_stored(std::move(*props));
            break;
        }
        // The empty change list still goes through the target check in set_merge, so n += 5
        // changes no property but fails if n holds a non-entity.
        default: break;  // anything else merges nothing
    }
    return out;
}

CypherResult<void> set_merge(const SetItem::MergeProperties& item, Row& row, GraphView& graph,
                             const Frame& frame) {
    auto value = eval_expr(item.value, row, graph, frame);
    if (!value) return cypher_fail(std::move(value.error()));
    auto changes = merge_changes(*value, graph);
    if (!changes) return cypher_fail(std::move(changes.error()));
    const RowEntity entity = row_entity(row, frame, item.variable);
    switch (entity.kind) {
        case RowEntity::Kind::Absent: return {};
        case RowEntity::Kind::Other: return cypher_fail(not_an_entity(entity));
        default: break;
    }
    if (auto ok = change_properties(graph, entity, *changes); !ok) return ok;
    // Removals count too: merging {a: 1, b: null} adds 2, one for each entry in the list.
    add_properties_set(changes->size());
    return rebind_and_check(graph, row, frame, item.variable, entity);
}

CypherResult<void> set_labels(const SetItem::Label& item, Row& row, GraphView& graph, const Frame& frame) {
    const RowEntity entity = row_entity(row, frame, item.variable);
    if (entity.kind == RowEntity::Kind::Absent) return {};
    // Unlike REMOVE, which skips them, a relationship or any other value that is not a node is an
    // error here.
    if (!entity.is_node()) {
        return cypher_fail(
            CypherError::type(fmt::format("SET label expected a node, got {}", slot_type_name(*entity.slot))));
    }
    // The true asks for labels to be added, where REMOVE passes false. An added label can bring
    // the node under a constraint, hence the check together with the rebind afterwards.
    auto ok = change_labels(graph, row, frame, entity.id, item.labels, item.dynamic_labels, true,
                            "SET dynamic label");
    if (!ok) return ok;
    return rebind_and_check(graph, row, frame, item.variable, entity);
}

}  // namespace

CypherResult<void> apply_set_item(const SetItem& item, Row& row, GraphView& graph, const Frame& frame) {
    return std::visit(
        [&](const auto& it) -> CypherResult<void> {
            using T = std::decay_t<decltype(it)>;
            if constexpr (std::is_same_v<T, SetItem::Property>) {
                return set_one(graph, row, frame, it.access.expr_or_var, it.access.key, it.value);
            } else if constexpr (std::is_same_v<T, SetItem::DynamicProperty>) {
                return set_dynamic(it, row, graph, frame);
            } else if constexpr (std::is_same_v<T, SetItem::AllProperties>) {
                return set_all(it, row, graph, frame);
            } else if constexpr (std::is_same_v<T, SetItem::MergeProperties>) {
                return set_merge(it, row, graph, frame);
            } else {
                // Label is the one form left for this branch. A new item form without a branch of
                // its own would land here and be refused by the compiler, as set_labels takes a
                // Label.
                return set_labels(it, row, graph, frame);
            }
        },
        item.item);
}

CypherResult<std::vector<Row>> SetPropertyOp::compute(GraphView& graph, const Frame& frame) {
    auto rows = collect_plan_rows(*set_.input, graph, frame);
    if (!rows) return cypher_fail(std::move(rows.error()));
    for (Row& row : *rows) {
        for (const SetItem& item : set_.items) {
            // The first error drops the rows and leaves the remaining items unapplied; writes
            // already made are not undone here.
            if (auto ok = apply_set_item(item, row, graph, frame); !ok) return cypher_fail(std::move(ok.error()));
        }
    }
    return std::move(*rows);
}

}  // namespace pelmanor
