#include "cypher/exec/drain.h"

#include "cypher/exec/builder.h"
#include "cypher/exec/deadline.h"

namespace pelmanor {

CypherResult<std::vector<Row>> drain_operator(Operator& op, GraphView& graph, const Frame& frame) {
    std::vector<Row> rows;
    for (;;) {
        auto next = op.next(graph, frame);
        if (!next) return cypher_fail(std::move(next.error()));
        if (!*next) return rows;
        rows.push_back(std::move(**next));
        if (rows.size() % kDeadlineCheckRows == 0) {
            if (auto ok = check_query_deadline(); !ok) return cypher_fail(std::move(ok.error()));
        }
    }
}

CypherResult<std::vector<Row>> collect_plan_rows(const Plan& plan, GraphView& graph, const Frame& frame) {
    OperatorPtr op = build_operator(plan);
    return drain_operator(*op, graph, frame);
}

}  // namespace pelmanor
