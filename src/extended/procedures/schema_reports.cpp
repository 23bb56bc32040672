/*
 * Builds reports that read the graph and leave it unchanged. The index report collects rows from
 * one of two registries, sorts them, and repeats the same records for the input rows, whereas the
 * distinct-value report runs anew for each input row because its label and key are evaluated
 * against that row. Both serve two procedures from one function and tell them apart by the ending
 * of the called name. The warm-up report is a single record built from the graph's counts.
 */
#include "extended/procedures/schema_reports.h"

#include <absl/container/btree_map.h>

#include <algorithm>
#include <string>
#include <utility>

#include "core/graph/interner.h"
#include "core/graph/property_index.h"
#include "cypher/exec/deadline.h"
#include "cypher/procedures/procedure_frame.h"
#include "cypher/text_case.h"
#include "cypher/value/value_store.h"
#include "cypher/value/value_text.h"

namespace pelmanor {

namespace {

// One index with its ids already turned into names, so that indexes from either registry can be
// sorted and reported by the same code.
struct IndexRow {
    std::string name;
    std::string label;
    std::vector<std::string> properties;
};

// A key name split into its components (a composite index joins them with the separator).
std::vector<std::string> key_names(const std::string& joined) {
    std::vector<std::string> parts = split_composite_key_name(joined);
    // When the split gives no parts, the whole name is the single component, so the result is
    // never empty.
    if (parts.empty()) parts.push_back(joined);
    return parts;
}

// The type and status are fixed texts, not read from the index.
ProcedureRecord index_record(const IndexRow& row) {
    Value::List properties;
    for (const std::string& p : row.properties) properties.push_back(Value::string(p));
    return {{"name", Value::string(row.name)},
            {"label", Value::string(row.label)},
            {"type", Value::string("RANGE")},
            {"properties", Value::list(std::move(properties))},
            {"status", Value::string("ONLINE")}};
}

// Whether the index is the one a constraint keeps for itself (named after it with a fixed prefix).
bool backs_a_constraint(const GraphView& graph, std::string_view index_name) {
    constexpr std::string_view kPrefix = "__constraint_";
    // Both tests are needed: an index named "__constraint_x" is hidden only while the graph has a
    // constraint named x, and is listed like any other index otherwise.
    return index_name.starts_with(kPrefix) && graph.constraints().contains(index_name.substr(kPrefix.size()));
}

// An optional String argument, or the empty text.
std::string report_text_argument(const ProcedureInvocation& call, std::size_t index, const Row& row) {
    auto v = optional_argument_value(call.args, call.frame, index, row, call.graph);
    // An evaluation error, an absent argument and a value of another kind all end as the empty
    // text, so none of them fails the report.
    return v && v->is(ValueKind::String) ? v->as_string() : std::string();
}

}  // namespace

CypherResult<std::vector<Row>> apoc_schema_indexes(const ProcedureInvocation& call) {
    const GraphView& graph = call.graph;
    const Interner& names = graph.interner();
    std::vector<IndexRow> rows;
    // The name is lowered first so that the test does not depend on how the caller spelled it.
    if (ascii_lower(call.name).ends_with("relationships")) {
        const EdgeIndexRegistry& registry = graph.edge_indexes();
        for (const auto& [name, ref] : registry.names()) {
            if (backs_a_constraint(graph, name)) continue;
            IndexRow row{name, names.name(ref.edge_type), {}};
            // An index without a key keeps the empty properties list it was built with.
            if (ref.keyed) row.properties = key_names(names.name(ref.key));
            rows.push_back(std::move(row));
        }
    } else {
        for (const auto& [key, index] : graph.property_indexes().indexes())
            if (!backs_a_constraint(graph, index->name))
                rows.push_back({index->name, names.name(index->label), key_names(names.name(index->key))});
    }
    // The registries keep no order of their own.
    std::sort(rows.begin(), rows.end(), [](const IndexRow& a, const IndexRow& b) { return a.name < b.name; });
    std::vector<ProcedureRecord> records;
    records.reserve(rows.size());
    for (const IndexRow& row : rows) records.push_back(index_record(row));
    return records_to_rows(records, OutputBinding::of(call), call.input_rows);
}

CypherResult<std::vector<Row>> apoc_schema_properties_distinct(const ProcedureInvocation& call) {
    // True for distinctCount, which gives one record per label and value; distinct gives one
    // record per label, holding a list.
    const bool counting = ascii_lower(call.name).ends_with("count");
    const GraphView& graph = call.graph;
    return run_procedure_per_row(call, [&](const Row& row) -> CypherResult<std::vector<ProcedureRecord>> {
        const std::string label = report_text_argument(call, 0, row);
        const std::string key = report_text_argument(call, 1, row);
        // An empty label text stands for all labels of the graph, each with a table of its own.
        const std::vector<std::string> labels = label.empty() ? graph.labels() : std::vector<std::string>{label};
        std::vector<ProcedureRecord> records;
        for (const std::string& l : labels) {
            // Keyed by the value's text, which also sets the output order: it is textual, so 10
            // comes before 9. The first value met with a given text is the one reported.
            absl::btree_map<std::string, std::pair<Value, std::int64_t>> table;
            for (NodeId id : graph.nodes_with_label(l)) {
                // Charged for each node before its property is read, so nodes without the property
                // count too and a long scan can be ended with an error partway.
                if (auto ok = charge_work(1); !ok) return cypher_fail(std::move(ok.error()));
                auto stored = graph.node_property(id, key);
                // The outer test covers a failed lookup, the inner one a node that lacks the
                // property; both are passed over.
                if (!stored || !*stored) continue;
                Value value = value_from_property(**stored);
                std::string text = value.is(ValueKind::String) ? value.as_string() : display_value(value);
                // The count starts at 0 for a new text and is raised right after, so the values
                // "a", "b", "a" end as a with 2 and b with 1.
                auto [it, fresh] = table.try_emplace(std::move(text), std::move(value), 0);
                ++it->second.second;
            }
            if (counting) {
                // The values can be moved out because the table is discarded at the end of this
                // label's turn. A label without values gives no records here, while the branch
                // below still gives one with an empty list.
                for (auto& [text, entry] : table)
                    records.push_back({{"label", Value::string(l)},
                                       {"key", Value::string(key)},
                                       {"value", std::move(entry.first)},
                                       {"count", Value::integer(entry.second)}});
            } else {
                Value::List values;
                values.reserve(table.size());
                for (auto& [text, entry] : table) values.push_back(std::move(entry.first));
                records.push_back({{"value", Value::list(std::move(values))}});
            }
        }
        return records;
    });
}

CypherResult<std::vector<Row>> apoc_warmup_run(const ProcedureInvocation& call) {
    const ProcedureRecord record = {
        {"pageSize", Value::integer(0)},
        {"totalTime", Value::integer(0)},
        {"nodesTotal", Value::integer(static_cast<std::int64_t>(call.graph.node_count()))},
        {"relsTotal", Value::integer(static_cast<std::int64_t>(call.graph.edge_count()))},
        {"transactionWasTerminated", Value::boolean(false)},
    };
    // The single record is viewed as a span of length one, which avoids building a vector for it.
    return records_to_rows(std::span(&record, 1), OutputBinding::of(call), call.input_rows);
}

}  // namespace pelmanor
