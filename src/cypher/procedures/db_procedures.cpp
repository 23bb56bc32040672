/*
 * Answers the procedures of the signature table from constants, the settings registry and the
 * schema of the graph. call_db_procedure is the entry point and splits the names in two: those
 * whose result depends on an argument are computed for each input row by row_records, while the
 * others are computed once by fixed_records and combined with all input rows. Both build records
 * whose field names come from the signature's columns, mostly through make_record, so the values
 * must be given in column order.
 */
#include "cypher/procedures/db_procedures.h"

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <set>
#include <string>
#include <tuple>

#include "core/graph/fulltext/fulltext_analyzer.h"
#include "core/graph/interner.h"
#include "cypher/eval/evaluator.h"
#include "cypher/exec/deadline.h"
#include "cypher/parser/parse_util.h"
#include "cypher/procedures/schema_report.h"
#include "cypher/settings/settings_registry.h"
#include "cypher/value/value_text.h"

namespace pelmanor {

namespace {

using Columns = std::span<const std::string_view>;
using Records = std::vector<ProcedureRecord>;

// The engine's identity, shared by the info and component procedures.
constexpr std::string_view kDatabaseId = "pelmanor";
// Reported by dbms.components only; the info procedures use kDatabaseId for both of their names.
constexpr std::string_view kProductName = "Pelmanor";
constexpr std::string_view kVersion = "0.8.2";

// A record of the signature's columns, the values given in column order.
ProcedureRecord make_record(Columns columns, std::initializer_list<Value> values) {
    // The record always has one field per column. With three columns and two values the third
    // field is Null, and values beyond the last column are dropped.
    ProcedureRecord record;
    record.reserve(columns.size());
    auto v = values.begin();
    for (std::string_view column : columns) {
        record.emplace_back(std::string(column), v != values.end() ? *v : Value());
        if (v != values.end()) ++v;
    }
    return record;
}

Value text(std::string_view s) { return Value::string(std::string(s)); }

Value string_list(std::span<const std::string_view> items) {
    Value::List out;
    out.reserve(items.size());
    for (std::string_view s : items) out.push_back(text(s));
    return Value::list(std::move(out));
}

// One record per name, in the order given. The value lands in the first column, and further
// columns would be Null.
Records name_records(Columns columns, const std::vector<std::string>& names) {
    Records out;
    out.reserve(names.size());
    for (const std::string& name : names) out.push_back(make_record(columns, {Value::string(name)}));
    return out;
}

Records analyzer_records(Columns columns) {
    // Stands for an empty stop-word list, so the column holds a list for each analyzer and not
    // Null.
    const Value none = Value::list({});
    return {
        make_record(columns, {text("standard"), text("Unicode word tokeniser + lowercase; no stop-words, no stemming."),
                              none}),
        make_record(columns, {text("english"), text("Standard + English stop-word removal + Porter stemming."),
                              string_list(english_stop_words())}),
        make_record(columns, {text("keyword"), text("Whole field value as a single, un-lowercased token."), none}),
        make_record(columns, {text("simple"), text("Unicode word tokeniser + lowercase (alias of standard)."), none}),
        make_record(columns, {text("whitespace"), text("Split on whitespace only; no lowercasing or filtering."),
                              none}),
    };
}

// One virtual node per label in use and one virtual relationship per (start label, type, end label) seen in
// a sample of at most kSchemaSampleSize relationships per type. Fails with the time-out error when the
// query's deadline passes while sampling. Virtual elements are numbered from kFirstVirtualId (node i is the
// label at position i, relationship k the k-th triple), so no id can be taken for a stored element's.
CypherResult<Records> visualization_records(const GraphView& graph, Columns columns) {
    const Interner& interner = graph.interner();
    const std::vector<std::string> labels = graph.labels();
    Value::List nodes;
    nodes.reserve(labels.size());
    // The keys are views into labels, which must stay unchanged for as long as position is used.
    absl::flat_hash_map<std::string_view, NodeId> position;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        NodeValue node;
        node.id = kFirstVirtualId + i;
        node.labels = {labels[i]};
        // The label is repeated as a name property, so the virtual node carries it both ways.
        node.properties.emplace("name", PropertyValue(labels[i]));
        nodes.push_back(Value::node(std::move(node)));
        position.emplace(labels[i], kFirstVirtualId + i);
    }

