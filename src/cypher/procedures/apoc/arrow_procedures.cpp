/*
 * Exports graph data or query results in Arrow format, and loads Arrow files back as rows. For an
 * export, arrow_output picks the content from the scope and hands a writer to a callback, which
 * chooses the destination: a memory buffer for the streaming form, a file otherwise. Loading reads
 * the whole file into memory, then add_batch_rows appends output rows batch by batch. An argument
 * that should be a string but is not yields no rows instead of an error.
 */
#include "cypher/procedures/apoc/arrow_procedures.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <utility>

#include "cypher/export/arrow_export.h"
#include "cypher/procedures/apoc/export_import.h"
#include "cypher/procedures/apoc/local_files.h"
#include "cypher/procedures/apoc/procedure_frame.h"
#include "cypher/session/session.h"
#include "cypher/text_case.h"

namespace pelmanor {

namespace {

// A value that is not a map, a missing key and a member that is not a list all give an empty list,
// so a graph export with such an argument writes no entities for that member.
std::vector<Value> list_member(const Value& map, std::string_view key) {
    if (!map.is(ValueKind::Map)) return {};
    const Value* v = map.as_map().find(key);
    return v != nullptr && v->is(ValueKind::List) ? v->as_list() : std::vector<Value>{};
}

// The export of one input row into the sink; nothing when a String argument the row needs is not one.
// The entities or the statement's rows are found before the first byte is written.
CypherResult<std::optional<ExportOutput>> arrow_output(const ProcedureInvocation& call, const Row& row,
                                                       std::string_view scope, std::size_t scope_arg,
                                                       const std::function<CypherResult<ExportOutput>(const ExportWriter&)>& run) {
    // This scope needs no argument of its own, so scope_arg is not evaluated.
    if (scope == "all") {
        const ExportEntities entities = collect_all_ids(call.graph);
        return run([&](ExportSink& sink) { return export_arrow(call.graph, entities, sink); });
    }
    auto arg = procedure_argument_value(call, scope_arg, row);
    if (!arg) return cypher_fail(std::move(arg.error()));
    if (scope == "graph") {
        const ExportEntities entities =
            entity_ids_from_values(list_member(*arg, "nodes"), list_member(*arg, "relationships"));
        return run([&](ExportSink& sink) { return export_arrow(call.graph, entities, sink); });
    }
    // Each scope other than "all" and "graph" takes its argument as the text of a statement.
    if (!arg->is(ValueKind::String)) return std::optional<ExportOutput>{};
    // The statement completes before run is called, so when it fails no destination is opened.
    auto result = run_nested_statement(call.graph, arg->as_string(), {});
    if (!result) return cypher_fail(std::move(result.error()));
    return run([&](ExportSink& sink) { return export_arrow_rows(*result, sink); });
}

// One output row per row of the batch, in order: a copy of the input row with each target of the column
// `value` holding the row's map (one boxed map shared by them) and any other target Null. The maps are built
// straight into the output rows; none is built when nothing reads it.
void add_batch_rows(const Row& input, const ArrowBatchRows& batch, const OutputBinding& binding,
                    std::vector<Row>& out) {
    std::size_t width = input.size();
    std::vector<std::size_t> value_slots;
    std::vector<std::size_t> other_slots;
    for (const auto& target : binding.targets()) {
        // A target may lie beyond the input's cells. With 3 input cells and a target in slot 4 the
        // width becomes 5, and cell 3 is filled with an empty slot.
        width = std::max(width, target.slot + 1);
        (target.column == "value" ? value_slots : other_slots).push_back(target.slot);
    }
    // out may already hold rows of earlier batches or inputs, so the new ones are written from
    // this offset on.
    const std::size_t base = out.size();
    out.resize(base + batch.rows());
    for (std::size_t i = 0; i < batch.rows(); ++i) {
        std::vector<Slot>& cells = out[base + i].cells();
        cells = row_pool_take();
        // Reserving the final width first means that neither assign nor resize has to reallocate.
        cells.reserve(width);
        cells.assign(input.begin(), input.end());
        cells.resize(width);
        for (std::size_t slot : other_slots) cells[slot] = Slot();
        if (value_slots.empty()) continue;
        Slot map = value_to_slot(Value::map(batch.row(i)));
        // Copies go to the further slots first; moving into the front slot comes last because it
        // empties the local one.
        for (std::size_t k = 1; k < value_slots.size(); ++k) cells[value_slots[k]] = map;
        cells[value_slots.front()] = std::move(map);
    }
}

}  // namespace

CypherResult<std::vector<Row>> apoc_export_arrow(const ProcedureInvocation& call) {
    const std::string lower = ascii_lower(call.name);
    const bool stream = lower.find(".stream.") != std::string::npos;
    // "apoc.export.arrow.stream.all" gives the scope "all" and "apoc.export.arrow.query" gives
    // "query".
    const std::string scope = lower.substr(lower.rfind('.') + 1);
    return run_procedure_per_row(call, [&](const Row& row) -> CypherResult<std::vector<ProcedureRecord>> {
        const auto started = std::chrono::steady_clock::now();
        std::vector<ProcedureRecord> out;
        if (stream) {
            std::string bytes;
            // The callback runs inside arrow_output, so bytes is filled by the time that call
            // returns. On failure the error is returned and the buffer is dropped.
            auto output = arrow_output(call, row, scope, 0, [&](const ExportWriter& write) -> CypherResult<ExportOutput> {
                ExportSink sink;
                auto written = write(sink);
                bytes = sink.take();
                return written;
            });
            if (!output) return cypher_fail(std::move(output.error()));
            // The outer result succeeded but holds no output, which means the argument was not a
            // string.
            if (!*output) return out;
            out.emplace_back();
            out.back().emplace_back("value", Value::bytes(Value::Bytes(bytes.begin(), bytes.end())));
            return out;
        }
        auto file = procedure_argument_value(call, 0, row);
        if (!file) return cypher_fail(std::move(file.error()));
        if (!file->is(ValueKind::String)) return out;
        // Argument 0 is the file name here, so the graph or statement moves to argument 1.
        auto output = arrow_output(call, row, scope, 1, [&](const ExportWriter& write) {
            return export_to_file(file->as_string(), write);
        });
        if (!output) return cypher_fail(std::move(output.error()));
        if (!*output) return out;
        out.push_back(export_summary_record({*file, "database", "arrow", std::move(**output), Value()}, started));
        return out;
    });
}

CypherResult<std::vector<Row>> apoc_load_arrow(const ProcedureInvocation& call) {
    std::vector<Row> out;
    if (call.input_rows.empty()) return out;
    const OutputBinding binding = OutputBinding::of(call);
    for (const Row& input : call.input_rows) {
        auto source = procedure_argument_value(call, 0, input);
        if (!source) return cypher_fail(std::move(source.error()));
        if (!source->is(ValueKind::String)) continue;
        const auto path = local_file_path(source->as_string());
        // One such source ends the whole call, and rows already gathered from earlier inputs are
        // discarded.
        if (!path) return cypher_fail(CypherError::semantic("apoc.load.arrow: local files only"));
        auto bytes = read_local_file(*path);
        if (!bytes)
            return cypher_fail(CypherError::runtime(fmt::format(
                "cannot open '{}': {}", shown_local_path(source->as_string(), *path), bytes.error())));
        // The span only views the buffer, so bytes must stay alive until the batches have been
        // read.
        const std::span<const std::uint8_t> file(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
        auto read = read_arrow_batches(file, [&](const ArrowBatchRows& batch) { add_batch_rows(input, batch, binding, out); });
        if (!read) return cypher_fail(CypherError::runtime(fmt::format("arrow: {}", read.error())));
    }
    return out;
}

}  // namespace pelmanor
