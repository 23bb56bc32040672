/*
 * Fails each call with an error naming the procedure, leaving its rows unread.
 */
#include "cypher/procedures/algorithm_route.h"

namespace pelmanor {

CypherResult<std::vector<Row>> call_algorithm_procedure(const ProcedureInvocation& call) {
    return cypher_fail(procedure_not_available(call.name));
}

}  // namespace pelmanor
