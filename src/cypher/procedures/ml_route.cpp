/*
 * Refuses every call with the not-available error without evaluating its arguments.
 */
#include "cypher/procedures/ml_route.h"

namespace pelmanor {

CypherResult<std::vector<Row>> call_ml_procedure(const ProcedureInvocation& call) {
    return cypher_fail(procedure_not_available(call.name));
}

}  // namespace pelmanor
