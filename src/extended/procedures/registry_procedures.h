#pragma once
// The procedures over the process-wide registries: triggers (two generations of names; the newer ones take a
// database name first, never read), jobs that run their statement once at once, the static value store,
// graph truncation and the log stream.

#include <vector>

#include "cypher/catalog/invocation.h"
#include "cypher/cypher_error.h"

namespace pelmanor {

// apoc.trigger.add / install
CypherResult<std::vector<Row>> apoc_trigger_add(const ProcedureInvocation& call);
// apoc.trigger.remove / drop
CypherResult<std::vector<Row>> apoc_trigger_remove(const ProcedureInvocation& call);
// apoc.trigger.removeAll / dropAll: empties the registry even with no input rows.
CypherResult<std::vector<Row>> apoc_trigger_remove_all(const ProcedureInvocation& call);
// apoc.trigger.list / show
CypherResult<std::vector<Row>> apoc_trigger_list(const ProcedureInvocation& call);
// apoc.trigger.pause / resume / stop / start
CypherResult<std::vector<Row>> apoc_trigger_set_paused(const ProcedureInvocation& call);

// apoc.periodic.submit / repeat / countdown
CypherResult<std::vector<Row>> apoc_periodic_submit(const ProcedureInvocation& call);
// apoc.periodic.list / cancel
CypherResult<std::vector<Row>> apoc_periodic_list(const ProcedureInvocation& call);
// apoc.periodic.truncate: deletes every relationship and node, even with no input rows.
CypherResult<std::vector<Row>> apoc_periodic_truncate(const ProcedureInvocation& call);

CypherResult<std::vector<Row>> apoc_static_get_procedure(const ProcedureInvocation& call);
CypherResult<std::vector<Row>> apoc_static_set(const ProcedureInvocation& call);
CypherResult<std::vector<Row>> apoc_static_list(const ProcedureInvocation& call);

CypherResult<std::vector<Row>> apoc_log_stream(const ProcedureInvocation& call);

}  // namespace pelmanor
