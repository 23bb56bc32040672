/*
 * Samples nodes or relationships and reports, per group, which properties occur and with which
 * types. The sampling functions fill a map of groups, count_properties adds one entity at a time
 * to the counts and type masks, and schema_property_type_names then turns each group into records.
 * Properties stay keyed by interned id while sampling and are resolved to names only for the
 * report. Groups live in an ordered map, which gives the report its order and keeps pointers to
 * groups valid while more are added.
 */
#include "cypher/procedures/schema_report.h"

#include <absl/container/flat_hash_map.h>
#include <absl/container/node_hash_map.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "core/graph/compact_props.h"
#include "core/graph/interner.h"
#include "core/graph/property_kinds.h"
#include "cypher/exec/deadline.h"
#include "cypher/value/value_store.h"

namespace pelmanor {

namespace {

// Every type name of the report, in byte order: a set of them is a bit mask over this table, and reading the
// bits from low to high gives the names sorted.
constexpr std::array<std::string_view, 20> kTypeNames = {
    "AnyArray",   "Boolean",       "BooleanArray", "ByteArray", "Date",      "DateTime", "Double",
    "DoubleArray", "Duration",     "FloatArray",   "LocalDateTime", "LocalTime", "Long", "LongArray",
    "Map",        "Null",          "Point",        "String",    "StringArray", "Time",
};

// The comparison is strict, so a name listed twice fails as well as one out of order.
constexpr bool type_names_sorted() {
    for (std::size_t i = 1; i < kTypeNames.size(); ++i)
        if (!(kTypeNames[i - 1] < kTypeNames[i])) return false;
    return true;
}
static_assert(type_names_sorted(), "the type names are kept in byte order");

// The name of a stored text's type: a temporal value (stored as its kind's prefix and its text) is named after
// its kind, any other text is a String.
std::string_view stored_text_type_name(std::string_view text) {
    // Texts ruled out here skip the conversion below.
    if (!stored_text_may_be_temporal(text)) return "String";
    switch (value_from_stored_text(text).kind()) {
        case ValueKind::Date: return "Date";
        case ValueKind::LocalTime: return "LocalTime";
        case ValueKind::Time: return "Time";
        case ValueKind::LocalDateTime: return "LocalDateTime";
        case ValueKind::DateTime: return "DateTime";
        case ValueKind::Duration: return "Duration";
        // A text that passed the first test but converts to some other kind is still reported as a
        // String.
        default: return "String";
    }
}

// The bit is the name's position in the table: "Boolean" is at index 1 and gives 2, "Long" is at
// index 12 and gives 4096. The 20 names fit in 32 bits; a table of more than 32 would need a wider
// mask here and in PropertyEntry.
constexpr std::uint32_t type_bit(std::string_view name) {
    for (std::size_t i = 0; i < kTypeNames.size(); ++i)
        if (kTypeNames[i] == name) return std::uint32_t{1} << i;
    // A name that is not in the table adds nothing to a mask.
    return 0;
}

// Only the first element counts, so a list of an integer followed by a text is a LongArray. An
// empty list and element kinds without a case of their own become AnyArray.
std::string_view list_type_name(std::optional<PropertyKind> first) noexcept {
    if (!first) return "AnyArray";
    switch (*first) {
        case PropertyKind::Bool: return "BooleanArray";
        case PropertyKind::Int: return "LongArray";
        case PropertyKind::Float: return "DoubleArray";
        case PropertyKind::String: return "StringArray";
        default: return "AnyArray";
    }
}

struct PropertyEntry {
    // How many sampled entities carry the property; equal to the group's count when all of them
    // do.
    std::uint64_t count = 0;
    std::uint32_t types = 0;  // bits of kTypeNames
};

struct Group {
    // How many sampled entities were counted into the group, with or without properties.
    std::uint64_t count = 0;
    absl::flat_hash_map<InternId, PropertyEntry> properties;
};

// Groups keyed by their sorted names; vectors compare element by element, a prefix first.
using Groups = std::map<std::vector<std::string>, Group>;

void count_properties(Group& group, const CompactProps& block) {
    group.count += 1;
    for_each_property_kind(block, [&](const PropertyEntryKind& entry) {
        PropertyEntry& p = group.properties[entry.key];
        p.count += 1;
        // Several types can gather for one property, since each entity adds its bit and none is
        // cleared. Texts go by their content, because temporal values share the String kind.
        p.types |= type_bit(entry.kind == PropertyKind::String ? stored_text_type_name(entry.text)
                                                               : schema_type_name(entry.kind, entry.first_element));
    });
}

// Where the nodes of one stored label list go: their group, and the id of their first label in byte order.
struct LabelSet {
    // Null when none of the list's ids resolves to a name; such nodes are not counted.
    Group* group = nullptr;
    // A node is counted only while this label is being scanned, which keeps a node with several
    // labels from being counted once per label.
    InternId first = 0;
};

// Scans label by label and files each node under its full label combination. A node labelled
// Person and Admin turns up in both scans; its group key is {Admin, Person} and its first label is
// Admin, so the Admin scan counts it and the Person scan passes over it.
CypherResult<void> sample_nodes(const GraphView& graph, Groups& groups) {
    const Interner& interner = graph.interner();
    // node_hash_map: `last` keeps pointing at its entry while others are added.
    absl::node_hash_map<std::vector<InternId>, LabelSet> known;
    std::vector<InternId> ids;  // the label list `last` was found for
    const LabelSet* last = nullptr;
    for (const std::string& label : graph.labels()) {
        // The deadline is looked at once per label, not per node.
        if (auto timed_out = check_query_deadline(); !timed_out) return timed_out;
        const std::optional<InternId> label_id = interner.lookup(label);
        const std::vector<NodeId> nodes = graph.nodes_with_label(label);
        // Nodes that are passed over still use up the sample, so fewer than this number may be
        // counted for a label.
        const std::size_t examined = std::min(nodes.size(), kSchemaSampleSize);
        for (std::size_t i = 0; i < examined; ++i) {
            auto record = graph.node(nodes[i]);
            if (!record || *record == nullptr) continue;
            const NodeRecord& node = **record;
            // Neighbouring nodes often share a label list; a repeat of the previous one needs no
            // map lookup. The four-iterator form also compares the lengths.
            if (last != nullptr && std::equal(node.labels.begin(), node.labels.end(), ids.begin(), ids.end())) {
                if (last->group != nullptr && label_id && last->first == *label_id)
                    count_properties(*last->group, node.properties);
                continue;
            }
            // The ids are kept in stored order. Lists holding the same labels in different orders
            // get separate entries in known, but the sorted key leads both to the same group.
            ids.assign(node.labels.begin(), node.labels.end());
            auto it = known.find(ids);
            if (it == known.end()) {
                std::vector<std::pair<std::string, InternId>> named;
                // An id beyond the interner's range has no name to look up and is left out of the
                // key.
                for (InternId id : ids)
                    if (id < interner.len()) named.emplace_back(interner.name(id), id);
                // Pairs sort by name first, so the front element supplies the id for
                // LabelSet::first.
                std::sort(named.begin(), named.end());
                std::vector<std::string> key;
                for (const auto& [name, id] : named) key.push_back(name);
                LabelSet set;
                if (!named.empty()) {
                    set.first = named.front().second;
                    set.group = &groups[std::move(key)];
                }
                // A list without names is stored too, with a null group, so it is resolved only
                // once.
                it = known.emplace(ids, set).first;
            }
            last = &it->second;
            // The same test as in the shortcut above; a label without an interned id counts no
            // nodes.
            if (it->second.group == nullptr || !label_id || it->second.first != *label_id) continue;
            count_properties(*it->second.group, node.properties);
        }
    }
    return {};
}

// A relationship has a single type, so it needs no guard against double counting as nodes do.
CypherResult<void> sample_relationships(const GraphView& graph, Groups& groups) {
    for (const std::string& type : graph.edge_types()) {
        if (auto timed_out = check_query_deadline(); !timed_out) return timed_out;
        const std::vector<EdgeId> edges = graph.edges_with_type(type);
        const std::size_t examined = std::min(edges.size(), kSchemaSampleSize);
        // Created on the first relationship actually found, so a type whose sampled ids are all
        // gone leaves no group behind.
        Group* group = nullptr;
        for (std::size_t i = 0; i < examined; ++i) {
            auto edge = graph.edge(edges[i]);
            if (!edge) continue;  // a relationship that is gone is skipped
            if (group == nullptr) group = &groups[std::vector<std::string>{type}];
            count_properties(*group, (*edge)->properties);
        }
    }
    return {};
}

// ":`A`:`B`"
std::string type_text(const std::vector<std::string>& names) {
    std::string out = ":";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ':';
        out += fmt::format("`{}`", names[i]);
    }
    return out;
}

// Turns a mask back into names: 4098 has bits 1 and 12 set and gives "Boolean", "Long".
Value type_list(std::uint32_t types) {
    Value::List out;
    for (std::size_t i = 0; i < kTypeNames.size(); ++i)
        if ((types & (std::uint32_t{1} << i)) != 0) out.push_back(Value::string(std::string(kTypeNames[i])));
    return Value::list(std::move(out));
}

Value name_list(const std::vector<std::string>& names) {
    Value::List out;
    out.reserve(names.size());
    for (const std::string& n : names) out.push_back(Value::string(n));
    return Value::list(std::move(out));
}

}  // namespace

