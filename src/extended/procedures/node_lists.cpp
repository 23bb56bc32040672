#include "extended/procedures/node_lists.h"

#include <string>
#include <utility>

#include "cypher/procedures/procedure_frame.h"
#include "cypher/text_case.h"
#include "cypher/writes/checked_writes.h"
#include "extended/procedures/entity_operations.h"

namespace pelmanor {

CypherResult<std::vector<Row>> apoc_nodes_get(const ProcedureInvocation& call) {
    const char* column = ascii_lower(call.name).ends_with("get") ? "node" : "rel";
    return run_procedure_per_row(call, [&](const Row& row) -> CypherResult<std::vector<ProcedureRecord>> {
        auto given = procedure_argument_value(call, 0, row);
        if (!given) return cypher_fail(std::move(given.error()));
        std::vector<ProcedureRecord> records;
        if (!given->is(ValueKind::List)) {
            if (!given->is_null()) records.push_back({{column, std::move(*given)}});
            return records;
        }
        for (Value& element : given->mut_list())
            if (!element.is_null()) records.push_back({{column, std::move(element)}});
        return records;
    });
}

// Detach-deletes the nodes given (a node, or a list whose nodes are taken and other elements passed over)
// in the caller's transaction, and answers how many it deleted: a node given twice, or gone already, is
// deleted once. The optional batch size is accepted for callers that pass one; the whole call is one unit
// of the statement either way.
CypherResult<std::vector<Row>> apoc_nodes_delete(const ProcedureInvocation& call) {
    return run_procedure_per_row(call, [&](const Row& row) -> CypherResult<std::vector<ProcedureRecord>> {
        auto given = procedure_argument_value(call, 0, row);
        if (!given) return cypher_fail(std::move(given.error()));
        std::int64_t deleted = 0;
        for (const Value& element : elements_or_self(*given)) {
            auto id = node_id_of(element);
            if (!id) continue;
            auto done = delete_node_counted(call.graph, *id, true);
            if (!done) return cypher_fail(std::move(done.error()));
            deleted += *done ? 1 : 0;
        }
        return std::vector<ProcedureRecord>{{{"value", Value::integer(deleted)}}};
    });
}

}  // namespace pelmanor
