/*
 * Fetches procedure arguments and drives procedures that compute records row by row.
 * run_procedure_per_row builds the output binding once, then checks the deadline, runs the body
 * and appends its records for each input row; a failure drops the rows gathered so far.
 */
#include "cypher/procedures/procedure_frame.h"

#include <fmt/format.h>

#include <utility>

#include "cypher/eval/evaluator.h"
#include "cypher/exec/deadline.h"

namespace pelmanor {

CypherResult<const Expr*> procedure_argument(const std::optional<std::vector<Expr>>& args, std::string_view name,
                                             std::size_t index) {
    if (!args || index >= args->size())
        return cypher_fail(CypherError::semantic(fmt::format("{} is missing argument {}", name, index + 1)));
    // Points into the caller's argument vector, so it must not outlive that vector.
    return &(*args)[index];
}

CypherResult<Value> procedure_argument_value(const ProcedureInvocation& call, std::size_t index, const Row& row) {
    auto expr = procedure_argument(call.args, call.name, index);
    if (!expr) return cypher_fail(std::move(expr.error()));
    // The first dereference opens the result, the second follows the pointer to the expression.
    return eval_expr(**expr, row, call.graph, call.frame);
}

std::optional<Value> optional_argument_value(const std::optional<std::vector<Expr>>& args, const Frame& frame,
                                             std::size_t index, const Row& row, const GraphView& graph) {
    if (!args || index >= args->size()) return std::nullopt;
    auto value = eval_expr((*args)[index], row, graph, frame);
    if (!value) return std::nullopt;
    return std::move(*value);
}

std::optional<std::size_t> yield_column_slot(const ProcedureInvocation& call, std::string_view column) {
    if (!call.yield_items.empty()) {
        // The first item naming the column decides, even if its alias has no slot; later items for
        // the same column are not tried.
        for (const auto& [name, alias] : call.yield_items)
            if (name == column) return frame_slot_of(call.frame, alias);
        return std::nullopt;
    }
    for (const std::string& declared : call.unyielded_columns)
        if (declared == column) return frame_slot_of(call.frame, column);
    return std::nullopt;
}

CypherResult<std::vector<Row>> run_procedure_per_row(const ProcedureInvocation& call, ProcedureBody body) {
    std::vector<Row> out;
    // Leaving before the binding is built keeps an empty input free of any work, the deadline
    // check included.
    if (call.input_rows.empty()) return out;
    const OutputBinding binding = OutputBinding::of(call);
    for (const Row& row : call.input_rows) {
        // A row may cost much: the statement's limits are looked at before each.
        if (auto ok = check_query_deadline(); !ok) return cypher_fail(std::move(ok.error()));
        auto records = body(row);
        if (!records) return cypher_fail(std::move(records.error()));
        append_record_rows(row, std::move(*records), binding, out, false);
    }
    return out;
}

std::vector<Row> pass_input_rows(const ProcedureInvocation& call) { return copy_rows(call.input_rows); }

}  // namespace pelmanor