// Works from the kind alone, so a String kind is always "String" here; telling temporal texts
// apart takes the overload that sees the value.
std::string_view schema_type_name(PropertyKind kind, std::optional<PropertyKind> first_element) noexcept {
    switch (kind) {
        case PropertyKind::Null: return "Null";
        case PropertyKind::Bool: return "Boolean";
        case PropertyKind::Int: return "Long";
        case PropertyKind::Float: return "Double";
        case PropertyKind::String: return "String";
        case PropertyKind::Bytes: return "ByteArray";
        case PropertyKind::List: return list_type_name(first_element);
        case PropertyKind::Map: return "Map";
        case PropertyKind::DateTime: return "DateTime";
        case PropertyKind::Duration: return "Duration";
        case PropertyKind::Point2D:
        case PropertyKind::Point3D: return "Point";
        case PropertyKind::Vector: return "FloatArray";
    }
    return "AnyArray";
}

std::string_view schema_type_name(const PropertyValue& value) {
    if (value.kind() == PropertyKind::String) return stored_text_type_name(value.as_string());
    std::optional<PropertyKind> first;
    // An empty list leaves first unset, which ends in "AnyArray".
    if (value.kind() == PropertyKind::List && !value.as_list().empty()) first = value.as_list().front().kind();
    return schema_type_name(value.kind(), first);
}

