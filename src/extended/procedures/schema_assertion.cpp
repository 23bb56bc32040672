/*
 * Works in a fixed order: both requests and the drop flag are evaluated first, then the existing
 * indexes and constraints are copied out as names, then missing ones are created, and last the
 * unrequested ones are dropped. An argument that fails to evaluate therefore ends the call before
 * the schema is touched. Creating and dropping both compare against the same copies, and all steps
 * append to one record list, which is turned into rows at the end. An error from the graph during
 * creation or dropping ends the call without rows.
 */
#include "extended/procedures/schema_assertion.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "core/graph/constraint.h"
#include "core/graph/interner.h"
#include "core/graph/property_index.h"
#include "cypher/eval/evaluator.h"
#include "cypher/exec/result_set.h"
#include "cypher/procedures/procedure_frame.h"

namespace pelmanor {

namespace {

using KeyList = std::vector<std::string>;
// Label to the key lists asked for it, labels in byte order.
using SchemaRequest = std::map<std::string, std::vector<KeyList>>;

// An index or constraint found in the graph, with its interned ids turned into names so that it
// compares directly with a request. The name field is what drop_index and drop_constraint are
// given.
struct SchemaEntry {
    std::string label;
    KeyList keys;
    std::string name;
};

// An absent argument or a value that is not a map gives an empty request instead of an error. With
// dropping on, an empty request means that each existing entry of that sort is dropped.
CypherResult<SchemaRequest> parse_schema_request(const ProcedureInvocation& call, std::size_t index,
                                                 const Row& blank) {
    SchemaRequest request;
    if (!call.args || index >= call.args->size()) return request;
    auto value = eval_expr((*call.args)[index], blank, call.graph, call.frame);
    if (!value) return cypher_fail(std::move(value.error()));
    if (!value->is(ValueKind::Map)) return request;
    for (const auto& [label, lists] : value->as_map()) {
        // The label is entered before its value is looked at. A label with a value that is not a
        // list stays in the request with no key lists, so nothing is created for it and its
        // existing entries count as unrequested.
        std::vector<KeyList>& wanted = request[label];
        if (!lists.is(ValueKind::List)) continue;
        // A key list asked for twice is one index or constraint, reported once.
        auto want = [&wanted](KeyList keys) {
            // Lists are compared in order, so ["a", "b"] and ["b", "a"] are two different
            // requests.
            if (std::find(wanted.begin(), wanted.end(), keys) == wanted.end()) wanted.push_back(std::move(keys));
        };
        for (const Value& member : lists.as_list()) {
            // A bare string is a list of one key: {Person: ["name", ["first", "last"]]} asks for
            // the key lists {name} and {first, last}.
            if (member.is(ValueKind::String)) {
                want(KeyList{std::string(member.as_string())});
            } else if (member.is(ValueKind::List)) {
                // Members that are not strings are left out. The list may end up empty, and
                // assert_requested passes over such a list.
                KeyList keys;
                for (const Value& k : member.as_list())
                    if (k.is(ValueKind::String)) keys.emplace_back(k.as_string());
                want(std::move(keys));
            }
        }
    }
    return request;
}

// The property indexes that do not back a constraint, in name order.
std::vector<SchemaEntry> existing_index_entries(const GraphView& graph) {
    std::vector<SchemaEntry> entries;
    const Interner& names = graph.interner();
    for (const auto& [ids, index] : graph.property_indexes().indexes()) {
        // An index with this prefix is not listed, so it is neither matched against the request
        // nor dropped by name here.
        if (index->name.starts_with("__constraint_")) continue;
        // A composite index carries its component names as text, while a single-key index has one
        // interned key that must be looked up.
        KeyList keys = index->composite() ? index->components : KeyList{names.name(index->key)};
        entries.push_back(SchemaEntry{names.name(index->label), std::move(keys), index->name});
    }
    std::sort(entries.begin(), entries.end(), [](const SchemaEntry& a, const SchemaEntry& b) { return a.name < b.name; });
    return entries;
}

// The unique constraints on nodes, in creation order.
std::vector<SchemaEntry> existing_unique_constraint_entries(const GraphView& graph) {
    std::vector<SchemaEntry> entries;
    const Interner& names = graph.interner();
    for (const Constraint& c : graph.constraints().constraints()) {
        if (c.on_edges || c.kind.tag != ConstraintKind::Tag::Unique) continue;
        // The first key is stored apart from the further ones. Joining them in their stored order
        // gives a list that can be compared with a requested one.
        KeyList keys{names.name(c.key)};
        for (InternId k : c.further_keys) keys.push_back(names.name(k));
        entries.push_back(SchemaEntry{names.name(c.target), std::move(keys), c.name});
    }
    return entries;
}

// Label and whole key list must match; the entry's own name plays no part, so an index created
// under another name still counts as requested.
bool requested(const SchemaRequest& request, const SchemaEntry& entry) {
    auto it = request.find(entry.label);
    return it != request.end() && std::find(it->second.begin(), it->second.end(), entry.keys) != it->second.end();
}

// "key" repeats the first member of "keys", so the list must not be empty: front() on an empty
// list is undefined. assert_requested skips empty lists before it calls this.
ProcedureRecord schema_record(const std::string& label, const KeyList& keys, bool unique, const char* action) {
    Value::List key_values;
    for (const std::string& k : keys) key_values.push_back(Value::string(k));
    return ProcedureRecord{{"label", Value::string(label)},
                           {"key", Value::string(keys.front())},
                           {"keys", Value::list(std::move(key_values))},
                           {"unique", Value::boolean(unique)},
                           {"action", Value::string(action)}};
}

// Creates what the request lacks and records what it kept and created.
CypherResult<void> assert_requested(GraphView& graph, const SchemaRequest& request,
                                    const std::vector<SchemaEntry>& existing, bool unique,
                                    std::vector<ProcedureRecord>& records) {
    for (const auto& [label, lists] : request) {
        for (const KeyList& keys : lists) {
            if (keys.empty()) continue;
            // The search runs over the copies taken before any creation, not over the graph as it
            // now stands.
            const bool kept = std::any_of(existing.begin(), existing.end(), [&](const SchemaEntry& e) {
                return e.label == label && e.keys == keys;
            });
            if (!kept) {
                // Label Person with the keys first and last gives index_Person_first_last.
                const std::string name = fmt::format("{}_{}_{}", unique ? "constraint" : "index", label,
                                                     fmt::join(keys, "_"));
                CoreResult<void> made;
                if (unique) {
                    made = keys.size() == 1
                               ? graph.create_node_constraint(name, label, keys[0], ConstraintKind::unique())
                               : graph.create_composite_constraint(name, label, keys, ConstraintKind::unique(), false);
                } else {
                    made = keys.size() == 1 ? graph.create_index(name, label, keys[0])
                                            : graph.create_composite_index(name, label, keys, false);
                }
                if (!made) return cypher_fail(CypherError(std::move(made.error())));
                if (!unique) statistics_add(StatCounter::IndexesAdded);
            }
            records.push_back(schema_record(label, keys, unique, kept ? "KEPT" : "CREATED"));
        }
    }
    return {};
}

}  // namespace

CypherResult<std::vector<Row>> apoc_schema_assert(const ProcedureInvocation& call) {
    const Row blank = row_acquire(call.frame.width());
    auto indexes = parse_schema_request(call, 0, blank);
    if (!indexes) return cypher_fail(std::move(indexes.error()));
    auto constraints = parse_schema_request(call, 1, blank);
    if (!constraints) return cypher_fail(std::move(constraints.error()));
    bool drop_existing = true;
    if (call.args && call.args->size() >= 3) {
        auto flag = eval_expr((*call.args)[2], blank, call.graph, call.frame);
        if (!flag) return cypher_fail(std::move(flag.error()));
        // Only a Boolean false turns dropping off; Null or a value of another kind leaves it on.
        drop_existing = !(flag->is(ValueKind::Bool) && !flag->as_bool());
    }

    // Both copies must be taken before the first creation. They own their strings, so the drop
    // loops can go through them while the graph's own registries change.
    const std::vector<SchemaEntry> existing_indexes = existing_index_entries(call.graph);
    const std::vector<SchemaEntry> existing_constraints = existing_unique_constraint_entries(call.graph);
    std::vector<ProcedureRecord> records;
    if (auto ok = assert_requested(call.graph, *indexes, existing_indexes, false, records); !ok)
        return cypher_fail(std::move(ok.error()));
    if (auto ok = assert_requested(call.graph, *constraints, existing_constraints, true, records); !ok)
        return cypher_fail(std::move(ok.error()));
    if (drop_existing) {
        // Dropping comes after creation, so a failed creation returns before anything has been
        // removed.
        for (const SchemaEntry& e : existing_indexes) {
            if (requested(*indexes, e)) continue;
            if (auto dropped = call.graph.drop_index(e.name); !dropped)
                return cypher_fail(CypherError(std::move(dropped.error())));
            records.push_back(schema_record(e.label, e.keys, false, "DROPPED"));
        }
        for (const SchemaEntry& e : existing_constraints) {
            if (requested(*constraints, e)) continue;
            if (auto dropped = call.graph.drop_constraint(e.name); !dropped)
                return cypher_fail(CypherError(std::move(dropped.error())));
            records.push_back(schema_record(e.label, e.keys, true, "DROPPED"));
        }
    }
    return records_to_rows(records, OutputBinding::of(call), call.input_rows);
}

}  // namespace pelmanor
