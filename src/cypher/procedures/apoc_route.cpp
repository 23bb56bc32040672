/*
 * Answers each invocation with the not-available error for its name.
 */
#include "cypher/procedures/apoc_route.h"

namespace pelmanor {

CypherResult<std::vector<Row>> dispatch_apoc_procedure(const ProcedureInvocation& call) {
    return cypher_fail(procedure_not_available(call.name));
}

}  // namespace pelmanor
