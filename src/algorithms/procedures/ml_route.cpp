#include "algorithms/procedures/ml_route.h"

#include <fmt/format.h>

#include "algorithms/ml/ml_procedures.h"
#include "cypher/eval/evaluator.h"
#include "cypher/value/materialize.h"

namespace pelmanor {

CypherResult<std::vector<Row>> call_ml_procedure(const ProcedureInvocation& call) {
    const OutputBinding binding = OutputBinding::of(call);
    std::vector<Row> out;
    std::vector<Value> arguments;
    for (const Row& row : call.input_rows) {
        arguments.clear();
        if (call.args) {
            arguments.reserve(call.args->size());
            for (const Expr& e : *call.args) {
                auto v = eval_expr(e, row, call.graph, call.frame);
                if (!v) return cypher_fail(std::move(v.error()));
                // The catalog keeps what it is given for every database of the process: nodes and
                // relationships go in as values, never as references into this database.
                arguments.push_back(detach_value(std::move(*v), call.graph));
            }
        }
        auto records = run_ml_procedure(call.name, arguments);
        if (!records) {
            return cypher_fail(
                CypherError::runtime(fmt::format("ML procedure `{}` failed: {}", call.name, records.error().text())));
        }
        append_record_rows(row, std::move(*records), binding, out, false);
    }
    return out;
}

}  // namespace pelmanor
