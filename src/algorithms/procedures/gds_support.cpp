/*
 * Evaluates a call's argument expressions against one input row, in a strict form that passes
 * errors on and a lenient form that turns them into an absent value. Both ask gds_has_argument
 * first, which also covers a call without an argument list.
 */
#include "algorithms/procedures/gds_support.h"

#include <fmt/format.h>

#include "cypher/eval/evaluator.h"
#include "cypher/value/value_text.h"

namespace pelmanor {

bool gds_has_argument(const ProcedureInvocation& call, std::size_t n) {
    return call.args && call.args->size() >= n;
}

CypherResult<Value> gds_argument(const ProcedureInvocation& call, std::size_t n, const Row& row) {
    if (!gds_has_argument(call, n))
        return cypher_fail(CypherError::semantic(fmt::format("{} is missing argument {}", call.name, n)));
    // n counts from 1 and the list from 0, so argument 1 is element 0; n must not be 0.
    return eval_expr((*call.args)[n - 1], row, call.graph, call.frame);
}

std::optional<Value> gds_lenient_argument(const ProcedureInvocation& call, std::size_t n, const Row& row) {
    if (!gds_has_argument(call, n)) return std::nullopt;
    auto v = eval_expr((*call.args)[n - 1], row, call.graph, call.frame);
    // The error is dropped here, so the caller cannot tell a failed evaluation from an absent
    // argument.
    if (!v) return std::nullopt;
    return std::move(*v);
}

CypherError gds_graph_not_found(std::string_view name) {
    return CypherError::semantic(fmt::format("Graph with name `{}` does not exist on database `pelmanor`.", name));
}

std::vector<std::string> gds_property_names(const Value& value) {
    if (value.is(ValueKind::String)) return {value.as_string()};
    if (value.is(ValueKind::List)) return values_to_strings(value.as_list());
    return {};
}

}  // namespace pelmanor
