#pragma once
// Reports on indexes and on the values a property key takes, and the warm-up report (the graph is held in
// memory, so warming up only reports its size).

#include <vector>

#include "cypher/catalog/invocation.h"
#include "cypher/cypher_error.h"

namespace pelmanor {

// apoc.schema.nodes / apoc.schema.relationships: one row per index, by name.
CypherResult<std::vector<Row>> apoc_schema_indexes(const ProcedureInvocation& call);
// apoc.schema.properties.distinct / distinctCount
CypherResult<std::vector<Row>> apoc_schema_properties_distinct(const ProcedureInvocation& call);
// apoc.warmup.run
CypherResult<std::vector<Row>> apoc_warmup_run(const ProcedureInvocation& call);

}  // namespace pelmanor
