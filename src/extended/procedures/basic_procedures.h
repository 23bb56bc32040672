#pragma once
// Three small procedures that read the graph or values and write nothing:
//  - apoc.meta.stats(): one record per input row with labelCount, relTypeCount, propertyKeyCount, nodeCount,
//    relCount, labels (label name to node count) and relTypes ("()-[:TYPE]->()" to relationship count); the
//    counts are taken once per call;
//  - apoc.util.validate(predicate, message, params): fails with the Semantic error carrying the message
//    (a String as it is, any other value as displayed; params are never read) when the predicate is the
//    Boolean true for some input row; otherwise the input rows pass unchanged;
//  - apoc.create.uuids(count): for an Integer count above zero, records row = 0 .. count - 1 with a new
//    random version-4 uuid each; any other count gives the input row no records. A count above 100,000,000
//    is refused with a Runtime error rather than filling memory.

#include <vector>

#include "cypher/catalog/invocation.h"
#include "cypher/cypher_error.h"

namespace pelmanor {

CypherResult<std::vector<Row>> apoc_meta_stats(const ProcedureInvocation& call);
CypherResult<std::vector<Row>> apoc_util_validate(const ProcedureInvocation& call);
CypherResult<std::vector<Row>> apoc_create_uuids(const ProcedureInvocation& call);

}  // namespace pelmanor
