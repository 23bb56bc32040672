#include "cypher/procedures/apoc/arrow_procedures.h"

#include <fmt/format.h>

#include <chrono>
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

std::vector<Value> list_member(const Value& map, std::string_view key) {
    if (!map.is(ValueKind::Map)) return {};
    const Value* v = map.as_map().find(key);
    return v != nullptr && v->is(ValueKind::List) ? v->as_list() : std::vector<Value>{};
}

// The export of one input row; nothing when a String argument the row needs is not one.
CypherResult<std::optional<ExportOutput>> arrow_output(const ProcedureInvocation& call, const Row& row,
                                                       std::string_view scope, std::size_t scope_arg) {
    if (scope == "all") return export_arrow(call.graph, collect_all_ids(call.graph));
    auto arg = procedure_argument_value(call, scope_arg, row);
    if (!arg) return cypher_fail(std::move(arg.error()));
    if (scope == "graph")
        return export_arrow(call.graph, entity_ids_from_values(list_member(*arg, "nodes"),
                                                               list_member(*arg, "relationships")));
    if (!arg->is(ValueKind::String)) return std::optional<ExportOutput>{};
    auto result = run_nested_statement(call.graph, arg->as_string(), {});
    if (!result) return cypher_fail(std::move(result.error()));
    return export_arrow_rows(*result);
}

}  // namespace

CypherResult<std::vector<Row>> apoc_export_arrow(const ProcedureInvocation& call) {
    const std::string lower = ascii_lower(call.name);
    const bool stream = lower.find(".stream.") != std::string::npos;
    const std::string scope = lower.substr(lower.rfind('.') + 1);
    return run_procedure_per_row(call, [&](const Row& row) -> CypherResult<std::vector<ProcedureRecord>> {
        const auto started = std::chrono::steady_clock::now();
        std::vector<ProcedureRecord> out;
        if (stream) {
            auto output = arrow_output(call, row, scope, 0);
            if (!output) return cypher_fail(std::move(output.error()));
            if (!*output) return out;
            const std::string& bytes = (*output)->text;
            out.emplace_back();
            out.back().emplace_back("value", Value::bytes(Value::Bytes(bytes.begin(), bytes.end())));
            return out;
        }
        auto file = procedure_argument_value(call, 0, row);
        if (!file) return cypher_fail(std::move(file.error()));
        if (!file->is(ValueKind::String)) return out;
        auto output = arrow_output(call, row, scope, 1);
        if (!output) return cypher_fail(std::move(output.error()));
        if (!*output) return out;
        if (auto written = write_export_file(file->as_string(), (*output)->text); !written)
            return cypher_fail(std::move(written.error()));
        (*output)->text.clear();
        out.push_back(export_summary_record({*file, "database", "arrow", std::move(**output), Value()}, started));
        return out;
    });
}

CypherResult<std::vector<Row>> apoc_load_arrow(const ProcedureInvocation& call) {
    return run_procedure_per_row(call, [&](const Row& row) -> CypherResult<std::vector<ProcedureRecord>> {
        std::vector<ProcedureRecord> out;
        auto source = procedure_argument_value(call, 0, row);
        if (!source) return cypher_fail(std::move(source.error()));
        if (!source->is(ValueKind::String)) return out;
        const auto path = local_file_path(source->as_string());
        if (!path) return cypher_fail(CypherError::semantic("apoc.load.arrow: local files only"));
        auto bytes = read_local_file(*path);
        if (!bytes)
            return cypher_fail(CypherError::runtime(fmt::format(
                "cannot open '{}': {}", shown_local_path(source->as_string(), *path), bytes.error())));
        auto read = read_arrow_file(std::span<const std::uint8_t>(
                                        reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()),
                                    [&](std::vector<std::pair<std::string, Value>>&& cells) {
                                        Value::Map map = ValueMap::from_entries(std::move(cells));
                                        out.emplace_back();
                                        out.back().emplace_back("value", Value::map(std::move(map)));
                                    });
        if (!read) return cypher_fail(CypherError::runtime(fmt::format("arrow: {}", read.error())));
        return out;
    });
}

}  // namespace pelmanor
