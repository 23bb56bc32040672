#include "cypher/operators/union.h"

#include "cypher/exec/drain.h"
#include "cypher/exec/key_value.h"

namespace pelmanor {

CypherResult<std::vector<Row>> UnionOp::compute(GraphView& graph, const Frame& frame) {
    const auto* u = plan().as<Plan::Union>();
    if (u == nullptr) return cypher_fail(unreachable_error(""));
    auto left = collect_plan_rows(*u->left, graph, frame);
    if (!left) return left;
    auto right = collect_plan_rows(*u->right, graph, frame);
    if (!right) return right;
    std::vector<Row> rows = std::move(*left);
    rows.reserve(rows.size() + right->size());
    for (Row& r : *right) rows.push_back(std::move(r));
    if (!u->all) rows = distinct_rows(std::move(rows));
    return rows;
}

}  // namespace pelmanor
