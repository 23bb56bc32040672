#include "cypher/operators/filter.h"

#include "cypher/eval/evaluator.h"
#include "cypher/eval/evaluator.h"

namespace pelmanor {

NextRow FilterOp::next(GraphView& graph, const Frame& frame) {
    for (;;) {
        auto row = child_->next(graph, frame);
        if (!row || !*row) return row;
        auto value = eval_expr(predicate_, **row, graph, frame);
        if (!value) return cypher_fail(std::move(value.error()));
        if (value_counts_true(*value)) return row;
    }
}

}  // namespace pelmanor
