/*
 * Runs a native algorithm once per input row and passes its records on through a callback. The
 * argument is evaluated and checked before each run, and the outcome becomes either an error or
 * one `emit` call. Rows are handled in order and the first failure ends the loop, so records
 * emitted for earlier rows are already with the caller by then.
 */
#include "cypher/operators/call_algorithm.h"

#include <fmt/format.h>

#include <optional>

#include "algorithms/runtime/registry.h"
#include "cypher/eval/evaluator.h"
#include "cypher/exec/deadline.h"

namespace pelmanor {

// Names under pelmanor.ml. share the prefix but are not routed here.
bool is_algorithm_procedure_route(std::string_view procedure) {
    return procedure.starts_with("pelmanor.") && !procedure.starts_with("pelmanor.ml.");
}

CypherResult<void> call_algorithm_procedure(const Plan::ProcedureCall& call, const std::vector<Row>& input,
                                            GraphView& graph, const Frame& frame,
                                            absl::FunctionRef<void(const Row&, std::vector<AlgorithmRecord>&&)> emit) {
    const std::string& name = call.procedure;
    // Left unset without a YIELD list, which differs from an empty list. Only column names are
    // passed on, not their aliases.
    RequestedColumns requested;
    if (!call.yields.empty()) {
        requested.emplace();
        for (const auto& [column, alias] : call.yields) requested->push_back(column);
    }
    const Expr* argument = call.arguments && !call.arguments->empty() ? &call.arguments->front() : nullptr;
    for (const Row& row : input) {
        Value config;
        if (argument != nullptr) {
            auto v = eval_expr(*argument, row, graph, frame);
            if (!v) return cypher_fail(std::move(v.error()));
            config = std::move(*v);
        }
        if (!config.is_null() && !config.is(ValueKind::Map))
            return cypher_fail(CypherError::type(
                fmt::format("algorithm `{}` expects a map argument, got {}", name, value_type_name(config))));
        // Points into `config`, which lives until the end of this iteration. Null stands for a
        // missing or Null argument.
        const Value::Map* map = config.is(ValueKind::Map) ? &config.as_map() : nullptr;
        AlgorithmCallOutcome outcome = run_registered_algorithm(name, map, graph, requested);
        // The name is looked up by the run itself, so with no input rows an unregistered name
        // gives no error.
        if (std::holds_alternative<AlgorithmNotHandled>(outcome))
            return cypher_fail(
                CypherError::semantic(fmt::format("ProcedureNotFound: algorithm {} is not registered", name)));
        if (const AlgoError* error = std::get_if<AlgoError>(&outcome)) {
            // An interrupted statement ends as a whole, whatever construct runs the algorithm.
            if (is_algorithm_interruption(*error)) return cypher_fail(CypherError::runtime(kQueryInterruptedMessage));
            return cypher_fail(CypherError::runtime(fmt::format("algorithm `{}` failed: {}", name, error->to_string())));
        }
        emit(row, std::move(std::get<AlgoRows>(outcome).rows));
    }
    return {};
}

}  // namespace pelmanor
