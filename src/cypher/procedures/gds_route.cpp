/*
 * Refuses every call handed to it with the not-available error for its name.
 */
#include "cypher/procedures/gds_route.h"

namespace pelmanor {

CypherResult<std::vector<Row>> dispatch_gds_procedure(const ProcedureInvocation& call) {
    return cypher_fail(procedure_not_available(call.name));
}

}  // namespace pelmanor
