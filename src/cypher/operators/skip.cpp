#include "cypher/operators/skip.h"

namespace pelmanor {

NextRow SkipOp::next(GraphView& graph, const Frame& frame) {
    if (auto first = evaluate_count(graph); !first) return cypher_fail(std::move(first.error()));
    while (done_ < count_) {
        auto row = child_->next(graph, frame);
        if (!row || !*row) return row;
        ++done_;
    }
    return child_->next(graph, frame);
}

}  // namespace pelmanor