CypherResult<std::vector<ProcedureRecord>> schema_property_type_names(const GraphView& graph, bool relationships) {
    Groups groups;
    if (auto sampled = relationships ? sample_relationships(graph, groups) : sample_nodes(graph, groups); !sampled)
        return cypher_fail(std::move(sampled.error()));

    const Interner& interner = graph.interner();
    std::vector<ProcedureRecord> out;
    for (const auto& [key, group] : groups) {
        // A group met only through a node counted under another label has no sampled entity: no row.
        if (group.count == 0) continue;
        // Builds fresh leading columns for each record, since they repeat on every property row of
        // the group.
        auto group_columns = [&, &key = key] {
            ProcedureRecord record;
            if (relationships) {
                record.emplace_back("relType", Value::string(type_text(key)));
            } else {
                record.emplace_back("nodeType", Value::string(type_text(key)));
                record.emplace_back("nodeLabels", name_list(key));
            }
            return record;
        };
        // A group without properties still appears, as a single row with null name and types.
        if (group.properties.empty()) {
            ProcedureRecord record = group_columns();
            record.emplace_back("propertyName", Value());
            record.emplace_back("propertyTypes", Value());
            record.emplace_back("mandatory", Value::boolean(false));
            out.push_back(std::move(record));
            continue;
        }
        // The views and pointers refer to the interner and to the group, neither of which changes
        // while the records are built.
        std::vector<std::pair<std::string_view, const PropertyEntry*>> properties;
        properties.reserve(group.properties.size());
        // The hash map has no useful order, so the entries are gathered here and sorted by name.
        for (const auto& [id, entry] : group.properties)
            if (id < interner.len()) properties.emplace_back(interner.name(id), &entry);
        std::sort(properties.begin(), properties.end());
        for (const auto& [name, entry] : properties) {
            ProcedureRecord record = group_columns();
            record.emplace_back("propertyName", Value::string(std::string(name)));
            record.emplace_back("propertyTypes", type_list(entry->types));
            // With 3 nodes counted, a property found on 3 is mandatory and one found on 2 is not.
            // The answer speaks for the sample, not for the whole graph.
            record.emplace_back("mandatory", Value::boolean(entry->count == group.count));
            out.push_back(std::move(record));
        }
    }
    return out;
}

}  // namespace pelmanor
