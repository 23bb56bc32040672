#include "cypher/operators/filter.h"

namespace pelmanor {

NextRow FilterOp::next(GraphView& graph, const Frame& frame) {
    for (;;) {
        auto row = child_->next(graph, frame);
        if (!row || !*row) return row;
        auto passes = predicate_.holds(**row, graph, frame);
        if (!passes) return cypher_fail(std::move(passes.error()));
        if (*passes) return row;
    }
}

}  // namespace pelmanor
