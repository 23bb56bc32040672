/*
 * Runs a registered algorithm once per input row and joins its records to that row. The requested
 * columns and the output binding are worked out once per call, the configuration anew for each
 * row. The first row that fails ends the call, and rows already gathered are dropped.
 */
#include "algorithms/procedures/algorithm_route.h"

#include <fmt/format.h>

#include <optional>

#include "algorithms/runtime/registry.h"
#include "cypher/eval/evaluator.h"
#include "cypher/exec/deadline.h"

namespace pelmanor {

bool is_algorithm_procedure_route(std::string_view procedure) {
    // The trailing dot matters: `pelmanor.mlx.stream` belongs here, `pelmanor.ml.x` does not.
    return procedure.starts_with("pelmanor.") && !procedure.starts_with("pelmanor.ml.");
}

CypherResult<std::vector<Row>> call_algorithm_procedure(const ProcedureInvocation& call) {
    const std::string_view name = call.name;
    // Stays unset without YIELD items, which is distinct from an empty list. Columns go in under
    // their original names, not their aliases.
    RequestedColumns requested;
    if (!call.yield_items.empty()) {
        requested.emplace();
        for (const auto& [column, alias] : call.yield_items) requested->push_back(column);
    }
    const Expr* argument = call.args && !call.args->empty() ? &call.args->front() : nullptr;
    const OutputBinding binding = OutputBinding::of(call);
    std::vector<Row> out;
    for (const Row& row : call.input_rows) {
        Value config;
        if (argument != nullptr) {
            // Evaluated against the current row, so an argument that refers to row variables can
            // give each run another configuration.
            auto v = eval_expr(*argument, row, call.graph, call.frame);
            if (!v) return cypher_fail(std::move(v.error()));
            config = std::move(*v);
        }
        if (!config.is_null() && !config.is(ValueKind::Map))
            return cypher_fail(CypherError::type(
                fmt::format("algorithm `{}` expects a map argument, got {}", name, value_type_name(config))));
        // Points into `config`, which must therefore outlive the run below.
        const Value::Map* map = config.is(ValueKind::Map) ? &config.as_map() : nullptr;
        AlgorithmCallOutcome outcome = run_registered_algorithm(name, map, call.graph, requested);
        if (std::holds_alternative<AlgorithmNotHandled>(outcome))
            return cypher_fail(
                CypherError::semantic(fmt::format("ProcedureNotFound: algorithm {} is not registered", name)));
        if (const AlgoError* error = std::get_if<AlgoError>(&outcome)) {
            // An interrupted statement ends as a whole, whatever construct runs the algorithm.
            if (is_algorithm_interruption(*error)) return cypher_fail(CypherError::runtime(kQueryInterruptedMessage));
            return cypher_fail(CypherError::runtime(fmt::format("algorithm `{}` failed: {}", name, error->to_string())));
        }
        // The two other outcomes have returned by now, so the rows can be taken out of the
        // variant.
        append_record_rows(row, std::move(std::get<AlgoRows>(outcome).rows), binding, out, true);
    }
    return out;
}

}  // namespace pelmanor
