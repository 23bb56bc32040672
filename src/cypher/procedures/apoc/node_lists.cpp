/*
 * Turns the values passed to a call into output records, one batch per input row, without looking
 * anything up in the graph. Both procedures evaluate only argument 0 and pass an evaluation
 * failure on as the error of the call.
 */
#include "cypher/procedures/apoc/node_lists.h"

#include <string>
#include <utility>

#include "cypher/procedures/apoc/procedure_frame.h"
#include "cypher/text_case.h"

namespace pelmanor {

namespace {

bool is_node(const Value& v) { return v.is(ValueKind::Node) || v.is(ValueKind::NodeRef); }

}  // namespace

CypherResult<std::vector<Row>> apoc_nodes_get(const ProcedureInvocation& call) {
    // The name is lowered first, so any spelling of the final get selects the node column.
    const char* column = ascii_lower(call.name).ends_with("get") ? "node" : "rel";
    return run_procedure_per_row(call, [&](const Row& row) -> CypherResult<std::vector<ProcedureRecord>> {
        auto given = procedure_argument_value(call, 0, row);
        if (!given) return cypher_fail(std::move(given.error()));
        std::vector<ProcedureRecord> records;
        if (!given->is(ValueKind::List)) {
            if (!given->is_null()) records.push_back({{column, std::move(*given)}});
            return records;
        }
        // The elements are moved out, which is possible because given belongs to this row's
        // evaluation alone.
        for (Value& element : given->mut_list())
            if (!element.is_null()) records.push_back({{column, std::move(element)}});
        return records;
    });
}

CypherResult<std::vector<Row>> apoc_nodes_delete(const ProcedureInvocation& call) {
    return run_procedure_per_row(call, [&](const Row& row) -> CypherResult<std::vector<ProcedureRecord>> {
        auto given = procedure_argument_value(call, 0, row);
        if (!given) return cypher_fail(std::move(given.error()));
        std::int64_t count = is_node(*given) ? 1 : 0;
        // Only the top level is counted: [n, n, null, [m]] gives 2, since the inner list is not
        // itself a node.
        if (given->is(ValueKind::List))
            for (const Value& element : given->as_list()) count += is_node(element) ? 1 : 0;
        return std::vector<ProcedureRecord>{{{"value", Value::integer(count)}}};
    });
}

}  // namespace pelmanor
