/*
 * Flattens the sampled schema report into metadata records and serves them in three shapes.
 * meta_data_records gathers the name pairs covered by indexes and constraints, fetches the node
 * report and then the relationship report, and has append_rows join each report line with those
 * pairs. apoc_meta_data returns the records as they are, while apoc_meta_schema folds them into
 * one nested map and so relies on the columns append_rows writes. apoc_meta_type_properties
 * bypasses the records and returns the report itself. An error from the report ends the call with
 * no rows.
 */
#include "extended/procedures/meta_data.h"

#include <absl/container/flat_hash_set.h>

#include <string>
#include <utility>

#include "core/graph/constraint.h"
#include "core/graph/interner.h"
#include "core/graph/property_index.h"
#include "cypher/procedures/schema_report.h"
#include "cypher/text_case.h"
#include "cypher/value/value_text.h"

namespace pelmanor {

namespace {

using NamePairs = absl::flat_hash_set<std::pair<std::string, std::string>>;

// The result points into the record itself, so it is valid only while that record lives unchanged.
// A missing column gives a null pointer, which is distinct from a column holding a Null value.
const Value* column(const ProcedureRecord& record, std::string_view name) {
    for (const auto& [key, value] : record)
        if (key == name) return &value;
    return nullptr;
}

// The report's relationship type text without its leading ":`" pairs and trailing backquotes.
std::string bare_type(std::string text) {
    // For ":`KNOWS`" the loop moves start to 2, the second loop drops the closing backquote, and
    // "KNOWS" is left. Since start advances only past two matched characters it never exceeds the
    // size, which compare requires.
    std::size_t start = 0;
    while (text.compare(start, 2, ":`") == 0) start += 2;
    std::size_t end = text.size();
    while (end > start && text[end - 1] == '`') --end;
    return text.substr(start, end - start);
}

void append_rows(const std::vector<ProcedureRecord>& report, const char* element_type, const NamePairs& indexed,
                 const NamePairs& unique, const NamePairs& existing, std::vector<ProcedureRecord>& out) {
    for (const ProcedureRecord& row : report) {
        std::string label;
        const Value* labels = column(row, "nodeLabels");
        const Value* rel_type = column(row, "relType");
        // A node row is filed under the first of its labels only; a row with neither a label nor a
        // type is skipped.
        if (labels && labels->is(ValueKind::List) && !labels->as_list().empty()) {
            label = value_to_string(labels->as_list().front());
        } else if (rel_type && rel_type->is(ValueKind::String)) {
            label = bare_type(rel_type->as_string());
        } else {
            continue;
        }
        const Value* property = column(row, "propertyName");
        // A row without a property name has nothing to report per key and is left out.
        if (!property || !property->is(ValueKind::String)) continue;
        std::string type = "ANY";
        bool array = false;
        if (const Value* types = column(row, "propertyTypes"); types && types->is(ValueKind::List)) {
            const auto& list = types->as_list();
            // The first listed type stands for the property, while the array flag is set when any
            // listed type ends in "Array": ["Long", "StringArray"] gives type "Long" with array
            // true.
            if (!list.empty()) type = value_to_string(list.front());
            for (const Value& t : list)
                if (value_to_string(t).ends_with("Array")) {
                    array = true;
                    break;
                }
        }
        const std::pair<std::string, std::string> key{label, property->as_string()};
        out.push_back({{"label", Value::string(label)},
                       {"property", *property},
                       {"count", Value::integer(0)},
                       {"unique", Value::boolean(unique.contains(key))},
                       {"index", Value::boolean(indexed.contains(key))},
                       {"existence", Value::boolean(existing.contains(key))},
                       {"type", Value::string(std::move(type))},
                       {"array", Value::boolean(array)},
                       {"elementType", Value::string(element_type)}});
    }
}

}  // namespace

CypherResult<std::vector<ProcedureRecord>> meta_data_records(const GraphView& graph) {
    const Interner& names = graph.interner();
    // The report carries names as text, so interned ids are turned into names here to let the
    // pairs be looked up by the same key.
    NamePairs indexed;
    for (const auto& [key, index] : graph.property_indexes().indexes())
        indexed.emplace(names.name(index->label), names.name(index->key));
    NamePairs unique;
    NamePairs existing;
    for (const Constraint& c : graph.constraints().constraints()) {
        const std::pair<std::string, std::string> pair{names.name(c.target), names.name(c.key)};
        const auto tag = c.kind.tag;
        // A node key demands both uniqueness and presence, so its pair goes into both sets.
        if (tag == ConstraintKind::Tag::Unique || tag == ConstraintKind::Tag::NodeKey) unique.insert(pair);
        if (tag == ConstraintKind::Tag::Exists || tag == ConstraintKind::Tag::NodeKey) existing.insert(pair);
    }
    // Both reports are fetched before any record is built, so a failure in either returns the
    // error alone.
    auto node_report = schema_property_type_names(graph, false);
    if (!node_report) return cypher_fail(std::move(node_report.error()));
    auto rel_report = schema_property_type_names(graph, true);
    if (!rel_report) return cypher_fail(std::move(rel_report.error()));
    std::vector<ProcedureRecord> out;
    append_rows(*node_report, "node", indexed, unique, existing, out);
    append_rows(*rel_report, "relationship", indexed, unique, existing, out);
    return out;
}

CypherResult<std::vector<Row>> apoc_meta_data(const ProcedureInvocation& call) {
    auto records = meta_data_records(call.graph);
    if (!records) return cypher_fail(std::move(records.error()));
    return records_to_rows(*records, OutputBinding::of(call), call.input_rows);
}

CypherResult<std::vector<Row>> apoc_meta_schema(const ProcedureInvocation& call) {
    auto records = meta_data_records(call.graph);
    if (!records) return cypher_fail(std::move(records.error()));
    Value::Map schema;
    for (const ProcedureRecord& record : *records) {
        const std::string label = value_to_string(*column(record, "label"));
        Value* entry = schema.find(label);
        // The entry is looked up again after the insert because the map was moved into the schema;
        // the pointer must lead to the stored copy. It is used before the next insert into the
        // schema. The entry's type is taken from the first record seen under that name, and node
        // records come first.
        if (entry == nullptr) {
            Value::Map fresh;
            fresh.insert("type", *column(record, "elementType"));
            fresh.insert("properties", Value::map({}));
            schema.insert(label, Value::map(std::move(fresh)));
            entry = schema.find(label);
        }
        Value::Map property;
        // These lookups are dereferenced unchecked, which holds because append_rows puts every one
        // of these columns in each record it makes.
        for (const char* key : {"type", "index", "unique", "existence"}) property.insert(key, *column(record, key));
        entry->mut_map().find("properties")->mut_map().insert(value_to_string(*column(record, "property")),
                                                              Value::map(std::move(property)));
    }
    const ProcedureRecord record = {{"value", Value::map(std::move(schema))}};
    return records_to_rows(std::span(&record, 1), OutputBinding::of(call), call.input_rows);
}

CypherResult<std::vector<Row>> apoc_meta_type_properties(const ProcedureInvocation& call) {
    // The test runs on the lowered name, so "apoc.meta.relTypeProperties" matches through
    // "reltype"; a name without that text gets the node report.
    const bool relationships = ascii_lower(call.name).find("reltype") != std::string::npos;
    auto report = schema_property_type_names(call.graph, relationships);
    if (!report) return cypher_fail(std::move(report.error()));
    return records_to_rows(*report, OutputBinding::of(call), call.input_rows);
}

}  // namespace pelmanor
