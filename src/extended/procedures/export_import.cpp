/*
 * Turns an export or import call plus one input row into at most one summary record.
 * apoc_export_import lower-cases the name once and sends the row to export_row or import_row. An
 * export gathers its entities or result rows first, then a writer closure renders them into an
 * ExportSink that ends in a new file through export_to_file or in the `data` field. An import
 * reads its source whole before the graph is touched. Failures travel back as CypherResult errors,
 * while an empty optional means that the row gives no record.
 */
#include "extended/procedures/export_import.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "cypher/csv/http_fetch.h"
#include "cypher/procedures/procedure_frame.h"
#include "cypher/session/session.h"
#include "cypher/text_case.h"
#include "extended/procedures/dispatch.h"
#include "extended/procedures/local_files.h"
#include "interchange/export/csv_export.h"
#include "interchange/export/cypher_script.h"
#include "interchange/export/export_entities.h"
#include "interchange/export/graphml.h"
#include "interchange/export/json_lines.h"

namespace pelmanor {

namespace {

enum class Scope { All, Data, Graph, Query, Schema };

// Takes the last part of the lower-cased name. A word other than the four tested counts as a
// query, so this never fails.
Scope scope_of(std::string_view kind) {
    if (kind == "all") return Scope::All;
    if (kind == "data") return Scope::Data;
    if (kind == "graph") return Scope::Graph;
    if (kind == "schema") return Scope::Schema;
    return Scope::Query;
}

// The 0-based position of the file argument. It follows the arguments that carry the content: two
// lists for data, one map or statement for graph and query, none for all and schema. It has to
// agree with the indexes export_row reads.
std::size_t file_position(Scope scope) {
    switch (scope) {
        case Scope::Data: return 2;
        case Scope::Graph:
        case Scope::Query: return 1;
        default: return 0;
    }
}

// The text after the n-th dot (0-based) up to the next one.
std::string_view name_component(std::string_view name, std::size_t n) {
    // For "apoc.export.csv.all" and n = 2, start moves from 0 to 5 to 12 and the dot at 15 ends
    // the part, giving "csv". A name with too few dots gives an empty view.
    std::size_t start = 0;
    for (std::size_t i = 0; i < n; ++i) {
        start = name.find('.', start);
        if (start == std::string_view::npos) return {};
        ++start;
    }
    // Without a further dot find gives npos and the length becomes huge; substr cuts it at the end
    // of the name, so the last part works too.
    return name.substr(start, name.find('.', start) - start);
}

// The list an argument gives: its elements when it is a List, nothing otherwise.
std::vector<Value> list_or_empty(const Value& v) {
    return v.is(ValueKind::List) ? v.as_list() : std::vector<Value>{};
}

bool stream_flag(const ProcedureInvocation& call, const Row& row) {
    // Testing for an empty list also keeps size() - 1 from wrapping round. The config is looked
    // for in the last argument given, and anything but a Map with a true Bool under "stream"
    // counts as false.
    if (!call.args || call.args->empty()) return false;
    auto config = optional_argument_value(call.args, call.frame, call.args->size() - 1, row, call.graph);
    if (!config || !config->is(ValueKind::Map)) return false;
    const Value* stream = config->as_map().find("stream");
    return stream != nullptr && stream->is(ValueKind::Bool) && stream->as_bool();
}

// One export row; nothing when a query statement that is not a String drops the row.
CypherResult<std::optional<ProcedureRecord>> export_row(const ProcedureInvocation& call, const Row& row,
                                                        std::string_view lower) {
    // Taken before the arguments are evaluated, so the reported time covers gathering, a nested
    // statement and writing.
    const auto started = std::chrono::steady_clock::now();
    const std::string_view kind = lower.substr(lower.rfind('.') + 1);
    const Scope scope = scope_of(kind);
    ExportSummary summary;
    summary.format = std::string(name_component(lower, 2));
    GraphView& graph = call.graph;

    ExportEntities entities;
    std::optional<ResultSet> rows;
    switch (scope) {
        case Scope::All:
            summary.source = fmt::format("database: nodes({}), rels({})", graph.node_count(), graph.edge_count());
            entities = collect_all_ids(graph);
            break;
        case Scope::Data:
        case Scope::Graph: {
            auto first = procedure_argument_value(call, 0, row);
            if (!first) return cypher_fail(std::move(first.error()));
            std::vector<Value> nodes;
            std::vector<Value> rels;
            if (scope == Scope::Data) {
                // A value that is not a List counts as an empty one, so a single node in place of
                // a list exports nothing instead of failing.
                nodes = list_or_empty(*first);
                auto second = procedure_argument_value(call, 1, row);
                if (!second) return cypher_fail(std::move(second.error()));
                rels = list_or_empty(*second);
            } else if (first->is(ValueKind::Map)) {
                if (const Value* n = first->as_map().find("nodes")) nodes = list_or_empty(*n);
                if (const Value* r = first->as_map().find("relationships")) rels = list_or_empty(*r);
            }
            summary.source = fmt::format("{}: nodes({}), rels({})", scope == Scope::Data ? "data" : "graph",
                                         nodes.size(), rels.size());
            entities = entity_ids_from_values(nodes, rels);
            break;
        }
        case Scope::Schema: summary.source = "database: schema"; break;
        case Scope::Query: {
            auto statement = procedure_argument_value(call, 0, row);
            if (!statement) return cypher_fail(std::move(statement.error()));
            if (!statement->is(ValueKind::String)) return std::optional<ProcedureRecord>{};
            auto result = run_nested_statement(graph, statement->as_string(), {});
            if (!result) return cypher_fail(std::move(result.error()));
            // The column count has to be read before the next line moves the result away.
            summary.source = fmt::format("statement: cols({})", result->columns.size());
            rows = std::move(*result);
            break;
        }
    }

    // The writers that stream put their text into the sink record by record; the others hand it back whole.
    // A writer ends early once the statement has to stop; the check after it reports that.
    auto write_all = [&](ExportSink& sink) -> CypherResult<ExportOutput> {
        ExportOutput output;
        if (scope == Scope::Schema) {
            // The format part of the name plays no role for a schema: the text is Cypher whatever
            // it says.
            output.text = export_cypher_schema(graph);
        } else if (rows && summary.format == "csv") {
            output = export_csv_rows(*rows);
        } else {
            if (rows) {
                std::vector<Value> nodes;
                std::vector<Value> rels;
                for (const auto& values : rows->rows)
                    for (const Value& v : values) collect_graph_entities(v, nodes, rels);
                entities = entity_ids_from_values(nodes, rels);
                // Frees the result before rendering starts, since the ids in `entities` are enough
                // from here on.
                rows.reset();
            }
            // CSV and JSON fill the sink themselves and return past the put below. A format that
            // is not csv, json or graphml is rendered as a Cypher script.
            if (summary.format == "csv") return export_csv_graph(graph, entities, sink);
            if (summary.format == "json") return export_json_lines(graph, entities, sink);
            if (summary.format == "graphml") output = export_graphml(graph, entities);
            else output = export_cypher_script(graph, entities);
        }
        sink.put(output.text);
        // The text is in the sink by now; clearing it leaves the counts, which are what
        // summary.counts is for.
        output.text.clear();
        return output;
    };
    auto write = [&](ExportSink& sink) -> CypherResult<ExportOutput> {
        auto output = write_all(sink);
        if (!output) return output;
        // The deadline is tested inside the closure because export_to_file commits as soon as its
        // writer succeeds. Tested any later, a text cut short could already have replaced the
        // target.
        if (auto ok = check_query_deadline(); !ok) return cypher_fail(std::move(ok.error()));
        return output;
    };

    const bool stream = stream_flag(call, row);
    auto target = optional_argument_value(call.args, call.frame, file_position(scope), row, call.graph);
    CypherResult<ExportOutput> output;
    // A file is written only for a non-empty String target without {stream: true}. In the other
    // cases the text goes to `data` and `file` is left unset.
    if (!stream && target && target->is(ValueKind::String) && !target->as_string().empty()) {
        output = export_to_file(target->as_string(), write);
        summary.file = *target;
    } else {
        ExportSink sink;
        output = write(sink);
        // The text is taken even when the writer failed; the test below then drops the summary
        // together with the partial text.
        summary.data = Value::string(sink.take());
    }
    if (!output) return cypher_fail(std::move(output.error()));
    summary.counts = std::move(*output);
    return export_summary_record(std::move(summary), started);
}

CypherResult<std::optional<ProcedureRecord>> import_row(const ProcedureInvocation& call, const Row& row,
                                                        std::string_view lower) {
    const auto started = std::chrono::steady_clock::now();
    ExportSummary summary;
    summary.format = std::string(lower.substr(lower.rfind('.') + 1));
    summary.source = "file";
    (void)stream_flag(call, row);
    // Names without the export prefix arrive here, so this test turns an unknown one into an error
    // before a file is read.
    if (lower != "apoc.import.json" && lower != "apoc.import.graphml")
        return cypher_fail(unknown_apoc_procedure(call.name));
    auto source = procedure_argument_value(call, 0, row);
    if (!source) return cypher_fail(std::move(source.error()));
    if (!source->is(ValueKind::String)) return std::optional<ProcedureRecord>{};
    auto content = import_local_path(source->as_string());
    if (!content) return cypher_fail(std::move(content.error()));
    // Two names pass the test above, so what is not JSON is GraphML here. Another import format
    // needs both places changed.
    auto imported = lower == "apoc.import.json" ? import_json_lines(call.graph, *content)
                                                : import_graphml(call.graph, *content);
    if (!imported) return cypher_fail(std::move(imported.error()));
    summary.file = *source;
    summary.counts.nodes = imported->nodes;
    summary.counts.relationships = imported->relationships;
    summary.counts.properties = imported->properties;
    summary.counts.rows = imported->rows;
    return export_summary_record(std::move(summary), started);
}

}  // namespace

// The path as errors may show it: without "file://" and without the user-info of a URL.
std::string shown_local_path(std::string_view source, std::string_view path) {
    if (path.size() == source.size()) return std::string(path);
    return redact_url_credentials(source).substr(std::string_view("file://").size());
}

ProcedureRecord export_summary_record(ExportSummary s, std::chrono::steady_clock::time_point started) {
    // Whole milliseconds, rounded down, so a run of 0.9 ms reports 0.
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    auto count = [](std::uint64_t n) { return Value::integer(static_cast<std::int64_t>(n)); };
    ProcedureRecord record;
    record.reserve(12);
    record.emplace_back("file", std::move(s.file));
    record.emplace_back("source", Value::string(std::move(s.source)));
    record.emplace_back("format", Value::string(std::move(s.format)));
    record.emplace_back("nodes", count(s.counts.nodes));
    record.emplace_back("relationships", count(s.counts.relationships));
    record.emplace_back("properties", count(s.counts.properties));
    record.emplace_back("time", Value::integer(elapsed.count()));
    record.emplace_back("rows", count(s.counts.rows));
    // This and the next two fields are constants, the same for exports and imports. `done` can be
    // true because export_row and import_row return their errors before they build a record.
    record.emplace_back("batchSize", Value::integer(-1));
    record.emplace_back("batches", Value::integer(0));
    record.emplace_back("done", Value::boolean(true));
    record.emplace_back("data", std::move(s.data));
    return record;
}

// Opens, writes, finishes and commits in that order and stops at the first failure, so commit is
// reached only after a complete write. The writer's own error passes through unchanged, while file
// errors gain the path through cannot_write.
CypherResult<ExportOutput> export_to_file(std::string_view target, const ExportWriter& write) {
    const auto path = local_file_path(target);
    if (!path) return cypher_fail(CypherError::semantic("apoc.export.*: local files only (same policy as LOAD CSV)"));
    auto cannot_write = [&](const std::string& why) {
        return cypher_fail(CypherError::runtime(
            fmt::format("apoc.export: cannot write '{}': {}", shown_local_path(target, *path), why)));
    };
    auto file = LocalFileWriter::open(*path);
    if (!file) return cannot_write(file.error());
    // The callbacks borrow `file`, which is declared before the sink and so outlives it.
    ExportSink sink([&](std::string_view piece) { return file->append(piece); },
                    [&](std::span<const std::span<const std::uint8_t>> pieces) { return file->append_all(pieces); },
                    [&] { return file->rewind(); });
    auto output = write(sink);
    if (!output) return output;  // the new file goes with the writer
    // The sink may still hold text when the writer returns. Finishing it after the commit would
    // leave that rest out of the target.
    if (auto drained = sink.finish(); !drained) return cannot_write(drained.error());
    if (auto committed = file->commit(); !committed) return cannot_write(committed.error());
    return output;
}

namespace {

// Shared by whole and blockwise reading, so both report failures in the same words. `shown` is
// printed as given and must have passed through shown_local_path first.
CypherError cannot_read(std::string_view shown, std::string_view why) {
    return CypherError::runtime(fmt::format("apoc.import: cannot read '{}': {}", shown, why));
}

}  // namespace

CypherResult<std::string> import_local_path(std::string_view source) {
    const auto path = local_file_path(source);
    if (!path) return cypher_fail(CypherError::semantic("apoc.import.*: local files only (same policy as LOAD CSV)"));
    auto content = read_local_text_file(*path);
    if (!content) return cypher_fail(cannot_read(shown_local_path(source, *path), content.error()));
    return std::move(*content);
}

CypherResult<ImportBlocks> ImportBlocks::open(std::string_view source) {
    const auto path = local_file_path(source);
    if (!path) return cypher_fail(CypherError::semantic("apoc.import.*: local files only (same policy as LOAD CSV)"));
    // Built now and kept, because `source` is only a view and may be gone when a later `next` has
    // to report an error.
    std::string shown = shown_local_path(source, *path);
    auto blocks = LocalTextBlocks::open(*path);
    if (!blocks) return cypher_fail(cannot_read(shown, blocks.error()));
    return ImportBlocks(std::move(shown), std::move(*blocks));
}

// A read can fail after earlier blocks were handed out, so a caller must be ready for an error
// midway.
CypherResult<std::string> ImportBlocks::next() {
    auto block = blocks_.next();
    if (!block) return cypher_fail(cannot_read(shown_, block.error()));
    return std::move(*block);
}

CypherResult<std::vector<Row>> apoc_export_import(const ProcedureInvocation& call) {
    // Names match in any letter case through this copy. The views export_row and import_row
    // receive point into it, so it has to live until the rows are done.
    const std::string lower = ascii_lower(call.name);
    const bool is_export = lower.starts_with("apoc.export.");
    return run_procedure_per_row(call, [&](const Row& row) -> CypherResult<std::vector<ProcedureRecord>> {
        auto record = is_export ? export_row(call, row, lower) : import_row(call, row, lower);
        if (!record) return cypher_fail(std::move(record.error()));
        std::vector<ProcedureRecord> out;
        // The outer result carries an error and the inner optional the record: a row without a
        // record gives an empty list, not a failure.
        if (*record) out.push_back(std::move(**record));
        return out;
    });
}

}  // namespace pelmanor
