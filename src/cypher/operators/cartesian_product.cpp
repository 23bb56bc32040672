/*
 * A nested loop in which current_ and position_ mark the pair due next. Reaching the end of the
 * left input frees both sides and sets done_, so later calls return no row without pulling again.
 */
#include "cypher/operators/cartesian_product.h"

#include "cypher/exec/deadline.h"
#include "cypher/exec/build_operator.h"
#include "cypher/exec/drain.h"
#include "cypher/operators/hash_join.h"

namespace pelmanor {

NextRow CartesianProductOp::next(GraphView& graph, const Frame& frame) {
    const auto* c = plan_.as<Plan::CartesianProduct>();
    if (c == nullptr) return cypher_fail(unreachable_error(""));
    while (!done_) {
        // current_ is set after right_ is filled, so right_ can be read here. Two left rows and
        // three right rows run position_ from 0 to 2 twice, giving six rows.
        if (current_ && position_ < right_->size()) return std::optional<Row>(overlay_row(*current_, (*right_)[position_++]));
        if (!left_) left_ = build_operator(*c->left);
        if (auto ok = charge_work(1); !ok) return cypher_fail(std::move(ok.error()));
        auto left = left_->next(graph, frame);
        if (!left) return cypher_fail(std::move(left.error()));
        if (!*left) break;
        if (!right_) {
            auto right = collect_plan_rows(*c->right, graph, frame);
            if (!right) return cypher_fail(std::move(right.error()));
            right_ = std::move(*right);
        }
        current_ = std::move(**left);
        position_ = 0;
    }
    done_ = true;
    current_.reset();
    right_.reset();
    left_.reset();
    return std::optional<Row>{};
}

}  // namespace pelmanor