    using Triple = std::tuple<std::string_view, std::string_view, std::string_view>;
    // The set drops repeated triples and keeps the rest sorted by start label, type and end label.
    // The numbering below therefore depends on which triples were seen, not on the order in which
    // relationships were read.
    std::set<Triple> triples;
    const std::vector<std::string> types = graph.edge_types();
    auto label_name = [&](InternId id) -> std::optional<std::string_view> {
        // Guards the name lookup against an id beyond the interner's entries; such a label is left
        // out of the triples.
        if (id >= interner.len()) return std::nullopt;
        return std::string_view(interner.name(id));
    };
    for (const std::string& type : types) {
        // Tested once per type. The work between two tests is bounded by the sample size, apart
        // from fetching the type's list of relationships.
        PELMANOR_CHECK(check_query_deadline());
        const std::vector<EdgeId> edges = graph.edges_with_type(type);
        // The sample is the front of the list, not a random choice, so a label pair that occurs
        // only further back does not appear in the result.
        const std::size_t examined = std::min(edges.size(), kSchemaSampleSize);
        for (std::size_t i = 0; i < examined; ++i) {
            auto edge = graph.edge(edges[i]);
            if (!edge) continue;  // a relationship that is gone is skipped
            auto start = graph.node((*edge)->source);
            auto end = graph.node((*edge)->target);
            // Both ends are needed to form a triple, so a relationship with an end that cannot be
            // read adds nothing.
            if (!start || !end || *start == nullptr || *end == nullptr) continue;
            // Each start label is paired with each end label. A relationship from a node labelled
            // A and B to one labelled C gives (A, type, C) and (B, type, C); an end without labels
            // gives no triple.
            for (InternId from : (*start)->labels) {
                auto from_name = label_name(from);
                if (!from_name) continue;
                for (InternId to : (*end)->labels)
                    if (auto to_name = label_name(to)) triples.emplace(*from_name, type, *to_name);
            }
        }
    }

    Value::List relationships;
    EdgeId number = 0;
    for (const auto& [from, type, to] : triples) {
        // The number is taken before the ends are looked up, so a skipped triple still uses one.
        // If the second of three is skipped, the others get kFirstVirtualId + 0 and
        // kFirstVirtualId + 2.
        const EdgeId id = number++;
        auto s = position.find(from);
        auto t = position.find(to);
        if (s == position.end() || t == position.end()) continue;  // the numbering is not closed up
        EdgeValue edge;
        edge.id = kFirstVirtualId + id;
        edge.edge_type = std::string(type);
        // The ends are the ids given to the label nodes above, so the virtual relationships join
        // virtual nodes and not stored ones.
        edge.source = s->second;
        edge.target = t->second;
        relationships.push_back(Value::edge(std::move(edge)));
    }
    // Needs both lists whole, so it has to run before they are moved into the record.
    keep_ends_among(relationships, nodes);
    Records out;
    // The whole schema is a single record of two lists. A graph without labels still gives that
    // record, with both lists empty.
    out.push_back(make_record(columns, {Value::list(std::move(nodes)), Value::list(std::move(relationships))}));
    return out;
}

// The connection ids named by dbms.killConnection(s): none for Null, one per element of a list, else one.
CypherResult<std::vector<std::string>> connection_ids(const ProcedureInvocation& call, const Row& row) {
    std::vector<std::string> ids;
    // A call without arguments names no connection and so produces no records, the same as Null.
    if (!call.args || call.args->empty()) return ids;
    PELMANOR_TRY(v, eval_expr(call.args->front(), row, call.graph, call.frame));
    if (v.is_null()) return ids;
    auto as_text = [](const Value& item) {
        // Strings are taken as they are; other kinds go through display_value, so a number can
        // serve as an id.
        return item.is(ValueKind::String) ? std::string(item.as_string()) : display_value(item);
    };
    if (v.is(ValueKind::List)) {
        // Only a Null argument gives no ids. A Null inside a list is turned into text like any
        // other element and gets its own record.
        for (const Value& item : v.as_list()) ids.push_back(as_text(item));
    } else {
        ids.push_back(as_text(v));
    }
    return ids;
}

// The argument text of a row: the first argument, empty when absent or Null, a value's text form otherwise.
CypherResult<std::string> argument_text(const ProcedureInvocation& call, const Row& row) {
    // args may be a null pointer, so it is tested before being dereferenced; the missing argument
    // then reads as empty text.
    if (!call.args) return std::string();
    return eval_to_text(*call.args, row, call.graph, call.frame);
}

// Records that depend on the row's argument, for the procedures that compute them per input row.
CypherResult<Records> row_records(const ProcedureInvocation& call, Columns columns, const Row& row) {
    // Fails when the argument cannot be evaluated, which ends the whole call and not just this
    // row.
    const std::string_view name = call.name;
    Records out;
    if (name == "db.stats.collect" || name == "db.stats.stop" || name == "db.stats.clear") {
        PELMANOR_TRY(section, argument_text(call, row));
        // Nothing is collected, stopped or cleared here: the record echoes the section and reports
        // success.
        out.push_back(make_record(columns, {Value::string(std::move(section)), Value::boolean(true), text("")}));
    } else if (name == "db.stats.retrieve") {
        PELMANOR_TRY(section, argument_text(call, row));
        out.push_back(make_record(columns, {Value::string(std::move(section)), Value::map({})}));
    } else if (name == "dbms.listConfig") {
        PELMANOR_TRY(search, argument_text(call, row));
        for (const Setting& s : settings_registry()) {
            // Empty search text keeps every setting. Otherwise the text may stand anywhere in the
            // name and must match in case: "memory" keeps "server.memory.size" but "Memory" does
            // not.
            if (!search.empty() && s.name.find(search) == std::string::npos) continue;
            out.push_back(make_record(columns, {Value::string(s.name), Value::string(s.description),
                                                Value::string(s.value), Value::boolean(s.isDynamic),
                                                Value::string(s.defaultValue)}));
        }
    } else {  // dbms.killConnection, dbms.killConnections
        PELMANOR_TRY(ids, connection_ids(call, row));
        // Each id gets the same answer, since no connection is looked up or closed. Repeated ids
        // give repeated records.
        for (std::string& id : ids)
            out.push_back(make_record(columns, {Value::string(std::move(id)), text(""), text("Connection not found")}));
    }
    return out;
}

// This list has to agree with the branches of row_records. A name added here without a branch
// there would fall into its last one and be answered as a request to kill connections.
bool computes_per_row(std::string_view name) {
    return name == "db.stats.collect" || name == "db.stats.stop" || name == "db.stats.clear" ||
           name == "db.stats.retrieve" || name == "dbms.listConfig" || name == "dbms.killConnection" ||
           name == "dbms.killConnections";
}

// The fixed records of a procedure; nothing for a name whose call yields no rows at all.
CypherResult<std::optional<Records>> fixed_records(const ProcedureInvocation& call, Columns columns) {
    const std::string_view name = call.name;
    const GraphView& graph = call.graph;
    if (name == "db.info" || name == "dbms.info")
        return Records{make_record(columns, {text(kDatabaseId), text(kDatabaseId), text("")})};
    if (name == "db.labels") return name_records(columns, graph.labels());
    if (name == "db.propertyKeys") return name_records(columns, graph.property_keys());
    if (name == "db.relationshipTypes") return name_records(columns, graph.edge_types());
    if (name == "db.clearQueryCaches") return Records{make_record(columns, {text("Query cache already cleared.")})};
    if (name == "db.schema.nodeTypeProperties" || name == "db.schema.relTypeProperties") {
        // The columns are not passed on, so these records bring their own field names, which have
        // to match the signature's for the binding to find them.
        PELMANOR_TRY(records, schema_property_type_names(graph, name == "db.schema.relTypeProperties"));
        return std::optional<Records>(std::move(records));
    }
    if (name == "db.schema.visualization") {
        PELMANOR_TRY(records, visualization_records(graph, columns));
        return std::optional<Records>(std::move(records));
    }
    if (name == "db.index.fulltext.listAvailableAnalyzers") return analyzer_records(columns);
    // The versions column is a list even though there is one version, hence the array of one
    // element.
    if (name == "dbms.components") {
        const std::string_view versions[] = {kVersion};
        return Records{make_record(columns, {text(kProductName), string_list(versions), text("enterprise")})};
    }
    if (name == "dbms.listConnections")
        return Records{make_record(columns, {text("embedded-1"), text(""), text("embedded"), text(""), text(""),
                                             text(""), text("")})};
    if (name == "dbms.upgrade")
        return Records{make_record(columns, {text("CURRENT"), text("Upgrade not required")})};
    if (name == "dbms.upgradeStatus")
        return Records{
            make_record(columns, {text("CURRENT"), text("The database is at the current version."), text("")})};
    // db.stats.status, db.stats.retrieveAllAnonymized, the two relationship index queries,
    // dbms.listCapabilities, and any listed name no handler answers: no rows at all.
    return std::optional<Records>();
}

}  // namespace

