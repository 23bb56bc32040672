/*
 * Turns list and text functions into procedures that yield rows. Each entry point hands a lambda
 * to run_procedure_per_row, which evaluates the call's arguments for a row, works on them and
 * gives back that row's records. Two of the three entry points get their answer from the extended
 * function table through extended_function_value, while the slicing one computes its own. An error
 * from an argument or a function is passed on at once, so a failing row yields no records.
 */
#include "extended/procedures/collection_procedures.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <utility>

#include "cypher/eval/evaluator.h"
#include "cypher/procedures/procedure_frame.h"
#include "cypher/text/unicode_text.h"
#include "cypher/text_case.h"
#include "extended/functions/extended_functions.h"

namespace pelmanor {

namespace {

// The answer of the extended function the procedure is built on (every name used here is in its table).
CypherResult<Value> extended_function_value(const ProcedureInvocation&, std::string_view name,
                                            std::span<const Value> args) {
    FunctionOutcome outcome = call_apoc_function(name, args);
    // An unhandled outcome means that the table has no such function, which is kept apart from
    // whatever a function that was found answers.
    if (!outcome.handled())
        return cypher_fail(CypherError::runtime(fmt::format("extended function {} is missing", name)));
    return std::move(outcome).take();
}

// Argument index evaluated when the call has it; Null otherwise.
CypherResult<Value> argument_or_null(const ProcedureInvocation& call, std::size_t index, const Row& row) {
    // The index is checked first, so a call written with fewer arguments reads Null here instead
    // of reaching past the end of its list.
    if (!call.args || call.args->size() <= index) return Value();
    return eval_expr((*call.args)[index], row, call.graph, call.frame);
}

}  // namespace

CypherResult<std::vector<Row>> apoc_coll_to_rows(const ProcedureInvocation& call) {
    std::string function = ascii_lower(call.name);
    // "ziptorows" is nine characters long, so apoc.coll.ziptorows becomes apoc.coll.zip. Other
    // names go to the function table unchanged but in lower case.
    if (const auto at = function.find("ziptorows"); at != std::string::npos) function.replace(at, 9, "zip");
    return run_procedure_per_row(call, [&](const Row& row) -> CypherResult<std::vector<ProcedureRecord>> {
        Value args[2];
        auto list = procedure_argument_value(call, 0, row);
        if (!list) return cypher_fail(std::move(list.error()));
        args[0] = std::move(*list);
        auto second = argument_or_null(call, 1, row);
        if (!second) return cypher_fail(std::move(second.error()));
        args[1] = std::move(*second);
        auto result = extended_function_value(call, function, args);
        if (!result) return cypher_fail(std::move(result.error()));
        std::vector<ProcedureRecord> records;
        // A Null or other non-list answer is not an error: like an empty list, it gives the row no
        // records.
        if (!result->is(ValueKind::List)) return records;
        for (Value& element : result->mut_list()) records.push_back({{"value", std::move(element)}});
        return records;
    });
}

CypherResult<std::vector<Row>> apoc_coll_elements(const ProcedureInvocation& call) {
    return run_procedure_per_row(call, [&](const Row& row) -> CypherResult<std::vector<ProcedureRecord>> {
        auto list = procedure_argument_value(call, 0, row);
        if (!list) return cypher_fail(std::move(list.error()));
        // This returns before limit and offset are evaluated, so an error in either expression
        // does not surface when the first argument is not a list.
        if (!list->is(ValueKind::List)) return std::vector<ProcedureRecord>{};
        auto limit_value = argument_or_null(call, 1, row);
        if (!limit_value) return cypher_fail(std::move(limit_value.error()));
        auto offset_value = argument_or_null(call, 2, row);
        if (!offset_value) return cypher_fail(std::move(offset_value.error()));
        // A limit that is missing or not an integer becomes -1, and a negative limit means up to
        // the end of the list.
        const std::int64_t limit = limit_value->is(ValueKind::Integer) ? limit_value->as_int() : -1;
        const std::int64_t offset =
            offset_value->is(ValueKind::Integer) && offset_value->as_int() > 0 ? offset_value->as_int() : 0;
        const auto& elements = list->as_list();
        const auto length = static_cast<std::int64_t>(elements.size());
        // limit + offset cannot wrap: a sum beyond the length is cut to the length.
        const std::int64_t end = limit < 0 ? length : (limit > length - offset ? length : limit + offset);
        // With 5 elements, limit 2 and offset 1, end is 3 and the slice holds 2. With offset 7,
        // end is cut to 5, which lies before the offset, so the slice counts as empty and begin
        // falls back to 0.
        const bool inside = offset <= end && end <= length;
        const std::int64_t begin = inside ? offset : 0;
        const std::int64_t slice = inside ? end - offset : 0;
        ProcedureRecord record;
        // All ten columns are filled whatever the slice's length, so records have the same shape.
        // The test against slice comes before the indexing and keeps it within the list.
        for (std::int64_t i = 0; i < 10; ++i)
            record.emplace_back(fmt::format("_{}", i + 1),
                                i < slice ? elements[static_cast<std::size_t>(begin + i)] : Value());
        // This is the full slice length, not the number of columns filled: 25 elements without a
        // limit give 25 here, though only the first ten are shown.
        record.emplace_back("elements", Value::integer(slice));
        return std::vector<ProcedureRecord>{std::move(record)};
    });
}

CypherResult<std::vector<Row>> apoc_text_phonetic_delta(const ProcedureInvocation& call) {
    return run_procedure_per_row(call, [&](const Row& row) -> CypherResult<std::vector<ProcedureRecord>> {
        auto first = procedure_argument_value(call, 0, row);
        if (!first) return cypher_fail(std::move(first.error()));
        auto second = procedure_argument_value(call, 1, row);
        if (!second) return cypher_fail(std::move(second.error()));
        auto code1 = extended_function_value(call, "apoc.text.phonetic", std::span(&*first, 1));
        if (!code1) return cypher_fail(std::move(code1.error()));
        auto code2 = extended_function_value(call, "apoc.text.phonetic", std::span(&*second, 1));
        if (!code2) return cypher_fail(std::move(code2.error()));
        // Stays 0 when either code is not a string, and the row is still returned with both codes
        // as they came.
        std::int64_t delta = 0;
        if (code1->is(ValueKind::String) && code2->is(ValueKind::String)) {
            const auto a = string_to_chars(code1->as_string());
            const auto b = string_to_chars(code2->as_string());
            // Codes S530 and S550 agree in positions 1, 2 and 4, so delta is 3.
            for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) delta += a[i] == b[i] ? 1 : 0;
        }
        return std::vector<ProcedureRecord>{
            {{"phonetic1", std::move(*code1)}, {"phonetic2", std::move(*code2)}, {"delta", Value::integer(delta)}}};
    });
}

}  // namespace pelmanor
