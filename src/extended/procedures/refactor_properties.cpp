/*
 * Renames a property key on nodes or relationships, and rewrites a node property as a boolean. A
 * rename chooses its entities, moves the value inside each property set and yields one summary
 * record per usable input row. Normalizing yields no records of its own: it writes and then passes
 * the input rows on. In both, a key name that is not a String makes the row do nothing, while an
 * argument that fails to evaluate fails the call.
 */
#include "extended/procedures/refactor_properties.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "cypher/exec/deadline.h"
#include "cypher/exec/result_set.h"
#include "cypher/procedures/procedure_frame.h"
#include "cypher/text_case.h"
#include "cypher/value/value_equality.h"
#include "cypher/value/value_store.h"
#include "cypher/writes/checked_writes.h"
#include "cypher/writes/property_writes.h"
#include "extended/procedures/entity_operations.h"

namespace pelmanor {

namespace {

// The entities a rename works on: the nodes or relationships of a non-empty list, else all of the kind.
std::vector<std::uint64_t> chosen_entities(const ProcedureInvocation& call, const Row& row, bool on_edges) {
    std::vector<std::uint64_t> ids;
    const std::optional<Value> given = optional_argument_value(call.args, call.frame, 2, row, call.graph);
    // An empty list selects the whole graph, but a non-empty list with no entity of the right kind
    // selects nothing.
    if (given && given->is(ValueKind::List) && !given->as_list().empty()) {
        for (const Value& v : given->as_list()) {
            const std::optional<EntityId> e = entity_of(v);
            if (e && e->is_edge == on_edges) ids.push_back(e->id);
        }
        return ids;
    }
    if (!on_edges) return call.graph.node_ids();
    std::vector<std::string> types = call.graph.edge_types();
    // Sorting makes the order of the types independent of how the graph lists them.
    std::sort(types.begin(), types.end());
    for (const std::string& type : types) {
        const std::vector<EdgeId> edges = call.graph.edges_with_type(type);
        ids.insert(ids.end(), edges.begin(), edges.end());
    }
    return ids;
}

// Moves the value under `from` to `to` in one property set; answers whether a value moved.
bool move_value(CompactProps& properties, InternId from, InternId to) {
    // The removal comes first, so when `from` is absent the value under `to` is left untouched.
    OptValue value = properties.remove(from);
    if (!value) return false;
    properties.insert(to, *value);
    return true;
}

// There are three outcomes: an error when evaluation fails, an empty optional when the value is
// not a String, and otherwise the text. Callers have to test the result and then the optional
// inside it.
CypherResult<std::optional<std::string>> optional_text(const ProcedureInvocation& call, std::size_t index,
                                                       const Row& row) {
    auto v = procedure_argument_value(call, index, row);
    if (!v) return cypher_fail(std::move(v.error()));
    if (!v->is(ValueKind::String)) return std::optional<std::string>();
    return std::optional<std::string>(std::string(v->as_string()));
}

}  // namespace

CypherResult<std::vector<Row>> apoc_refactor_rename_property(const ProcedureInvocation& call) {
    // Any name without "nodeproperty" works on relationships, which is how rename.typeProperty
    // gets there.
    const bool on_edges = ascii_lower(call.name).find("nodeproperty") == std::string::npos;
    return run_procedure_per_row(call, [&](const Row& row) -> CypherResult<std::vector<ProcedureRecord>> {
        std::vector<ProcedureRecord> records;
        auto old_name = optional_text(call, 0, row);
        if (!old_name) return cypher_fail(std::move(old_name.error()));
        if (!*old_name) return records;
        auto new_name = optional_text(call, 1, row);
        if (!new_name) return cypher_fail(std::move(new_name.error()));
        if (!*new_name) return records;
        const auto started = std::chrono::steady_clock::now();
        const InternId from = call.graph.register_property_key(**old_name);
        // Both keys are registered once, ahead of the loop, even if no entity turns out to hold
        // the old one.
        const InternId to = call.graph.register_property_key(**new_name);
        std::int64_t moved = 0;
        for (std::uint64_t id : chosen_entities(call, row, on_edges)) {
            // Looking for the key first means an entity without it is not opened for writing at
            // all.
            if (on_edges) {
                auto e = call.graph.edge(id);
                if (!e || !(*e)->properties.contains(from)) continue;
            } else {
                auto n = call.graph.node(id);
                if (!n || !(*n)->properties.contains(from)) continue;
            }
            // An entity that cannot be had for writing is passed over.
            auto changed = edit_properties_checked(call.graph, on_edges, id,
                                                   [&](CompactProps& p) { return move_value(p, from, to); });
            if (changed && *changed) ++moved;
        }
        // A move counts as one property set per entity, not as a removal plus a set.
        add_properties_set(static_cast<std::uint64_t>(moved));
        // The cast drops fractions, so a run of 1.9 seconds reports 1.
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
        records.push_back(ProcedureRecord{{"batches", Value::integer(1)},
                                          {"total", Value::integer(moved)},
                                          {"timeTaken", Value::integer(static_cast<std::int64_t>(seconds))},
                                          {"committedOperations", Value::integer(moved)},
                                          {"failedOperations", Value::integer(0)}});
        return records;
    });
}

// A value found in the first list becomes true, one found in the second becomes false, and one in
// neither is removed. With lists ["yes"] and ["no"], "yes" turns into true and "maybe" disappears.
CypherResult<std::vector<Row>> apoc_refactor_normalize_as_boolean(const ProcedureInvocation& call) {
    for (const Row& row : call.input_rows) {
        if (auto limit = check_query_deadline(); !limit) return cypher_fail(std::move(limit.error()));
        auto entity = procedure_argument_value(call, 0, row);
        if (!entity) return cypher_fail(std::move(entity.error()));
        auto key = optional_text(call, 1, row);
        if (!key) return cypher_fail(std::move(key.error()));
        if (!*key) continue;
        // An argument that is not a List leaves its slot at the default value, which `listed`
        // treats as containing nothing. If neither argument is a List, the property is therefore
        // removed.
        Value lists[2];
        for (std::size_t i = 0; i < 2; ++i) {
            auto v = procedure_argument_value(call, 2 + i, row);
            if (!v) return cypher_fail(std::move(v.error()));
            if (v->is(ValueKind::List)) lists[i] = std::move(*v);
        }
        const std::optional<NodeId> node = node_id_of(*entity);
        if (!node) continue;
        auto stored = call.graph.node_property(*node, **key);
        // A failed lookup and a node without the property are both passed over, so the removal
        // below only concerns a value that exists.
        if (!stored || !*stored) continue;
        const Value value = value_from_property(**stored);
        auto listed = [&](const Value& list) {
            if (!list.is(ValueKind::List)) return false;
            return std::any_of(list.as_list().begin(), list.as_list().end(),
                               [&](const Value& v) { return value_equals_full(v, value); });
        };
        std::optional<PropertyValue> normalized;
        // The first list is tested first, so a value in both lists becomes true.
        if (listed(lists[0])) {
            normalized = PropertyValue(true);
        } else if (listed(lists[1])) {
            normalized = PropertyValue(false);
        }
        write_entity_property(call.graph, EntityId{false, *node}, **key, normalized);
    }
    return pass_input_rows(call);
}

}  // namespace pelmanor
