/*
 * Evaluates an expression on a row with nothing bound and accepts only an integer result. The row
 * count goes through the same evaluation and then adds the sign test; an evaluation error is
 * passed on with its own message.
 */
#include "cypher/eval/integer_constant.h"

#include <fmt/format.h>

#include "cypher/eval/evaluator.h"
#include "cypher/exec/row.h"

namespace pelmanor {

CypherResult<std::int64_t> eval_integer_constant(const Expr& e, GraphView& graph) {
    Frame frame;
    // Variables go in first, because the row below takes its width from the frame.
    frame_add_expr_variables(e, frame);
    const Row row = row_acquire(frame.width());
    auto value = eval_expr(e, row, graph, frame);
    if (!value) return cypher_fail(std::move(value.error()));
    if (!value->is(ValueKind::Integer))
        return cypher_fail(CypherError::type(fmt::format("expected integer, got {}", value_type_name(*value))));
    return value->as_int();
}

CypherResult<std::uint64_t> eval_row_count(const Expr& e, GraphView& graph, std::string_view clause) {
    auto count = eval_integer_constant(e, graph);
    if (!count) return cypher_fail(std::move(count.error()));
    // Zero passes. Without this test the cast below would turn -1 into 18446744073709551615.
    if (*count < 0)
        return cypher_fail(CypherError::semantic(fmt::format("{} must be a non-negative integer", clause)));
    return static_cast<std::uint64_t>(*count);
}

}  // namespace pelmanor
