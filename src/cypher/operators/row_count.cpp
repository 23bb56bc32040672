/*
 * Evaluates the row count at most once successfully; the flag is set after success, so a failed
 * evaluation runs again if repeated.
 */
#include "cypher/operators/row_count.h"

#include "cypher/eval/integer_constant.h"

namespace pelmanor {

CypherResult<bool> RowCountOperator::evaluate_count(GraphView& graph) {
    if (evaluated_) return false;
    auto count = eval_row_count(count_expr_, graph, clause_);
    if (!count) return cypher_fail(std::move(count.error()));
    count_ = *count;
    evaluated_ = true;
    return true;
}

}  // namespace pelmanor