CypherResult<std::vector<Row>> call_db_procedure(const ProcedureInvocation& call, Columns columns) {
    // A signature without columns has nothing to add, so the input rows go on unchanged. This
    // comes before the handlers, so none of them sees an empty column list.
    if (columns.empty()) return copy_rows(call.input_rows);
    // With no input rows there is nothing to attach records to, so the graph is not read and no
    // argument is evaluated.
    if (call.input_rows.empty()) return std::vector<Row>{};
    // Worked out once for the call and shared by all rows, since it depends on the invocation
    // alone.
    const OutputBinding binding = OutputBinding::of(call);
    if (computes_per_row(call.name)) {
        std::vector<Row> out;
        for (const Row& row : call.input_rows) {
            PELMANOR_TRY(records, row_records(call, columns, row));
            // Records are appended row by row, so the output keeps the input order. A row whose
            // call gives no records, such as killing the connections of a Null, adds nothing here.
            append_record_rows(row, std::move(records), binding, out, false);
        }
        return out;
    }
    // Computed once however many input rows there are, which matters for the schema procedures
    // because they read the graph.
    PELMANOR_TRY(records, fixed_records(call, columns));
    // An absent result gives no rows at all, so the input rows are dropped too, unlike in the case
    // without columns above.
    if (!records) return std::vector<Row>{};
    // The same records are joined to the input rows: 3 labels and 2 input rows make 6 combinations
    // for db.labels.
    return records_to_rows(*records, binding, call.input_rows);
}

}  // namespace pelmanor
