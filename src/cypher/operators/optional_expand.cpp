#include "cypher/operators/optional_expand.h"

#include "cypher/exec/deadline.h"
#include "cypher/exec/drain.h"
#include "cypher/operators/batch_plan.h"

namespace pelmanor {

CypherResult<std::vector<Row>> OptionalExpandOp::compute(GraphView& graph, const Frame& frame) {
    const auto* p = plan().as<Plan::OptionalExpand>();
    if (p == nullptr) return cypher_fail(unreachable_error(""));
    auto rows = collect_plan_rows(*p->input, graph, frame);
    if (!rows) return rows;
    std::vector<Row> out;
    std::uint64_t count = 0;
    for (Row& row : *rows) {
        auto matches = run_batch_plan(*p->inner, row_from_slots(row.slots()), graph, frame);
        if (!matches) return cypher_fail(std::move(matches.error()));
        if (matches->empty()) {
            out.push_back(std::move(row));
        } else {
            for (Row& m : *matches) out.push_back(std::move(m));
        }
        if (++count % kDeadlineCheckRows == 0) {
            if (auto ok = check_query_deadline(); !ok) return cypher_fail(std::move(ok.error()));
        }
    }
    return out;
}

}  // namespace pelmanor
