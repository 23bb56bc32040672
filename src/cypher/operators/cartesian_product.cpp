#include "cypher/operators/cartesian_product.h"

#include "cypher/exec/drain.h"
#include "cypher/operators/hash_join.h"

namespace pelmanor {

CypherResult<std::vector<Row>> CartesianProductOp::compute(GraphView& graph, const Frame& frame) {
    const auto* c = plan().as<Plan::CartesianProduct>();
    if (c == nullptr) return cypher_fail(unreachable_error(""));
    auto left = collect_plan_rows(*c->left, graph, frame);
    if (!left) return left;
    auto right = collect_plan_rows(*c->right, graph, frame);
    if (!right) return right;
    std::vector<Row> out;
    if (left->empty() || right->empty()) return out;
    out.reserve(left->size() * right->size());
    for (const Row& l : *left)
        for (const Row& r : *right) out.push_back(overlay_row(l, r));
    return out;
}

}  // namespace pelmanor
