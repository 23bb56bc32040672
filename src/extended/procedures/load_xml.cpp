/*
 * Turns XML files into query records, either as one nested value or as nodes stored in the graph.
 * Both entry points pass file_records a callback: for each input row it evaluates argument 0, lets
 * a row without a String there yield no records, and wraps the callback's value in a single
 * one-column record. The callbacks look at their options before they call import_local_path, so a
 * refused path is reported before the file is read.
 */
#include "extended/procedures/load_xml.h"

#include <utility>

#include "cypher/procedures/procedure_frame.h"
#include "cypher/text_case.h"
#include "extended/procedures/export_import.h"
#include "interchange/export/xml_import.h"
#include "interchange/xml/xml_document.h"

namespace pelmanor {

namespace {

// One record of one column for each input row whose source is a String; `make` turns the file's text into
// the column's value.
template <class Make>
CypherResult<std::vector<Row>> file_records(const ProcedureInvocation& call, std::string_view column, Make make) {
    return run_procedure_per_row(call, [&](const Row& row) -> CypherResult<std::vector<ProcedureRecord>> {
        auto source = procedure_argument_value(call, 0, row);
        if (!source) return cypher_fail(std::move(source.error()));
        if (!source->is(ValueKind::String)) return std::vector<ProcedureRecord>{};
        auto value = make(row, source->as_string());
        if (!value) return cypher_fail(std::move(value.error()));
        std::vector<ProcedureRecord> out(1);
        out[0].emplace_back(std::string(column), std::move(*value));
        return out;
    });
}

}  // namespace

CypherResult<std::vector<Row>> apoc_load_xml(const ProcedureInvocation& call) {
    // One function serves both procedure names. Lowering the name first makes the test independent
    // of the spelling in the query, so "apoc.load.XMLSimple" selects the simple form too.
    const bool simple_name = ascii_lower(call.name).ends_with("xmlsimple");
    return file_records(call, "value", [&](const Row& row, const std::string& source) -> CypherResult<Value> {
        auto path = optional_argument_value(call.args, call.frame, 1, row, call.graph);
        if (path && path->is(ValueKind::String) && !path->as_string().empty() && path->as_string() != "/")
            return cypher_fail(CypherError::semantic("apoc.load.xml: only the root path '/' is supported"));
        bool simple = simple_name;
        // The flag matters only when the name has not already settled the form. It sits at index
        // 3, the fourth argument, and anything but a Bool true leaves simple false.
        if (!simple && call.args && call.args->size() > 3) {
            auto flag = optional_argument_value(call.args, call.frame, 3, row, call.graph);
            simple = flag && flag->is(ValueKind::Bool) && flag->as_bool();
        }
        auto text = import_local_path(source);
        if (!text) return cypher_fail(std::move(text.error()));
        return parse_xml(*text, simple);
    });
}

CypherResult<std::vector<Row>> apoc_import_xml(const ProcedureInvocation& call) {
    return file_records(call, "node", [&](const Row& row, const std::string& source) -> CypherResult<Value> {
        bool next_words = false;
        auto config = optional_argument_value(call.args, call.frame, 1, row, call.graph);
        // A config that is not a Map, or a flag that is not a Bool, leaves the next-word
        // relationships off and does not fail the call.
        if (config && config->is(ValueKind::Map)) {
            const Value* flag = config->as_map().find("createNextWordRelationships");
            next_words = flag != nullptr && flag->is(ValueKind::Bool) && flag->as_bool();
        }
        auto text = import_local_path(source);
        if (!text) return cypher_fail(std::move(text.error()));
        auto document = import_xml(call.graph, *text, source, next_words);
        if (!document) return cypher_fail(std::move(document.error()));
        return Value::node_ref(*document);
    });
}

}  // namespace pelmanor
