#include "cypher/operators/union.h"

#include <algorithm>

#include "cypher/exec/drain.h"
#include "cypher/exec/key_value.h"

namespace pelmanor {

CypherResult<std::vector<Row>> UnionOp::compute(GraphView& graph, const Frame& frame) {
    const auto* u = plan().as<Plan::Union>();
    if (u == nullptr) return cypher_fail(unreachable_error(""));
    // A chain of unions (they lean left, one per UNION written) runs arm by arm into one list, so each row
    // is moved once rather than once for every union above it. A distinct union under UNION ALL keeps its
    // own rows apart; under a distinct union, the one de-duplication at the end covers every arm.
    std::vector<const Plan*> arms;
    const Plan* left = &plan();
    for (const Plan::Union* v = u; v != nullptr && (!u->all || v->all); v = left->as<Plan::Union>()) {
        arms.push_back(v->right.get());
        left = v->left.get();
    }
    arms.push_back(left);
    std::reverse(arms.begin(), arms.end());
    std::vector<Row> rows;
    for (const Plan* arm : arms) {
        auto arm_rows = collect_plan_rows(*arm, graph, frame);
        if (!arm_rows) return arm_rows;
        if (rows.empty()) {
            rows = std::move(*arm_rows);
            continue;
        }
        // No exact reserve per arm: that would move the whole list once per arm.
        for (Row& r : *arm_rows) rows.push_back(std::move(r));
    }
    if (!u->all) return distinct_rows(std::move(rows));
    return rows;
}

}  // namespace pelmanor
