/*
 * Loads a local JSON file for each input row and returns its contents as records with a single
 * "value" field. The text is first parsed as one document, and if that fails, as one document per
 * line. A source that is not a string yields no records, while a refused path, an unreadable file
 * or a malformed line is an error.
 */
#include "cypher/procedures/apoc/load_json.h"

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>

#include "cypher/functions/unicode_text.h"
#include "cypher/procedures/apoc/local_files.h"
#include "cypher/procedures/apoc/procedure_frame.h"
#include "cypher/value/value_json.h"

namespace pelmanor {

namespace {

ProcedureRecord value_record(Value v) { return ProcedureRecord{{"value", std::move(v)}}; }

CypherResult<std::vector<ProcedureRecord>> json_records(std::string_view text) {
    std::vector<ProcedureRecord> records;
    if (auto whole = json_from_str(text)) {
        Value value = value_from_json(*whole);
        // A top-level array is spread: [1, 2] gives two records and [] gives none, while {"a": 1}
        // gives one.
        if (!value.is(ValueKind::List)) {
            records.push_back(value_record(std::move(value)));
            return records;
        }
        Value::List& elements = value.mut_list();
        records.reserve(elements.size());
        for (Value& element : elements) records.push_back(value_record(std::move(element)));
        return records;
    }
    // Arrays are not spread in this mode: the lines [1] and [2] give two records, each holding a
    // list. One bad line fails the whole call, including the lines already read.
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = trim_text(line, true, true, false);
        if (line.empty()) continue;
        auto value = value_from_json_text(line);
        if (!value)
            return cypher_fail(
                CypherError::runtime(fmt::format("apoc.load.json: invalid JSON: {}", value.error().message)));
        records.push_back(value_record(std::move(*value)));
    }
    return records;
}

}  // namespace

CypherResult<std::vector<Row>> apoc_load_json(const ProcedureInvocation& call) {
    return run_procedure_per_row(call, [&](const Row& row) -> CypherResult<std::vector<ProcedureRecord>> {
        auto source = procedure_argument_value(call, 0, row);
        if (!source) return cypher_fail(std::move(source.error()));
        if (!source->is(ValueKind::String)) return std::vector<ProcedureRecord>{};
        // The path is a slice of the source text, not a copy, so source has to outlive it.
        const auto path = local_file_path(source->as_string());
        if (!path)
            return cypher_fail(
                CypherError::semantic("apoc.load.json supports local files only (same policy as LOAD CSV)"));
        auto text = read_local_text_file(*path);
        if (!text)
            return cypher_fail(
                CypherError::runtime(fmt::format("apoc.load.json: cannot open '{}': {}", *path, text.error())));
        return json_records(*text);
    });
}

}  // namespace pelmanor
