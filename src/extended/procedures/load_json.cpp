#include "extended/procedures/load_json.h"

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>

#include "cypher/exec/deadline.h"
#include "cypher/procedures/procedure_frame.h"
#include "cypher/text/unicode_text.h"
#include "cypher/value/value_json.h"
#include "extended/procedures/export_import.h"
#include "extended/procedures/local_files.h"

namespace pelmanor {

namespace {

// Makes the output rows of one input row: a copy of it per value, with the value in the slot of the value
// column when the call binds that column. The rows are made as the values are read, with no records between.
class ValueRows {
  public:
    ValueRows(const Row& input, std::optional<std::size_t> slot, std::vector<Row>& out)
        : input_(input), slot_(slot), out_(out) {}

    void add(Value v) {
        Row row = row_from_slots(input_.slots());
        if (slot_) {
            if (*slot_ >= row.size()) row.cells().resize(*slot_ + 1);
            row.set(*slot_, value_to_slot(std::move(v)));
        }
        out_.push_back(std::move(row));
    }

  private:
    const Row& input_;
    std::optional<std::size_t> slot_;
    std::vector<Row>& out_;
};

// One row per element of a List, one row for any other document.
void add_document(Value document, ValueRows& rows) {
    if (!document.is(ValueKind::List)) {
        rows.add(std::move(document));
        return;
    }
    for (Value& element : document.mut_list()) rows.add(std::move(element));
}

CypherResult<void> add_json_values(std::string_view text, ValueRows& rows) {
    if (auto whole = value_from_json_text(text)) {
        add_document(std::move(*whole), rows);
        return {};
    }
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
        rows.add(std::move(*value));
    }
    return {};
}

// The frame both loaders share: per input row, argument 1 evaluated; a String names the file, which is read
// whole; `add` turns its text into rows. Anything but a String gives the row nothing.
struct LoaderTexts {
    std::string_view not_local;   // the Semantic error of a URL of another scheme
    std::string_view cannot_open;  // the Runtime error's prefix before "cannot open"
};

template <class AddRows>
CypherResult<std::vector<Row>> load_file_rows(const ProcedureInvocation& call, const LoaderTexts& texts,
                                              AddRows add) {
    std::vector<Row> out;
    if (call.input_rows.empty()) return out;
    const std::optional<std::size_t> slot = yield_column_slot(call, "value");
    for (const Row& input : call.input_rows) {
        if (auto limit = check_query_deadline(); !limit) return cypher_fail(std::move(limit.error()));
        auto source = procedure_argument_value(call, 0, input);
        if (!source) return cypher_fail(std::move(source.error()));
        if (!source->is(ValueKind::String)) continue;
        const auto path = local_file_path(source->as_string());
        if (!path) return cypher_fail(CypherError::semantic(std::string(texts.not_local)));
        auto text = read_local_text_file(*path);
        if (!text)
            return cypher_fail(CypherError::runtime(
                fmt::format("{}cannot open '{}': {}", texts.cannot_open, shown_local_path(source->as_string(), *path),
                            text.error())));
        ValueRows rows(input, slot, out);
        if (auto added = add(*text, rows); !added) return cypher_fail(std::move(added.error()));
    }
    return out;
}

}  // namespace

CypherResult<std::vector<Row>> apoc_load_json(const ProcedureInvocation& call) {
    return load_file_rows(call,
                          {"apoc.load.json supports local files only (same policy as LOAD CSV)", "apoc.load.json: "},
                          add_json_values);
}

CypherResult<std::vector<Row>> apoc_load_json_array(const ProcedureInvocation& call) {
    return load_file_rows(call, {"apoc.load.jsonArray supports local files only", ""},
                          [](std::string_view text, ValueRows& rows) -> CypherResult<void> {
                              auto document = value_from_json_text(text);
                              if (!document)
                                  return cypher_fail(CypherError::runtime(
                                      fmt::format("invalid JSON: {}", document.error().message)));
                              add_document(std::move(*document), rows);
                              return {};
                          });
}

}  // namespace pelmanor
